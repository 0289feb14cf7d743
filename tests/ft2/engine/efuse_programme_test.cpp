// The efuse programme of both layouts on a one-time-programmable efuse
// behind a fake hub link (a write only sets bits), on the virtual clock.
#include "ft2/engine/efuse_programme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"

namespace {

using kiv::ft2::CalibrationValues;
using kiv::ft2::EfuseLayout;
using kiv::ft2::EfuseProgramme;
using kiv::ft2::EfuseSettings;
using kiv::ft2::kQuorinBEfuse;
using kiv::ft2::kSelvikDEfuse;
using Bytes = std::vector<BYTE>;

// The chip's efuse: writes OR their bits in, except where a bit is stuck at
// 0; every call noted ("W 0 28", "R 0 40"); one call of each kind may fail,
// and one write may burn its bytes inverted (a garbled transfer).
class OtpHub : public kiv::ft2::HubLink {
 public:
  explicit OtpHub(size_t size) : fuse(size, 0) {}
  BOOL Qk_SmbusReadEfuse(DWORD, int addr, BYTE* buf, int len, BYTE) override {
    calls.push_back(kiv::StrFormat("R %d %d", addr, len));
    if (reads++ == failRead) return FALSE;
    std::copy_n(fuse.begin() + addr, len, buf);
    return TRUE;
  }
  BOOL Qk_SmbusWriteEfuse(DWORD, int addr, BYTE* buf, int len, BYTE) override {
    calls.push_back(kiv::StrFormat("W %d %d", addr, len));
    EXPECT_LE(len, 28);
    const bool inverted = writes == invertWrite;
    if (writes == stopAtWrite && stopping != nullptr) {
      stopping->m_bStop = 1;
      stopTick = kiv::TickCount();
    }
    if (writes++ == failWrite) return FALSE;
    for (int i = 0; i < len; ++i) {
      const size_t at = static_cast<size_t>(addr + i);
      const BYTE burn = inverted ? static_cast<BYTE>(~buf[i]) : buf[i];
      fuse[at] = static_cast<BYTE>(fuse[at] | (burn & ~stuck[at]));
    }
    return TRUE;
  }
  Bytes fuse;
  std::map<size_t, BYTE> stuck;  // bits that never burn
  std::vector<std::string> calls;
  int failRead = -1, failWrite = -1, invertWrite = -1;
  int reads = 0, writes = 0;
  // The write during which testing is stopped (a quit), and when.
  int stopAtWrite = -1;
  CKivThread* stopping = nullptr;
  DWORD stopTick = 0;
};

class FailureHost : public kiv::ft2::CalibrationHost {
 public:
  void Line(int level, const std::string& text) override {
    if (level == 2) failures.push_back(text);
  }
  bool Stopped() override { return stopped; }
  std::string LastFailure() const { return failures.empty() ? "" : failures.back(); }
  std::vector<std::string> failures;
  bool stopped = false;
};

Bytes Hex(const char* text) {
  Bytes out;
  unsigned v = 0;
  int n = 0;
  while (std::sscanf(text, "%x%n", &v, &n) == 1) {
    out.push_back(static_cast<BYTE>(v));
    text += n;
  }
  return out;
}

// The golden chip's calibration: Rp on its reference, RatioA 1250, LDO level
// 1, the CC-detect words the bench's comparators give.
CalibrationValues Golden() {
  CalibrationValues v;
  v.ratioA = 1250;
  v.ccDetVref = {0x976A, 0x3CD0, 0x2E81, 0x54B0};
  v.ldoValidBit = 2;
  v.ldoLevel = 1;
  return v;
}

struct Efuse : ::testing::Test {
  void SetUp() override { kiv::clock::UseVirtual(); }
  void TearDown() override { kiv::clock::UseReal(); }
  // One update of the chip; image is the caller's copy read at the start
  // (QuorinB), taken from the chip when empty.
  int Update(const EfuseLayout& layout, OtpHub& chip) {
    kiv::ft2::PdLink pd = kiv::ft2::PdLink::Smbus(chip, 0x1234, 0xC4);
    EfuseProgramme programme(layout, pd, host, values, settings);
    image = chip.fuse;
    start = kiv::TickCount();
    const int r = programme.Update(image);
    writeCcDet = programme.WriteCcDet();
    return r;
  }
  FailureHost host;
  CalibrationValues values = Golden();
  EfuseSettings settings{.icVersion = "c", .delayBetweenWrMs = 700};
  Bytes image;
  DWORD start = 0;
  bool writeCcDet = false;
};

// ---- a new chip ------------------------------------------------------------

TEST_F(Efuse, ANewChipGetsItsLayoutsGoldenImageThenTheTestResultBitAlone) {
  CalibrationValues selvik = Golden();
  selvik.ratioB = 6;
  selvik.ratioBSign = 1;
  selvik.rdOffset = 4;
  selvik.rdSign = 1;
  const struct {
    const EfuseLayout* layout;
    const char* version;
    CalibrationValues values;
    const char* written;  // before the test-result bit
    std::vector<std::string> calls;
    DWORD delay;
  } cases[] = {
      {&kQuorinBEfuse, "c", Golden(),
       "73 14 01 00 01 00 00 00 00 00 00 00 00 00 41 03 00 00 00 00 00 00 00 6A 97 B0 54 13 00 00 00 00 00 81 2E D0 "
       "3C 00 00 00",
       {"W 0 28", "W 28 12", "R 0 40", "W 2 1", "R 2 1"}, 1400},
      {&kQuorinBEfuse, "e", Golden(),
       "33 14 01 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 6A 97 B0 54 13 00 00 00 00 00 81 2E D0 "
       "3C 01 00 00",
       {"W 0 28", "W 28 12", "R 0 40", "W 2 1", "R 2 1"}, 1400},
      {&kQuorinBEfuse, "", Golden(),  // an empty version sorts before "e"
       "73 14 01 00 01 00 00 00 00 00 00 00 00 00 41 03 00 00 00 00 00 00 00 6A 97 B0 54 13 00 00 00 00 00 81 2E D0 "
       "3C 00 00 00",
       {"W 0 28", "W 28 12", "R 0 40", "W 2 1", "R 2 1"}, 1400},
      {&kSelvikDEfuse, "b", selvik,
       "71 04 00 00 00 00 00 00 00 00 00 00 00 24 E2 04 86 00 00 00 00 00 00 6A 97 D0 3C",
       {"R 0 27", "W 0 27", "R 0 27", "W 2 1", "R 2 1"}, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout->modelName) + " " + c.version);
    OtpHub chip(static_cast<size_t>(c.layout->size));
    values = c.values;
    settings.icVersion = c.version;
    ASSERT_EQ(Update(*c.layout, chip), 1) << host.LastFailure();
    Bytes want = Hex(c.written);
    want[2] |= 0x80;
    EXPECT_EQ(image, want);  // the read-backs
    EXPECT_EQ(chip.fuse, want);
    EXPECT_EQ(chip.calls, c.calls);
    EXPECT_EQ(kiv::TickCount() - start, c.delay);
  }
}

TEST_F(Efuse, TheFillTakesTheCcDetectValuesOneAndTwoOnlyWhenTheChipHasNone) {
  OtpHub chip(40);
  ASSERT_EQ(Update(kQuorinBEfuse, chip), 1);
  EXPECT_TRUE(writeCcDet);
  settings.apPackageNumber = 0x5A;
  values.rp12kOffset = 5;
  values.rp12kSign = 1;
  kiv::ft2::PdLink pd = kiv::ft2::PdLink::Smbus(chip, 0, 0);
  EfuseProgramme programme(kQuorinBEfuse, pd, host, values, settings);
  Bytes fill(40, 0);
  programme.Fill(fill);  // no pre-checks ran: no CC-detect values 1 and 2
  EXPECT_EQ(fill[1], 0x04);
  EXPECT_TRUE(std::all_of(fill.begin() + 33, fill.begin() + 37, [](BYTE b) { return b == 0; }));
  EXPECT_EQ(fill[11], 0x25);
  EXPECT_EQ(fill[39], 0x5A);
}

// ---- the states and the pre-checks -------------------------------------------

TEST_F(Efuse, AChipWrittenButNeverFinishedOrDamagedOrFailingAPreCheckGetsNoWrite) {
  const struct {
    const EfuseLayout* layout;
    std::map<size_t, BYTE> bytes;
    const char* fail;
  } cases[] = {
      {&kQuorinBEfuse, {{0, 0x01}}, "eFuse Data Writed before & eFuse R/W Compare fail!"},
      {&kQuorinBEfuse, {{2, 0x80}}, "Bad eFuse!"},
      {&kSelvikDEfuse, {{0, 0x71}}, "eFuse Data Writed before & eFuse R/W Compare fail!"},
      {&kSelvikDEfuse, {{2, 0x80}}, "Bad eFuse!"},
      {&kQuorinBEfuse, {{2, 0x01}, {27, 0x12}}, "EFuse OCP Threshold FAIL, return directly\r\n"},
      {&kQuorinBEfuse, {{27, 0x13}}, "EFuse OCP Threshold FAIL, return directly\r\n"},
      {&kQuorinBEfuse, {{1, 0x10}}, "CC Det FAIL, return directly\r\n"},
      {&kQuorinBEfuse, {{36, 0x01}}, "CC Det FAIL, return directly\r\n"},
      {&kQuorinBEfuse, {{4, 0x01}}, "LDO3V3 FAIL, return directly\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    host = {};
    OtpHub chip(static_cast<size_t>(c.layout->size));
    for (const auto& [at, value] : c.bytes) chip.fuse[at] = value;
    EXPECT_EQ(Update(*c.layout, chip), 0);
    EXPECT_EQ(host.LastFailure(), c.fail);
    EXPECT_EQ(chip.writes, 0);
  }
}

// The mark is the last write of each layout and its read-back the last read:
// a mark that does not read back as written fails as its write would.
TEST_F(Efuse, AFailureAtAnyWriteOrReadBackStepFailsTheStepWithItsLine) {
  const struct {
    const EfuseLayout* layout;
    int failWrite, failRead, invertWrite;
    std::map<size_t, BYTE> stuck;
    const char* fail;
    BYTE byte2;  // what the chip is left with
  } cases[] = {
      {&kQuorinBEfuse, 0, -1, -1, {}, "Write Efuse fail", 0x00},
      {&kQuorinBEfuse, 1, -1, -1, {}, "Write Efuse fail", 0x01},  // the second piece
      {&kQuorinBEfuse, -1, 0, -1, {}, "Read Efuse fail", 0x01},
      {&kQuorinBEfuse, -1, -1, -1, {{14, 0x01}}, "eFuse R/W Compare fail!", 0x01},
      {&kQuorinBEfuse, 2, -1, -1, {}, "write efuse valid bit fail!", 0x01},
      {&kQuorinBEfuse, -1, -1, 2, {}, "write efuse valid bit fail!", 0x7F},  // the mark burned inverted
      {&kQuorinBEfuse, -1, -1, -1, {{2, 0x80}}, "write efuse valid bit fail!", 0x01},
      {&kQuorinBEfuse, -1, 1, -1, {}, "write efuse valid bit fail!", 0x81},  // the mark not read back
      {&kSelvikDEfuse, -1, 1, -1, {}, "Read Efuse fail", 0x00},
      {&kSelvikDEfuse, -1, -1, -1, {{16, 0x80}}, "eFuse R/W Compare fail!", 0x00},
      {&kSelvikDEfuse, 1, -1, -1, {}, "write efuse valid bit fail!", 0x00},
      {&kSelvikDEfuse, -1, -1, 1, {}, "write efuse valid bit fail!", 0x7F},
      {&kSelvikDEfuse, -1, -1, -1, {{2, 0x80}}, "write efuse valid bit fail!", 0x00},
      {&kSelvikDEfuse, -1, 2, -1, {}, "write efuse valid bit fail!", 0x80},
  };
  values.ratioB = 6;
  values.ratioBSign = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("%s %s, byte 2 %02X", std::string(c.layout->modelName).c_str(), c.fail, c.byte2));
    host = {};
    OtpHub chip(static_cast<size_t>(c.layout->size));
    chip.failWrite = c.failWrite;
    chip.failRead = c.failRead;
    chip.invertWrite = c.invertWrite;
    chip.stuck = c.stuck;
    EXPECT_EQ(Update(*c.layout, chip), 0);
    EXPECT_EQ(host.failures, std::vector<std::string>{c.fail});
    EXPECT_EQ(chip.fuse[2], c.byte2);
  }
  // What a failed compare leaves fails every later run before any write.
  OtpHub chip(40);
  chip.stuck = {{14, 0x01}};
  ASSERT_EQ(Update(kQuorinBEfuse, chip), 0);
  chip.writes = 0;
  host = {};
  EXPECT_EQ(Update(kQuorinBEfuse, chip), 0);
  EXPECT_EQ(host.LastFailure(), "eFuse Data Writed before & eFuse R/W Compare fail!");
  EXPECT_EQ(chip.writes, 0);
}

TEST_F(Efuse, AStoppedRunProgrammesNothing) {
  for (const EfuseLayout* layout : {&kQuorinBEfuse, &kSelvikDEfuse}) {
    OtpHub chip(static_cast<size_t>(layout->size));
    host.stopped = true;
    EXPECT_EQ(Update(*layout, chip), 0);
    EXPECT_TRUE(chip.calls.empty());
  }
}

// A stop (a quit) in the wait between a write and its read-back, however long
// "Delay Between WR EFuse" is: the programme ends within a second, without a
// failure line and without reading back; the chip keeps what was written.
TEST_F(Efuse, AStopInTheWaitBeforeAReadBackEndsTheProgrammeWithinASecond) {
  const struct {
    const EfuseLayout* layout;
    int stopAtWrite;
    BYTE byte2;  // what the chip is left with
  } cases[] = {
      {&kQuorinBEfuse, 1, 0x01},  // the image's last piece: written, never finished
      {&kQuorinBEfuse, 2, 0x81},  // the mark
      // SelvikD's image waits its fixed second, which a stop does not cut
      // (the next test); its mark's wait ends at the stop.
      {&kSelvikDEfuse, 1, 0x80},
  };
  settings.delayBetweenWrMs = 600000;
  CKivThread coordinator;
  struct Linked {
    explicit Linked(CKivThread* c) : previous(g_pKivThread) { g_pKivThread = c; }
    ~Linked() { g_pKivThread = previous; }
    CKivThread* previous;
  } linked(&coordinator);
  for (const auto& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("%s, write %d", std::string(c.layout->modelName).c_str(), c.stopAtWrite));
    coordinator.m_bStop = 0;
    host = {};
    OtpHub chip(static_cast<size_t>(c.layout->size));
    chip.stopAtWrite = c.stopAtWrite;
    chip.stopping = &coordinator;
    EXPECT_EQ(Update(*c.layout, chip), 0);
    EXPECT_EQ(coordinator.m_bStop, 1) << "the stop point was reached";
    EXPECT_LE(kiv::TickCount() - chip.stopTick, 1000u);
    EXPECT_TRUE(host.failures.empty()) << host.LastFailure();
    EXPECT_EQ(chip.fuse[2], c.byte2);
    ASSERT_FALSE(chip.calls.empty());
    EXPECT_EQ(chip.calls.back()[0], 'W') << "no read-back after the stop";
  }
}

// With a wait of a second or less ("Delay Between WR EFuse" as it comes), a
// stop during the image's wait still reads the image back and burns the
// test-result mark within that second: the chip ends as a run without the
// stop leaves it, not written and unfinished for every later run to refuse.
TEST_F(Efuse, AStopInAShortWaitBeforeTheImagesReadBackStillFinishesTheChip) {
  CKivThread coordinator;
  struct Linked {
    explicit Linked(CKivThread* c) : previous(g_pKivThread) { g_pKivThread = c; }
    ~Linked() { g_pKivThread = previous; }
    CKivThread* previous;
  } linked(&coordinator);
  settings.delayBetweenWrMs = 1000;
  const struct {
    const EfuseLayout* layout;
    int stopAtWrite;  // a write of the image
  } cases[] = {{&kQuorinBEfuse, 0}, {&kQuorinBEfuse, 1}, {&kSelvikDEfuse, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("%s, write %d", std::string(c.layout->modelName).c_str(), c.stopAtWrite));
    coordinator.m_bStop = 0;
    OtpHub unstopped(static_cast<size_t>(c.layout->size));
    ASSERT_EQ(Update(*c.layout, unstopped), 1) << host.LastFailure();
    host = {};
    OtpHub chip(static_cast<size_t>(c.layout->size));
    chip.stopAtWrite = c.stopAtWrite;
    chip.stopping = &coordinator;
    Update(*c.layout, chip);
    ASSERT_EQ(coordinator.m_bStop, 1) << "the stop point was reached";
    EXPECT_LE(kiv::TickCount() - chip.stopTick, 1000u);
    EXPECT_TRUE(host.failures.empty()) << host.LastFailure();
    EXPECT_EQ(chip.fuse, unstopped.fuse) << "the chip is burned whole, its mark included";
  }
}

// ---- a retest -----------------------------------------------------------------

// The golden QuorinB chip as a complete image; the AP package number marks
// RatioA stored as two thirds.
Bytes QuorinComplete() {
  Bytes b = Hex("73 14 81 00 01 00 00 00 00 00 00 00 00 00 41 03 00 00 00 00 00 00 00 6A 97 B0 54 13 00 00 00 00 00 "
                "81 2E D0 3C 00 00 01");
  return b;
}

TEST_F(Efuse, TheQuorinJudgeHoldsEachStoredValueToItsTolerance) {
  const struct {
    const char* what;
    std::map<size_t, BYTE> stored;  // over the complete image
    void (*change)(CalibrationValues&, EfuseSettings&);
    const char* fail;  // "" passes
  } cases[] = {
      {"as stored", {}, [](CalibrationValues&, EfuseSettings&) {}, ""},
      {"Rp 3 down vs 2 up: 5", {{11, 0x23}}, [](CalibrationValues& v, EfuseSettings&) { v.rp12kOffset = 2; },
       "Rp Tolerance judge fail!"},
      {"Rp 5 down vs 2 down: 3", {{11, 0x25}},
       [](CalibrationValues& v, EfuseSettings&) { v.rp12kOffset = 2, v.rp12kSign = 1; }, ""},
      {"Rp 4 up vs 0: at the tolerance", {{11, 0x04}}, [](CalibrationValues&, EfuseSettings&) {}, ""},
      {"Rd 4 down vs 0", {{13, 0x24}}, [](CalibrationValues&, EfuseSettings&) {}, "Rd Tolerance judge fail!"},
      {"Rd 3 down vs 0", {{13, 0x23}}, [](CalibrationValues&, EfuseSettings&) {}, ""},
      {"CC 0x8A37 vs 0x8B33", {{23, 0x37}, {24, 0x8A}},
       [](CalibrationValues& v, EfuseSettings&) { v.ccDetVref[0] = 0x8B33; }, ""},
      {"CC 0x8A37 vs 0x8B32", {{23, 0x37}, {24, 0x8A}},
       [](CalibrationValues& v, EfuseSettings&) { v.ccDetVref[0] = 0x8B32; }, "CC 1 Det Tolerance judge fail!"},
      {"CC value 3", {}, [](CalibrationValues& v, EfuseSettings&) { v.ccDetVref[3] = 0x54B5; },
       "CC 4 Det Tolerance judge fail!"},
      {"CC value 1", {}, [](CalibrationValues& v, EfuseSettings&) { v.ccDetVref[1] = 0x3CD5; },
       "CC 2 Det Tolerance judge fail!"},
      {"CC value 2", {}, [](CalibrationValues& v, EfuseSettings&) { v.ccDetVref[2] = 0x2E86; },
       "CC 3 Det Tolerance judge fail!"},
      {"CC values 1, 2 not stored", {{1, 0x04}, {33, 0}, {34, 0}, {35, 0}, {36, 0}},
       [](CalibrationValues& v, EfuseSettings&) { v.ccDetVref[1] = 0xFFFF; }, ""},
      {"RatioA stored as 2/3, no AP package number", {{39, 0}}, [](CalibrationValues&, EfuseSettings&) {},
       "ax+b=852, (x=0x3FF, res < 1050 || res > 1300) return fail directly\n"},
      {"RatioB with its sign", {{16, 0x85}}, [](CalibrationValues&, EfuseSettings&) {},
       "RatioB=133, Reverse SignBit, return fail directly\n"},
      {"RatioB under the new algorithm", {{16, 0x05}}, [](CalibrationValues&, EfuseSettings&) {},
       "ADC Ratio B Ivalid value 5!"},
      {"RatioB above 10", {{16, 0x0B}, {39, 0}}, [](CalibrationValues&, EfuseSettings&) {},
       "ax+b=11, (x=0, res>10) return fail directly\n"},
      {"version e with ADC values", {}, [](CalibrationValues&, EfuseSettings& s) { s.icVersion = "E"; },
       "ZELQuorinB E ADC judge fail!"},
      {"LDO 1 vs 3", {}, [](CalibrationValues& v, EfuseSettings&) { v.ldoLevel = 3; },
       "LDO 3V3 Tolerance judge fail!"},
      {"LDO 1 vs 2", {}, [](CalibrationValues& v, EfuseSettings&) { v.ldoLevel = 2; }, ""},
      {"LDO 0 vs 3, no rewrite", {{4, 0x00}}, [](CalibrationValues& v, EfuseSettings&) { v.ldoLevel = 3; },
       "LDO 3V3 Tolerance judge fail!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host = {};
    values = Golden();
    settings = {.icVersion = "c", .delayBetweenWrMs = 700};
    c.change(values, settings);
    OtpHub chip(40);
    chip.fuse = QuorinComplete();
    for (const auto& [at, value] : c.stored) chip.fuse[at] = value;
    const Bytes before = chip.fuse;
    EXPECT_EQ(Update(kQuorinBEfuse, chip), *c.fail == '\0' ? 1 : 0);
    if (*c.fail != '\0') {
      EXPECT_EQ(host.failures, (std::vector<std::string>{c.fail, "eFuse Tolerance judge fail!"}));
    } else {
      EXPECT_TRUE(host.failures.empty()) << host.LastFailure();
    }
    if (c.stored.count(33) == 0) {
      EXPECT_EQ(chip.writes, 0);  // a complete chip is only judged
      EXPECT_EQ(chip.fuse, before);
    }
  }
}

TEST_F(Efuse, ARetestAddsOnlyTheFieldsItsEarlierProgrammeLeftEmpty) {
  // No OCP threshold, no CC-detect values 1 and 2, no LDO level yet.
  OtpHub chip(40);
  chip.fuse = Hex("31 04 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 6A 97 B0 54 00 00 00 00 00 00 "
                  "00 00 00 00 01 00 00");
  settings.icVersion = "e";
  ASSERT_EQ(Update(kQuorinBEfuse, chip), 1) << host.LastFailure();
  EXPECT_EQ(chip.fuse, Hex("33 14 81 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 6A 97 B0 54 13 00 00 "
                           "00 00 00 81 2E D0 3C 01 00 00"));
  EXPECT_EQ(chip.calls, (std::vector<std::string>{"R 0 40", "W 0 28", "W 28 12", "R 0 40"}));

  host = {};
  chip.failWrite = chip.writes;  // the completion's first piece
  chip.fuse = Hex("31 04 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 6A 97 B0 54 00 00 00 00 00 00 "
                  "00 00 00 00 01 00 00");
  EXPECT_EQ(Update(kQuorinBEfuse, chip), 0);
  EXPECT_EQ(host.LastFailure(), "Write Efuse OCP and CC Det fail");
}

TEST_F(Efuse, AnLdoRewriteBurnsTheNewLevelAndTheCompletionComparesWithTheReadBack) {
  // Stored level 0 with its valid bit, no CC-detect values 1 and 2: the
  // rewrite, then the completion.
  OtpHub chip(40);
  chip.fuse = QuorinComplete();
  chip.fuse[4] = 0;
  chip.fuse[1] = 0x04;
  std::fill(chip.fuse.begin() + 33, chip.fuse.begin() + 37, BYTE{0});
  values.ldoLevel = 3;
  settings.ldoRewrite = true;
  ASSERT_EQ(Update(kQuorinBEfuse, chip), 1) << host.LastFailure();
  EXPECT_EQ(chip.fuse[4], 3);
  EXPECT_EQ(chip.fuse[1], 0x14);
  EXPECT_EQ(chip.fuse[33], 0x81);
  EXPECT_EQ(chip.calls,
            (std::vector<std::string>{"R 0 40", "W 0 28", "W 28 12", "R 0 40", "W 0 28", "W 28 12", "R 0 40"}));
  EXPECT_EQ(kiv::TickCount() - start, 2 * 700u);
}

TEST_F(Efuse, TheSelvikJudgeComparesRatiosAndWordsAndWritesNothing) {
  const Bytes complete = Hex("71 04 80 00 00 00 00 00 00 00 00 00 00 24 E2 04 86 00 00 00 00 00 00 6A 97 D0 3C");
  const struct {
    const char* what;
    void (*change)(CalibrationValues&);
    const char* fail;
  } cases[] = {
      {"as stored", [](CalibrationValues&) {}, ""},
      {"RatioA +10", [](CalibrationValues& v) { v.ratioA = 1260; }, ""},
      {"RatioA -11", [](CalibrationValues& v) { v.ratioA = 1239; }, "ADC Ratio A Tolerance judge fail!"},
      {"RatioB 6 down vs 1 up", [](CalibrationValues& v) { v.ratioB = 1, v.ratioBSign = 0; },
       "ADC Ratio B Tolerance judge fail!"},
      {"RatioB 6 down vs 1 down", [](CalibrationValues& v) { v.ratioB = 1; }, ""},
      {"Rd 4 down vs 1 up", [](CalibrationValues& v) { v.rdOffset = 1, v.rdSign = 0; }, "Rd Tolerance judge fail!"},
      {"CC word 1", [](CalibrationValues& v) { v.ccDetVref[1] = 0x3CD5; }, "CC Det Tolerance judge fail!"},
      {"CC words 2 and 3 not stored", [](CalibrationValues& v) { v.ccDetVref[2] = 0xFFFF; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host = {};
    values = Golden();
    values.ratioB = 6;
    values.ratioBSign = 1;
    values.rdOffset = 4;
    values.rdSign = 1;
    c.change(values);
    OtpHub chip(27);
    chip.fuse = complete;
    EXPECT_EQ(Update(kSelvikDEfuse, chip), *c.fail == '\0' ? 1 : 0);
    EXPECT_EQ(host.LastFailure(), *c.fail == '\0' ? "" : "eFuse Tolerance judge fail!");
    if (*c.fail != '\0') {
      EXPECT_EQ(host.failures.front(), c.fail);
    }
    EXPECT_EQ(chip.calls, (std::vector<std::string>{"R 0 27"}));
  }
}

}  // namespace
