#pragma once
// Problems the operator must see that have no other channel (a settings file
// that cannot be saved, a directory that cannot be created). The default sink
// is stderr; the window mode routes them to a message box.
#include <functional>
#include <string>

namespace kiv {

void ReportProblem(const std::string& text);
// Replaces the sink; an empty function restores stderr. Returns the old one.
std::function<void(const std::string&)> SetProblemSink(std::function<void(const std::string&)> sink);

}  // namespace kiv
