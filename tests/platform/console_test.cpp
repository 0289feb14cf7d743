/*
 * Feeds ConsoleSink through a pipe, a pseudo-terminal and a dumb terminal, and compares the exact
 * bytes that come out. On a capable terminal an in-place text goes out at once and overwrites its
 * predecessor by means of a saved cursor position. Elsewhere the sink holds back the latest
 * in-place text until a plain write or Flush, and writes neither colours nor cursor escapes.
 * Control bytes in the caller's text are replaced in both cases.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers/console_io.h"

namespace kiv {
namespace {

using test::Pipe;
using test::PtyPair;
using test::ScopedTerm;

const std::string kEsc = "\x1b";

TEST(ConsoleFilterTest, ReplacesControlsAndInvalidBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A valid sequence that decodes to a control gives one mark for its two bytes, whereas malformed
  // input gives one mark per byte: three for the surrogate, two for the cut sequence. The case
  // with a NUL passes its length, as the literal would otherwise end there.
  const Case cases[] = {
      {"plain\ttext\r\n", "plain\ttext\r\n"},
      {"sn\x1b[2J\x1b]0;title\x07", "sn?[2J?]0;title?"},
      {std::string("a\0b\x08\x7f", 5), "a?b??"},
      {"\xc2\x9b" "2J", "?2J"},                    // C1 CSI in UTF-8
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // é and € stay
      {"\xff\xc0\xaf", "???"},                    // no UTF-8, overlong form
      {"\xed\xa0\x80", "???"},                    // a surrogate
      {"cut \xe2\x82", "cut ??"},                 // truncated sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilterConsoleText(c.in), c.out) << c.in;
  }
}

TEST(ConsolePipeTest, WritesNoEscapesAndShowsTheLastInPlaceText) {
  Pipe pipe;
  ConsoleSink sink;
  sink.Bind(pipe.writeEnd());
  EXPECT_FALSE(sink.IsTty());

  EXPECT_EQ(sink.Write("Step ", false, ConsoleColor::kCurrent), 5);
  EXPECT_EQ(sink.Write("1234", true, ConsoleColor::kCurrent), 4);
  EXPECT_EQ(sink.Write("12345", true, ConsoleColor::kGreen), 5);
  // The result counts characters, not bytes: "12é" is four bytes long but yields 3.
  EXPECT_EQ(sink.Write("12\xc3\xa9", true, ConsoleColor::kCurrent), 3);
  EXPECT_EQ(pipe.Drain(), "Step ");  // held back until the next plain write
  // This plain write first releases the held text, then adds its newline. The earlier "1234" and
  // "12345" were overwritten while held and do not show up.
  sink.Write("\n", false, ConsoleColor::kRed);
  sink.Write("done\x1b[0m\n", false, ConsoleColor::kCyan);
  EXPECT_EQ(pipe.Drain(), "12\xc3\xa9\ndone?[0m\n");
  EXPECT_EQ(sink.Size().x, 0);
  EXPECT_EQ(sink.Size().y, 0);
}

TEST(ConsolePipeTest, FlushWritesTheHeldTextOnceAndRebindingDropsIt) {
  Pipe first;
  Pipe second;
  ConsoleSink sink;
  sink.Bind(first.writeEnd());
  sink.Write("50%", true, ConsoleColor::kCurrent);
  sink.Flush();
  // The first Flush emptied the held text, so the second has nothing to write.
  sink.Flush();
  EXPECT_EQ(first.Drain(), "50%");

  sink.Write("60%", true, ConsoleColor::kCurrent);
  // Held text belongs to the old binding: Bind discards "60%", and neither pipe receives it.
  sink.Bind(second.writeEnd());
  sink.Write("next", false, ConsoleColor::kCurrent);
  EXPECT_EQ(first.Drain(), "");
  EXPECT_EQ(second.Drain(), "next");
}

TEST(ConsolePipeTest, AVanishedReaderIsNotFatal) {
  Pipe pipe;
  ConsoleSink sink;
  sink.Bind(pipe.writeEnd());
  pipe.CloseRead();
  // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default; here the
  // sink must survive and report 0.
  EXPECT_EQ(sink.Write("nobody reads this\n", false, ConsoleColor::kRed), 0);
  EXPECT_EQ(sink.Write("nor this\n", false, ConsoleColor::kCurrent), 0);
}

TEST(ConsoleUnboundTest, WritesNothing) {
  ConsoleSink sink;
  EXPECT_EQ(sink.Write("text", false, ConsoleColor::kRed), 0);
  sink.Bind(-1);
  EXPECT_EQ(sink.Write("text", true, ConsoleColor::kCurrent), 0);
  EXPECT_EQ(sink.Fd(), -1);
}

class ConsoleTtyTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the sink goes before the pseudo-terminal whose
  // descriptor it was bound to.
  ScopedTerm m_term{"xterm"};
  PtyPair m_pty{100, 30};
  ConsoleSink m_sink;
};

TEST_F(ConsoleTtyTest, ColoursWrapThePlainTextAndTheCursorIsSavedAfterIt) {
  struct Case {
    ConsoleColor color;
    std::string bytes;
  };
  // The colour is reset before ESC 7, because that escape saves the text attributes along with the
  // cursor position.
  const Case cases[] = {
      {ConsoleColor::kRed, kEsc + "[91mfail\n" + kEsc + "[0m" + kEsc + "7"},
      {ConsoleColor::kGreen, kEsc + "[92mfail\n" + kEsc + "[0m" + kEsc + "7"},
      {ConsoleColor::kCyan, kEsc + "[96mfail\n" + kEsc + "[0m" + kEsc + "7"},
      {ConsoleColor::kCurrent, "fail\n" + kEsc + "7"},
  };
  m_sink.Bind(m_pty.slave());
  ASSERT_TRUE(m_sink.IsTty());
  for (const Case& c : cases) {
    // The count is 5 for each colour, so the sink's own escapes are left out of it.
    EXPECT_EQ(m_sink.Write("fail\n", false, c.color), 5);
    EXPECT_EQ(m_pty.Drain(), c.bytes);
  }
}

TEST_F(ConsoleTtyTest, InPlaceTextsReturnToTheSavedCursorAndEraseTheRest) {
  m_sink.Bind(m_pty.slave());
  m_sink.Write("Step ", false, ConsoleColor::kCurrent);
  m_sink.Write("1234", true, ConsoleColor::kCurrent);
  m_sink.Write("123", true, ConsoleColor::kGreen);
  m_sink.Flush();  // nothing is held back on a terminal
  // In-place writes return to the position saved after "Step " and do not save a new one. ESC [K
  // erases the rest of the line; without it "123" over "1234" would leave the 4 standing.
  EXPECT_EQ(m_pty.Drain(), "Step " + kEsc + "7" +                          //
                               kEsc + "8" + "1234" + kEsc + "[K" +          //
                               kEsc + "8" + kEsc + "[92m123" + kEsc + "[K" + kEsc + "[0m");
}

TEST_F(ConsoleTtyTest, InPlaceBeforeAnyPlainWriteStartsAtTheCurrentPosition) {
  m_sink.Bind(m_pty.slave());
  m_sink.Write("10%", true, ConsoleColor::kCurrent);
  m_sink.Write("20%", true, ConsoleColor::kCurrent);
  // With no position saved yet, the first in-place write saves one itself; the second just returns
  // to it.
  EXPECT_EQ(m_pty.Drain(), kEsc + "7" + kEsc + "8" + "10%" + kEsc + "[K" + kEsc + "8" + "20%" + kEsc + "[K");
}

TEST_F(ConsoleTtyTest, OutsideControlsCannotReachTheTerminal) {
  m_sink.Bind(m_pty.slave());
  m_sink.Write("SN \x1b]0;owned\x07\x1b[2J\n", false, ConsoleColor::kRed);
  // Replacement touches the caller's text alone, so the colour and cursor escapes around it stay
  // intact.
  EXPECT_EQ(m_pty.Drain(), kEsc + "[91mSN ?]0;owned??[2J\n" + kEsc + "[0m" + kEsc + "7");
}

TEST_F(ConsoleTtyTest, ReportsTheWindowSize) {
  m_sink.Bind(m_pty.slave());
  EXPECT_EQ(m_sink.Size().x, 100);
  EXPECT_EQ(m_sink.Size().y, 30);
}

TEST(ConsoleDumbTtyTest, ADumbTerminalGetsNoEscapes) {
  ScopedTerm term("dumb");
  PtyPair pty(80, 24);
  ConsoleSink sink;
  sink.Bind(pty.slave());
  // The descriptor is a terminal, but its type rules out escapes, so the sink treats it like a
  // pipe.
  EXPECT_FALSE(sink.IsTty());
  sink.Write("Step ", false, ConsoleColor::kRed);
  sink.Write("1234", true, ConsoleColor::kCurrent);
  sink.Write("12", true, ConsoleColor::kCurrent);
  sink.Flush();
  EXPECT_EQ(pty.Drain(), "Step 12");
}

}  // namespace
}  // namespace kiv
