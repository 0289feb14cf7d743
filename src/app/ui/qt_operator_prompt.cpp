/*
 * Turns the program's toolkit-neutral prompts into modal Qt dialogs. AskMessage and AskFile may be
 * called from a worker: each builds and runs its dialog inside CallOnGui and hands the answer back
 * through a local variable captured by reference. The small mappers translate buttons, icons and
 * results between the two vocabularies, and QtFilter does the same for file filters.
 */
#include "app/ui/qt_operator_prompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "app/ui/gui_thread.h"

namespace kiv::ui {

QString ApplicationCaption() { return QStringLiteral("KIV_Tool"); }

namespace {

QMessageBox::StandardButtons Buttons(PromptButtons buttons) {
  switch (buttons) {
    case PromptButtons::kOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case PromptButtons::kYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case PromptButtons::kOk:
      break;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon Icon(PromptIcon icon) {
  switch (icon) {
    case PromptIcon::kInformation:
      return QMessageBox::Information;
    case PromptIcon::kWarning:
      return QMessageBox::Warning;
    case PromptIcon::kError:
      return QMessageBox::Critical;
    case PromptIcon::kQuestion:
      return QMessageBox::Question;
    case PromptIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

PromptChoice Choice(int button, PromptButtons buttons) {
  switch (button) {
    case QMessageBox::Ok:
      return PromptChoice::kOk;
    case QMessageBox::Cancel:
      return PromptChoice::kCancel;
    case QMessageBox::Yes:
      return PromptChoice::kYes;
    case QMessageBox::No:
      return PromptChoice::kNo;
    default:
      break;
  }
  // A result that is none of the four known buttons counts as the default answer for this set of
  // buttons.
  return DefaultChoice(buttons);
}

}  // namespace

QString QtOperatorPrompt::QtFilter(const std::string& filter) {
  QStringList parts;
  for (const FileFilter& f : ParseFileFilter(filter)) {
    QStringList patterns;
    // Qt matches "*.*" literally, so names without a dot would be hidden; "*" shows them too.
    for (const std::string& p : f.patterns) patterns << QString::fromStdString(p == "*.*" ? "*" : p);
    QString label = QString::fromStdString(f.label);
    // The label already names its patterns ("Binary Files (*.bin)"); Qt reads
    // the patterns from the last parentheses, so give them in Qt's form.
    const qsizetype open = label.lastIndexOf(QLatin1Char('('));
    // "All Files (*.*)" with the pattern "*.*" becomes "All Files (*)". A label without a
    // parenthesis (-1) or starting with one (0) is kept whole, as cutting at 0 would leave it
    // empty.
    if (open > 0) label = label.left(open).trimmed();
    parts << QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
  }
  return parts.join(QStringLiteral(";;"));
}

PromptChoice QtOperatorPrompt::AskMessage(const MessagePrompt& prompt) {
  PromptChoice choice = DefaultChoice(prompt.buttons);
  CallOnGui([&] {
    // The QPointer reads as null once the frame is destroyed, and the box then opens without an
    // owner.
    QWidget* owner = prompt.ownedByFrame ? m_frame.data() : nullptr;
    QMessageBox box(Icon(prompt.icon),
                    prompt.caption.empty() ? ApplicationCaption() : QString::fromStdString(prompt.caption),
                    QString::fromStdString(prompt.text), Buttons(prompt.buttons), owner);
    choice = Choice(box.exec(), prompt.buttons);
  });
  return choice;
}

std::optional<std::string> QtOperatorPrompt::AskFile(const FilePrompt& prompt) {
  std::optional<std::string> chosen;
  CallOnGui([&] {
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(prompt.title),
                       QString::fromStdString(prompt.startPath), QtFilter(prompt.filter));
    dialog.setFileMode(prompt.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!prompt.defaultExt.empty()) dialog.setDefaultSuffix(QString::fromStdString(prompt.defaultExt));
    // Cancelling leaves chosen empty, which is how the caller tells it from a picked path.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      chosen = dialog.selectedFiles().first().toStdString();
    }
  });
  return chosen;
}

}  // namespace kiv::ui
