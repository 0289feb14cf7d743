// The USB flash update on an in-memory bench and the virtual clock: the four
// erase cases end with the prepared image in the chip's flash (serial number,
// container ID and CRC read back from the bench's own dump), the next hub
// gets the next serial number from an untouched loaded image, and every fault
// ends in its fail line and FALSE with the hub closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "access/hublibexternaluse.h"
#include "config/config_ini.h"
#include "config/ini_file.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "helpers/console_io.h"
#include "model/bench.h"
#include "model/image_writer.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/devflow.h"
#include "programming/zelthread.h"
#include "support/flow_bench.h"
#include "support/image_fields.h"
#include "support/temp_dir.h"
#include "views/slot_pane.h"

namespace {

using Bytes = std::vector<BYTE>;
using kivbench::Bench;
using kivbench::CallLog;
using kivbench::CallRecord;
using kivbench::CodeKind;
using kivbench::Session;
using kiv::test::CallsTo;
using kiv::test::Fault;
using kiv::test::GuidBytes;
using kiv::test::SerialOf;

// This differs from the 0x0120 in the preset's chips, so the version bytes alone tell a new image
// from an old one: the low byte is 0x23 against 0x20.
constexpr WORD kNewVersion = 0x0123;

// One chip per connector, alone on its port, so a reopen by location finds it.
constexpr char kPreset[] = R"(
[bench]
name = "usb"

[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "single"
parent = "pc"
port = 1
usb3 = false
isp = true
firmware = { version = 0x0120, size = 32768, family = "ombrel", serial = "OLD001" }

[[chip]]
name = "single2"
parent = "pc"
port = 2
usb3 = false
isp = true
firmware = { version = 0x0120, size = 32768, family = "ombrel", serial = "OLD002" }

[[chip]]
name = "dual"
parent = "pc"
port = 3
usb3 = false
dual_bank = true
isp = true
firmware = { version = 0x0120, size = 32768, dual = true, family = "ombrel", serial = "OLD003" }

[[chip]]
name = "rom"
parent = "pc"
port = 4
usb3 = false
dual_bank = true
isp = true

[[chip]]
name = "romsingle"
parent = "pc"
port = 5
usb3 = false
isp = true

[[chip]]
name = "nor"
parent = "pc"
port = 6
usb3 = false
isp = true
strict_nor = true
firmware = { version = 0x0120, size = 32768, family = "ombrel", serial = "OLD006" }

[[chip]]
name = "dualnoisp"
parent = "pc"
port = 7
usb3 = false
dual_bank = true
isp = false
firmware = { version = 0x0120, size = 32768, dual = true, family = "ombrel", serial = "OLD007" }
)";

// The default serial number matches neither the OLD numbers of the preset nor the AB numbers of
// the settings, so a serial number read from flash shows where it came from. A build that fails is
// recorded with EXPECT, and the caller then gets an empty image, because a function that returns a
// value can't use ASSERT.
Bytes FirmwareToWrite(const std::string& family, std::uint32_t size, bool dual, const std::string& serial = "ZZ0001") {
  std::string error;
  Bytes image = kivbench::MakeFirmware(
      {.size = size, .dual = dual, .version = kNewVersion, .family = family, .serial = serial}, &error);
  EXPECT_FALSE(image.empty()) << error;
  return image;
}

// The value of "key=" in a call's argument text.
std::string Arg(const CallRecord& c, const std::string& key) {
  // The added leading space lets the first argument match like the others, and makes the key match
  // as a whole word. With args "h=0x1 mode=3" and key "mode", the match is at 6, the value starts
  // at 6 + 4 + 2 = 12, and the result is "3".
  const std::string text = " " + c.args;
  const size_t at = text.find(" " + key + "=");
  // An absent key gives the same empty string as a key with an empty value, so callers compare
  // with the value they expect.
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  // For the last argument find returns npos. The length is then larger than what remains, and
  // substr stops at the end of the text.
  return text.substr(from, text.find(' ', from) - from);
}

// Every hub the flow opened was closed again.
void ExpectEveryOpenClosed(const std::vector<CallRecord>& log) {
  // An open that returned 0 gave no handle and needs no close, and a close of handle 0x0 is left
  // out in the same way. Only the two totals are compared; handles are not paired with each other.
  long opens = std::count_if(log.begin(), log.end(), [](const CallRecord& c) { return c.entry == "QvHub_Open" && c.result != 0; });
  long closes = std::count_if(log.begin(), log.end(),
                              [](const CallRecord& c) { return c.entry == "QvHub_Close" && Arg(c, "h") != "0x0"; });
  EXPECT_EQ(opens, closes);
}

// Image byte o of a bank of the interleaved layout, as the bench stores it.
DWORD Interleaved(int bank, DWORD o) { return o + (o / 0x10000) * 0x10000 + static_cast<DWORD>(bank) * 0x10000; }

// Offset of the 16 container ID bytes in an image of the family. The 0 returned for other
// families, such as "ombrel", means that there is no place to check, and callers use it as a false
// condition.
DWORD ContainerPlace(const std::string& family) {
  if (family == "ombrelk") return 0x7F5E;
  if (family == "velmarb") return 0x7F8B;
  return 0;
}

// The CRC lies 26 bytes before the end, lowest byte first, and covers everything ahead of it. In a
// 0x8000 byte image that is offset 0x7FE6, and the 22 bytes behind the CRC are not covered. The
// image must be at least 26 bytes long, or the offset wraps.
bool CrcHolds(const Bytes& image) {
  const DWORD at = static_cast<DWORD>(image.size()) - 26;
  const std::uint32_t crc = kivbench::Jamcrc(image.data(), at);
  return image[at] == BYTE(crc) && image[at + 1] == BYTE(crc >> 8) && image[at + 2] == BYTE(crc >> 16) &&
         image[at + 3] == BYTE(crc >> 24);
}

// Fixture that ties one flow object to a slot, a recording pane, guarded settings, a call log and
// a virtual clock. A test calls UseBench first, then Select, then Update, and afterwards reads the
// outcome from the pane, the call log and the bench's own chip state.
class UsbUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a called function only leaves that function. The macro also leaves
    // SetUp, so nothing below runs without the hub library.
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    m_settings.Set(&CUserIni::m_iFFSNMode1, 1);
    // The number is stepped before it is used, so the first hub gets AB1000. Starting at 999 makes
    // the step carry through three digits.
    m_settings.Set(&CUserIni::m_strFLASHSerialNumber1, "AB0999");
    // No value is set here because the update stores the container ID it made in this setting. The
    // tests read it back from there to know which bytes the flash must hold.
    m_settings.Keep(&CUserIni::m_strContainerID);
    m_settings.Set(&CUserIni::m_iEnableRandomContainerID, 1);
    m_settings.Set(&CUserIni::m_iEableGenCRCFw, 1);
    m_settings.Set(&CUserIni::m_iEableSPICmdBeforOperationFlash, 0);
    m_settings.Set(&CUserIni::m_iEnableSMBUS, 0);
    m_settings.Set(&CUserIni::m_iExternalFlash, 0);
    m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
    m_settings.Set(&CUserIni::m_iWrite2Log, 0);
    // The flow keeps plain pointers to these two members and doesn't own them.
    m_flow._pZelThread = &m_slot;
    m_flow._pRightView = &m_pane;
  }
  // Clean-up for tests that end early or change globals. A failed ASSERT can leave the hub open,
  // the stop test points g_pKivThread at a local object, and the console test binds a pipe that no
  // longer exists once its body has returned.
  void TearDown() override {
    if (m_flow._hDev != 0) m_flow.MP_CloseDevice();
    g_pKivThread = nullptr;
    BindConsoleOutput(-1);
  }

  // The fault text is appended behind the preset, so it must bring its own table header, or its
  // keys would fall into the last chip's table. The pane record is emptied so that a line from an
  // earlier row can't satisfy a check in the next one. The settings are not reset here.
  void UseBench(const std::string& faults = "") {
    kiv::test::UseBench(std::string(kPreset) + "\n" + faults);
    m_pane.writes.clear();
  }

  // The slot record names the chip as the coordinator would.
  void Select(const std::string& chip) { kiv::test::SelectHub(m_slot, chip); }

  // Passes the caller's own buffer and not a copy, so a test can compare it afterwards and see
  // whether the flow changed the loaded image.
  BOOL Update(Bytes& loaded) { return m_flow.MP_UpdateFlashUsb(loaded.data(), static_cast<DWORD>(loaded.size()), 0); }

  // The image as the chip holds it: linear, or one bank of the interleaved layout.
  static Bytes FlashImage(const std::string& chip, size_t length, int bank) {
    Session s(Bench::Get());
    const BYTE* flash = s.Chip(s.FindElement(chip)).flash;
    Bytes out(length);
    // A negative bank reads straight through from offset 0. Otherwise the banks alternate in 64K
    // blocks: for bank 1, offset 0x8000 is read from 0x18000 and offset 0x10000 from 0x30000.
    for (DWORD o = 0; o < length; ++o) out[o] = flash[bank < 0 ? o : Interleaved(bank, o)];
    return out;
  }
  // Returns a copy, so the session ends with this function and the test can examine the state
  // without holding the bench.
  static kivbench::ChipState Chip(const std::string& chip) {
    Session s(Bench::Get());
    return s.E(s.FindElement(chip)).chip;
  }

  // Members are destroyed in reverse order, so the slot and the pane must stay declared ahead of
  // the flow that points to them.
  CZelThread m_slot;
  kiv::test::PaneRecorder m_pane;
  CDevFlow m_flow;
  kiv::test::SettingsGuard m_settings;
  kiv::test::ScopedCallLog m_calls;
  kiv::test::ScopedVirtualClock m_clock;
};

// Runs one successful update per row and checks it from three sides: the lines in the pane, the
// bytes and the running code in the chip, and the hub calls that tell one case from another.
TEST_F(UsbUpdate, EachCaseProgramsThePreparedImageAndBootsIt) {
  struct Row {
    const char* name;
    const char* chip;
    const char* family;
    std::uint32_t size;
    bool dual;
    const char* caseLine;
    const char* flashMode;  // the QvHub_SetFlashMode argument, "" for no call
    const char* eraseMode;
    const char* readBack;   // chunk length of the read-back, "" for none
    const char* checkLine;
    bool validated;
    // Number of QvHub_FWReset calls. Cases A and B start in flash code and need one to get into
    // ROM code. C erases and writes while its flash code runs, and D is in ROM code from the
    // start, so both expect none.
    size_t romResets;
    int bank;               // where the image lies afterwards; -1 linear
  };
  // Case C expects bank 1 because the hub starts from bank 0 and the other bank is written. Case D
  // with a dual-bank image ends in bank 0, as no firmware ran before.
  const Row rows[] = {
      {"A: flash code, single-bank hub", "single", "ombrel", 0x8000, false, "Hub work on flash code and single BK.\r\n",
       "0", "0x0", "256", "CheckFlash Pass\n", false, 1, -1},
      {"B: dual-bank hub, single-bank image", "dual", "velmarb", 0x8000, false,
       "Hub work on dual BK, but FW bin is single BK.\r\n", "", "0x0", "256", "CheckFlash Pass\n", false, 1, -1},
      {"C: dual-bank hub, dual-bank image", "dual", "ombrelk", 0x20000, true, "Hub work on flash code, dual BK 0.\r\n",
       "", "0x100", "4096", "CheckFlash Pass\n", true, 0, 1},
      {"D: ROM code, dual-bank image", "rom", "velmarb", 0x20000, true, "Hub work on rom code.\r\n", "1", "0x0", "4096",
       "Rom Code CheckFlash Pass\n", false, 0, 0},
      {"D: ROM code, single-bank image", "romsingle", "ombrelk", 0x8000, false, "Hub work on rom code.\r\n", "0", "0x0",
       "256", "CheckFlash Pass\n", false, 0, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    UseBench();
    // The update of the row before has stepped the stored number. Setting it back lets every row
    // expect AB1000.
    GetUserIni()->m_strFLASHSerialNumber1 = "AB0999";
    Select(r.chip);
    Bytes loaded = FirmwareToWrite(r.family, r.size, r.dual);
    const Bytes original = loaded;

    ASSERT_TRUE(Update(loaded));
    const std::vector<CallRecord> log = CallLog::Take();
    EXPECT_EQ(loaded, original);
    EXPECT_TRUE(
        m_pane.Shown(kiv::LineKind::kPlain, r.dual ? "FW bin file is dual BK.\r\n" : "FW bin file is single BK.\r\n"));
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, r.caseLine));
    if (r.checkLine != nullptr) {
      EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, r.checkLine));
    }
    // Compares two truth values, so the line must also be absent in the rows that need no
    // validation.
    EXPECT_EQ(m_pane.Shown(kiv::LineKind::kPlain, "Authentication cmd Success.\r\n"), r.validated);
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, "Reset Device Success.\r\n"));
    EXPECT_FALSE(m_pane.ShownFail());

    // The chip runs the new image, and it holds what the preparation made.
    const kivbench::ChipState chip = Chip(r.chip);
    EXPECT_EQ(chip.run, CodeKind::kFlash);
    if (r.bank >= 0) {
      EXPECT_EQ(chip.curBank, r.bank);
    }
    // Two separate sources must agree: the bytes in the chip and the flow's prepared copy. The
    // checks below then look into those bytes, so a preparation step that was left out is noticed
    // even though both sides would still be equal.
    const Bytes flash = FlashImage(r.chip, r.size, r.bank);
    EXPECT_EQ(flash, m_flow.m_WorkImage);
    EXPECT_EQ(SerialOf(flash, r.family), "AB1000");
    if (const DWORD at = ContainerPlace(r.family)) {
      EXPECT_EQ(Bytes(flash.begin() + at, flash.begin() + at + 16), GuidBytes(GetUserIni()->m_strContainerID));
    }
    EXPECT_TRUE(CrcHolds(flash));
    // The version is stored high byte first, so 0x01 at 0x7EF9 and 0x23 at 0x7EFA give 0x0123.
    EXPECT_EQ(flash[0x7EF9] << 8 | flash[0x7EFA], kNewVersion);

    // The calls that tell the cases apart.
    const std::vector<CallRecord> modes = CallsTo(log, "QvHub_SetFlashMode");
    if (*r.flashMode == '\0') {
      EXPECT_TRUE(modes.empty());
    } else {
      ASSERT_EQ(modes.size(), 1u);
      EXPECT_EQ(Arg(modes[0], "mode"), r.flashMode);
    }
    const std::vector<CallRecord> erases = CallsTo(log, "QvHub_EraseFlash2");
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(Arg(erases[0], "mode"), r.eraseMode);
    // The search runs backwards to find the last write. The base() of that reverse iterator is the
    // call right behind it, so the list of reads below holds only those made once the whole image
    // was written.
    const auto lastWrite = std::find_if(log.rbegin(), log.rend(), [](const CallRecord& c) { return c.entry == "QvHub_WriteFlash2"; });
    // Without any write, base() would be the start of the log, and reads from before the
    // programming would pass as the read-back.
    ASSERT_NE(lastWrite, log.rend());
    const std::vector<CallRecord> reads = CallsTo(std::vector<CallRecord>(lastWrite.base(), log.end()), "QvHub_ReadFlash2");
    if (*r.readBack == '\0') {
      EXPECT_TRUE(reads.empty());
    } else {
      ASSERT_FALSE(reads.empty());
      EXPECT_EQ(Arg(reads.front(), "len"), r.readBack);
    }
    // Checks for exactly one validation or none, so a repeated call fails as well as a missing
    // one.
    EXPECT_EQ(CallsTo(log, "QvHub_ISPValidation2").size(), r.validated ? 1u : 0u);
    EXPECT_EQ(CallsTo(log, "QvHub_FWReset").size(), r.romResets);
    ExpectEveryOpenClosed(log);
    EXPECT_EQ(m_flow._hDev, 0u);
  }
}

// The vendor mode, flash mode and erase calls of each erase case, from the
// status read to the first write: the dual-bank case keeps vendor mode 3 on
// from its erase into the write, the ROM-code case erases in the mode it has.
TEST_F(UsbUpdate, EachEraseCaseSetsItsModesInOrder) {
  struct Row {
    const char* chip;
    const char* family;
    std::uint32_t size;
    bool dual;
    const char* calls;
  };
  // Each call adds a word and a space, hence the space at the end of every string. In the first
  // row the erase runs under vendor mode 3, the mode drops to 1, and 3 is set again for the write.
  // The third row has no vd1 between its erase and its write.
  const Row rows[] = {
      {"single", "ombrel", 0x8000, false, "vd1 mode0 vd3 erase0x0 vd1 vd3 "},
      {"dual", "velmarb", 0x8000, false, "vd1 vd1 vd1 vd3 erase0x0 vd1 vd3 "},
      {"dual", "ombrelk", 0x20000, true, "vd3 erase0x100 vd3 "},
      {"rom", "velmarb", 0x20000, true, "mode1 erase0x0 vd1 vd3 "},
      {"romsingle", "ombrelk", 0x8000, false, "mode0 erase0x0 vd1 vd3 "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.chip) + " " + r.family);
    UseBench();
    Select(r.chip);
    Bytes loaded = FirmwareToWrite(r.family, r.size, r.dual);
    ASSERT_TRUE(Update(loaded));
    const std::vector<CallRecord> log = CallLog::Take();
    const auto status =
        std::find_if(log.begin(), log.end(), [](const CallRecord& c) { return c.entry == "QvHub_Status"; });
    ASSERT_NE(status, log.end());
    // After the registers; the reset to ROM code and its reopen lie between.
    const auto ctrl = std::find_if(status, log.end(), [](const CallRecord& c) {
      // 0xd800 is the last register the update sets, as the register test further down shows, so
      // the sequence is collected from there.
      return c.entry == "QvHub_WriteMem" && Arg(c, "addr") == "0xd800";
    });
    ASSERT_NE(ctrl, log.end());
    std::string calls;
    // Stops at the first write, so mode calls made later in the run don't enter the string. Calls
    // of other kinds are passed over, which leaves the test open to extra reads or status queries.
    for (auto c = ctrl; c != log.end() && c->entry != "QvHub_WriteFlash2"; ++c) {
      if (c->entry == "QvHub_VdCmdEnable") calls += "vd" + Arg(*c, "mode") + " ";
      if (c->entry == "QvHub_SetFlashMode") calls += "mode" + Arg(*c, "mode") + " ";
      if (c->entry == "QvHub_EraseFlash2") calls += "erase" + Arg(*c, "mode") + " ";
    }
    EXPECT_EQ(calls, r.calls);
  }
}

// A bench that holds the chip's vendor rules: every erase case passes (the
// ROM-code case erases with vendor commands merely on), and an erase in flash
// code whose switch to vendor mode 3 failed unnoticed is refused.
TEST_F(UsbUpdate, AStrictVendorBenchTakesEveryCaseAndRefusesAFlashCodeEraseOutsideModeThree) {
  // Builds the preset again instead of using the fixture's UseBench, because the strict switch
  // belongs in the [bench] table. It is therefore inserted right behind the bench's name line; at
  // the end of the text it would land in the last chip's table.
  auto useBench = [&](bool strict, const std::string& faults) {
    std::string preset = kPreset;
    const std::string name = "name = \"usb\"\n";
    if (strict) preset.replace(preset.find(name), name.size(), name + "strict_vendor = true\n");
    kiv::test::UseBench(preset + "\n" + faults);
    m_pane.writes.clear();
  };
  struct Row {
    const char* chip;
    const char* family;
    std::uint32_t size;
    bool dual;
  };
  const Row rows[] = {
      {"single", "ombrel", 0x8000, false},  {"dual", "velmarb", 0x8000, false}, {"dual", "ombrelk", 0x20000, true},
      {"rom", "velmarb", 0x20000, true},    {"romsingle", "ombrelk", 0x8000, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.chip) + " " + r.family);
    useBench(true, "");
    Select(r.chip);
    Bytes loaded = FirmwareToWrite(r.family, r.size, r.dual);
    EXPECT_TRUE(Update(loaded));
    EXPECT_FALSE(m_pane.ShownFail());
    EXPECT_EQ(Chip(r.chip).run, CodeKind::kFlash);
  }

  // The dual-bank case erases the inactive bank in flash code: the vendor
  // mode 3 call just before that erase fails.
  useBench(true, "");
  Select("dual");
  Bytes loaded = FirmwareToWrite("ombrelk", 0x20000, true);
  ASSERT_TRUE(Update(loaded));
  // A run without faults serves as the measure: it shows how many vendor mode calls come before
  // the erase, so the fault can be aimed at the last of them without a fixed number in the test.
  const std::vector<CallRecord> clean = CallLog::Take();
  const auto erase =
      std::find_if(clean.begin(), clean.end(), [](const CallRecord& c) { return c.entry == "QvHub_EraseFlash2"; });
  ASSERT_NE(erase, clean.end());
  const auto before = std::count_if(clean.begin(), erase, [](const CallRecord& c) { return c.entry == "QvHub_VdCmdEnable"; });
  ASSERT_GT(before, 0);
  // The reverse iterator made from erase starts at the call just ahead of it, so this finds the
  // nearest vendor mode call before the erase. It must be the switch to mode 3, or the fault below
  // would hit something else.
  ASSERT_EQ(Arg(*(std::find_if(std::make_reverse_iterator(erase), clean.rend(),
                               [](const CallRecord& c) { return c.entry == "QvHub_VdCmdEnable"; })),
                "mode"),
            "3");
  // Lets all earlier calls through and fails just the one before the erase. If four calls came
  // first, skip would be 3 and the fourth would fail.
  const std::string modeThreeFails =
      Fault("dual", "QvHub_VdCmdEnable", "fail", kiv::StrFormat("skip = %ld\ncount = 1", static_cast<long>(before - 1)));
  // The same fault runs on both benches. The lenient one completes the update, which shows that
  // the flow itself goes on after the failed switch, so the refusal on the strict one comes from
  // the chip's rule.
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "lenient");
    useBench(strict, modeThreeFails);
    Select("dual");
    loaded = FirmwareToWrite("ombrelk", 0x20000, true);
    EXPECT_EQ(Update(loaded), strict ? FALSE : TRUE);
    EXPECT_EQ(m_pane.Shown(kiv::LineKind::kFail, "Erase Flash Fail.\r\n"), strict);
  }
}

// Fails one register write at a time and expects the update to pass with the order unchanged. A
// failure at 0xD800 is different and ends the run; the table of faults in the next test covers it.
TEST_F(UsbUpdate, RegistersAreSetInOrderAndOnlyTheLastWriteCounts) {
  // SetUp leaves this setting at 0, so this test is the one that runs with it on.
  GetUserIni()->m_iEableSPICmdBeforOperationFlash = 1;
  for (int failing : {0xD820, 0xD825, 0xD900}) {
    SCOPED_TRACE(kiv::StrFormat("%#x fails", failing));
    // Equal ends narrow the range to one address. The number is written in decimal, so 0xD820
    // becomes [55328, 55328].
    UseBench(Fault("romsingle", "QvHub_WriteMem", "fail", kiv::StrFormat("addr = [%d, %d]", failing, failing)));
    Select("romsingle");
    Bytes loaded = FirmwareToWrite("ombrel", 0x8000, false);
    EXPECT_TRUE(Update(loaded));
    std::vector<std::string> order;
    for (const CallRecord& c : CallsTo(CallLog::Take(), "QvHub_WriteMem")) order.push_back(Arg(c, "addr"));
    // The call that failed is still in the log, so the expected list is the same for all three
    // rounds.
    EXPECT_EQ(order, (std::vector<std::string>{"0xd801", "0xd820", "0xd825", "0xd900", "0xd800"}));

    Session s(Bench::Get());
    const BYTE* mem = s.Chip(s.FindElement("romsingle")).mem;
    EXPECT_EQ(mem[0xD801] & 0x01, 0x01);
    EXPECT_EQ(mem[0xD800] & 0x01, 0x01);
    // A write that was made to fail can't be expected in memory, so its own register is left out
    // of the check in that round.
    if (failing != 0xD820) {
      EXPECT_EQ(mem[0xD820], 0x01);
    }
    if (failing != 0xD825) {
      EXPECT_EQ(Bytes(mem + 0xD825, mem + 0xD829), (Bytes{0x00, 0x01, 0x00, 0x00}));
    }
  }
}

TEST_F(UsbUpdate, EveryFaultEndsInItsFailLineWithTheHubClosed) {
  struct Row {
    const char* name;
    const char* chip;
    bool dualImage;
    std::string fault;
    const char* failLine;
  };
  // The two reset rows differ by where the hub starts. "single" runs flash code, so its first
  // reset is the one into ROM code; "romsingle" is already there, so its first reset is the final
  // one. The two fail lines differ only in a capital letter and the punctuation, and must be
  // matched exactly.
  const Row rows[] = {
      {"status unreadable", "single", false, Fault("single", "QvHub_Status", "fail"), "Get HubStatus fail!\n"},
      {"0xD800 write fails", "single", false, Fault("single", "QvHub_WriteMem", "fail", "addr = [0xD800, 0xD800]"),
       "Write MEM Fail.\r\n"},
      {"reset into ROM code never returns", "single", false, Fault("single", "reset", "never"), "Reset Device fail.\r\n"},
      {"hub stays in flash code", "single", false, Fault("single", "QvHub_Status", "value", "value = 2"),
       "Reset To ROM Code Fail.\r\n"},
      {"erase fails (A)", "single", false, Fault("single", "QvHub_EraseFlash2", "fail"), "Erase Flash Fail.\r\n"},
      {"erase fails (C)", "dual", true, Fault("dual", "QvHub_EraseFlash2", "fail"), "Erase Flash Fail.\r\n"},
      {"erase fails (D)", "rom", true, Fault("rom", "QvHub_EraseFlash2", "fail"), "Erase Flash Fail.\r\n"},
      {"a write chunk fails ten times", "single", false, Fault("single", "QvHub_WriteFlash2", "fail", "count = 10"),
       "Update flash fail.\r\n"},
      {"read-back differs", "single", false, Fault("single", "QvHub_ReadFlash2", "value", "value = 0"),
       "CheckFlash Fail\n"},
      {"interleaved read-back differs", "rom", true, Fault("rom", "QvHub_ReadFlash2", "value", "value = 0"),
       "Rom Code CheckFlash Fail\n"},
      {"interleaved read-back fails", "rom", true, Fault("rom", "QvHub_ReadFlash2", "fail"), "Rom Code ReadFlash Fail\n"},
      {"validation refused", "dual", true, Fault("dual", "QvHub_ISPValidation2", "fail"), "Authentication cmd fail.\r\n"},
      {"final reset never returns", "romsingle", false, Fault("romsingle", "reset", "never"), "Reset Device Fail!\r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    UseBench(r.fault);
    Select(r.chip);
    // The dual rows use a 0x8000 byte image marked as dual bank, smaller than the 0x20000 bytes of
    // the success rows.
    Bytes loaded = FirmwareToWrite("ombrelk", 0x8000, r.dualImage);
    EXPECT_FALSE(Update(loaded));
    const std::vector<CallRecord> log = CallLog::Take();
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, r.failLine));
    EXPECT_FALSE(m_pane.Shown(kiv::LineKind::kPlain, "Reset Device Success.\r\n"));
    // The resetting mark must be cleared on the failing paths too, including the rows where the
    // hub never comes back from its reset.
    EXPECT_EQ(m_slot.m_bResetting.load(), 0);
    ExpectEveryOpenClosed(log);
    EXPECT_EQ(m_flow._hDev, 0u);
  }
}

// Only the hub's status after the final reset tells whether it took the
// image: without its boot marker (its vendor-info area one step lower) it
// stays in ROM code, or keeps its old bank.
TEST_F(UsbUpdate, AnImageTheHubDoesNotRunFailsAfterTheFinalReset) {
  struct Row {
    const char* name;
    const char* chip;
    bool dualImage;
    const char* failLine;
    CodeKind run;
  };
  // The first three rows have no usable image left and fall back to ROM code. In the last one the
  // hub has isp = false, so it boots its old bank, runs normally and is caught only by comparing
  // version 0120 with 0123.
  const Row rows[] = {
      {"A: single-bank hub", "single", false, "This hub is in rom code\n", CodeKind::kRom},
      {"B: dual-bank hub, single-bank image", "dual", false, "This hub is in rom code\n", CodeKind::kRom},
      {"D: ROM code", "romsingle", false, "This hub is in rom code\n", CodeKind::kRom},
      {"C without validation: the old bank boots", "dualnoisp", true, "Cur Hub Ver[0120] is not Bin File Ver[0123]\n",
       CodeKind::kFlash},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    UseBench();
    Select(r.chip);
    // The image is complete in size and content apart from the moved marker, so the write and the
    // read-back give no reason to stop before the final reset.
    Bytes loaded = kiv::test::LowerVendorInfo(FirmwareToWrite("ombrel", 0x8000, r.dualImage));
    EXPECT_FALSE(Update(loaded));
    const std::vector<CallRecord> log = CallLog::Take();
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, r.failLine)) << m_pane.Written();
    EXPECT_FALSE(m_pane.Shown(kiv::LineKind::kPlain, "Reset Device Success.\r\n"));
    EXPECT_EQ(Chip(r.chip).run, r.run);
    ExpectEveryOpenClosed(log);
    EXPECT_EQ(m_flow._hDev, 0u);
  }
}

// A bank written while the hub runs the other one gets the same read-back as
// the other cases, before the hub may validate and boot it.
TEST_F(UsbUpdate, AGarbledInactiveBankFailsBeforeItIsValidated) {
  // Spoils only the write at 0x1000 and leaves its result a success, so nothing but the comparison
  // with the image can notice it.
  UseBench(Fault("dual", "QvHub_WriteFlash2", "value", "value = 0\naddr = [0x1000, 0x1000]"));
  Select("dual");
  Bytes loaded = FirmwareToWrite("ombrel", 0x8000, true);
  EXPECT_FALSE(Update(loaded));
  const std::vector<CallRecord> log = CallLog::Take();
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "CheckFlash Fail\n"));
  EXPECT_FALSE(m_pane.Shown(kiv::LineKind::kPlain, "Authentication cmd Success.\r\n"));
  EXPECT_TRUE(CallsTo(log, "QvHub_ISPValidation2").empty());
  // A reset here would be pointless at best: the run has to end with the hub still on the bank it
  // was using.
  EXPECT_TRUE(CallsTo(log, "QvHub_ResetCode").empty());
  // The running bank is untouched and the bad one is gone.
  const kivbench::ChipState chip = Chip("dual");
  EXPECT_EQ(chip.run, CodeKind::kFlash);
  EXPECT_EQ(chip.curBank, 0);
  // No bank may be waiting to be booted, or the next reset could still switch the hub over.
  EXPECT_EQ(chip.pendingBank, -1);
  const Bytes written = FlashImage("dual", 0x8000, 1);
  EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](BYTE b) { return b == 0xFF; }));
  // Low byte of the version in the running bank, still 0x20 from firmware 0x0120.
  EXPECT_EQ(FlashImage("dual", 0x8000, 0)[0x7EFA], 0x20);
  ExpectEveryOpenClosed(log);
}

// Whether the hub needs the validation is read from its status: an
// unreadable status is no "not needed", or the hub boots its old bank again.
TEST_F(UsbUpdate, AnUnreadableStatusBeforeTheValidationFailsTheUpdate) {
  // The first status read succeeds and the update takes the dual-bank path; the next two fail,
  // which is the stretch where the need for validation is decided.
  UseBench(Fault("dual", "QvHub_Status", "fail", "skip = 1\ncount = 2"));
  Select("dual");
  Bytes loaded = FirmwareToWrite("ombrel", 0x8000, true);
  EXPECT_FALSE(Update(loaded));
  const std::vector<CallRecord> log = CallLog::Take();
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Get HubStatus fail!\n"));
  EXPECT_TRUE(CallsTo(log, "QvHub_ISPValidation2").empty());
  EXPECT_TRUE(CallsTo(log, "QvHub_ResetCode").empty());
  EXPECT_FALSE(m_pane.Shown(kiv::LineKind::kPlain, "Reset Device Success.\r\n"));
  ExpectEveryOpenClosed(log);
}

// Once the hub was switched into its ROM code for the update, a failure
// resets it into its flash code again; the update still fails.
TEST_F(UsbUpdate, AFailureInRomCodeReturnsTheHubToItsFlashCode) {
  struct Row {
    const char* name;
    const char* chip;
    std::string fault;
    const char* failLine;
  };
  const Row rows[] = {
      {"erase fails (A)", "single", Fault("single", "QvHub_EraseFlash2", "fail"), "Erase Flash Fail.\r\n"},
      {"erase fails (B)", "dual", Fault("dual", "QvHub_EraseFlash2", "fail"), "Erase Flash Fail.\r\n"},
      {"read-back differs (A)", "single", Fault("single", "QvHub_ReadFlash2", "value", "value = 0"),
       "CheckFlash Fail\n"},
      {"read-back fails (B)", "dual", Fault("dual", "QvHub_ReadFlash2", "fail"), "ReadFlash Fail\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    UseBench(r.fault);
    Select(r.chip);
    Bytes loaded = FirmwareToWrite("ombrel", 0x8000, false);
    EXPECT_FALSE(Update(loaded));
    const std::vector<CallRecord> log = CallLog::Take();
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, r.failLine));
    EXPECT_FALSE(m_pane.Shown(kiv::LineKind::kPlain, "Reset Device Success.\r\n"));
    // One call takes the hub into ROM code and the other brings it back. Both counts are exact, so
    // a way back that is missing or repeated fails the test.
    EXPECT_EQ(CallsTo(log, "QvHub_FWReset").size(), 1u);
    EXPECT_EQ(CallsTo(log, "QvHub_ResetCode").size(), 1u);
    EXPECT_EQ(Chip(r.chip).run, CodeKind::kFlash);
    EXPECT_EQ(m_slot.m_bResetting.load(), 0);
    ExpectEveryOpenClosed(log);
    EXPECT_EQ(m_flow._hDev, 0u);
  }
}

// Both rows stop ahead of the first write, one at the control register and one at the erase, so
// the chip must keep its old firmware byte for byte.
TEST_F(UsbUpdate, FailuresBeforeTheWriteLeaveTheFlashAlone) {
  struct Row {
    const char* chip;
    bool dualImage;
    std::string fault;
  };
  const Row rows[] = {
      {"single", false, Fault("single", "QvHub_WriteMem", "fail", "addr = [0xD800, 0xD800]")},
      {"dual", true, Fault("dual", "QvHub_EraseFlash2", "fail")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chip);
    UseBench(r.fault);
    Select(r.chip);
    // Reads 0x40000 bytes straight through, which takes in both banks of the interleaved layout:
    // bank 1 of a 0x20000 byte image ends at 0x3FFFF.
    const Bytes before = FlashImage(r.chip, 0x40000, -1);
    Bytes loaded = FirmwareToWrite("ombrel", 0x8000, r.dualImage);
    EXPECT_FALSE(Update(loaded));
    EXPECT_TRUE(CallsTo(CallLog::Take(), "QvHub_WriteFlash2").empty());
    EXPECT_EQ(FlashImage(r.chip, 0x40000, -1), before);
  }
}

TEST_F(UsbUpdate, ARejectedImageIsErasedBeforeTheRunFails) {
  UseBench(Fault("dual", "QvHub_ISPValidation2", "fail"));
  Select("dual");
  Bytes loaded = FirmwareToWrite("ombrel", 0x8000, true);
  EXPECT_FALSE(Update(loaded));
  const Bytes flash = FlashImage("dual", 0x40000, -1);
  // The whole 0x40000 bytes must read 0xFF, so the earlier firmware in bank 0 is gone as well.
  // That differs from a failed read-back, after which the running bank stays as it was.
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](BYTE b) { return b == 0xFF; }));
}

// Updates two hubs in a row from one loaded file. The buffer goes to the flow directly, so the
// comparison with the file afterwards proves that the serial number, container ID and CRC were put
// into a copy.
TEST_F(UsbUpdate, TheNextHubGetsTheNextSerialNumberFromTheUntouchedLoadedImage) {
  UseBench();
  kiv::test::TempDir dir;
  const Bytes file = FirmwareToWrite("ombrel", 0x8000, false);
  dir.Write("fw.bin", std::string(file.begin(), file.end()));
  m_flow.SetPath(CMpConfig::FwPathSlot(0), dir.File("fw.bin"));
  ASSERT_TRUE(m_flow.LoadPath(CMpConfig::FwPathSlot(0)));
  CMpConfig::Buffer& buf = m_flow.m_Buf[CMpConfig::FwBufferSlot(0)];
  ASSERT_EQ(buf.dwSize(), file.size());

  Select("single");
  ASSERT_TRUE(m_flow.MP_UpdateFlashUsb(buf.pData(), buf.dwSize(), 0));
  const std::string firstContainer = GetUserIni()->m_strContainerID;
  Select("single2");
  ASSERT_TRUE(m_flow.MP_UpdateFlashUsb(buf.pData(), buf.dwSize(), 0));
  EXPECT_EQ(SerialOf(FlashImage("single", 0x8000, -1), "ombrel"), "AB1000");
  EXPECT_EQ(SerialOf(FlashImage("single2", 0x8000, -1), "ombrel"), "AB1001");
  EXPECT_NE(GetUserIni()->m_strContainerID, firstContainer);
  // The setting holds the number used last, not the next free one, since the step is taken at the
  // start of an update.
  EXPECT_EQ(GetUserIni()->m_strFLASHSerialNumber1, "AB1001");
  EXPECT_EQ(Bytes(buf.View().begin(), buf.View().end()), file);

  // A serial number that no longer fits is not inserted; the hub then gets
  // the file's own, never the previous hub's.
  GetUserIni()->m_iFFSNMode1 = 4;
  GetUserIni()->m_strFLASHSerialNumber1 = std::string(30, 'S');
  Select("single");
  // Without this, the check for a red line could be met by the earlier updates.
  m_pane.writes.clear();
  // The red line about the serial number doesn't fail the update. The chip held AB1000 and the
  // last prepared copy AB1001, so reading ZZ0001 shows that the image was prepared afresh from the
  // file.
  EXPECT_TRUE(m_flow.MP_UpdateFlashUsb(buf.pData(), buf.dwSize(), 0));
  EXPECT_TRUE(m_pane.ShownFail());
  EXPECT_EQ(SerialOf(FlashImage("single", 0x8000, -1), "ombrel"), "ZZ0001");
}

// A number that could not be stored in config.ini would be handed out again
// by the next run: the update stops before the hub is touched.
TEST_F(UsbUpdate, ASerialNumberThatCannotBeStoredStopsTheUpdate) {
  UseBench();
  Select("single");
  kiv::test::TempDir dir;
  CIniFile doc;
  // The directory "gone" is not created in the temporary directory, so the file can't be written
  // there and storing the number fails.
  doc.SetPath(dir.File("gone/config.ini"));
  CIniFile* const saved = g_pConfigIni;
  g_pConfigIni = &doc;
  const Bytes before = FlashImage("single", 0x8000, -1);
  Bytes image = FirmwareToWrite("ombrel", 0x8000, false);
  // Drops the calls logged so far, so the check for an open covers the update alone.
  CallLog::Take();
  const BOOL updated = Update(image);
  // The global is put back ahead of the checks, as it points to a local object that must not be
  // left behind.
  g_pConfigIni = saved;
  EXPECT_FALSE(updated);
  EXPECT_TRUE(m_pane.ShownFail()) << m_pane.Written();
  EXPECT_TRUE(CallsTo(CallLog::Take(), "QvHub_Open").empty());
  EXPECT_EQ(FlashImage("single", 0x8000, -1), before);
  // The step to AB1000 must be undone when it can't be stored, so a later run starts from the same
  // number again.
  EXPECT_EQ(GetUserIni()->m_strFLASHSerialNumber1, "AB0999");
}

TEST_F(UsbUpdate, ImagesRefusedBeforeTheHubIsOpened) {
  UseBench();
  Select("single");
  Bytes oversized = FirmwareToWrite("ombrelk", 0x20000, false);
  // One byte over the limit: 128K is 0x20000 and the image becomes 0x20001 bytes long.
  oversized.push_back(0x00);
  const Bytes original = oversized;
  EXPECT_FALSE(Update(oversized));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Firmware binary length exceed 128K\n"));
  EXPECT_TRUE(CallLog::Take().empty());
  EXPECT_EQ(oversized, original);
  // The preparation ran on the copy before the check.
  const Bytes& work = m_flow.m_WorkImage;
  // The size is asserted first because the checks below index into the copy, and a shorter one
  // would be read out of bounds.
  ASSERT_EQ(work.size(), 0x20001u);
  EXPECT_EQ(SerialOf(work, "ombrelk"), "AB1000");
  EXPECT_EQ(Bytes(work.begin() + 0x7F5E, work.begin() + 0x7F6E), GuidBytes(GetUserIni()->m_strContainerID));
  EXPECT_TRUE(CrcHolds(work));

  struct Row {
    const char* name;
    bool null;
    bool crc;
    const char* failLine;  // nullptr: no line at all
  };
  const Row rows[] = {
      {"no image", true, true, "FW Data load fail\n"},
      {"empty image, CRC on", false, true, nullptr},
      {"empty image, CRC off", false, false, "FW Data load fail\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    GetUserIni()->m_iEableGenCRCFw = r.crc ? 1 : 0;
    m_pane.writes.clear();
    // Gives the empty-image rows a valid address with length 0, so they differ from the first row
    // in the pointer alone.
    BYTE none = 0;
    EXPECT_FALSE(m_flow.MP_UpdateFlashUsb(r.null ? nullptr : &none, 0, 0));
    if (r.failLine != nullptr) {
      EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, r.failLine));
    } else {
      // Looks for the "FW Data" text only, so other lines from the preparation are allowed in this
      // row.
      EXPECT_FALSE(std::any_of(m_pane.writes.begin(), m_pane.writes.end(),
                               [](const kiv::PaneWrite& w) { return w.text.find("FW Data") != std::string::npos; }));
    }
    EXPECT_TRUE(CallLog::Take().empty());
  }
}

TEST_F(UsbUpdate, StopDuringTheWriteFails) {
  UseBench();
  Select("dual");
  CKivThread coordinator;
  coordinator.m_bStop = 0;
  g_pKivThread = &coordinator;
  // The callback appends to m_pane.writes itself, because the check for the fail line below reads
  // that record. It raises the stop flag at the first line that begins with "Write Flash", while
  // the write is under way.
  m_pane.SetTee([&](const kiv::PaneWrite& w) {
    m_pane.writes.push_back(w);
    if (w.text.rfind("Write Flash", 0) == 0) coordinator.m_bStop = 1;
  });
  // Case C has no read-back: only the write's own result stops the run.
  Bytes loaded = FirmwareToWrite("ombrel", 0x8000, true);
  EXPECT_FALSE(Update(loaded));
  const std::vector<CallRecord> log = CallLog::Take();
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Update flash fail.\r\n"));
  // A full write takes 0x8000 / 256 = 128 chunks. Fewer calls prove that the loop was left early
  // and not just reported as failed.
  EXPECT_LT(CallsTo(log, "QvHub_WriteFlash2").size(), 0x8000u / 256);
  EXPECT_TRUE(CallsTo(log, "QvHub_ISPValidation2").empty());
  EXPECT_TRUE(CallsTo(log, "QvHub_ResetCode").empty());
  g_pKivThread = nullptr;
}

TEST_F(UsbUpdate, TheSlotIsMarkedResettingWhileTheHubIsReset) {
  UseBench();
  Select("single");
  std::vector<int> marks;
  m_pane.SetTee([&](const kiv::PaneWrite& w) {
    // The reopen shows the running version while the reset is in progress.
    if (w.text.rfind("After Update Device FwVer", 0) == 0) marks.push_back(m_slot.m_bResetting.load());
  });
  Bytes loaded = FirmwareToWrite("ombrel", 0x8000, false);
  ASSERT_TRUE(Update(loaded));
  // Expects exactly one entry with the value 1. An empty list would mean that the version line
  // never came, and a 0 that the mark was missing during the reset.
  EXPECT_EQ(marks, std::vector<int>{1});
  EXPECT_EQ(m_slot.m_bResetting.load(), 0);
}

TEST_F(UsbUpdate, WithoutAPaneTheConsoleShowsTheRunAndRedLinesSetTheExitCode) {
  kiv::test::TempDir dir;
  kiv::test::ScopedCwd cwd(dir.path());  // coloured lines rewrite KIV.log here
  kiv::test::Pipe console;
  BindConsoleOutput(console.writeEnd());
  // With no pane set, the flow's lines go to the console, which is bound to the pipe and read back
  // with Drain.
  m_flow._pRightView = nullptr;

  // The fault is tied to "single", so "single2" updates without trouble on the same bench. One
  // bench thus serves the good run first and the failing run after it.
  UseBench(Fault("single", "QvHub_WriteFlash2", "fail"));
  g_nExitCode = 0;
  Select("single2");
  Bytes good = FirmwareToWrite("ombrel", 0x8000, false);
  EXPECT_TRUE(Update(good));
  std::string out = console.Drain();
  EXPECT_EQ(g_nExitCode.load(), 0);
  for (const char* line : {"add Serial Number for Ombrel\n", "add containerid\n", "Hub work on flash code and single BK.\r\n",
                           "Begin to download firmware to hub.\r\n", "CheckFlash Pass\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }

  Select("single");
  Bytes bad = FirmwareToWrite("ombrel", 0x8000, false);
  EXPECT_FALSE(Update(bad));
  out = console.Drain();
  EXPECT_NE(out.find("Update flash fail.\r\n"), std::string::npos);
  EXPECT_EQ(g_nExitCode.load(), 1);
  // The exit code is a global that outlives the test, so it is put back to 0 for the tests that
  // follow.
  g_nExitCode = 0;
}

// A write over flash that was not erased only clears bits on a NOR chip; the
// read-back is what catches it.
TEST_F(UsbUpdate, ReadBackCatchesASkippedEraseOnNorFlash) {
  UseBench();
  Select("nor");
  // Opens the hub and goes straight to the write, calling the flow's steps one by one, because the
  // full update would erase first.
  ASSERT_TRUE(m_flow.MP_OpenRomDevice());
  const Bytes image = FirmwareToWrite("ombrel", 0x8000, false, "NEW001");
  g_pHubLib->QK_VdCmdEnable(m_flow._hDev, 3);
  // The write reports success although the bits are wrong. Clearing bits only gives old AND new:
  // at 0x7EFA that is 0x20 & 0x23 = 0x20 where the image has 0x23, and the comparison below finds
  // such a byte.
  ASSERT_TRUE(m_flow.MP_WriteFlash(image.data(), static_cast<DWORD>(image.size())));
  EXPECT_FALSE(m_flow.MP_VerifyFlash(image.data(), static_cast<DWORD>(image.size())));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "CheckFlash Fail\n"));
  // The handle belongs to the current bench, so it is closed before UseBench sets up a new one.
  m_flow.MP_CloseDevice();

  // The whole update erases first, so the same chip takes the image.
  UseBench();
  Select("nor");
  Bytes loaded = image;
  m_pane.writes.clear();
  EXPECT_TRUE(Update(loaded));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, "CheckFlash Pass\n"));
  EXPECT_EQ(FlashImage("nor", 0x8000, -1), m_flow.m_WorkImage);
}

}  // namespace
