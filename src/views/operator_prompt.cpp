/*
 * Sends the program's questions to the installed operator prompt, or to one shared headless prompt
 * when none is set. The headless prompt reports the message text and gives the default answer, and
 * it picks no file. A lock guards only the installed pointer, not the asking.
 */
#include "views/operator_prompt.h"

#include <mutex>
#include <utility>

#include "platform/report.h"

namespace kiv {
namespace {

std::mutex g_promptLock;
std::shared_ptr<OperatorPrompt> g_prompt;

std::shared_ptr<OperatorPrompt> DefaultPrompt() {
  static const std::shared_ptr<OperatorPrompt> prompt = std::make_shared<HeadlessOperatorPrompt>();
  return prompt;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(sep, from);
    // Empty parts are kept, which the filter parser needs to see the closing separators; an empty
    // text gives one empty part.
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

}  // namespace

std::vector<FileFilter> ParseFileFilter(const std::string& filter) {
  std::vector<FileFilter> out;
  // "Bin|*.bin;*.hex||" splits into the label, the patterns and two empty parts, and gives one
  // filter with two patterns.
  const std::vector<std::string> parts = Split(filter, '|');
  // Label and patterns alternate; the closing "||" leaves empty parts, and an
  // empty label ends the list.
  for (std::size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2) {
    FileFilter f;
    f.label = parts[i];
    for (std::string& p : Split(parts[i + 1], ';')) {
      if (!p.empty()) f.patterns.push_back(std::move(p));
    }
    out.push_back(std::move(f));
  }
  return out;
}

PromptChoice DefaultChoice(PromptButtons buttons) {
  return buttons == PromptButtons::kYesNo ? PromptChoice::kYes : PromptChoice::kOk;
}

std::shared_ptr<OperatorPrompt> SetOperatorPrompt(std::shared_ptr<OperatorPrompt> prompt) {
  std::lock_guard<std::mutex> g(g_promptLock);
  std::shared_ptr<OperatorPrompt> old = std::move(g_prompt);
  g_prompt = std::move(prompt);
  // The result is never null, so a caller can hand it back later to restore the earlier prompt.
  // Setting null brings back the headless one.
  return old ? old : DefaultPrompt();
}

std::shared_ptr<OperatorPrompt> GetOperatorPrompt() {
  std::lock_guard<std::mutex> g(g_promptLock);
  return g_prompt ? g_prompt : DefaultPrompt();
}

PromptChoice ShowMessageBox(const std::string& text, const std::string& caption, PromptButtons buttons,
                            PromptIcon icon) {
  MessagePrompt p;
  p.text = text;
  p.caption = caption;
  p.buttons = buttons;
  p.icon = icon;
  // The returned shared pointer keeps the prompt alive until the answer is in, even if another
  // thread installs a different one meanwhile.
  return GetOperatorPrompt()->AskMessage(p);
}

std::optional<std::string> PickFile(const FilePrompt& prompt) { return GetOperatorPrompt()->AskFile(prompt); }

PromptChoice ShowFrameMessageBox(const std::string& text) {
  MessagePrompt p;
  p.text = text;
  p.ownedByFrame = true;
  return GetOperatorPrompt()->AskMessage(p);
}

PromptChoice HeadlessOperatorPrompt::AskMessage(const MessagePrompt& prompt) {
  ReportProblem(prompt.caption.empty() ? prompt.text : prompt.caption + ": " + prompt.text);
  return DefaultChoice(prompt.buttons);
}

std::optional<std::string> HeadlessOperatorPrompt::AskFile(const FilePrompt& /*prompt*/) { return std::nullopt; }

}  // namespace kiv
