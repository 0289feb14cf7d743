// The Tarvo family's own steps: the handshakes and error codes, the items,
// the patterns on fixture line 07 and pattern 2's work, the billboard
// search, the power stress test, the PD message, the 10G and port-mux
// checks and the start bit.
#include <algorithm>
#include <string>

#include "config/user_ini.h"
#include "ft2/engine/billboard.h"
#include "ft2/engine/frame_script.h"
#include "ft2/engine/mux_checks.h"
#include "ft2/engine/pattern_loop.h"
#include "ft2/engine/pd_family.h"
#include "ft2/fixture_map.h"
#include "ft2_families/tarvo/tarvo.h"
#include "ft2_families/tarvo/tarvo_mux.h"
#include "ft2_families/tarvo/tarvo_tables.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"
#include "views/slot_pane.h"

using kiv::ft2::OnFrameFail;
using kiv::ft2::PdLink;
using kiv::ft2::SendFrames;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;

namespace {

// The stress test's relay line around each power cycle.
constexpr TimedFrame kStressBefore[] = {W(0x05, 0xFA, 0)};
// Differs from the frame before the cycle in bit 0 alone: 0xFA becomes 0xFB.
constexpr TimedFrame kStressAfter[] = {W(0x05, 0xFB, 0)};
// CheckICVersionByBillBoard prints indexes 2 and 7, so the buffer needs at least 8 bytes.
constexpr WORD kTarvoIcStatusBytes = 20;

// Line 07 carries the pattern number and, in bit 4, the chip's answer.
constexpr BYTE kTarvoPatternLine = 0x07;
// Both the pause between two reads and the divisor that turns a time limit into a number of reads.
constexpr DWORD kTarvoPollStepMs = 100;

// The PD message exchange: the DUT off with the lines set for the message,
// then on, then the lines released; the answer on line 07 bit 4.
constexpr TimedFrame kPdMessageOff[] = {W(0x06, 0xFB, 0), W(0x05, 0xFB, 0), W(0x0A, 0xDB, 0), W(0x09, 0x00, 0),
                                        W(0x08, 0xF9, 0), W(0x07, 0x10, 100), W(0x08, 0xF7, 0), W(0x07, 0x10, 0)};
constexpr TimedFrame kPdMessageOn[] = {W(0x0A, 0xDF, 0), W(0x08, 0xEF, 0), W(0x07, 0x10, 0),
                                       W(0x06, 0xFB, 0), W(0x05, 0xFF, 300), W(0x08, 0xFF, 1000)};
constexpr DWORD kPdMessagePollMs = 200;
constexpr unsigned kPdMessageTimeoutMs = 5000;
// An index for the shift in the poll: 1u << 4 = 0x10.
constexpr BYTE kPdMessageAckBit = 4;

constexpr WORD kTenGPhy = 0x0162;
constexpr WORD kTenGHub = 0xDF45;
constexpr kiv::ft2::ControlPort kTarvoControlPort{};

constexpr int kStartBitAddr = 0xDF44;
constexpr BYTE kStartBit = 0x01;

// The returned sink refers to the flow and does not own it, so it must not be used after the flow
// is gone. The text goes through "%s", which keeps a percent sign in it from being read as a
// format.
kiv::ft2::LineSink TarvoLines(CFt2_Tarvo& flow) {
  return [&flow](int level, const std::string& text) { flow.PrintMessage(level, "%s", text.c_str()); };
}

// Line 07: the pattern number went out with the row's frames, or after the
// fixture's supply level; bit 4 answers.
class LineAck : public kiv::ft2::PatternAck {
 public:
  // The row and the flow are held by reference and must outlive the run that uses them; the bit is
  // copied.
  LineAck(CFt2_Tarvo& flow, const kiv::ft2::PdPattern<CFt2_Tarvo>& row, BYTE bit) : m_flow(flow), m_row(row), m_bit(bit) {}

  // The supply's frames are the pattern's set-up: one the fixture did not
  // take fails the pattern, since the answer to the pattern before could pass it.
  bool Request(int number) override {
    // Level 0 marks a row whose own frames already carried the number, so there is nothing left to
    // request.
    if (m_row.supplyLevel == 0) return true;
    // The supply has to be set up before the number is sent; if that fails, the number never goes
    // out.
    if (m_flow.Ft1_SupplySetup(number, m_row.supplyLevel) == 0) return false;
    const TimedFrame pattern[] = {W(kTarvoPatternLine, static_cast<BYTE>(number), 0)};
    return SendFrames(m_flow.Fixture(), pattern, OnFrameFail::kStop);
  }
  bool Await(bool level, unsigned timeoutMs) override {
    m_flow.PrintMessage(CFt2Flow::kLevelDetail, "Ft1 Check Pattern %d need bit(%d) is %d", m_row.steps.number, m_bit,
                        level ? 1 : 0);
    // The poll takes a signed limit and passes it through SettingMs again, hence the cast back to
    // int.
    return m_flow.MP_Ft1_PollingPattern(kTarvoPatternLine, level ? 1 : 0, m_bit, static_cast<int>(timeoutMs)) != 0;
  }

 private:
  CFt2_Tarvo& m_flow;
  const kiv::ft2::PdPattern<CFt2_Tarvo>& m_row;
  BYTE m_bit;
};

}  // namespace

// The model's name fills both icName and name, and the model itself supplies the item lists and
// mux scripts that the steps read later.
CFt2_Tarvo::CFt2_Tarvo(const kiv::ft2::tarvo::TarvoModel& model)
    : PdFlow(kiv::ft2::tarvo::kTarvoFamily,
             {.icName = model.name, .name = model.name, .className = model.className, .slave = kSlaveAddr}),
      m_model(model) {}
CFt2_Tarvo::~CFt2_Tarvo() = default;

// ---- handshakes and error codes ----

int CFt2_Tarvo::Ft2_SetPass() {
  // The levels are the same as in Ft2_SetFail, and only the last entry, the verdict on the
  // handshake register, differs. A change to the idle levels belongs in both lists.
  return Ft2_SendVerdict({{0x0A, 0xFB}, {0x09, 0x00}, {0x08, 0xF9}, {0x07, 0x00}, {0x06, 0xFB}, {0x05, 0x00},
                          {Ft2Fixture::kRegHandshake, Ft2Fixture::kVerdictPass}});
}

int CFt2_Tarvo::Ft2_SetFail() {
  return Ft2_SendVerdict({{0x0A, 0xFB}, {0x09, 0x00}, {0x08, 0xF9}, {0x07, 0x00}, {0x06, 0xFB}, {0x05, 0x00},
                          {Ft2Fixture::kRegHandshake, Ft2Fixture::kVerdictFail}});
}

// The code goes out as two frames on one register, low byte first: 0x0123 is sent as 0x23, then
// 0x01. Only the order tells the halves apart. The result is 1 whether or not the frames were
// taken.
int CFt2_Tarvo::Ft2_SetErrCode(int reg, WORD code) {
  const BYTE r = static_cast<BYTE>(reg);
  Fixture().WriteFrame(r, static_cast<BYTE>(code & 0xFF));
  Fixture().WriteFrame(r, static_cast<BYTE>(code >> 8));
  return 1;
}

// ---- the items ----

int CFt2_Tarvo::RunTestItems() {
  // The items come from the model's row, so models differ here by data and not by overrides.
  return kiv::ft2::RunItems<CFt2_Tarvo>(*this, m_model.items, kiv::ft2::kPdCycleTexts);
}

int CFt2_Tarvo::MP_Ft2_Test() { return RunFt2Items(m_model.ft2Items); }

// ---- the patterns ----

int CFt2_Tarvo::RunFt1Pattern(int number, int level, BYTE bit, int timeoutMs) {
  // The number is used as an index without a check, so it must lie within the table: 1 gives row
  // 0, and 0 would wrap to a huge index.
  const kiv::ft2::PdPattern<CFt2_Tarvo>& row = kiv::ft2::tarvo::TarvoPatterns()[static_cast<size_t>(number - 1)];
  LineAck ack(*this, row, bit);
  return kiv::ft2::RunPattern(*this, row.steps, Fixture(), ack, level != 0, kiv::ft2::SettingMs(timeoutMs));
}

// The limit becomes a number of reads: 1000 ms gives 10, 250 ms gives 2, and anything below 100 ms
// is raised to one read. The queries' own time is not counted, so the poll can last longer than
// the limit. A failed query ends it at once with 0, without a retry.
int CFt2_Tarvo::MP_Ft1_PollingPattern(WORD reg, int level, BYTE bit, int timeoutMs) {
  const unsigned count =
      std::max(kiv::ft2::SettingMs(timeoutMs), static_cast<unsigned>(kTarvoPollStepMs)) / kTarvoPollStepMs;
  const unsigned mask = 1u << bit;
  for (unsigned i = 0; i < count; ++i) {
    BYTE value = 0;
    if (Fixture().Query(static_cast<BYTE>(reg & 0xFF), &value) == 0) return 0;
    PrintMessage(kLevelDetail, "Ft1 Polling Pattern value is 0x%x", value);
    // Level and bit are compared as true or false, so with bit 4 a value of 0x17 matches level 1
    // and 0x07 matches level 0.
    if ((level != 0) == ((value & mask) != 0)) return 1;
    // The pause also follows the last miss, so ten misses take at least ten pauses before the 0.
    if (!WaitUnlessStopped(kTarvoPollStepMs)) return 0;
  }
  return 0;
}

// The billboard has to be found and opened before the IC check and the VMON reading can use it, so
// each failure returns at once. The pane may be absent, which is why both helpers test the pointer
// before they show a text.
int CFt2_Tarvo::Ft1_Pattern2AfterPoll() {
  auto fail = [this](const char* text) {
    PrintMessage(kLevelFailDetail, "%s", text);
    if (_pRightView != nullptr) _pRightView->ShowFailMsg(std::string(text) + "\n");
    return 0;
  };
  auto pass = [this](const char* text) {
    PrintMessage(kLevelResult, "%s\r\n", text);
    if (_pRightView != nullptr) _pRightView->ShowMsg(std::string(text) + "\n");
  };
  PrintMessage(kLevelResult, "Begin to Polling Bill Board device");
  if (MP_Ft2_PollingBillBoard() == 0) return fail("Polling Bill Board device Fail");
  pass("Polling Bill Board device PASS");
  if (MP_Ft2_Open_BillBoard() == 0) return fail("Open Bill Board device Fail");
  pass("Open Bill Board device PASS");
  // A pending stop skips the IC check only; the VMON reading after it is still made.
  if (Setting(&CUserIni::m_bFT2CheckICInfo) != 0 && !Stopping()) {
    PrintMessage(kLevelResult, "Begin to Check IC Info");
    if (MP_Ft2_CheckICInfo() == 0) {
      // Keeps a tally of IC failures apart from the pattern's own result; the failures above do
      // not touch it.
      ++m_Counts[kiv::ft2::Counter::kICInfo];
      return fail("Check IC Info Fail");
    }
    pass("Check IC Info PASS");
  }
  // Reached only after the earlier steps have passed, so a failure above leaves m_iVmon1V
  // unchanged.
  return Ft1_AverageVmon(2, "m_iVmon1V", &m_iVmon1V);
}

// ---- the billboard and the power stress test ----

int CFt2_Tarvo::MP_Ft2_FindBillBoard() {
  // The open call fills in the port number. An opened device is not enough: it must also pass the
  // test for the hub under test, and only then is the port reported. The device stays open on
  // success, and the stress test relies on that for its status read.
  int port = 0;
  if (Hub().QK_Dummy_Open(&port) == 0) {
    PrintMessage(kLevelFailDetail, "%s", "Cannot find Bill Board device");
    return 0;
  }
  if (!kiv::ft2::BillBoardUnderHubUnderTest(*this, "Find Bill Board Fail")) return 0;
  PrintMessage(kLevelDetail, "Find Bill Board device under Port(%d)", port);
  return 1;
}

// Vendor commands are enabled before the status is requested. Bytes 2 and 7 are printed but
// compared with nothing, so this passes when the status can be read; the match against the ini is
// the work of MP_Ft2_CheckICInfo.
int CFt2_Tarvo::CheckICVersionByBillBoard() {
  if (Hub().QK_Dummy_VdCmdEnable(1) == 0) {
    PrintMessage(kLevelFailDetail, "%s", "Check IC Info Fail: Enable Bill Board VdCmd Fail");
    return 0;
  }
  BYTE status[kTarvoIcStatusBytes] = {};
  if (Hub().QK_Dummy_GetICStatus(status, kTarvoIcStatusBytes) == 0) {
    PrintMessage(kLevelFailDetail, "%s", "Check IC Info Fail: Get IC Status Fail");
    return 0;
  }
  PrintMessage(kLevelDetail, "Check IC Info: IC Status[2] is 0x%x, Status[7] is 0x%x", status[2], status[7]);
  return 1;
}

// Each round powers the DUT on, finds the billboard, reads its status and powers the DUT off
// again, with the ini delay before and after. The first failure ends the test. A count of zero or
// less runs no round and passes.
int CFt2_Tarvo::Ft2_PowerStressTest() {
  const int cycles = Setting(&CUserIni::m_iFT2PowerTestCnt);
  const DWORD delay = TimeoutSetting(&CUserIni::m_iFT2PowerTestDelay);
  const DWORD waitBillBoard = TimeoutSetting(&CUserIni::m_iFT2PowerTestWaitBB);
  // A stop ends the rounds at once, the DUT as it stands: the cycle's end
  // powers it off.
  for (unsigned cycle = 1; cycle <= static_cast<unsigned>(std::max(0, cycles)); ++cycle) {
    if (Stopping()) return 0;
    SendFrames(Fixture(), kStressBefore, OnFrameFail::kIgnore);
    if (!WaitUnlessStopped(delay)) return 0;
    // The result is not looked at: a DUT without power shows up as a billboard that cannot be
    // found.
    Ft2_PowerOn();
    if (!WaitUnlessStopped(waitBillBoard)) return 0;
    if (MP_Ft2_FindBillBoard() == 0) {
      PrintMessage(kLevelFailDetail, "%s", "Ft2_PowerStressTest Test Fail: Cannot find Bill Board Device");
      return 0;
    }
    // The round number is printed here, counted from 1, to show how many power cycles the DUT had
    // come through.
    if (CheckICVersionByBillBoard() == 0) {
      PrintMessage(kLevelFailDetail, "Ft2_PowerStressTest Test Fail: CheckICVersionByBillBoard Fail in Count(%u)",
                   cycle);
      return 0;
    }
    // Releases the device that MP_Ft2_FindBillBoard opened, before the power goes; the next round
    // opens it afresh.
    Hub().QK_Dummy_Close();
    Ft2_PowerOffDut();
    SendFrames(Fixture(), kStressAfter, OnFrameFail::kIgnore);
    if (!WaitUnlessStopped(delay)) return 0;
  }
  PrintMessage(kLevelResult, "%s", "Ft2_PowerStressTest Test PASS");
  return 1;
}

// ---- the PD message ----

int CFt2_Tarvo::MP_Ft1_PDMessageTest() {
  // The message lines may change only with the DUT off, so a failed power-off returns before the
  // first frame.
  if (Ft2_PowerOffDut() == 0) {
    PrintMessage(kLevelFailDetail, "Ft1 PD Message Test fail: Power Off fail");
    return 0;
  }
  // Lost frames are tolerated in both scripts because the poll at the end demands a low and then a
  // high, which a dead line cannot give.
  SendFrames(Fixture(), kPdMessageOff, OnFrameFail::kIgnore);
  if (Ft2_PowerOn() == 0) {
    PrintMessage(kLevelFailDetail, "Ft1 PD Message Test fail: Power On fail");
    return 0;
  }
  SendFrames(Fixture(), kPdMessageOn, OnFrameFail::kIgnore);
  return MP_Ft1_PollingPDMessage(kTarvoPatternLine, kPdMessageAckBit, kPdMessageTimeoutMs);
}

// Wants a low and then a high on the bit. Readings of 0x00 and 0x10 pass with bit 4; 0x10
// throughout, or 0x00 throughout, runs into the timeout. The two phases share one start time: a
// low found after 4000 ms leaves about 1000 of the 5000 ms for the high.
int CFt2_Tarvo::MP_Ft1_PollingPDMessage(WORD reg, BYTE bit, unsigned timeoutMs) {
  const unsigned mask = 1u << bit;
  const DWORD start = kiv::TickCount();
  auto query = [&](BYTE* value) {
    if (Fixture().Query(static_cast<BYTE>(reg & 0xFF), value) == 0) return false;
    PrintMessage(kLevelDetail, "Polling PDMessageTest value is 0x%x", *value);
    return true;
  };
  auto timedOut = [&]() {
    PrintMessage(kLevelFailDetail, "Polling PDMessageTest Timeout");
    return 0;
  };
  // Low first: a line already high from before the message proves nothing.
  while (!Stopping()) {
    BYTE value = 0;
    if (!query(&value)) return 0;
    if ((value & mask) == 0) {
      PrintMessage(kLevelDetail, "Polling PDMessageTest find first low");
      // A stop in this wait is not tested here, since the next loop begins by asking Stopping().
      WaitUnlessStopped(kPdMessagePollMs);
      break;
    }
    // Checked after a read, so the bit is looked at once even when the limit is already over.
    if (kiv::TickCount() - start > timeoutMs) return timedOut();
    if (!WaitUnlessStopped(kPdMessagePollMs)) return 0;
  }
  // A stop that ended the first loop also arrives here, and the opening check turns it into 0
  // before another query.
  for (;;) {
    if (Stopping()) return 0;
    BYTE value = 0;
    if (!query(&value)) return 0;
    if ((value & mask) != 0) {
      PrintMessage(kLevelDetail, "Polling PDMessageTest find seconf high");
      return 1;
    }
    if (kiv::TickCount() - start > timeoutMs) return timedOut();
    if (!WaitUnlessStopped(kPdMessagePollMs)) return 0;
  }
}

// ---- the start bit ----

int CFt2_Tarvo::MP_Ft2_PollingStartBit() {
  // Both phases of the pulse share this limit, measured from the start time below.
  const unsigned timeout = TimeoutSetting(&CUserIni::m_iFT2PollingStartTimeout);
  const DWORD start = kiv::TickCount();
  // One read of the bit; false after its failure line.
  auto read = [&](BYTE* value) {
    // Time is checked before the read, so a late change of the bit no longer counts. Each way to
    // false prints its own line, which lets the loops return 0 without another message.
    if (kiv::TickCount() - start > timeout) {
      PrintMessage(kLevelFailDetail, "Polling Start Bit Timeout");
      return false;
    }
    if (Hub().QK_ReadMem(m_HubDevInst, kStartBitAddr, value, 1) == FALSE) {
      PrintMessage(kLevelFailDetail, "Polling Start Bit Fail: QK_ReadMem form 0x%X fail", kStartBitAddr);
      return false;
    }
    PrintMessage(kLevelDetail, "Polling Start Bit: QK_ReadMem form 0x%x is 0x%x", kStartBitAddr, *value);
    return true;
  };
  // A pulse: the bit rises, then falls.
  while (!Stopping()) {
    BYTE value = 0;
    if (!read(&value)) return 0;
    if ((value & kStartBit) != 0) break;
  }
  // The fall completes the pulse. A stop, also one that ended the first loop, returns 1 here, so a
  // 1 alone does not prove that a pulse was seen.
  for (;;) {
    if (Stopping()) return 1;
    BYTE value = 0;
    if (!read(&value)) return 0;
    if ((value & kStartBit) == 0) return 1;
  }
}

// ---- the mux checks ----

int CFt2_Tarvo::MP_Ft2_10GMuxPattern(WORD phyReg, WORD phyValue, WORD hubAddr, BYTE command, BYTE failMask,
                                     unsigned timeoutMs) {
  // The engine needs both routes for one pattern: the PD link for the PHY register and the hub
  // handle for the command at hubAddr.
  PdLink pd = Pd();
  return kiv::ft2::RunTenGPattern(pd, {.hub = Hub(), .handle = m_HubDevInst}, TarvoLines(*this),
                                  {.name = "Check 10G Mux",
                                   .phyReg = phyReg,
                                   .phyValue = phyValue,
                                   .hubAddr = hubAddr,
                                   .command = command,
                                   .failMask = failMask,
                                   .timeoutMs = timeoutMs});
}

int CFt2_Tarvo::MP_Ft2_Check10GMux() {
  // Read once for the whole check and handed to each row in full, so several rows together may
  // take longer than this limit.
  const unsigned timeout = TimeoutSetting(&CUserIni::m_iFT2PollingMUXTimeout);
  return kiv::ft2::RunTenGRows(
      Model().tenG,
      [&](const kiv::ft2::tarvo::TenGRow& row) {
        // Register and hub address are the same for all rows; only the PHY value, the command and
        // the fail mask come from the model.
        return MP_Ft2_10GMuxPattern(kTenGPhy, row.phyValue, kTenGHub, row.command, row.failMask, timeout);
      },
      [this] { return WritePdPhy(kTenGPhy, 0x0000); }, TarvoLines(*this),
      "Check 10G MUX Fail: SmBus_WritePhy 0x0000 to addr(0x0162) Fail");
}

// The caller sets the time limit, while the port status delay is read from the ini on each call
// and passed on beside it.
int CFt2_Tarvo::MP_Ft2_PollingConnected(WORD statusAddr, WORD speedAddr, unsigned timeoutMs) {
  return kiv::ft2::PollPortConnected({.hub = Hub(), .handle = m_HubDevInst}, TarvoLines(*this), kTarvoControlPort,
                                     statusAddr, speedAddr, timeoutMs,
                                     TimeoutSetting(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay));
}

// Forwards unchanged, so a poll made under this name uses the same control port and the same ini
// delay as a direct call.
int CFt2_Tarvo::PollMuxConnected(WORD statusAddr, WORD speedAddr, unsigned timeoutMs) {
  return MP_Ft2_PollingConnected(statusAddr, speedAddr, timeoutMs);
}

// A model without the mux has no script: the check fails.
int CFt2_Tarvo::MP_Ft2_CheckAuxMux() {
  return Model().auxMux != nullptr ? RunPortMuxScript(Model().auxMux->script, 0) : 0;
}

// As with the Aux mux, a null pointer gives 0, so a model without this mux cannot pass the check.
int CFt2_Tarvo::MP_Ft2_CheckHSMux() {
  return Model().hsMux != nullptr ? RunPortMuxScript(Model().hsMux->script, 0) : 0;
}
