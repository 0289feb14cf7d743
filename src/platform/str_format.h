#pragma once
// printf-style formatting into std::string. The format is always a literal of
// ours; outside text (settings, device strings, file names) is only an argument.
#include <cstdarg>
#include <string>

namespace kiv {

std::string StrFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string StrFormatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace kiv
