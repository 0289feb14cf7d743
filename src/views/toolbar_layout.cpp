/*
 * Turns the toolbar arrangement into a small ini-like text and back, and moves that text to and
 * from disk. Loading reads the bytes under a size limit and hands them to the parser, which goes
 * line by line, tracks the open section and stops at the first line it does not accept. Saving
 * formats the layout and writes it in one step. The parser builds a separate result and hands it
 * over only at the end, so a refused text leaves the caller's layout as it was.
 */
#include "views/toolbar_layout.h"

#include <charconv>
#include <set>

#include "platform/files.h"
#include "platform/str_format.h"

namespace kiv {

namespace {

// Also the upper limit for the number in a "[Toolbar n]" header.
constexpr int kCommandMax = 0xFFFF;
constexpr int kImageMax = 0xFFFF;
constexpr std::size_t kStateMax = 16 * 1024;

// Strips "\r" at the back only, so a file with CRLF line ends parses like one with "\n".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The whole of s must be the number: from_chars skips no blanks and stops at the first foreign
// character, so "12x" and "5 " are refused. *out is written only on success.
bool ParseNumber(std::string_view s, int low, int high, int* out) {
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || value < low || value > high) return false;
  *out = value;
  return true;
}

// Checks the alphabet only, not the length or where "=" stands; an empty string passes.
bool IsBase64(std::string_view s) {
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

// An empty text is a valid empty list, but an empty item is not: "32772," leaves "" after the
// comma, which is no number. "32772,57664:0" gives command 32772 with image still -1, then 57664
// with image 0.
bool ParseButtons(std::string_view text, std::vector<ToolbarButton>* out, std::string* why) {
  out->clear();
  if (text.empty()) return true;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    ToolbarButton button;
    const std::size_t colon = item.find(':');
    // Without a colon, substr(0, npos) is the whole item and the image keeps its default of -1.
    if (!ParseNumber(item.substr(0, colon), 1, kCommandMax, &button.command) ||
        (colon != std::string_view::npos && !ParseNumber(item.substr(colon + 1), 0, kImageMax, &button.image))) {
      *why = StrFormat("the button \"%.*s\" is not a command number with an optional picture index",
                       static_cast<int>(item.size()), item.data());
      return false;
    }
    // Tested before the push, so a list of exactly kToolbarButtonsMax buttons still passes.
    if (out->size() == kToolbarButtonsMax) {
      *why = StrFormat("more than %zu buttons", kToolbarButtonsMax);
      return false;
    }
    out->push_back(button);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

bool IsValidToolbarName(std::string_view name) {
  if (name.empty() || name.size() > kToolbarNameMax) return false;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not compare as negative and fail
  // the control character test.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string FormatToolbarLayout(const ToolbarLayout& layout) {
  std::string out = "; The toolbars of the window, written by the program at each close.\n";
  out += "[Window]\n";
  out += StrFormat("Status Bar=%d\n", layout.statusBar ? 1 : 0);
  if (!layout.windowState.empty()) out += "State=" + layout.windowState + "\n";
  for (const ToolbarEntry& t : layout.toolbars) {
    out += StrFormat("[Toolbar %d]\n", t.id);
    if (IsUserToolbarId(t.id)) out += "Name=" + t.name + "\n";
    out += "Buttons=";
    for (std::size_t i = 0; i < t.buttons.size(); ++i) {
      if (i != 0) out += ",";
      out += std::to_string(t.buttons[i].command);
      // A negative image is left out, which the parser reads back as -1.
      if (t.buttons[i].image >= 0) out += ":" + std::to_string(t.buttons[i].image);
    }
    out += "\n";
  }
  return out;
}

bool ParseToolbarLayout(std::string_view text, ToolbarLayout* layout, std::string* error) {
  ToolbarLayout result;
  // An editor may have put a byte order mark in front.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  enum class Section { kNone, kWindow, kToolbar } section = Section::kNone;
  std::set<std::string> sections;
  std::set<std::string> keys;  // of the current section
  bool hasButtons = false;
  int lineNo = 0;
  // Returns false so that a caller can set the error and leave in one statement.
  auto fail = [&](const std::string& why) {
    *error = StrFormat("line %d: %s", lineNo, why.c_str());
    return false;
  };
  // A user toolbar's section needs its name; every toolbar its buttons.
  auto closeSection = [&]() -> bool {
    if (section != Section::kToolbar) return true;
    const ToolbarEntry& t = result.toolbars.back();
    if (IsUserToolbarId(t.id) && t.name.empty()) return fail(StrFormat("toolbar %d has no name", t.id));
    if (!hasButtons) return fail(StrFormat("toolbar %d has no button list", t.id));
    return true;
  };
  std::size_t pos = 0;
  // "<=" lets the last line through without a "\n"; pos then becomes size + 1 and ends the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNo;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // A lone "[" fails here too, so the size() - 2 below cannot wrap.
      if (line.back() != ']') return fail("a section header without its closing bracket");
      // Must run before hasButtons is reset and a new entry is pushed, as it judges the section
      // just ended by both. An incomplete toolbar is therefore reported at the line of the next
      // header.
      if (!closeSection()) return false;
      const std::string name(line.substr(1, line.size() - 2));
      if (!sections.insert(name).second) return fail("the section [" + name + "] comes twice");
      keys.clear();
      hasButtons = false;
      int id = 0;
      if (name == "Window") {
        section = Section::kWindow;
      } else if (name.rfind("Toolbar ", 0) == 0 && ParseNumber(std::string_view(name).substr(8), 1, kCommandMax, &id) &&
                 (id == kStandardToolbarId || IsUserToolbarId(id))) {
        section = Section::kToolbar;
        result.toolbars.push_back(ToolbarEntry{.id = id, .name = {}, .buttons = {}});
      } else {
        return fail("an unknown section [" + name + "]");
      }
      continue;
    }
    // Splits at the first "=", so a value may hold more: "State=QQ==" gives the value "QQ==".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("neither a section nor a key=value line");
    const std::string key(Trim(line.substr(0, eq)));
    const std::string_view value = Trim(line.substr(eq + 1));
    if (section == Section::kNone) return fail("the key \"" + key + "\" stands before any section");
    if (!keys.insert(key).second) return fail("the key \"" + key + "\" comes twice");
    if (section == Section::kWindow && key == "Status Bar") {
      if (value != "0" && value != "1") return fail("Status Bar is neither 0 nor 1");
      result.statusBar = value == "1";
    } else if (section == Section::kWindow && key == "State") {
      if (value.size() > kStateMax || !IsBase64(value)) return fail("the window state is not a base64 record");
      result.windowState = std::string(value);
    } else if (section == Section::kToolbar && key == "Name") {
      if (!IsUserToolbarId(result.toolbars.back().id)) return fail("the Standard toolbar's name is its own");
      if (!IsValidToolbarName(value)) return fail("the toolbar name is empty, too long or holds control characters");
      result.toolbars.back().name = std::string(value);
    } else if (section == Section::kToolbar && key == "Buttons") {
      std::string why;
      if (!ParseButtons(value, &result.toolbars.back().buttons, &why)) return fail(why);
      hasButtons = true;
    } else {
      return fail("an unknown key \"" + key + "\"");
    }
  }
  // The last section has no header after it to close it.
  if (!closeSection()) return false;
  *layout = std::move(result);
  return true;
}

std::string ToolbarLayoutPath() { return ExeDir() + kToolbarLayoutFileName; }

ToolbarLayoutLoad LoadToolbarLayout(const std::string& path, ToolbarLayout* layout, std::string* error) {
  FileError fileError;
  const std::optional<std::string> bytes = ReadRegularFile(path, kToolbarLayoutFileMax, &fileError);
  if (!bytes) {
    // A missing file is no damage: *error stays unset.
    if (fileError.kind == FileErrorKind::kMissing) return ToolbarLayoutLoad::kMissing;
    *error = fileError.kind == FileErrorKind::kTooLarge ? StrFormat("more than %zu bytes", kToolbarLayoutFileMax)
                                                         : fileError.text;
    return ToolbarLayoutLoad::kDamaged;
  }
  return ParseToolbarLayout(*bytes, layout, error) ? ToolbarLayoutLoad::kLoaded : ToolbarLayoutLoad::kDamaged;
}

bool SaveToolbarLayout(const std::string& path, const ToolbarLayout& layout, std::string* error) {
  return WriteFileAtomic(path, FormatToolbarLayout(layout), error);
}

}  // namespace kiv
