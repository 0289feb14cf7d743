// The window's operator prompt: a worker's box runs on the GUI thread and
// blocks only that worker, while the window goes on drawing; the answer comes
// back from the button pressed; file filters reach Qt in its own form.
#include "app/ui/qt_operator_prompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "app/ui/pictures.h"
#include "app/ui/slot_pane_widget.h"

namespace {

using kiv::PromptButtons;
using kiv::PromptChoice;

// Runs act on the box once it is open. The box runs its own event loop
// inside the caller's, so the check runs from a timer in that loop.
void WhenBoxOpens(const std::function<void(QMessageBox*)>& act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    timer->stop();
    timer->deleteLater();
    act(box);
  });
  timer->start();
}

TEST(QtOperatorPrompt, AWorkersBoxBlocksOnlyThatWorkerAndReturnsTheButton) {
  kiv::ui::QtOperatorPrompt prompt;
  kiv::ui::PictureStore pictures;
  CRightView pane(0);
  kiv::ui::SlotPaneWidget widget(pane, pictures);

  struct Case {
    PromptButtons buttons;
    QMessageBox::StandardButton press;
    PromptChoice expected;
  };
  const Case cases[] = {
      {PromptButtons::kOk, QMessageBox::Ok, PromptChoice::kOk},
      {PromptButtons::kOkCancel, QMessageBox::Cancel, PromptChoice::kCancel},
      {PromptButtons::kYesNo, QMessageBox::No, PromptChoice::kNo},
  };
  for (const Case& c : cases) {
    std::atomic<bool> answered{false};
    PromptChoice choice = PromptChoice::kOk;
    std::thread worker([&] {
      kiv::MessagePrompt box;
      box.text = "Initialize ComPort Fail!";
      box.buttons = c.buttons;
      choice = prompt.AskMessage(box);
      answered = true;
    });
    bool seen = false;
    WhenBoxOpens([&](QMessageBox* box) {
      seen = true;
      EXPECT_EQ(box->text().toStdString(), "Initialize ComPort Fail!");
      EXPECT_EQ(box->windowTitle().toStdString(), "KIV_Tool");
      // Another slot writes while the box is open: the window draws it.
      pane.ShowMsg("still drawing\n");
      EXPECT_TRUE(QTest::qWaitFor([&] { return widget.Log()->toPlainText().contains("still drawing"); }, 10000));
      EXPECT_FALSE(answered);
      box->button(c.press)->click();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, 10000));
    EXPECT_TRUE(seen);
    worker.join();
    EXPECT_EQ(choice, c.expected);
    pane.ClearMsg();
  }
}

TEST(QtOperatorPrompt, FileFiltersTakeQtsForm) {
  EXPECT_EQ(kiv::ui::QtOperatorPrompt::QtFilter("Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||").toStdString(),
            "Binary Files (*.bin);;All Files (*)");
  EXPECT_EQ(kiv::ui::QtOperatorPrompt::QtFilter("Images|*.bin;*.img||").toStdString(), "Images (*.bin *.img)");
}

}  // namespace
