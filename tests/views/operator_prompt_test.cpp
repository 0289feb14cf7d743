/*
 * Checks how a question to the operator reaches the installed prompt and what comes back when
 * there is no display. ShowMessageBox and PickFile are called as a caller would use them, once
 * with the default prompt and once with a recording one that answers from queues. The prompt and
 * the problem sink are shared by the whole process, so a test that touches them first creates a
 * PromptScope. The filter parsing at the end needs neither.
 */
#include "views/operator_prompt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/report.h"
#include "support/recording_operator_prompt.h"

namespace kiv {
namespace {

// Restores the process's prompt and problem sink after a test.
class PromptScope {
 public:
  // Passing null puts the default prompt in place and returns the one installed before, which the
  // destructor hands back.
  PromptScope() : m_old(SetOperatorPrompt(nullptr)) {}
  ~PromptScope() {
    SetOperatorPrompt(m_old);
    // A test's sink writes to a vector on that test's stack, so it must not stay installed once
    // the test is over.
    SetProblemSink(nullptr);
  }
  // A copy would put the old prompt back a second time, at the end of its own life.
  PromptScope(const PromptScope&) = delete;
  PromptScope& operator=(const PromptScope&) = delete;

 private:
  std::shared_ptr<OperatorPrompt> m_old;
};

TEST(OperatorPromptTest, WithoutADisplayTheTextIsReportedAndTheFirstButtonAnswers) {
  PromptScope scope;
  std::vector<std::string> reported;
  SetProblemSink([&](const std::string& t) { reported.push_back(t); });

  ASSERT_NE(GetOperatorPrompt(), nullptr);
  EXPECT_EQ(ShowMessageBox("Initialize ComPort Fail!"), PromptChoice::kOk);
  EXPECT_EQ(ShowMessageBox("FT2 ICName ERROR", "ERROR", PromptButtons::kOkCancel, PromptIcon::kError),
            PromptChoice::kOk);
  EXPECT_EQ(ShowMessageBox("Go on?", "", PromptButtons::kYesNo), PromptChoice::kYes);
  FilePrompt pick;
  pick.filter = "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||";
  // Without a display there is no file to choose, so the answer is no file, and nothing is
  // reported: the list below has three entries for four calls.
  EXPECT_EQ(PickFile(pick), std::nullopt);

  // A caption goes in front of the text with a colon; an empty one adds nothing.
  const std::vector<std::string> expected = {"Initialize ComPort Fail!", "ERROR: FT2 ICName ERROR", "Go on?"};
  EXPECT_EQ(reported, expected);
}

TEST(OperatorPromptTest, RegistryHandsOutTheInstalledPromptAndFallsBackToTheDefault) {
  PromptScope scope;
  auto fake = std::make_shared<RecordingOperatorPrompt>();
  const std::shared_ptr<OperatorPrompt> previous = SetOperatorPrompt(fake);
  // The scope has already installed null, so the prompt handed back here is the default one.
  EXPECT_NE(dynamic_cast<HeadlessOperatorPrompt*>(previous.get()), nullptr);
  EXPECT_EQ(GetOperatorPrompt(), fake);

  // A prompt fetched before it is replaced stays usable.
  const std::shared_ptr<OperatorPrompt> held = GetOperatorPrompt();
  EXPECT_EQ(SetOperatorPrompt(nullptr), fake);
  // Drops the test's own reference, so that held is what keeps the replaced prompt alive for the
  // next call.
  fake.reset();
  EXPECT_EQ(held->AskMessage(MessagePrompt{"late", "", PromptButtons::kOk, PromptIcon::kNone, false}),
            PromptChoice::kOk);
  EXPECT_NE(dynamic_cast<HeadlessOperatorPrompt*>(GetOperatorPrompt().get()), nullptr);
}

TEST(OperatorPromptTest, RecordingPromptAnswersFromItsQueuesAndRecordsTheAskingThread) {
  PromptScope scope;
  auto fake = std::make_shared<RecordingOperatorPrompt>();
  SetOperatorPrompt(fake);
  // Answers are used up in the order they were queued, with choices and files in separate queues.
  fake->QueueChoice(PromptChoice::kNo);
  fake->QueueFile(std::string("/fw/level0.bin"));
  fake->QueueFile(std::nullopt);

  EXPECT_EQ(ShowMessageBox("Overwrite?", "KIV_Tool", PromptButtons::kYesNo), PromptChoice::kNo);
  EXPECT_EQ(ShowMessageBox("Again?", "", PromptButtons::kYesNo), PromptChoice::kYes);  // queue empty
  FilePrompt pick;
  pick.title = "Level 0";
  EXPECT_EQ(PickFile(pick), std::optional<std::string>("/fw/level0.bin"));
  EXPECT_EQ(PickFile(pick), std::nullopt);
  // The queued "no file" was used by the pick before; this one finds the queue empty and gets the
  // same answer.
  EXPECT_EQ(PickFile(pick), std::nullopt);

  std::thread::id worker;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    ShowMessageBox("USB Port 3 is used\nPlease use other USB Port.");
  });
  // The join makes it correct to read worker below, and it fixes the new record as the last one.
  t.join();

  const std::vector<RecordingOperatorPrompt::Record> records = fake->Records();
  // Records keep the order of the calls: two messages, three file picks at 2 to 4, then the
  // worker's message at 5. MessageTexts leaves the picks out.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].message.caption, "KIV_Tool");
  EXPECT_EQ(records[0].message.buttons, PromptButtons::kYesNo);
  EXPECT_TRUE(records[2].isFile);
  EXPECT_EQ(records[2].file.title, "Level 0");
  EXPECT_EQ(records[0].thread, std::this_thread::get_id());
  EXPECT_EQ(records[5].thread, worker);
  const std::vector<std::string> texts = {"Overwrite?", "Again?", "USB Port 3 is used\nPlease use other USB Port."};
  EXPECT_EQ(fake->MessageTexts(), texts);
}

TEST(OperatorPromptTest, FileFiltersSplitIntoLabelsAndPatterns) {
  struct Case {
    std::string filter;
    std::vector<FileFilter> entries;
  };
  // Bars separate label and pattern in turn, and semicolons split a pattern list. The closing
  // double bar is optional. A label followed by a bar but no pattern still gives an entry, while
  // text without any bar gives none.
  const Case cases[] = {
      {"Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||",
       {{"Binary Files (*.bin)", {"*.bin"}}, {"All Files (*.*)", {"*.*"}}}},
      {"Pictures|*.bmp;*.png||", {{"Pictures", {"*.bmp", "*.png"}}}},
      {"Binary|*.bin", {{"Binary", {"*.bin"}}}},
      {"Label only|", {{"Label only", {}}}},
      {"Dangling", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFileFilter(c.filter), c.entries) << c.filter;
}

}  // namespace
}  // namespace kiv
