#pragma once
// Presets over a base: `base = "<preset>"` names the preset a delta is laid
// over, key by key (presets/README.md). The merged tree is what the preset
// loader validates, so a delta is checked like any preset.
#include <string>
#include <toml++/toml.h>

namespace kivbench {

// Parses a preset given as TOML text, a file path or a bare name (as
// LoadPreset takes it) together with its bases: a base is a bare name, looked
// up beside the file that names it, else as <exe dir>/presets/<name>.toml.
// On failure returns false and sets *error, naming the line where it can.
bool ParsePresetTree(const std::string& textOrPath, toml::table* out, std::string* error);

// The line of the preset text that a node was read from.
inline int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// Names that may become file names (element names, images, bases): 1 to 31
// of A-Z a-z 0-9 _ - . and not starting with a dot.
bool PresetNameIsPlain(const std::string& name);

}  // namespace kivbench
