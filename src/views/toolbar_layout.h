#pragma once
// The window's toolbars as the operator arranged them, kept across runs in a
// small file of its own beside config.ini (whose layout is fixed): the
// buttons of the Standard toolbar and of up to ten user toolbars, the user
// toolbars' names, where every bar is docked (the toolkit's own record,
// opaque here) and whether the status bar shows.
//
// The file is plain text that the program writes:
//   [Window]
//   Status Bar=1
//   State=<base64>
//   [Toolbar 59432]
//   Name=Custom 1
//   Buttons=32772,57664:0
// A button is a command number, optionally ":" and the index of its picture
// among the user images. The reader takes only what the writer writes: any
// other line is damage, which the window answers with its standard layout.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

inline constexpr int kStandardToolbarId = 59392;
inline constexpr int kFirstUserToolbarId = 59432;
inline constexpr int kUserToolbarCount = 10;  // 59432 to 59441
inline constexpr std::size_t kToolbarNameMax = 64;
inline constexpr std::size_t kToolbarButtonsMax = 64;
inline constexpr std::size_t kToolbarLayoutFileMax = 64 * 1024;
inline constexpr const char* kToolbarLayoutFileName = "toolbars.ini";

constexpr bool IsUserToolbarId(int id) {
  return id >= kFirstUserToolbarId && id < kFirstUserToolbarId + kUserToolbarCount;
}

struct ToolbarButton {
  int command = 0;
  int image = -1;  // index among the user images; -1: the command's text
  bool operator==(const ToolbarButton&) const = default;
};

struct ToolbarEntry {
  int id = 0;        // kStandardToolbarId or a user toolbar's
  std::string name;  // user toolbars only
  std::vector<ToolbarButton> buttons;
  bool operator==(const ToolbarEntry&) const = default;
};

struct ToolbarLayout {
  bool statusBar = true;
  std::string windowState;  // base64; empty: the bars where the window puts them
  std::vector<ToolbarEntry> toolbars;
  bool operator==(const ToolbarLayout&) const = default;
};

std::string FormatToolbarLayout(const ToolbarLayout& layout);
// False with *error ("line 3: ...") on anything the writer would not write.
bool ParseToolbarLayout(std::string_view text, ToolbarLayout* layout, std::string* error);

// Whether a name can be a user toolbar's: 1 to kToolbarNameMax bytes, no
// control characters (a line break would end the line in the file).
bool IsValidToolbarName(std::string_view name);

// The file in the program directory.
std::string ToolbarLayoutPath();

enum class ToolbarLayoutLoad { kLoaded, kMissing, kDamaged };
// kDamaged sets *error; *layout is then untouched.
ToolbarLayoutLoad LoadToolbarLayout(const std::string& path, ToolbarLayout* layout, std::string* error);
bool SaveToolbarLayout(const std::string& path, const ToolbarLayout& layout, std::string* error);

}  // namespace kiv
