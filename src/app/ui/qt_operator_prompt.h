#pragma once
// The window's operator prompt: message boxes and file pickers as Qt dialogs
// on the GUI thread. A worker that asks waits for the answer; the GUI thread
// goes on running (the dialog runs its own event loop), so the other slots
// and the window stay live while one box is open.
#include <QPointer>
#include <QWidget>

#include "views/operator_prompt.h"

namespace kiv::ui {

class QtOperatorPrompt : public OperatorPrompt {
 public:
  // frame: the owner of boxes that belong to the main window (may be null).
  explicit QtOperatorPrompt(QWidget* frame = nullptr) : m_frame(frame) {}
  void SetFrame(QWidget* frame) { m_frame = frame; }

  PromptChoice AskMessage(const MessagePrompt& prompt) override;
  std::optional<std::string> AskFile(const FilePrompt& prompt) override;

  // The Qt form of a "label|patterns|...||" filter: "label (p1 p2);;...".
  static QString QtFilter(const std::string& filter);

 private:
  QPointer<QWidget> m_frame;
};

// "KIV_Tool": the caption of every box that has none of its own.
QString ApplicationCaption();

}  // namespace kiv::ui
