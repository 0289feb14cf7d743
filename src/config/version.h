#pragma once
#include <string>

// The program's version text: "KIV Version %d.%d" from the build, or in FT2
// mode "KIV Version %d.%d.%03d" with the three version keys of [KIV FT2].
std::string GetVersionText();
