/*
 * Tests CRightView, a log pane with a picture, by writing to it and reading back its runs, plain
 * text and revision. Small Step closures wrap the writes, so that tables can list a sequence and
 * replay it on a pane. Describe turns runs into readable text, and Flatten into text plus one kind
 * digit per byte. Mirror plays the view: it asks for the snapshot since the revision it last
 * applied, cuts its text to the lines kept and adds the new tail. Change hooks and tees are
 * counted apart, because a tee hears repeated writes that a hook is not told of.
 */
#include "views/slot_pane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/str_format.h"

namespace kiv {
namespace {

using Step = std::function<void(CRightView&)>;

// The text is captured by value, since the step runs later, when the argument is long gone, and
// may run many times.
Step Msg(std::string t) {
  return [t](CRightView& p) { p.ShowMsg(t); };
}
Step Fail(std::string t) {
  return [t](CRightView& p) { p.ShowFailMsg(t); };
}
Step Pass(std::string t) {
  return [t](CRightView& p) { p.ShowPassMsg(t); };
}
Step Progress(std::string caption, int percent) {
  return [caption, percent](CRightView& p) { p.ShowProgress(caption, percent); };
}
Step Remove(std::string t) {
  // With 2 as the second argument the tables below expect two dots and a line end after the text:
  // "Please Remove Hub" becomes "Please Remove Hub..\n".
  return [t](CRightView& p) { p.ShowRemoveMsg(t, 2); };
}
Step Clear() {
  return [](CRightView& p) { p.ClearMsg(); };
}
// Copies one step n times. n must not be negative, as the cast would turn it into a huge count.
std::vector<Step> Times(int n, const Step& s) { return std::vector<Step>(static_cast<std::size_t>(n), s); }

const char* KindName(LineKind k) {
  switch (k) {
    case LineKind::kFail:
      return "fail";
    case LineKind::kPass:
      return "pass";
    // Plain leaves the switch and shares the final return, so a value outside the enum also reads
    // "plain". Without a default label a compiler can still warn when a new kind is not handled.
    case LineKind::kPlain:
      break;
  }
  return "plain";
}

// Runs as kind[text]..., readable in a failure message.
std::string Describe(const std::vector<PaneRun>& runs) {
  // Colour is not printed, so two neighbouring runs of one kind in different colours show as two
  // brackets of the same name. No runs give an empty string.
  std::string out;
  for (const PaneRun& r : runs) out += std::string(KindName(r.kind)) + "[" + r.text + "]";
  return out;
}

// The text with one kind digit per byte: what a renderer must show.
struct Flat {
  // text and kinds have the same length: byte n of kinds tells the kind of byte n of text. Colour
  // is not part of the comparison.
  std::string text;
  std::string kinds;
  bool operator==(const Flat&) const = default;
};

// Drops the borders between runs, so a text pieced together from several snapshots compares equal
// to a full one even if its runs are split elsewhere.
Flat Flatten(const std::vector<PaneRun>& runs) {
  Flat f;
  for (const PaneRun& r : runs) {
    f.text += r.text;
    // One character per byte works only while the enum values stay within 0 to 9.
    f.kinds.append(r.text.size(), static_cast<char>('0' + static_cast<int>(r.kind)));
  }
  return f;
}

// A renderer that applies snapshots the way a widget would.
struct Mirror {
  Flat shown;
  // Starts at 0 with no text, so the first snapshot a mirror asks for has to keep no lines, or
  // Apply refuses it.
  std::uint64_t revision = 0;

  // False when the snapshot asks to keep lines the mirror does not have.
  bool Apply(const PaneSnapshot& s) {
    // Finds where the kept lines end. With "a\nb\nc\n" shown and keepLines 2, start goes 0, 2, 4,
    // so "a\nb\n" stays and the runs replace the rest. An open last line does not count as a line
    // to keep.
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.keepLines; ++i) {
      const std::size_t nl = shown.text.find('\n', start);
      // Returns before anything is altered, so a refused snapshot leaves text, kinds and revision
      // as they were.
      if (nl == std::string::npos) return false;
      start = nl + 1;
    }
    // Both strings are cut at the same byte, which keeps them in step before the tail is added to
    // both.
    shown.text.resize(start);
    shown.kinds.resize(start);
    const Flat tail = Flatten(s.runs);
    shown.text += tail.text;
    shown.kinds += tail.kinds;
    // Taken from the snapshot and not from the pane, which may have moved on since; a later
    // revision here would skip the writes in between.
    revision = s.revision;
    return true;
  }
};

TEST(SlotPaneTest, WriteSequencesGiveTheseRuns) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string runs;
  };
  // The expected result for the lower-case prompt: unlike "Please Remove Hub", it is not rewritten
  // in place, so ten writes leave ten lines.
  std::string tenLines;
  for (int i = 0; i < 10; ++i) tenLines += "please remove hub..\n";
  // Two rows show which line progress looks at. After "Erase 10% \n" and the open "abc", the line
  // before is progress, so it and "abc" both give way to "Erase 20% ". After "head\n" and the open
  // "x 5%", the line before is "head", so the new text joins the open line as "x 5%P 1% ".
  const Case cases[] = {
      {"progress is rewritten until it reaches 100%",
       {Progress("Op", 0), Progress("Op", 50), Progress("Op", 100), Progress("Op", 0)},
       "plain[Op 100% \nOp 0% \n]"},
      {"a plain line with a percent sign is taken for progress",
       {Msg("Load 5%\n"), Progress("Erase", 35)},
       "plain[Erase 35% \n]"},
      {"a line at 100% stays", {Msg("done 100%\n"), Progress("Erase", 35)}, "plain[done 100%\nErase 35% \n]"},
      {"the rewrite cuts into a run of another kind",
       {Fail("start\n"), Fail("CRC 5%\n"), Progress("Erase", 1)},
       "fail[start\n]plain[Erase 1% \n]"},
      {"the removal prompt stays one line", Times(10, Remove("Please Remove Hub")), "plain[Please Remove Hub..\n]"},
      {"another prompt adds a line each time (case matters)", Times(10, Remove("please remove hub")),
       "plain[" + tenLines + "]"},
      {"text without a line end joins the last line; progress looks at the line before",
       {Msg("Erase 10% \n"), Msg("abc"), Progress("Erase", 20)},
       "plain[Erase 20% \n]"},
      {"and appends when that line is no progress",
       {Msg("head\n"), Msg("x 5%"), Progress("P", 1)},
       "plain[head\nx 5%P 1% \n]"},
      {"progress on an empty log", {Progress("P", 0)}, "plain[P 0% \n]"},
      {"removal prompt on an empty log", {Remove("Please Remove")}, "plain[Please Remove..\n]"},
      {"clearing an empty log", {Clear()}, ""},
      {"a cleared log starts afresh", {Fail("x 5%\n"), Clear(), Progress("P", 1), Pass("ok\n")},
       "plain[P 1% \n]pass[ok\n]"},
      {"kinds keep their runs, same kinds merge, nothing is added",
       {Msg("a\n"), Fail("b\n"), Pass("c\n"), Msg("d"), Msg("e\n"), Msg("")},
       "plain[a\n]fail[b\n]pass[c\n]plain[de\n]"},
      {"CR LF and a lone CR end lines", {Msg("a\r\nb 5%\r\n"), Progress("P", 6), Msg("x 1%\r"), Progress("Q", 7)},
       "plain[a\nP 6% \nQ 7% \n]"},
  };
  for (const Case& c : cases) {
    // A fresh pane for each case, so no line or picture carries over from the row before.
    CRightView pane;
    for (const Step& s : c.steps) s(pane);
    EXPECT_EQ(Describe(pane.Snapshot().runs), c.runs) << c.name;
    // Text() and the runs must tell the same story, with CR LF and a lone CR already turned into
    // LF.
    EXPECT_EQ(Flatten(pane.Snapshot().runs).text, pane.Text()) << c.name;
  }
}

TEST(SlotPaneTest, TextColourFollowsTheSlotFromTheNextFormatReset) {
  CRightView pane5(5);
  pane5.ShowMsg("a\n");
  EXPECT_EQ(pane5.Snapshot().runs.at(0).color, (RgbColor{0, 0, 0}));

  CRightView pane(0);
  pane.ShowMsg("teal\n");
  // Changing the slot alone leaves the writing colour as it is; the next line is still teal and
  // merges with the first into one run.
  pane.SetSlot(2);
  pane.ShowMsg("still teal\n");
  pane.ResetCharFormat();
  pane.ShowMsg("pink\n");
  pane.SetSlot(-1);  // outside the table
  pane.ResetCharFormat();
  pane.ShowFailMsg("black\n");
  const std::vector<PaneRun> runs = pane.Snapshot().runs;
  // Four writes give three runs, since the first two share both kind and colour.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "teal\nstill teal\n");
  EXPECT_EQ(runs[0].color, (RgbColor{0, 128, 128}));
  EXPECT_EQ(runs[1].color, (RgbColor{235, 10, 172}));
  EXPECT_EQ(runs[2].color, (RgbColor{0, 0, 0}));
  // The slot is kept as given even outside the table; only the colour falls back to black.
  EXPECT_EQ(pane.GetSlot(), -1);

  EXPECT_EQ(KindBackground(LineKind::kPlain), (RgbColor{255, 255, 255}));
  EXPECT_EQ(KindBackground(LineKind::kFail), (RgbColor{244, 138, 138}));
  EXPECT_EQ(KindBackground(LineKind::kPass), (RgbColor{138, 244, 138}));
}

TEST(SlotPaneTest, PictureSettersChangeThePictureAndNotify) {
  struct Case {
    void (CRightView::*set)();
    PanePicture picture;
  };
  // No two neighbouring rows may name the same picture: setting the current picture again is no
  // change, and the hook count at the end would come out short.
  const Case cases[] = {
      {&CRightView::SetWaitPic, PanePicture::kWait}, {&CRightView::SetPassPic, PanePicture::kPass},
      {&CRightView::SetFailPic, PanePicture::kFail}, {&CRightView::SetUsb2Pic, PanePicture::kUsb2},
      {&CRightView::SetUsb3Pic, PanePicture::kUsb3}, {&CRightView::ClearPic, PanePicture::kNone},
  };
  CRightView pane;
  int hooks = 0;
  pane.SetChangeHook([&] { ++hooks; });
  pane.ShowMsg("kept\n");
  for (const Case& c : cases) {
    // Read anew for each setter, so the snapshot covers just that one picture change.
    const std::uint64_t before = pane.Revision();
    (pane.*c.set)();
    EXPECT_EQ(pane.GetPic(), c.picture);
    const PaneSnapshot s = pane.SnapshotSince(before);
    EXPECT_EQ(s.picture, c.picture);
    EXPECT_GT(s.revision, before);
    EXPECT_EQ(s.keepLines, 1u);  // the text did not change
    EXPECT_TRUE(s.runs.empty());
  }
  // One call for the text write and one for each setter.
  EXPECT_EQ(hooks, 1 + static_cast<int>(std::size(cases)));
  EXPECT_EQ(pane.Text(), "kept\n");
}

// A waiting slot repeats its removal prompt every 200 ms: the same line again
// is no change for the views (the tee still hears every write), while another
// text, another colour or a line after it is.
TEST(SlotPane, RewritingTheSameRemovalPromptIsNoChange) {
  CRightView pane(1);
  pane.ResetCharFormat();
  int hooks = 0;
  std::vector<PaneWrite> heard;
  pane.SetChangeHook([&] { ++hooks; });
  pane.SetTee([&](const PaneWrite& w) { heard.push_back(w); });
  pane.ShowRemoveMsg("Please Remove ZEL Hub Device ", 2);
  // The revision after the first prompt is the mark that the five repeats must not move.
  const std::uint64_t first = pane.Revision();
  for (int i = 0; i < 5; ++i) pane.ShowRemoveMsg("Please Remove ZEL Hub Device ", 2);
  EXPECT_EQ(pane.Revision(), first);
  EXPECT_EQ(hooks, 1);
  // The first write and its five repeats, all heard by the tee although the hook ran once.
  EXPECT_EQ(heard.size(), 6u);
  // A prompt with other words still replaces the old one instead of adding a line, as the single
  // line in the text check below shows.
  pane.ShowRemoveMsg("Please Remove ZEL Hub Device now ", 2);
  EXPECT_EQ(hooks, 2);
  pane.SetSlot(2);
  pane.ResetCharFormat();
  pane.ShowRemoveMsg("Please Remove ZEL Hub Device now ", 2);
  EXPECT_EQ(hooks, 3) << "the same text in the slot's new colour is drawn again";
  EXPECT_EQ(pane.Text(), "Please Remove ZEL Hub Device now ..\n");
  const PaneSnapshot s = pane.Snapshot();
  // The rewritten line takes the new colour as a whole, so nothing of the old run is left beside
  // it.
  ASSERT_EQ(s.runs.size(), 1u);
  EXPECT_EQ(s.runs[0].color, g_crSlotText[2]);
}

// A slot waiting for a hub clears its pane, writes its prompt and sets the
// waiting picture five times a second. For a view that drew the pane, that
// is no change: the clear is told (it might stay), the write that puts the
// same text back is not, the picture set again is not, and the snapshot since
// the drawn revision has nothing to draw. Whoever looked at the cleared pane
// hears of the text coming back; other text, another colour or another
// picture is a change as ever.
TEST(SlotPaneTest, AClearFollowedByTheSameTextAndPictureIsNoChangeForAViewThatDrewIt) {
  CRightView pane(2);
  pane.ResetCharFormat();
  int hooks = 0;
  std::vector<PaneWrite> heard;
  pane.SetChangeHook([&] { ++hooks; });
  pane.SetTee([&](const PaneWrite& w) { heard.push_back(w); });
  const std::string prompt = "Wait Insert Zel Hub ..\n";
  pane.ShowMsg(prompt);
  pane.SetWaitPic();
  Mirror view;
  // The view's revision is still 0, so this fetches the whole pane, and the view then counts as
  // having drawn the prompt.
  ASSERT_TRUE(view.Apply(pane.SnapshotSince(view.revision)));
  const Flat drawn = view.shown;

  hooks = 0;
  heard.clear();
  // The view does not look at the pane during these rounds; that is what lets the returning prompt
  // count as no change.
  for (int i = 0; i < 10; ++i) {
    pane.ClearMsg();
    pane.ShowMsg(prompt);
    pane.SetWaitPic();
  }
  EXPECT_EQ(hooks, 10) << "one per clear, none for what puts the pane back";
  // Two writes per round, the clear and the prompt; the picture is not a write and does not reach
  // the tee.
  EXPECT_EQ(heard.size(), 20u) << "the tee hears every write";
  PaneSnapshot s = pane.SnapshotSince(view.revision);
  EXPECT_EQ(s.keepLines, 1u);
  EXPECT_TRUE(s.runs.empty()) << Describe(s.runs);
  EXPECT_EQ(s.picture, PanePicture::kWait);
  ASSERT_TRUE(view.Apply(s));
  EXPECT_EQ(view.shown, drawn);

  // A view that drew the cleared pane hears of the prompt coming back.
  pane.ClearMsg();
  // Copies the view with its revision, then lets only the copy see the empty pane. The two now
  // differ in what they last drew, and the same prompt must bring both back to the same text.
  Mirror sawEmpty = view;
  ASSERT_TRUE(sawEmpty.Apply(pane.SnapshotSince(sawEmpty.revision)));
  EXPECT_EQ(sawEmpty.shown.text, "");
  hooks = 0;
  pane.ShowMsg(prompt);
  EXPECT_EQ(hooks, 1);
  ASSERT_TRUE(sawEmpty.Apply(pane.SnapshotSince(sawEmpty.revision)));
  EXPECT_EQ(sawEmpty.shown, drawn);
  ASSERT_TRUE(view.Apply(pane.SnapshotSince(view.revision)));
  EXPECT_EQ(view.shown, drawn);

  struct Case {
    const char* name;
    std::function<void(CRightView&)> after;  // what follows the clear
    std::string text;
  };
  const Case changes[] = {
      {"other text", [](CRightView& p) { p.ShowMsg("Begin Normal Mode Testing\n"); },
       "Begin Normal Mode Testing\n"},
      {"the prompt and more", [&](CRightView& p) { p.ShowMsg(prompt + "x\n"); }, prompt + "x\n"},
      {"the prompt in part", [](CRightView& p) { p.ShowMsg("Wait"); }, "Wait"},
      {"the prompt as a fail line", [&](CRightView& p) { p.ShowFailMsg(prompt); }, prompt},
      {"the prompt in another colour",
       [&](CRightView& p) {
         // The slot only takes effect on the text with the reset that follows it.
         p.SetSlot(3);
         p.ResetCharFormat();
         p.ShowMsg(prompt);
       },
       prompt},
      {"nothing", [](CRightView&) {}, ""},
  };
  for (const Case& c : changes) {
    SCOPED_TRACE(c.name);
    // Puts slot, colour and text back to the known prompt, since the row before may have left
    // another colour or text, and has the view draw it before the counting starts.
    pane.SetSlot(2);
    pane.ResetCharFormat();
    pane.ClearMsg();
    pane.ShowMsg(prompt);
    ASSERT_TRUE(view.Apply(pane.SnapshotSince(view.revision)));
    hooks = 0;
    pane.ClearMsg();
    c.after(pane);
    // At least one and not exactly one: outside a batch the clear is told on its own, and the
    // write after it may be told as well.
    EXPECT_GE(hooks, 1);
    ASSERT_TRUE(view.Apply(pane.SnapshotSince(view.revision)));
    EXPECT_EQ(view.shown.text, c.text);
    EXPECT_EQ(view.shown, Flatten(pane.Snapshot().runs));
  }

  // In a batch, the clear that the same prompt and picture follow is not
  // told either; anything else, or a look at the pane meanwhile, is told
  // once, when the batch ends.
  pane.SetSlot(2);
  pane.ResetCharFormat();
  pane.ClearMsg();
  pane.ShowMsg(prompt);
  pane.SetWaitPic();
  ASSERT_TRUE(view.Apply(pane.SnapshotSince(view.revision)));
  hooks = 0;
  for (int i = 0; i < 10; ++i) {
    // Lives for one round of the loop; the end of the body closes it, and by then the pane is back
    // as drawn, so no round calls the hook.
    const CRightView::Batch batch(pane);
    pane.ClearMsg();
    pane.ShowMsg(prompt);
    pane.SetWaitPic();
  }
  EXPECT_EQ(hooks, 0);
  s = pane.SnapshotSince(view.revision);
  EXPECT_TRUE(s.runs.empty()) << Describe(s.runs);
  EXPECT_EQ(s.keepLines, 1u);
  // The expected picture is given per row because a row that leaves the picture alone must still
  // show the waiting one set before the batch.
  struct Batched {
    const char* name;
    std::function<void(CRightView&)> after;  // what follows the clear
    PanePicture picture;
  };
  const Batched batched[] = {
      {"other text", [&](CRightView& p) { p.ShowMsg("Begin Normal Mode Testing\n"); }, PanePicture::kWait},
      {"another picture",
       [&](CRightView& p) {
         p.ShowMsg(prompt);
         p.SetFailPic();
       },
       PanePicture::kFail},
      {"a look at the cleared pane",
       [&](CRightView& p) {
         (void)p.Snapshot();
         // The same prompt comes back, but the snapshot just taken saw the pane empty, so this
         // round has to be told.
         p.ShowMsg(prompt);
       },
       PanePicture::kWait},
  };
  for (const Batched& b : batched) {
    SCOPED_TRACE(b.name);
    pane.ClearMsg();
    pane.ShowMsg(prompt);
    pane.SetWaitPic();
    ASSERT_TRUE(view.Apply(pane.SnapshotSince(view.revision)));
    hooks = 0;
    {
      // Two batches nested on one pane: the hook must stay quiet until both are gone and then run
      // once, not once per batch.
      const CRightView::Batch outer(pane);
      const CRightView::Batch inner(pane);
      pane.ClearMsg();
      b.after(pane);
      EXPECT_EQ(hooks, 0) << "held while the batch lives";
    }
    EXPECT_EQ(hooks, 1);
    const PaneSnapshot since = pane.SnapshotSince(view.revision);
    EXPECT_EQ(since.picture, b.picture);
    ASSERT_TRUE(view.Apply(since));
    EXPECT_EQ(view.shown, Flatten(pane.Snapshot().runs));
  }

  // A picture set again, or a clear of an empty pane, is no change at all.
  pane.ClearMsg();
  // Sets the picture before the counter is zeroed, so that the second SetFailPic is a true repeat.
  pane.SetFailPic();
  hooks = 0;
  const std::uint64_t revision = pane.Revision();
  pane.SetFailPic();
  pane.ClearMsg();
  EXPECT_EQ(hooks, 0);
  EXPECT_EQ(pane.Revision(), revision);
  pane.SetPassPic();
  EXPECT_EQ(hooks, 1);
}

TEST(SlotPaneTest, HookRunsOutsideTheLockAndTeeSeesEachWriteAsGiven) {
  CRightView pane;
  std::vector<std::string> seenByHook;
  std::vector<PaneWrite> writes;
  pane.SetChangeHook([&] { seenByHook.push_back(pane.Text()); });  // would deadlock under the lock
  pane.SetTee([&](const PaneWrite& w) {
    (void)pane.Snapshot();  // a tee may read the pane
    writes.push_back(w);
  });
  pane.ShowMsg("a 5%\r\n");
  pane.ShowProgress("Erase", 35);
  pane.ShowProgress("Erase", 100);
  pane.ShowFailMsg("bad\n");
  pane.SetPassPic();
  pane.ClearMsg();

  // The tee gets "a 5%\r\n" with its CR, while the pane's text below holds "a 5%\n". Progress is
  // passed on as the finished line, marked as replacing the last one.
  const std::vector<PaneWrite> expected = {
      {PaneOp::kAppend, LineKind::kPlain, "a 5%\r\n"},
      {PaneOp::kReplaceLast, LineKind::kPlain, "Erase 35% \n"},
      {PaneOp::kReplaceLast, LineKind::kPlain, "Erase 100% \n"},
      {PaneOp::kAppend, LineKind::kFail, "bad\n"},
      {PaneOp::kClear, LineKind::kPlain, ""},
  };
  EXPECT_EQ(writes, expected);
  // Six texts for five writes: the picture change calls the hook without touching the text, hence
  // "Erase 100% \nbad\n" twice.
  const std::vector<std::string> texts = {"a 5%\n",           "Erase 35% \n", "Erase 100% \n", "Erase 100% \nbad\n",
                                          "Erase 100% \nbad\n", ""};
  EXPECT_EQ(seenByHook, texts);

  // Null takes the hook and the tee off again; the write after it must leave both lists at their
  // old sizes.
  pane.SetChangeHook(nullptr);
  pane.SetTee(nullptr);
  pane.ShowMsg("quiet\n");
  EXPECT_EQ(writes.size(), expected.size());
  EXPECT_EQ(seenByHook.size(), texts.size());
}

TEST(SlotPaneTest, SnapshotSinceSendsOnlyTheChangedTail) {
  CRightView pane;
  // A hundred closed lines that stay untouched; the progress line after them is the first that can
  // change, so 100 is the keepLines to expect.
  for (int i = 0; i < 100; ++i) pane.ShowMsg(StrFormat("line %d\n", i));
  pane.ShowProgress("Erase", 10);
  const std::uint64_t drawn = pane.Revision();

  pane.ShowProgress("Erase", 20);
  PaneSnapshot s = pane.SnapshotSince(drawn);
  EXPECT_EQ(s.keepLines, 100u);
  EXPECT_EQ(Describe(s.runs), "plain[Erase 20% \n]");

  pane.ShowMsg("next\n");
  s = pane.SnapshotSince(drawn);
  // Both the rewritten progress line and the new one come after the 100 kept lines, so a view that
  // missed two writes gets them in one snapshot.
  EXPECT_EQ(s.keepLines, 100u);
  EXPECT_EQ(Describe(s.runs), "plain[Erase 20% \nnext\n]");

  EXPECT_EQ(pane.SnapshotSince(pane.Revision()).runs.size(), 0u);
  EXPECT_EQ(pane.SnapshotSince(pane.Revision() + 5).keepLines, 0u);  // unknown: full
}

// Random writes, rendered at random moments (with a long gap that outruns the
// change history): a mirror fed only with SnapshotSince always equals the
// full snapshot.
TEST(SlotPaneTest, MirrorFedWithDeltasEqualsTheModel) {
  // Mixes open and closed lines, CR and LF ends, progress and prompts, so that rewrites often hit
  // a line made of several pieces.
  const std::vector<Step> ops = {
      Msg("plain\n"),       Msg("part "),           Msg("a 5%\n"),      Fail("fail\n"),  Fail("f 9%\r\n"),
      Pass("pass\n"),       Progress("Erase", 50),  Progress("Erase", 100), Remove("Please Remove"),
      Remove("wait"),       Msg("x\ry\n"),          Pass("p"),
  };
  // A fixed seed makes the run repeat exactly, so the op number in a failure message leads back to
  // the same write.
  std::mt19937 rng(7);
  CRightView pane;
  Mirror mirror;
  int renders = 0;
  for (int i = 0; i < 4000; ++i) {
    // 0 clears, 1 sets a picture, and the rest choose a write by remainder: 26 with twelve ops
    // gives index 2, the "a 5%" line.
    const unsigned pick = rng() % 100;
    if (pick == 0) {
      pane.ClearMsg();
    } else if (pick == 1) {
      pane.SetFailPic();
    } else {
      ops[pick % ops.size()](pane);
    }
    // 1500 writes pass here without a render, so the mirror's revision is far behind when it asks
    // again.
    const bool inGap = i >= 1000 && i < 2500;
    if (!inGap && rng() % 4 == 0) {
      ASSERT_TRUE(mirror.Apply(pane.SnapshotSince(mirror.revision))) << "op " << i;
      ASSERT_EQ(mirror.shown, Flatten(pane.Snapshot().runs)) << "op " << i;
      ++renders;
    }
  }
  // Guards against a run that hardly compares anything: 2500 steps lie outside the gap and about
  // one in four renders, near 625.
  EXPECT_GT(renders, 500);
}

TEST(SlotPaneTest, LayoutSplitsTwoThirdsAndOneThird) {
  struct Case {
    int cx, cy;
    int logWidth, picX, picWidth;
  };
  // Both widths round down on their own: 301 gives 200 and 100, which leaves one pixel unused, and
  // 2 gives 1 and 0.
  const Case cases[] = {{301, 80, 200, 200, 100}, {300, 1, 200, 200, 100}, {2, 5, 1, 1, 0}, {0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    const PaneLayout l = ComputePaneLayout(c.cx, c.cy);
    EXPECT_EQ(l.logX, 0);
    EXPECT_EQ(l.logWidth, c.logWidth) << c.cx;
    EXPECT_EQ(l.picX, c.picX) << c.cx;
    EXPECT_EQ(l.picWidth, c.picWidth) << c.cx;
    EXPECT_EQ(l.height, c.cy);
  }
}

TEST(SlotPaneTest, HubInsertedMarkUnderTheRecursiveAllocationLock) {
  CRightView pane;
  EXPECT_FALSE(pane.GetHubInserted());
  {
    std::lock_guard<std::recursive_mutex> outer(AllocRightViewLock());
    std::lock_guard<std::recursive_mutex> nested(AllocRightViewLock());  // flows take it nested
    pane.SetHubInserted();
    // Starts as true so that only a failed try_lock can turn it false. The try needs another
    // thread, because the owner of a recursive mutex could simply take it once more.
    bool otherThreadGotIt = true;
    std::thread([&] {
      otherThreadGotIt = AllocRightViewLock().try_lock();
      // If the lock was taken, it must be given back on the same thread, before that thread ends.
      if (otherThreadGotIt) AllocRightViewLock().unlock();
    }).join();
    EXPECT_FALSE(otherThreadGotIt);
  }
  EXPECT_TRUE(pane.GetHubInserted());
  pane.ClearHubInserted();
  EXPECT_FALSE(pane.GetHubInserted());
}

// Eight threads write to one pane while a renderer follows it: every line
// arrives whole, in its kind, in each thread's order; the tee sees the writes
// in the pane's order.
TEST(SlotPaneThreadTest, ConcurrentWritersKeepEachLineWholeAndInItsKind) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  CRightView pane(3);
  // Keeps teeText whole whichever thread the tee is called on.
  std::mutex teeLock;
  std::string teeText;
  std::atomic<int> hooks{0};
  pane.SetTee([&](const PaneWrite& w) {
    std::lock_guard<std::mutex> g(teeLock);
    teeText += w.text;
  });
  pane.SetChangeHook([&] { ++hooks; });

  std::atomic<bool> writing{true};
  Mirror mirror;
  bool mirrorOk = true;
  std::thread renderer([&] {
    while (writing.load()) mirrorOk = mirror.Apply(pane.SnapshotSince(mirror.revision)) && mirrorOk;
    // One more round after the flag drops: the last snapshot in the loop may have been taken
    // before the last write.
    mirrorOk = mirror.Apply(pane.SnapshotSince(mirror.revision)) && mirrorOk;
  });

  auto kindOf = [](int t, int i) { return static_cast<LineKind>((t + i) % 3); };
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Thread 3 writes "T3 L007 " and forty times 'd', so a line mixed from two threads shows a
        // foreign letter. With no percent sign and no prompt in it, no line is ever rewritten.
        const std::string line = StrFormat("T%d L%03d ", t, i) + std::string(40, static_cast<char>('a' + t)) + "\n";
        switch (kindOf(t, i)) {
          case LineKind::kPlain:
            pane.ShowMsg(line);
            break;
          case LineKind::kFail:
            pane.ShowFailMsg(line);
            break;
          case LineKind::kPass:
            pane.ShowPassMsg(line);
            break;
        }
      }
    });
  }
  for (std::thread& w : writers) w.join();
  // Dropped only after all writers are joined, so the renderer's last round sees the complete
  // text.
  writing = false;
  renderer.join();

  const Flat full = Flatten(pane.Snapshot().runs);
  ASSERT_EQ(full.text, pane.Text());
  // The line number expected next from each thread; threads may interleave freely, but none may
  // lose, repeat or swap its own lines.
  int next[kThreads] = {};
  std::size_t start = 0;
  int lines = 0;
  while (start < full.text.size()) {
    const std::size_t end = full.text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = full.text.substr(start, end - start);
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "T%d L%d ", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]) << line;
    next[t] = i + 1;
    EXPECT_EQ(line, StrFormat("T%d L%03d ", t, i) + std::string(40, static_cast<char>('a' + t)));
    const char kind = static_cast<char>('0' + static_cast<int>(kindOf(t, i)));
    // The length includes the line end, which must carry the line's kind as well.
    EXPECT_EQ(full.kinds.substr(start, end + 1 - start), std::string(end + 1 - start, kind)) << line;
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
  // Equal as a whole, so the tee heard the writes in the order in which they stand in the pane.
  EXPECT_EQ(teeText, full.text);
  // No batch, clear or repeated text is involved, so each of the 2400 writes is a change of its
  // own.
  EXPECT_EQ(hooks.load(), kThreads * kLines);
  EXPECT_TRUE(mirrorOk);
  EXPECT_EQ(mirror.shown, full);
}

}  // namespace
}  // namespace kiv
