#pragma once
// Questions to the operator: message boxes and file pickers, asked from any
// thread through one process-wide prompt.
//
// The call blocks the asking thread until the operator answers, and only that
// thread: the window's implementation hands the box to the GUI thread (a
// blocking queued call, or a direct call when already on the GUI thread) and
// waits there. The GUI thread itself never waits for a worker, so a worker's
// box cannot deadlock the window, even while the worker holds a lock such as
// "Mutex_AllocRightView" (the GUI thread never takes those).
//
// Without a display (the command-line mode, tests) the default prompt writes
// the text through kiv::ReportProblem (stderr) and answers at once: the box's
// first button, and no file.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

enum class PromptButtons { kOk, kOkCancel, kYesNo };
enum class PromptIcon { kNone, kInformation, kWarning, kError, kQuestion };
enum class PromptChoice { kOk, kCancel, kYes, kNo };

struct MessagePrompt {
  std::string text;
  std::string caption;  // empty: the application's name
  PromptButtons buttons = PromptButtons::kOk;
  PromptIcon icon = PromptIcon::kNone;
  bool ownedByFrame = false;  // modal to the main window rather than free-standing
  bool operator==(const MessagePrompt&) const = default;
};

// An open-file dialog.
struct FilePrompt {
  std::string title;
  // Pairs of label and patterns separated by "|", ending with "||", e.g.
  // "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||".
  std::string filter;
  std::string defaultExt;  // added to a typed name without one
  std::string startPath;
  bool mustExist = true;
  bool operator==(const FilePrompt&) const = default;
};

// One entry of a FilePrompt filter; patterns separated by ";" in the text
// become separate items.
struct FileFilter {
  std::string label;
  std::vector<std::string> patterns;
  bool operator==(const FileFilter&) const = default;
};
std::vector<FileFilter> ParseFileFilter(const std::string& filter);

// The answer of a box that is dismissed without a choice, and of the
// default prompt: its first button (what Enter gives).
PromptChoice DefaultChoice(PromptButtons buttons);

class OperatorPrompt {
 public:
  virtual ~OperatorPrompt() = default;
  virtual PromptChoice AskMessage(const MessagePrompt& prompt) = 0;
  // The chosen path, or nothing when the operator cancels.
  virtual std::optional<std::string> AskFile(const FilePrompt& prompt) = 0;
};

// Installs the process's prompt (nullptr: the default) and returns the one it
// replaces. Callers keep the returned pointer while they ask, so a prompt
// replaced meanwhile stays alive until its question is answered.
std::shared_ptr<OperatorPrompt> SetOperatorPrompt(std::shared_ptr<OperatorPrompt> prompt);
std::shared_ptr<OperatorPrompt> GetOperatorPrompt();  // never null

// Shorthands through the installed prompt.
PromptChoice ShowMessageBox(const std::string& text, const std::string& caption = std::string(),
                            PromptButtons buttons = PromptButtons::kOk, PromptIcon icon = PromptIcon::kNone);
std::optional<std::string> PickFile(const FilePrompt& prompt);
// A box modal to the main window, OK only, no caption.
PromptChoice ShowFrameMessageBox(const std::string& text);

class HeadlessOperatorPrompt : public OperatorPrompt {
 public:
  PromptChoice AskMessage(const MessagePrompt& prompt) override;
  std::optional<std::string> AskFile(const FilePrompt& prompt) override;
};

}  // namespace kiv
