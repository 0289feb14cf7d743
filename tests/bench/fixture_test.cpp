// The fixture board: its frame parser and registers in-process on an
// in-memory bench, and kiv-fixture end to end on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/bench.h"
#include "model/fixture_ops.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kivbench::Bench;
using kivbench::FaultMode;
using kivbench::FixtureBoard;
using kivbench::Session;

// The fixture table must stay last, because FixturePreset appends its keys to the end of this text
// and TOML gives them to the table opened last. The DUT starts unpowered, so a test sees the power
// come on through a register write.
constexpr const char* kPresetHead = R"(
[bench]
name = "fixture"

[[root_hub]]
name = "pc"
ports = 4
ss_offset = 4

[[chip]]
name = "dut"
parent = "pc"
port = 1
addr = 0x21
ports = 4
usb3 = true
powered = false

[[fixture]]
com = 7
dut = "dut"
)";

// extra: more keys of the fixture table.
std::string FixturePreset(const std::string& ready, const std::string& extra = "") {
  // extra is pasted in as it is, so it must consist of whole lines, each with its own line end,
  // such as power = "reg01" and a newline.
  return std::string(kPresetHead) + "ready = \"" + ready + "\"\n" + extra;
}

// A kiv-fixture that has not exited (a zombie has).
bool FixtureRunning(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // A process that is gone has no such file, and the empty text then fails the name check below.
  // The name is checked because the kernel may give the number of a dead process to another
  // program.
  const std::string stat = kiv::ReadWholeFile(proc + "/stat").value_or("");
  return kiv::ReadWholeFile(proc + "/comm").value_or("").rfind("kiv-fixture", 0) == 0 &&
         stat.find(") Z") == std::string::npos;
}

// A write frame is seven bytes: three zeros as sync, A0, the register, a zero and the value.
// Write(0x33, 0x5A) gives 00 00 00 A0 33 00 5A.
Bytes Write(std::uint8_t reg, std::uint8_t value) { return {0x00, 0x00, 0x00, 0xA0, reg, 0x00, value}; }
// A query frame is one byte shorter, with A1 in place of A0 and no value at the end. The board
// answers it with one bare byte, without any framing.
Bytes Query(std::uint8_t reg) { return {0x00, 0x00, 0x00, 0xA1, reg, 0x00}; }
// Joins frames into one block, so that a test decides what arrives in a single read.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ---- The board in-process ---------------------------------------------------

class FixtureBoardTest : public ::testing::Test {
 protected:
  // The clock starts at 1000, not 0, while the times in the board's log count from the board's
  // start. A mix-up of the two would show in the log tests.
  void SetUp() override { kiv::clock::UseVirtual(1000); }
  void TearDown() override { kiv::clock::UseReal(); }

  // A fresh bench and board; the fixture's ready mode (and more keys) as in
  // a preset.
  void Make(const std::string& ready = "always", const std::string& extra = "") {
    // The old board goes first, because it was built on the bench that UseMemory is about to
    // replace.
    m_board.reset();
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(FixturePreset(ready, extra), &error)) << error;
    Session s(Bench::Get());
    // The number 7 is the com key of the preset. FindFixture gives an index into the fixtures of
    // the bench, which Fixture() and the button tests use again.
    m_fixture = kivbench::FindFixture(s, 7);
    ASSERT_GE(m_fixture, 0);
    m_dut = s.FindElement("dut");
    m_board = std::make_unique<FixtureBoard>(Bench::Get(), m_fixture);
  }

  // Returns only what the board sends at once. An answer held back by a late fault comes out of
  // TakeDue when its time has come.
  Bytes Feed(const Bytes& bytes) { return m_board->Feed(bytes.data(), bytes.size()); }

  // The recipe names no element, so the fault matches whichever element the board reports. A count
  // of -1 sets no limit; a count of 1 is spent after one hit.
  void AddFault(const char* op, FaultMode mode, int value, int count = -1) {
    Session s(Bench::Get());
    std::string error;
    ASSERT_TRUE(s.AddFault({.op = op, .mode = mode, .value = value, .count = count}, &error)) << error;
  }

  bool DutPowered() {
    Session s(Bench::Get());
    return s.E(m_dut).powered != 0;
  }

  // Looks for the DUT's node in the device tree instead of its power flag, so the tests can check
  // that the two agree.
  bool DutPresent() {
    Session s(Bench::Get());
    return s.NodeOf(m_dut, kivbench::NodeRole::kU2) >= 0;
  }

  // Returns a copy, which the caller can go on reading after the session here has ended. It shows
  // one moment, so a test must fetch it again after feeding more frames.
  kivbench::FixtureState Fixture() {
    Session s(Bench::Get());
    return s.H().fixtures[m_fixture];
  }

  // Taking the log also empties it, so a second call returns only what was logged since the first.
  // The power test depends on this to see one step at a time.
  std::string LogText() {
    std::string text;
    for (const kivbench::FixtureLogEntry& e : m_board->TakeLog()) text += kivbench::FormatLogEntry(e) + "\n";
    return text;
  }

  std::unique_ptr<FixtureBoard> m_board;
  int m_fixture = -1;
  int m_dut = -1;
};

// Both lists must have the same length. A read that brings no answer has an empty entry in
// answers.
struct StreamCase {
  const char* name;
  std::vector<Bytes> reads;    // what each read of the link delivers
  std::vector<Bytes> answers;  // what the board sends back after each read
};

TEST_F(FixtureBoardTest, ParsesTheStreamWhateverTheReadBoundaries) {
  // Register 33 holds 5A before each case.
  const Bytes q = Query(0x33);
  // The sync is the last three zeros before the command byte, so extra zeros in front do no harm:
  // 00 00 followed by a query is five zeros and then A1, and is still answered. In the broken
  // write frame the sixth byte is 01 instead of 00, so 77 is not stored and register 33 still
  // reads 5A.
  const StreamCase cases[] = {
      {"one query", {q}, {{0x5A}}},
      {"several frames in one read", {Cat({Write(0x34, 0x01), q, Query(0x34), q})}, {{0x5A, 0x01, 0x5A}}},
      {"query split over three reads", {{0x00, 0x00}, {0x00, 0xA1, 0x33}, {0x00}}, {{}, {}, {0x5A}}},
      {"write split, then its query", {{0x00, 0x00, 0x00, 0xA0, 0x35}, Cat({{0x00, 0x77}, Query(0x35)})}, {{}, {0x77}}},
      {"garbage before a frame", {Cat({{0xFF, 0x12, 0xA1, 0x00}, q})}, {{0x5A}}},
      {"garbage alone, then a frame", {{0x13, 0x11, 0xFE}, q}, {{}, {0x5A}}},
      {"zeros before the sync", {Cat({{0x00, 0x00}, q})}, {{0x5A}}},
      {"zeros at the end of a read start the next frame", {{0xEE, 0x00, 0x00}, {0x00, 0xA1, 0x33, 0x00}}, {{}, {0x5A}}},
      {"frame with a bad sixth byte is skipped", {Cat({{0x00, 0x00, 0x00, 0xA1, 0x33, 0x07}, q})}, {{0x5A}}},
      {"broken write frame stores nothing", {Cat({{0x00, 0x00, 0x00, 0xA0, 0x33, 0x01, 0x77}, q})}, {{0x5A}}},
      {"a value that looks like a frame byte", {Cat({Write(0x33, 0xA1), q})}, {{0xA1}}},
      {"write frames are never answered", {Cat({Write(0x36, 0x01), Write(0x37, 0x02)})}, {{}}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new board for each case, so that half a frame left in the parser by one case cannot join
    // up with the first bytes of the next.
    Make();
    ASSERT_TRUE(Feed(Write(0x33, 0x5A)).empty());
    // Checked before the loop, which uses the same index for both lists.
    ASSERT_EQ(c.reads.size(), c.answers.size());
    for (std::size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(Feed(c.reads[i]), c.answers[i]) << "read " << i;
  }
}

TEST_F(FixtureBoardTest, LinkCheckAnswers55OnlyWhenArmed) {
  Make();
  EXPECT_EQ(Feed(Query(0x00)), Bytes{0x00});
  // Writing AA to register 00 arms the check, and queries then give 55 instead of AA. Reading does
  // not disarm it, as the second 55 shows; writing another value does, and that value is read
  // back.
  EXPECT_EQ(Feed(Cat({Write(0x00, 0xAA), Query(0x00), Query(0x00)})), (Bytes{0x55, 0x55}));
  EXPECT_EQ(Feed(Cat({Write(0x00, 0x12), Query(0x00)})), Bytes{0x12});
}

TEST_F(FixtureBoardTest, LinkFaultGivesItsByteOrSilence) {
  Make();
  // Both faults wait on the same operation with a count of 1 and are used in the order they were
  // added. The first check gets 54, the second gets silence, and the third gets the normal 55.
  AddFault("fixture.link", FaultMode::kValue, 0x54, 1);
  AddFault("fixture.link", FaultMode::kNever, 0, 1);
  const Bytes check = Cat({Write(0x00, 0xAA), Query(0x00)});
  EXPECT_EQ(Feed(check), Bytes{0x54});
  EXPECT_EQ(Feed(check), Bytes{});
  EXPECT_EQ(Feed(check), Bytes{0x55});  // both faults spent
  // Other registers are not the link.
  EXPECT_EQ(Feed(Query(0x02)), Bytes{0x00});
}

struct ReadyCase {
  const char* ready;
  std::vector<std::uint8_t> answers;  // successive queries of 01
};

TEST_F(FixtureBoardTest, ReadyBitFollowsTheReadyModeAndKeepsTheOtherBits) {
  // F7 has bit 4 set, so a ready board shows F7 and one that is not ready shows E7, with the other
  // seven bits as written. With after:2 the first two queries say not ready, and from the third on
  // the bit is set.
  const ReadyCase cases[] = {
      {"always", {0xF7, 0xF7}},
      {"never", {0xE7, 0xE7}},
      {"after:2", {0xE7, 0xE7, 0xF7, 0xF7}},
      {"button", {0xE7, 0xE7}},
  };
  for (const ReadyCase& c : cases) {
    SCOPED_TRACE(c.ready);
    Make(c.ready);
    ASSERT_TRUE(Feed(Write(0x01, 0xF7)).empty());  // bit 4 as written is not what a query shows
    for (std::size_t i = 0; i < c.answers.size(); ++i)
      EXPECT_EQ(Feed(Query(0x01)), Bytes{c.answers[i]}) << "query " << i;
  }
}

TEST_F(FixtureBoardTest, ButtonPressHoldsReadyUntilTheVerdict) {
  Make("button");
  EXPECT_EQ(Feed(Query(0x01)), Bytes{0x00});
  {
    // The press goes into the shared state of the bench and not through a frame. This is how a
    // press made outside the board reaches it.
    Session s(Bench::Get());
    kivbench::PressReadyButton(s.H().fixtures[m_fixture]);
  }
  EXPECT_EQ(Feed(Query(0x01)), Bytes{0x10});
  EXPECT_EQ(Feed(Query(0x01)), Bytes{0x10});
  // The written 01 and the ready bit 10 together read as 11. The press outlives this write, since
  // only 06 and 02 count as verdicts.
  EXPECT_EQ(Feed(Cat({Write(0x01, 0x01), Query(0x01)})), Bytes{0x11}) << "a handshake is no verdict";
  EXPECT_EQ(Feed(Cat({Write(0x01, 0x06), Query(0x01)})), Bytes{0x06}) << "the pass verdict ends the press";
  {
    Session s(Bench::Get());
    kivbench::PressReadyButton(s.H().fixtures[m_fixture]);
  }
  EXPECT_EQ(Feed(Cat({Write(0x01, 0x02), Query(0x01)})), Bytes{0x02}) << "so does the fail verdict";
}

TEST_F(FixtureBoardTest, EveryModePressesTheButtonItselfNSecondsAfterEachVerdict) {
  kiv::clock::Advance(5000);  // the bench's clock does not start at the board's start
  Make("every:3");
  const Bytes ready = Query(0x01);
  EXPECT_EQ(Feed(ready), Bytes{0x00});
  // The two steps meet exactly at 3000 ms, so the checks on both sides catch a press that comes
  // one millisecond early or late.
  kiv::clock::Advance(2999);
  EXPECT_EQ(Feed(ready), Bytes{0x00}) << "not before 3 s after the board's start";
  kiv::clock::Advance(1);
  EXPECT_EQ(Feed(ready), Bytes{0x10});
  // Far more than 3 s pass with no verdict, and the press simply stays held.
  kiv::clock::Advance(10000);
  EXPECT_EQ(Feed(Cat({Write(0x01, 0x01), ready})), Bytes{0x11}) << "held through the cycle; a handshake is no verdict";
  EXPECT_EQ(Feed(Cat({Write(0x01, 0x06), ready})), Bytes{0x06}) << "the verdict ends the press";
  // The next press counts from the verdict, not from the last press.
  kiv::clock::Advance(2999);
  EXPECT_EQ(Feed(ready), Bytes{0x06});
  kiv::clock::Advance(1);
  // Register 01 still holds the verdict 06, and the new press adds bit 4 to it: 06 and 10 give 16.
  EXPECT_EQ(Feed(ready), Bytes{0x16});
  EXPECT_EQ(Feed(Cat({Write(0x01, 0x02), ready})), Bytes{0x02}) << "a fail verdict ends it too";
  kiv::clock::Advance(3000);
  EXPECT_EQ(Feed(ready), Bytes{0x12});
  const std::string log = LogText();
  // The time column reads 3000 although the virtual clock stands at 9000 by then (1000 + 5000 +
  // 3000), because the log counts from the board's start.
  EXPECT_NE(log.find("    3000 ms  tx  10                    "
                     "answer 01 = 10 (ready) (button pressed by itself after 3 s)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("answer 01 = 16 (ready) (button pressed by itself after 3 s)"), std::string::npos) << log;
  // The line end directly after (ready) matters: without it the search would also match a line
  // that carries the remark about the button.
  EXPECT_NE(log.find("answer 01 = 11 (ready)\n"), std::string::npos) << "only the press itself is marked\n" << log;
}

TEST_F(FixtureBoardTest, EveryModeTakesAnEarlyPressOfTheOperator) {
  Make("every:60");
  {
    Session s(Bench::Get());
    kivbench::PressReadyButton(s.H().fixtures[m_fixture]);
  }
  EXPECT_EQ(Feed(Query(0x01)), Bytes{0x10});
  EXPECT_EQ(Feed(Cat({Write(0x01, 0x06), Query(0x01)})), Bytes{0x06});
  // No time has passed since the verdict, so the next press by itself is due at 60000 ms. This
  // stops one millisecond short of it and shows that the operator's press is really over.
  kiv::clock::Advance(59999);
  EXPECT_EQ(Feed(Query(0x01)), Bytes{0x06});
}

TEST_F(FixtureBoardTest, VerdictsAndTheErrorCodeAreRecorded) {
  Make();
  kivbench::FixtureState f = Fixture();
  EXPECT_EQ(f.passVerdicts + f.failVerdicts, 0u);
  EXPECT_EQ(f.lastVerdict, 0);
  EXPECT_EQ(f.hasErrorCode, 0);
  {
    Session s(Bench::Get());
    EXPECT_NE(s.Describe().find("fixture COM7, dut dut\n"), std::string::npos) << "nothing recorded yet";
  }
  // Low byte, then high byte; a single write is no code yet.
  Feed(Write(0x05, 0xF7));
  // The first write to register 05 is only the low byte, so no code may be reported until the
  // second one comes.
  EXPECT_EQ(Fixture().hasErrorCode, 0);
  Feed(Cat({Write(0x05, 0xFF), Write(0x01, 0x02), Write(0x01, 0x01), Write(0x01, 0x06), Write(0x01, 0x06)}));
  // F7 and then FF make the code FFF7. Of the four writes to register 01 one is a fail, one a
  // handshake that is not counted, and two are passes. The repeated 06 counts again, even though
  // the value did not change.
  f = Fixture();
  EXPECT_EQ(f.passVerdicts, 2u);
  EXPECT_EQ(f.failVerdicts, 1u);
  EXPECT_EQ(f.lastVerdict, 0x06);
  EXPECT_EQ(f.hasErrorCode, 1);
  EXPECT_EQ(f.errorCode, 0xFFF7);
  {
    Session s(Bench::Get());
    EXPECT_NE(s.Describe().find("fixture COM7, dut dut, verdicts 2 pass 1 fail, last pass, error code FFF7\n"),
              std::string::npos)
        << s.Describe();
  }
  // The code is always the latest pair: a later write starts a new one.
  Feed(Cat({Write(0x05, 0x12), Write(0x01, 0x02)}));
  f = Fixture();
  // The pairs overlap: the last two bytes written were FF and 12, so FF becomes the low byte and
  // 12 the high one. The code does not wait for a fourth write.
  EXPECT_EQ(f.errorCode, 0x12FF);
  EXPECT_EQ(f.lastVerdict, 0x02);
  EXPECT_EQ(f.failVerdicts, 2u);
  const std::string log = LogText();
  // The line ends are part of the search. For the first entry they prove that a single write to
  // register 05 is logged without an error code.
  for (const char* line : {"write 05 := F7\n", "write 05 := FF (error code FFF7)\n", "write 01 := 02 (verdict fail)\n",
                           "write 01 := 01 (handshake)\n", "write 01 := 06 (verdict pass)\n",
                           "write 05 := 12 (error code 12FF)\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "in:\n" << log;
  }
}

struct PowerStep {
  Bytes frame;
  bool powered;         // the DUT chip's power after the frame
  const char* meaning;  // the end of its log line
};

// The steps of a case run in order on one board, and each starts from the power state the previous
// one left.
struct PowerCase {
  const char* name;
  const char* power;  // the preset's key, "" for none
  bool startPowered;
  std::vector<PowerStep> steps;
};

TEST_F(FixtureBoardTest, DutPowerFollowsTheRegistersOfItsFamily) {
  // In the velmar family only register 09 switches the power: 01 turns it on, 00 turns it off and
  // 02 leaves it alone. With reg01 the values 01 and 00 of register 01 do this and register 09 has
  // no effect. Verdicts and the handshake 03 leave the power as it is, on or off.
  const PowerCase cases[] = {
      {"velmar by default",
       "",
       false,
       {{Write(0x0A, 0xFE), false, "write 0A := FE"},
        {Write(0x09, 0x01), true, "write 09 := 01 (DUT dut power on)"},
        {Write(0x01, 0x00), true, "write 01 := 00 (handshake)"},
        {Write(0x01, 0x06), true, "write 01 := 06 (verdict pass)"},
        {Write(0x09, 0x00), false, "write 09 := 00 (DUT dut power off)"},
        {Write(0x0A, 0xE3), false, "write 0A := E3"},
        {Write(0x01, 0x01), false, "write 01 := 01 (handshake)"}}},
      {"velmar named, powered at the start",
       "velmar",
       true,
       {{Write(0x09, 0x02), true, "write 09 := 02"}, {Write(0x09, 0x00), false, "write 09 := 00 (DUT dut power off)"}}},
      {"register 01",
       "reg01",
       false,
       {{Write(0x09, 0x01), false, "write 09 := 01"},
        {Write(0x01, 0x01), true, "write 01 := 01 (DUT dut power on)"},
        {Write(0x01, 0x06), true, "write 01 := 06 (verdict pass)"},
        {Write(0x01, 0x03), true, "write 01 := 03 (handshake)"},
        {Write(0x09, 0x00), true, "write 09 := 00"},
        {Write(0x01, 0x00), false, "write 01 := 00 (DUT dut power off)"},
        {Write(0x01, 0x02), false, "write 01 := 02 (verdict fail)"}}},
      {"register 01, powered at the start",
       "reg01",
       true,
       {{Write(0x01, 0x00), false, "write 01 := 00 (DUT dut power off)"},
        {Write(0x01, 0x01), true, "write 01 := 01 (DUT dut power on)"}}},
  };
  for (const PowerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty name leaves the key out of the preset altogether, which is how the first case tests
    // the default family.
    Make("always", *c.power != 0 ? std::string("power = \"") + c.power + "\"\n" : std::string());
    if (c.startPowered) {
      Session s(Bench::Get());
      // Power is set directly on the bench before the first frame, so that a value which must
      // change nothing can also be tried on a DUT that is on.
      s.SetPowered(m_dut, true);
    }
    ASSERT_EQ(DutPowered(), c.startPowered);
    for (const PowerStep& step : c.steps) {
      SCOPED_TRACE(step.meaning);
      Feed(step.frame);
      EXPECT_EQ(DutPowered(), step.powered);
      EXPECT_EQ(DutPresent(), step.powered) << "the device tree follows the power";
      // Taking the log at each step leaves just the lines of this frame, so the end of the text is
      // the end of its own log line.
      const std::string log = LogText();
      EXPECT_TRUE(log.ends_with(std::string(step.meaning) + "\n")) << log;
    }
  }
}

TEST_F(FixtureBoardTest, StopLogsWhatWasLeftUnfinished) {
  Make();
  // The late fault holds the answer to the query of register 20 for 1500 ms, so it is still
  // waiting when Stop comes after 100 ms. The last five bytes fed are a query frame without its
  // sixth byte.
  AddFault("fixture.answer", FaultMode::kLate, 1500, 1);
  Feed(Cat({Write(0x20, 0x03), Query(0x20), {0x00, 0x00, 0x00, 0xA1, 0x01}}));
  kiv::clock::Advance(100);
  m_board->Stop();
  const std::string log = LogText();
  EXPECT_NE(log.find("     100 ms  rx  00 00 00 A1 01        incomplete frame, 5 bytes left when the board stopped"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("     100 ms  tx  03                    answer 20 = 03 (late), not sent: the board stopped"),
            std::string::npos)
      << log;
  // Stop drops the held answer, and -1 says that nothing is due. A caller that sleeps until the
  // next answer then has no time to wait for.
  EXPECT_EQ(m_board->MsUntilDue(), -1);
  m_board->Stop();
  EXPECT_TRUE(m_board->TakeLog().empty()) << "nothing is logged twice";
}

TEST_F(FixtureBoardTest, Register09PowersTheDut) {
  Make();
  ASSERT_FALSE(DutPresent());
  Feed(Cat({Write(0x0A, 0xFE), Write(0x09, 0x01)}));
  EXPECT_TRUE(DutPresent());
  Feed(Write(0x09, 0x02));  // another relay value leaves the power alone
  EXPECT_TRUE(DutPresent());
  Feed(Write(0x09, 0x00));
  EXPECT_FALSE(DutPresent());
  EXPECT_EQ(Feed(Query(0x09)), Bytes{0x00});
  // The register is checked twice, once through a query and once in the shared state, since other
  // users of the bench see only the latter.
  EXPECT_EQ(Fixture().regs[0x09], 0x00);
}

TEST_F(FixtureBoardTest, AnswerFaultNeverSilencesEveryQuery) {
  Make();
  AddFault("fixture.answer", FaultMode::kNever, 0);
  // The count is left at -1, so all three queries stay unanswered. The write of AA comes through
  // the same stream and must still be stored.
  EXPECT_EQ(Feed(Cat({Write(0x00, 0xAA), Query(0x00), Query(0x01), Query(0x05)})), Bytes{});
  EXPECT_EQ(Fixture().regs[0x00], 0xAA) << "writes still land";
}

TEST_F(FixtureBoardTest, AnswerFaultValueReplacesTheByte) {
  Make();
  AddFault("fixture.answer", FaultMode::kValue, 0xEF, 1);
  // The fault replaces the finished answer, ready bit and all. The next query gives 10, the ready
  // bit over a register that is still 00.
  EXPECT_EQ(Feed(Query(0x01)), Bytes{0xEF});
  EXPECT_EQ(Feed(Query(0x01)), Bytes{0x10});
}

// A refused write frame does not apply and is counted once for the line
// that carried it; the frames around it land.
TEST_F(FixtureBoardTest, WriteFaultRefusesItsFramesAndCountsThem) {
  Make();
  {
    Session s(Bench::Get());
    std::string error;
    // For a write fault the address filter works on the register number, so 07 to 07 catches
    // register 07 only. The recipe names no mode, and the log line checked at the end shows that
    // this means fail.
    ASSERT_TRUE(s.AddFault({.op = "fixture.write", .addrLo = 0x07, .addrHi = 0x07, .count = 1}, &error)) << error;
  }
  // The single 00 comes from the query of register 07: the refused 02 was not stored, and the
  // write to register 05 just before it went through.
  EXPECT_EQ(Feed(Cat({Write(0x05, 0xCD), Write(0x07, 0x02), Query(0x07)})), Bytes{0x00});
  EXPECT_EQ(Fixture().regs[0x05], 0xCD);
  EXPECT_EQ(m_board->TakeRefused(), 1u);
  EXPECT_EQ(m_board->TakeRefused(), 0u) << "taking the count clears it";
  Feed(Write(0x07, 0x03));
  EXPECT_EQ(Fixture().regs[0x07], 0x03) << "the fault is spent";
  EXPECT_EQ(m_board->TakeRefused(), 0u);
  const std::string log = LogText();
  EXPECT_NE(log.find("write 07 := 02, refused (fault fixture.write fail)"), std::string::npos) << log;
}

TEST_F(FixtureBoardTest, LateAnswerComesWhenItsTimeHasComeAndTheNextWaitBehindIt) {
  Make();
  AddFault("fixture.answer", FaultMode::kLate, 1500, 1);
  EXPECT_EQ(m_board->MsUntilDue(), -1);
  EXPECT_EQ(Feed(Cat({Write(0x20, 0x03), Query(0x20)})), Bytes{});
  EXPECT_EQ(m_board->MsUntilDue(), 1500);
  kiv::clock::Advance(1499);
  // One millisecond early TakeDue must return nothing and leave the answer in the queue, as the 1
  // from MsUntilDue then confirms.
  EXPECT_EQ(m_board->TakeDue(), Bytes{});
  EXPECT_EQ(m_board->MsUntilDue(), 1);
  // A query sent meanwhile is answered in order, after the late byte: the
  // program that gave up on the first query takes that byte for the second.
  EXPECT_EQ(Feed(Query(0x01)), Bytes{});
  kiv::clock::Advance(1);
  // Both bytes come in one call: 03 for the held query, then 10 for the query of register 01 that
  // had to wait behind it.
  EXPECT_EQ(m_board->TakeDue(), (Bytes{0x03, 0x10}));
  EXPECT_EQ(m_board->MsUntilDue(), -1);
  EXPECT_EQ(Feed(Query(0x20)), Bytes{0x03}) << "the fault is spent";
  const std::string log = LogText();
  EXPECT_NE(log.find("query 20, answer held 1500 ms (fault fixture.answer late)"), std::string::npos) << log;
  EXPECT_NE(log.find("answer 20 = 03 (late)"), std::string::npos) << log;
  EXPECT_NE(log.find("answer 01 = 10 (ready) (after a late answer)"), std::string::npos) << log;
}

TEST_F(FixtureBoardTest, LogRecordsEveryFrameWithItsMeaning) {
  Make();
  kiv::clock::Advance(250);
  Feed(Cat({{0xFF, 0xFE}, Write(0x00, 0xAA), Query(0x00), Write(0x0A, 0xFE), Write(0x09, 0x01),
            Write(0x01, 0x06)}));
  // The fault is added after the first block has been fed, so it silences only the query that
  // follows.
  AddFault("fixture.answer", FaultMode::kNever, 0, 1);
  Feed(Query(0x05));
  const std::string log = LogText();
  const char* expected[] = {
      "     250 ms  rx  FF FE                 garbage, 2 bytes skipped",
      "     250 ms  rx  00 00 00 A0 00 00 AA  write 00 := AA (link check armed)",
      "     250 ms  rx  00 00 00 A1 00 00     query 00",
      "     250 ms  tx  55                    answer 00 = 55 (link ok)",
      "rx  00 00 00 A0 0A 00 FE  write 0A := FE",
      "rx  00 00 00 A0 09 00 01  write 09 := 01 (DUT dut power on)",
      "rx  00 00 00 A0 01 00 06  write 01 := 06 (verdict pass)",
      "rx  00 00 00 A1 05 00     query 05, no answer (fault fixture.answer never)",
  };
  // Each search starts where the previous line was found, which checks the order as well. After a
  // missing line the position stays put, so the lines behind it are still looked for.
  std::size_t at = 0;
  for (const char* line : expected) {
    const std::size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << log;
    if (found != std::string::npos) at = found;
  }
  EXPECT_TRUE(m_board->TakeLog().empty()) << "taking the log empties it";
}

// ---- kiv-fixture end to end ---------------------------------------------------

class FixtureProcessTest : public ::testing::Test {
 protected:
  // Everything lives under one temporary directory. The directory for the COM links is made here,
  // while the bench directory is left for kiv-bench init to create.
  void SetUp() override {
    m_benchDir = m_root.path() + "bench";
    m_comDir = m_root.path() + "com";
    ASSERT_EQ(::mkdir(m_comDir.c_str(), 0755), 0);
    m_link = m_comDir + "/COM7";
    m_env = {{"KIV_BENCH_DIR", m_benchDir}, {"KIV_COM_DIR", m_comDir}};
    Init("always");
  }

  void TearDown() override {
    for (const int fd : m_open) ::close(fd);
    // Never leave a server behind, whatever the test did.
    const std::string pidFile = m_benchDir + "/fixture-COM7.pid";
    // The pid file is there only while a server runs or after one died without cleaning up, so
    // tests that stopped theirs skip this call.
    if (kiv::PathExists(pidFile)) {
      Bench("fixture", "stop");
    }
  }

  void Init(const std::string& ready) {
    // Call this before Start: kiv-bench refuses to replace a bench that a running fixture serves.
    // Calling it again with no server running replaces the bench that SetUp made.
    m_root.Write("fixture.toml", FixturePreset(ready));
    const auto r = Bench("init", m_root.File("fixture.toml"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  template <typename... A>
  kiv::test::ToolResult Bench(const A&... args) {
    // The tool gets m_env as it is at the time of the call, so a test changes the environment by
    // editing the map first. Inside this class the name Bench means this helper and hides
    // kivbench::Bench.
    return kiv::test::RunTool(KIV_BENCH_TOOL, {std::string(args)...}, m_env);
  }

  void Start() {
    const auto r = Bench("fixture", "start");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The start command reports the pseudo-terminal it serves. The tests open the link or read the
    // pid file straight after this without waiting.
    ASSERT_NE(r.out.find("COM7 ready: /dev/pts/"), std::string::npos) << r.out;
  }

  // The program's side: plain termios, as the product opens a COM port.
  // Without setRaw the line keeps what the fixture set up.
  int OpenCom(bool setRaw = true) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process. O_NONBLOCK makes sure that a read with nothing to fetch returns at once.
    const int fd = ::open(m_link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << m_link << ": " << std::strerror(errno);
    if (fd < 0) return -1;
    if (setRaw) {
      termios t{};
      ::tcgetattr(fd, &t);
      ::cfmakeraw(&t);
      ::cfsetspeed(&t, B9600);
      ::tcsetattr(fd, TCSANOW, &t);
    }
    // Remembered so that TearDown closes it even when an ASSERT ends the test early.
    m_open.push_back(fd);
    return fd;
  }

  void Close(int fd) {
    ::close(fd);
    // A closed descriptor must leave the list, since its number may be given to another file and
    // TearDown would then close that one.
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
  }

  static void Send(int fd, const Bytes& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads until count bytes came or the bound ran out.
  static Bytes Receive(int fd, std::size_t count) {
    Bytes got;
    // Real time, because the server is a process of its own and the virtual clock of this one does
    // not reach it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      std::uint8_t buf[64];
      // Never reads more than is still missing, so further bytes stay in the line for the next
      // call. When the 5 s run out the result is simply shorter, and the comparison in the test
      // fails instead of hanging.
      const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - got.size()));
      if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  // Waits, bounded, until the link is gone.
  bool LinkGone() {
    for (int i = 0; i < 500; ++i) {
      // lstat looks at the link itself. A link whose pseudo-terminal has vanished still counts as
      // present, which a plain stat would miss. The 500 rounds of 10 ms bound the wait at about 5
      // s.
      struct stat st {};
      if (::lstat(m_link.c_str(), &st) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  pid_t ServerPid() { return static_cast<pid_t>(std::stoi(m_root.Read("bench/fixture-COM7.pid"))); }

  kiv::test::TempDir m_root;
  std::string m_benchDir;
  std::string m_comDir;
  std::string m_link;
  std::map<std::string, std::string> m_env;
  std::vector<int> m_open;
};

TEST_F(FixtureProcessTest, AnswersTheLinkCheckAndQueriesAfterGarbage) {
  Start();
  const int fd = OpenCom();
  ASSERT_GE(fd, 0);
  Send(fd, Write(0x00, 0xAA));
  Send(fd, Query(0x00));
  EXPECT_EQ(Receive(fd, 1), Bytes{0x55});
  // XON and XOFF bytes among the garbage: nothing on the link may eat them.
  Send(fd, Cat({{0x11, 0x13, 0xFF}, Write(0x11, 0x13), Query(0x11)}));
  // The frame itself carries both bytes too, 11 as the register and 13 as the value, so the answer
  // 13 proves that they passed in both directions.
  EXPECT_EQ(Receive(fd, 1), Bytes{0x13});
  // A frame split over two writes, as a slow sender would.
  Send(fd, {0x00, 0x00, 0x00});
  Send(fd, {0xA1, 0x00, 0x00});
  // Nothing has written register 00 since the start of the test, so the check is still armed and
  // the answer is again 55.
  EXPECT_EQ(Receive(fd, 1), Bytes{0x55});
}

TEST_F(FixtureProcessTest, ServesOneOpenAfterAnother) {
  Start();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The first round leaves the line as it is, to see the settings the fixture made. Later rounds
    // set raw mode themselves.
    const int fd = OpenCom(round != 0);
    if (round == 0) {
      termios t{};
      ASSERT_EQ(::tcgetattr(fd, &t), 0);
      EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << "the fixture made the line raw";
      EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << "no XON/XOFF on the fixture link";
    }
    ASSERT_GE(fd, 0);
    Send(fd, Cat({Write(0x00, 0xAA), Query(0x00)}));
    EXPECT_EQ(Receive(fd, 1), Bytes{0x55});
    // The fixture sees the other side of its line close here and must be ready for the next open,
    // with the same link.
    Close(fd);
  }
}

TEST_F(FixtureProcessTest, ReadyButtonOfKivBenchSetsTheReadyBit) {
  Init("button");
  Start();
  const int fd = OpenCom();
  ASSERT_GE(fd, 0);
  Send(fd, Query(0x01));
  EXPECT_EQ(Receive(fd, 1), Bytes{0x00});
  // This runs in a third process. The press reaches the running board through the bench directory
  // they share, with no byte sent on the line.
  const auto r = Bench("fixture", "ready");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Send(fd, Query(0x01));
  EXPECT_EQ(Receive(fd, 1), Bytes{0x10});
}

TEST_F(FixtureProcessTest, PowerRegisterActsOnTheSharedBench) {
  Start();
  // Shows the starting point, so that the later absence of this text is known to come from the
  // register write.
  EXPECT_NE(Bench("show").out.find("absent: dut [chip] (unpowered)"), std::string::npos);
  const int fd = OpenCom();
  ASSERT_GE(fd, 0);
  Send(fd, Cat({Write(0x0A, 0xFE), Write(0x09, 0x01), Query(0x09)}));  // the answer shows the write was served
  ASSERT_EQ(Receive(fd, 1), Bytes{0x01});
  const std::string shown = Bench("show").out;
  EXPECT_EQ(shown.find("absent: dut"), std::string::npos) << shown;
  EXPECT_NE(shown.find("dut"), std::string::npos) << shown;
  Send(fd, Cat({Write(0x09, 0x00), Query(0x09)}));
  ASSERT_EQ(Receive(fd, 1), Bytes{0x00});
  EXPECT_NE(Bench("show").out.find("absent: dut [chip] (unpowered)"), std::string::npos);
}

TEST_F(FixtureProcessTest, LateAnswerArrivesWithNothingElseOnTheLine) {
  // The fault is put on the bench before the board starts. The * stands for all elements, and the
  // value is the delay in milliseconds.
  ASSERT_EQ(Bench("fault", "add", "*", "fixture.answer", "late", "value=2000", "count=1").exitCode, 0);
  m_env["KIV_TIME_SCALE"] = "0.1";  // the fixture's 2000 ms pass in 200
  Start();
  const int fd = OpenCom();
  ASSERT_GE(fd, 0);
  const auto sent = std::chrono::steady_clock::now();
  Send(fd, Query(0x01));
  EXPECT_EQ(Receive(fd, 1), Bytes{0x10});
  // The delay lasts about 200 ms at this scale. The limit of 150 leaves some slack and still tells
  // a held answer from one sent at once.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(150));
}

// The fixture runs on the scale of the program it serves: the caller's
// KIV_TIME_SCALE, else the scale the bench was made with.
TEST_F(FixtureProcessTest, TheFixtureRunsOnTheCallersScaleElseOnTheBenchs) {
  struct Case {
    const char* init;   // KIV_TIME_SCALE of kiv-bench init ("" none)
    const char* start;  // and of kiv-bench fixture start
    const char* fixture;  // what kiv-fixture gets ("" none)
  };
  // In the fourth case the caller's 2 wins over the 0.25 of the bench. In the fifth x is not a
  // number, so the 0.25 is used. In the last the bench has scale 1, which is real time, and the
  // fixture gets no variable at all.
  const Case cases[] = {
      {"", "", ""}, {"0.25", "", "0.25"}, {"", "0.5", "0.5"}, {"0.25", "2", "2"}, {"0.25", "x", "0.25"},
      {"1", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("init ") + c.init + ", start " + c.start);
    m_env["KIV_TIME_SCALE"] = c.init;
    // An ASSERT inside Init or Start leaves only that helper. The wrapper ends the test as well,
    // so a failed start is not followed by checks on a server that is not there.
    ASSERT_NO_FATAL_FAILURE(Init("always"));
    m_env["KIV_TIME_SCALE"] = c.start;
    ASSERT_NO_FATAL_FAILURE(Start());
    // This file holds the environment the process was started with, as name=value entries
    // separated by zero bytes.
    const std::string text = kiv::ReadWholeFile("/proc/" + std::to_string(ServerPid()) + "/environ").value_or("");
    std::string scale;
    for (std::size_t at = 0; at < text.size();) {
      // The last entry may lack its zero byte; find then returns npos and min cuts that down to
      // the end of the text. The next position lies past the end, and the loop stops.
      const std::size_t end = std::min(text.find('\0', at), text.size());
      const std::string entry = text.substr(at, end - at);
      // The name and its equals sign are 15 characters, so the value starts at offset 15.
      if (entry.rfind("KIV_TIME_SCALE=", 0) == 0) scale = entry.substr(15);
      at = end + 1;
    }
    EXPECT_EQ(scale, c.fixture);
    m_env["KIV_TIME_SCALE"] = "";
    // The server has to go before the next case, or its Init would be refused.
    ASSERT_EQ(Bench("fixture", "stop").exitCode, 0);
  }
}

// The board stays in the session of whoever started it, which the kernel's
// session groups schedule as one with the program it serves (alone in a
// session of its own it waited seconds for a CPU on a loaded machine), and
// leads a process group of its own, away from a Ctrl-C meant for its caller.
TEST_F(FixtureProcessTest, TheFixtureStaysInTheCallersSessionInAProcessGroupOfItsOwn) {
  Start();
  const pid_t server = ServerPid();
  EXPECT_EQ(::getsid(server), ::getsid(0));
  // A process whose group number equals its own pid leads that group. A Ctrl-C in the terminal
  // goes to the foreground group and so passes it by.
  EXPECT_EQ(::getpgid(server), server);
  EXPECT_NE(::getpgid(server), ::getpgid(0));
}

// Whether a process of ours may take a real-time priority (asked of a child,
// so that this one keeps its own).
bool MayRunRealTime() {
  const pid_t child = ::fork();
  if (child == 0) {
    sched_param param{};
    param.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
    ::_exit(::sched_setscheduler(0, SCHED_FIFO, &param) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child exits with 0 only if the priority was granted. If it was killed by a signal, the
  // answer is no.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The board takes the lowest real-time priority where it may, so that a
// saturated machine does not keep it from a frame for longer than a flow
// waits for it; where it may not, it serves as an ordinary process and says so.
TEST_F(FixtureProcessTest, TheFixtureServesAtARealTimePriorityWhereItMay) {
  Start();
  const pid_t server = ServerPid();
  // The kernel reports the reset-on-fork flag in the same number as the policy, so it is masked
  // out before the comparison.
  const int policy = ::sched_getscheduler(server) & ~SCHED_RESET_ON_FORK;
  const std::string said = m_root.Read("bench/log/fixture-COM7.out");
  if (MayRunRealTime()) {
    EXPECT_EQ(policy, SCHED_FIFO);
    sched_param param{};
    ASSERT_EQ(::sched_getparam(server, &param), 0);
    EXPECT_EQ(param.sched_priority, ::sched_get_priority_min(SCHED_FIFO));
    EXPECT_EQ(said.find("ordinary priority"), std::string::npos) << said;
  } else {
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_NE(said.find("kiv-fixture: serving at an ordinary priority"), std::string::npos) << said;
  }
}

TEST_F(FixtureProcessTest, FrameLogListsEveryFrame) {
  Start();
  const int fd = OpenCom();
  ASSERT_GE(fd, 0);
  Send(fd, Cat({{0xEE}, Write(0x00, 0xAA), Query(0x00)}));
  // Waiting for the answer makes sure that the board has handled all three parts before the log is
  // read.
  ASSERT_EQ(Receive(fd, 1), Bytes{0x55});
  const auto r = Bench("fixture", "log");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* part : {"serves COM7 on /dev/pts/", "rx  EE ", "garbage, 1 bytes skipped",
                           "rx  00 00 00 A0 00 00 AA  write 00 := AA (link check armed)",
                           "rx  00 00 00 A1 00 00     query 00", "tx  55                    answer 00 = 55"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\nin:\n" << r.out;
  }
  // The command prints the log file unchanged, so both texts must match to the last byte.
  EXPECT_EQ(r.out, m_root.Read("bench/log/fixture-COM7.log"));
}

TEST_F(FixtureProcessTest, TimedButtonStartsEachCycleAndTheVerdictsShow) {
  m_root.Write("fixture.toml", FixturePreset("every:2", "power = \"reg01\"\n"));
  // Init takes only the ready mode, and this test needs the power key too, so the bench is made
  // anew by hand.
  ASSERT_EQ(Bench("init", m_root.File("fixture.toml")).exitCode, 0);
  m_env["KIV_TIME_SCALE"] = "0.1";  // the fixture's 2 s pass in 200 ms
  Start();
  const int fd = OpenCom();
  ASSERT_GE(fd, 0);
  // Polled as a flow polls the ready bit, bounded by the test's own clock.
  const auto until_ready = [&] {
    for (int i = 0; i < 200; ++i) {
      Send(fd, Query(0x01));
      const Bytes got = Receive(fd, 1);
      // The size is checked first, because Receive returns an empty list when no answer came in
      // time.
      if (got.size() == 1 && (got[0] & 0x10) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(until_ready());
  Send(fd, Cat({Write(0x01, 0x01), Query(0x01)}));
  // The write of 01 powers the DUT in this family and is no verdict, so the press is still held:
  // 01 and 10 give 11.
  ASSERT_EQ(Receive(fd, 1), Bytes{0x11});
  EXPECT_EQ(Bench("show").out.find("absent: dut"), std::string::npos) << "register 01 powered the DUT";
  Send(fd, Cat({Write(0x05, 0xF7), Write(0x05, 0xFF), Write(0x01, 0x02), Query(0x01)}));
  ASSERT_EQ(Receive(fd, 1), Bytes{0x02}) << "the verdict ended the press";
  ASSERT_TRUE(until_ready());
  Send(fd, Cat({Write(0x01, 0x06), Write(0x01, 0x00), Query(0x01)}));
  // The pass verdict ends the press and the 00 after it cuts the power. The answer is 00 because
  // the next press is 2 s away on the fixture's clock.
  ASSERT_EQ(Receive(fd, 1), Bytes{0x00});
  const std::string shown = Bench("show").out;
  // One fail and one pass came in. The closing 00 is no verdict and leaves the last one at pass.
  EXPECT_NE(shown.find("fixture COM7, dut dut, verdicts 1 pass 1 fail, last pass, error code FFF7\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("absent: dut [chip] (unpowered)"), std::string::npos) << shown;
  const std::string log = Bench("fixture", "log").out;
  for (const char* part : {"(ready) (button pressed by itself after 2 s)", "write 01 := 01 (DUT dut power on)",
                           "write 05 := FF (error code FFF7)", "write 01 := 02 (verdict fail)",
                           "write 01 := 06 (verdict pass)", "write 01 := 00 (DUT dut power off)"}) {
    EXPECT_NE(log.find(part), std::string::npos) << part << "\nin:\n" << log;
  }
  // What was left half sent when the board stops is in the log too.
  // One write: the answer to its query shows the board has read it all.
  Send(fd, Cat({Query(0x05), {0x00, 0x00, 0x00, 0xA1}}));
  // Register 05 answers with the last byte written to it, FF. The four bytes behind the query came
  // in the same write, so they are in the parser by now.
  ASSERT_EQ(Receive(fd, 1), Bytes{0xFF});
  ASSERT_EQ(Bench("fixture", "stop").exitCode, 0);
  const std::string stopped = m_root.Read("bench/log/fixture-COM7.log");
  EXPECT_NE(stopped.find("rx  00 00 00 A1           incomplete frame, 4 bytes left when the board stopped"),
            std::string::npos)
      << stopped;
}

TEST_F(FixtureProcessTest, StopRemovesTheLinkAndThePidFile) {
  Start();
  // Read before the stop, which removes the pid file.
  const pid_t pid = ServerPid();
  const auto r = Bench("fixture", "stop");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("COM7 stopped"), std::string::npos) << r.out;
  struct stat st {};
  EXPECT_NE(::lstat(m_link.c_str(), &st), 0) << "stop returns once the link is gone";
  EXPECT_FALSE(m_root.Exists("bench/fixture-COM7.pid"));
  EXPECT_FALSE(FixtureRunning(pid)) << "stop returns once the server is gone";
  // With no server left the same command is an error with exit code 2, so a script can tell the
  // two results apart.
  const auto again = Bench("fixture", "stop");
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_NE(again.err.find("no kiv-fixture serves COM7"), std::string::npos) << again.err;
}

TEST_F(FixtureProcessTest, SigtermRemovesTheLink) {
  Start();
  const pid_t pid = ServerPid();
  // The signal goes straight to the server, so the link and the pid file can only be removed by
  // the server itself.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(LinkGone());
  // The link may vanish a moment before the process has ended, so this waits for the process too,
  // again for about 5 s at most.
  for (int i = 0; i < 500 && FixtureRunning(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(FixtureRunning(pid));
  EXPECT_FALSE(m_root.Exists("bench/fixture-COM7.pid"));
  // The COM number is free again at once.
  Start();
}

TEST_F(FixtureProcessTest, SecondStartIsRefusedWhileOneRuns) {
  Start();
  char first[256] = {};
  // readlink adds no terminating zero. The buffer starts as all zeros and its last byte is held
  // back, so the text always ends properly.
  ASSERT_GT(::readlink(m_link.c_str(), first, sizeof first - 1), 0);
  const auto r = Bench("fixture", "start");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "kiv-bench: COM7 is already served by kiv-fixture (pid " + std::to_string(ServerPid()) + ")\n");
  char still[256] = {};
  ASSERT_GT(::readlink(m_link.c_str(), still, sizeof still - 1), 0);
  EXPECT_STREQ(first, still) << "the running server keeps its link";
  // Nor is the bench it serves replaced under it.
  const auto init = Bench("init", m_root.File("fixture.toml"));
  EXPECT_EQ(init.exitCode, 2);
  EXPECT_NE(init.err.find("serves this bench: run kiv-bench fixture stop first"), std::string::npos) << init.err;
  // kiv-fixture itself refuses too, with no kiv-bench in between.
  const auto direct = kiv::test::RunTool(KIV_FIXTURE_TOOL, {"--com", "7"}, m_env);
  EXPECT_EQ(direct.exitCode, 2);
  EXPECT_NE(direct.err.find("already served"), std::string::npos) << direct.err;
}

TEST_F(FixtureProcessTest, StaleLinkIsReplacedAndAForeignFileIsNot) {
  // The link has the form a fixture leaves behind, a path to a pseudo-terminal, but no server
  // stands behind it.
  ASSERT_EQ(::symlink("/dev/pts/4000", m_link.c_str()), 0);
  Start();
  const int fd = OpenCom();
  ASSERT_GE(fd, 0);
  Send(fd, Query(0x00));
  // The link check was not armed on this new board, so register 00 gives its plain 00.
  EXPECT_EQ(Receive(fd, 1), Bytes{0x00});
  EXPECT_NE(m_root.Read("bench/log/fixture-COM7.out").find("replacing the stale link"), std::string::npos);
  Close(fd);
  // The stop removes the link, which frees the name for the ordinary file written next.
  ASSERT_EQ(Bench("fixture", "stop").exitCode, 0);

  m_root.Write("com/COM7", "a site's own file");
  const auto r = Bench("fixture", "start");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("exists and is not a link to a pseudo-terminal"), std::string::npos) << r.err;
  // The refusal alone is not enough; the file must also keep its content.
  EXPECT_EQ(m_root.Read("com/COM7"), "a site's own file");
}

TEST_F(FixtureProcessTest, RefusesWithoutComDirOrFixture) {
  // The bench is named with --bench here, because this call does not pass m_env. An empty
  // KIV_COM_DIR counts as not set.
  const auto noDir = kiv::test::RunTool(KIV_FIXTURE_TOOL, {"--com", "7", "--bench", m_benchDir}, {{"KIV_COM_DIR", ""}});
  EXPECT_EQ(noDir.exitCode, 2);
  EXPECT_NE(noDir.err.find("KIV_COM_DIR is not set"), std::string::npos) << noDir.err;
  const auto viaBench =
      kiv::test::RunTool(KIV_BENCH_TOOL, {"fixture", "start"}, {{"KIV_BENCH_DIR", m_benchDir}, {"KIV_COM_DIR", ""}});
  EXPECT_EQ(viaBench.exitCode, 2);
  EXPECT_NE(viaBench.err.find("KIV_COM_DIR is not set"), std::string::npos) << viaBench.err;
  // The preset has a fixture on COM7 only, so with a valid environment the number 8 is the one
  // thing wrong.
  const auto otherCom = kiv::test::RunTool(KIV_FIXTURE_TOOL, {"--com", "8"}, m_env);
  EXPECT_EQ(otherCom.exitCode, 2);
  EXPECT_NE(otherCom.err.find("no fixture on COM8"), std::string::npos) << otherCom.err;
  const auto noCom = kiv::test::RunTool(KIV_FIXTURE_TOOL, {}, m_env);
  EXPECT_EQ(noCom.exitCode, 2);
  EXPECT_NE(noCom.err.find("usage: kiv-fixture --com N"), std::string::npos) << noCom.err;
}

}  // namespace
