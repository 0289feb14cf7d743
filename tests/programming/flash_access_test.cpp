// Flash and efuse access of the flows on an in-memory bench and the virtual
// clock: USB transfers in their chunks and address layouts, retries, the stop
// flag, progress, erase, efuse, the SMBus flash of the PD controller and the
// ROM-code open. The bench's own dump of the chips is the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/logger.h"
#include "config/user_ini.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "platform/str_format.h"
#include "platform/trace.h"
#include "programming/mpflow2.h"
#include "programming/zelthread.h"
#include "support/flow_bench.h"
#include "support/temp_dir.h"
#include "views/slot_pane.h"

namespace {

using kivbench::Bench;
using kivbench::CallLog;
using kivbench::CallRecord;
using kivbench::Session;
using kiv::test::CallsTo;
using kiv::test::PaneRecorder;

// "addr=0x.. len=.." of a transfer call, as the bench logs it after the handle.
std::string Chunk(DWORD addr, DWORD len) { return kiv::StrFormat("addr=0x%x len=%u", addr, len); }

// Searches inside the arguments because the handle stands in front of the address.
bool HasChunk(const CallRecord& call, DWORD addr, DWORD len) {
  return call.args.find(Chunk(addr, len)) != std::string::npos;
}

// The term with i >> 8 makes neighbouring 256-byte blocks differ; i * 131 alone would repeat after
// 256 bytes. Pattern(0) is 3, Pattern(1) is 134 and Pattern(256) is 10, so a chunk read from the
// block next to the right one is noticed.
BYTE Pattern(std::size_t i) { return static_cast<BYTE>((i * 131 + (i >> 8) * 7 + 3) & 0xFF); }

// The seed shifts the start of the pattern: element i equals Pattern(i + seed).
std::vector<BYTE> PatternBytes(std::size_t n, std::size_t seed) {
  std::vector<BYTE> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = Pattern(i + seed);
  return v;
}

// One chip on the PC with a PD controller; `chip` adds keys to the chip.
std::string FlashPreset(const std::string& chip, const std::string& more = "") {
  // Keys in `chip` land inside the [[chip]] table, so they must not open a table of their own.
  // Text in `more` follows the [[pd]] table and has to start one. The slave address 0xD4 must
  // agree with the setting made in SetUp.
  return kiv::test::PresetOnPc("flash",
                               "[[chip]]\nname = \"hub1\"\nparent = \"pc\"\nport = 1\nusb3 = false\n" + chip +
                                   "\n\n[[pd]]\nname = \"pd1\"\nchip = \"hub1\"\nslave = 0xD4\n\n" + more,
                               4);
}

// Without an address the key is left out and the fault is not tied to a place. The range is
// written as "[first, last]". The tests pass a count of -1 for a fault that outlasts the retries.
std::string FlashFault(const std::string& op, int count, const std::string& addr = "") {
  const std::string address = addr.empty() ? "" : "addr = " + addr;
  return kiv::test::FaultTable("hub1", op, kiv::StrFormat("mode = \"fail\"\ncount = %d\n%s", count, address.c_str()));
}

// Tests call single transfer methods on a hub that OpenHub has opened. No pane is set at first, so
// progress goes to the console; a test that wants to read the texts puts its own recorder into the
// flow.
class FlashAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    m_settings.Set(&CUserIni::m_iEnableSMBUS, 0);
    m_settings.Set(&CUserIni::m_bySMBusSlaveAddr, 0xD4);
    m_settings.Set(&CUserIni::m_iExternalFlash, 0);
    m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
    // An uncommon number, so that the erase test can recognise it in the logged arguments as the
    // value from the settings.
    m_settings.Set(&CUserIni::m_iEraseTimeOut, 4321);
    m_settings.Set(&CUserIni::m_iWrite2Log, 0);
    m_flow._pZelThread = &m_slot;
  }
  void TearDown() override {
    m_flow.MP_CloseDevice();
    m_flow._pRightView = nullptr;
    // Global, and tests point it at a coordinator of their own that does not live longer than the
    // test.
    g_pKivThread = nullptr;
    BindConsoleOutput(-1);
  }

  // Loads the bench and opens hub1 as the slot's hub (USB and, for the PD
  // controller, SMBus vendor commands on).
  void OpenHub(const std::string& preset) {
    kiv::test::UseBench(preset);
    kiv::test::SelectHub(m_slot, "hub1");
    ASSERT_TRUE(m_flow.MP_OpenSmbusDevice());
    // The calls of the open are dropped, so a test finds just its own transfers in the log.
    CallLog::Take();
  }

  // Hands out the bench's own storage and not a copy, so a test can fill the chip or look at it
  // without leaving a call in the log. Fetch the pointer after OpenHub, which loads the bench.
  static BYTE* ChipFlash() {
    Session s(Bench::Get());
    return s.Chip(s.FindElement("hub1")).flash;
  }
  static BYTE* ChipEfuse() {
    Session s(Bench::Get());
    return s.Chip(s.FindElement("hub1")).efuse;
  }
  static BYTE* PdFlash() {
    Session s(Bench::Get());
    return s.Pd(s.FindElement("pd1")).flash;
  }

  CZelThread m_slot;
  // Holds a raw pointer to the slot, which is declared before it and so is destroyed later.
  CMpFlow2 m_flow;
  kiv::test::SettingsGuard m_settings;
  kiv::test::ScopedCallLog m_calls;
  kiv::test::ScopedVirtualClock m_clock;
};

// ---- USB flash ----

TEST_F(FlashAccess, ReadsFollowTheirChunkAndAddressLayout) {
  using Read = BOOL (*)(CMpFlow2&, BYTE*, DWORD);
  // `map` turns an offset in the image into the flash address it comes from. The lambdas capture
  // nothing, which is what lets them be stored as plain function pointers.
  struct Case {
    const char* name;
    Read read;
    DWORD chunk;
    DWORD (*map)(DWORD o);
  };
  // The division drops the remainder, so the address jumps once per 64 KB block. Interleaved,
  // image offset 0xFFFF stays 0xFFFF, 0x10000 becomes 0x20000 and 0x1FFFF becomes 0x2FFFF. Bank 1
  // adds another 0x10000 and ends at 0x3FFFF.
  const Case cases[] = {
      {"linear", [](CMpFlow2& f, BYTE* b, DWORD n) { return f.MP_ReadFlash(b, n); }, 256, [](DWORD o) { return o; }},
      {"interleaved", [](CMpFlow2& f, BYTE* b, DWORD n) { return f.MP_ReadFlashInterleaved(b, n); }, 4096,
       [](DWORD o) { return o + (o / 0x10000) * 0x10000; }},
      {"bank 0", [](CMpFlow2& f, BYTE* b, DWORD n) { return f.MP_ReadFlashBank(b, n, 0); }, 4096,
       [](DWORD o) { return o + (o / 0x10000) * 0x10000; }},
      // Image bytes 0-0xFFFF from flash 0x10000, 0x10000-0x1FFFF from 0x30000.
      {"bank 1", [](CMpFlow2& f, BYTE* b, DWORD n) { return f.MP_ReadFlashBank(b, n, 1); }, 4096,
       [](DWORD o) { return o + (o / 0x10000) * 0x10000 + 0x10000; }},
  };
  // Two blocks of 64 KB, the least that shows the jump between blocks in full.
  constexpr DWORD kLen = 0x20000;
  OpenHub(FlashPreset("dual_bank = true"));
  BYTE* flash = ChipFlash();
  // Fills 0x40000 bytes because bank 1 reads up to 0x3FFFF.
  for (std::size_t i = 0; i < 0x40000; ++i) flash[i] = Pattern(i);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> buf(kLen, 0);
    ASSERT_TRUE(c.read(m_flow, buf.data(), kLen));
    // Counts the wrong bytes and checks the sum once, so a bad layout gives one failure and not
    // thousands.
    DWORD wrong = 0;
    for (DWORD o = 0; o < kLen; ++o) wrong += buf[o] != flash[c.map(o)] ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
    const std::vector<CallRecord> reads = CallsTo(CallLog::Take(), "QvHub_ReadFlash2");
    // For 0x20000 bytes that is 512 calls of 256 or 32 calls of 4096.
    ASSERT_EQ(reads.size(), kLen / c.chunk);
    for (std::size_t k = 0; k < reads.size(); ++k) {
      const DWORD o = static_cast<DWORD>(k) * c.chunk;
      // Checks order and address of the calls. In bank 1, call 16 starts at image offset 0x10000
      // and must read flash 0x30000. The addresses are needed besides the bytes, because Pattern
      // gives equal values 0x10000 apart.
      EXPECT_TRUE(HasChunk(reads[k], c.map(o), c.chunk)) << reads[k].args;
    }
  }
}

TEST_F(FlashAccess, ANullTransferCallsNothingFailsAndStillCloses) {
  kiv::test::TempDir dir;
  kiv::test::ConsoleFile consoleFile(dir.File("console"));
  ASSERT_GE(consoleFile.fd(), 0);
  OpenHub(FlashPreset(""));
  consoleFile.Bind();
  // The pointer is valid and the length is zero, so the length alone is what makes these calls
  // fail.
  BYTE buf[1] = {};
  EXPECT_FALSE(m_flow.MP_ReadFlash(buf, 0));
  EXPECT_FALSE(m_flow.MP_ReadFlashBank(buf, 0, 1));
  EXPECT_FALSE(m_flow.MP_WriteFlash(buf, 0));
  consoleFile.Close();
  EXPECT_TRUE(CallLog::Take().empty());
  // The "Complete" line closes a transfer of length zero too, although the result is FALSE. It
  // marks the end of a transfer and does not stand for success.
  EXPECT_EQ(dir.Read("console"),
            "\nRead flash code Complete.\n\nRead flash code Complete.\n\nWrite flash code Complete.\n");
}

TEST_F(FlashAccess, AWriteGoesInChunksOf256AndShowsItsProgress) {
  // The chip runs no firmware here, which makes the write linear; the plain addresses 0 and 256
  // below rely on it.
  OpenHub(FlashPreset(""));  // no firmware: ROM code, linear layout
  PaneRecorder rec;
  m_flow._pRightView = &rec;
  const std::vector<BYTE> data = PatternBytes(300, 5);

  ASSERT_TRUE(m_flow.MP_WriteFlash(data.data(), 300));
  const std::vector<CallRecord> writes = CallsTo(CallLog::Take(), "QvHub_WriteFlash2");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_TRUE(HasChunk(writes[0], 0, 256));
  EXPECT_TRUE(HasChunk(writes[1], 256, 44));
  // The percentage is cut, not rounded: after the first chunk 256 * 100 / 300 gives 85, after the
  // second 300 * 100 / 300 gives 100.
  EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"Write Flash 85% \n", "Write Flash 100% \n"}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), ChipFlash()));
}

TEST_F(FlashAccess, WithoutAPaneProgressGoesToTheConsoleInPlaceAndToTheLog) {
  kiv::test::TempDir dir;
  // The log file is opened by its bare name, so the working directory decides where it lands; here
  // that is the temporary one.
  kiv::test::ScopedCwd cwd(dir.path());
  GetUserIni()->m_iWrite2Log = 1;
  kiv::test::ConsoleFile consoleFile(dir.File("console"));
  ASSERT_GE(consoleFile.fd(), 0);
  OpenHub(FlashPreset(""));
  consoleFile.Bind();
  const std::vector<BYTE> data = PatternBytes(300, 9);
  ASSERT_TRUE(m_flow.MP_WriteFlash(data.data(), 300));
  consoleFile.Close();
  // A file keeps only the last in-place text of a run.
  EXPECT_EQ(dir.Read("console"), "Write flash code 100%.\nWrite flash code Complete.\n");
  const std::string log = dir.Read("KIV.log");
  // In-place texts bring no newline along, and the log keeps both of them, so they stand directly
  // behind each other.
  EXPECT_NE(log.find("Write flash code 85%.Write flash code 100%."), std::string::npos) << log;
  EXPECT_NE(log.find("Write flash code Complete."), std::string::npos) << log;
}

TEST_F(FlashAccess, ChunksAreRetriedTenTimesWithPauses) {
  struct Case {
    const char* entry;
    int failures;
    BOOL ok;
    std::size_t calls;
    DWORD elapsed;
  };
  // A pause of 128 ms follows each failed try, the tenth included. Two failures give 3 calls and
  // 256 ms and succeed; ten give 10 calls and 1280 ms and fail, with no eleventh try.
  const Case cases[] = {
      {"QvHub_WriteFlash2", 2, TRUE, 3, 2 * 128},     {"QvHub_WriteFlash2", 9, TRUE, 10, 9 * 128},
      {"QvHub_WriteFlash2", 10, FALSE, 10, 10 * 128}, {"QvHub_ReadFlash2", 3, TRUE, 4, 3 * 128},
      {"QvHub_ReadFlash2", 10, FALSE, 10, 10 * 128},  {"QvHub_ReadEfuse", 4, TRUE, 5, 4 * 128},
      {"QvHub_ReadEfuse", 10, FALSE, 10, 10 * 128},   {"QvHub_WriteEfuse", 1, TRUE, 2, 128},
      {"QvHub_WriteEfuse", 10, FALSE, 10, 10 * 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("%s fails %d times", c.entry, c.failures));
    OpenHub(FlashPreset("", FlashFault(c.entry, c.failures)));
    // 256 bytes are exactly one chunk, so the number of calls equals the number of tries.
    std::vector<BYTE> data = PatternBytes(256, 1);
    std::vector<BYTE> buf(256, 0);
    // Made a std::string so that the comparisons below look at the text and not at pointers.
    const std::string entry = c.entry;
    const DWORD start = kiv::TickCount();
    BOOL ok = FALSE;
    if (entry == "QvHub_WriteFlash2") ok = m_flow.MP_WriteFlash(data.data(), 256);
    if (entry == "QvHub_ReadFlash2") ok = m_flow.MP_ReadFlash(buf.data(), 256);
    if (entry == "QvHub_ReadEfuse") ok = m_flow.MP_ReadEfuse(buf.data(), 40);
    if (entry == "QvHub_WriteEfuse") ok = m_flow.MP_WriteEfuse(data.data(), 40);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(kiv::TickCount() - start, c.elapsed);
    EXPECT_EQ(CallsTo(CallLog::Take(), c.entry).size(), c.calls);
  }
}

TEST_F(FlashAccess, AChunkThatKeepsFailingEndsTheTransfer) {
  // The range covers the second of four chunks. The first goes through with one call, the second
  // takes its ten tries, and those at 0x200 and 0x300 are not sent: 1 + 10 = 11 calls.
  OpenHub(FlashPreset("", FlashFault("QvHub_WriteFlash2", -1, "[0x100, 0x1FF]")));
  const std::vector<BYTE> data = PatternBytes(1024, 2);
  EXPECT_FALSE(m_flow.MP_WriteFlash(data.data(), 1024));
  const std::vector<CallRecord> writes = CallsTo(CallLog::Take(), "QvHub_WriteFlash2");
  ASSERT_EQ(writes.size(), 11u);
  EXPECT_TRUE(
      std::all_of(writes.begin() + 1, writes.end(), [](const CallRecord& w) { return HasChunk(w, 0x100, 256); }));
}

TEST_F(FlashAccess, ATransferCutShortByTheStopFlagFails) {
  struct Case {
    bool write;
    int chunksBeforeStop;
  };
  // Each buffer has four chunks, so even the stop after three leaves one unsent. Zero means that
  // the flag is up before the transfer begins.
  const Case cases[] = {{true, 0}, {true, 1}, {true, 3}, {false, 0}, {false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("%s, stop after %d chunks", c.write ? "write" : "read", c.chunksBeforeStop));
    OpenHub(FlashPreset(""));
    CKivThread coordinator;
    // For zero the tee cannot raise the flag, as its counter starts at 1, so it is raised here.
    coordinator.m_bStop = c.chunksBeforeStop == 0 ? 1 : 0;
    g_pKivThread = &coordinator;
    // The stop arrives with a chunk's progress, as a press of Stop between
    // two chunks would.
    CRightView pane;
    int chunks = 0;
    // One chunk gives one progress text, so counting pane writes counts the chunks that are done.
    // The flag goes up inside that write, before the flow looks at it for the next chunk.
    pane.SetTee([&](const kiv::PaneWrite&) {
      if (++chunks == c.chunksBeforeStop) coordinator.m_bStop = 1;
    });
    m_flow._pRightView = &pane;
    std::vector<BYTE> buf = PatternBytes(1024, 3);

    // The chunks sent so far succeeded, and still the result must be FALSE, as a partial image is
    // no finished transfer.
    EXPECT_FALSE(c.write ? m_flow.MP_WriteFlash(buf.data(), 1024) : m_flow.MP_ReadFlash(buf.data(), 1024));
    EXPECT_EQ(CallsTo(CallLog::Take(), c.write ? "QvHub_WriteFlash2" : "QvHub_ReadFlash2").size(),
              static_cast<std::size_t>(c.chunksBeforeStop));
    // The pane and the coordinator end with this round, so both pointers are cleared before the
    // next one opens a hub.
    m_flow._pRightView = nullptr;
    g_pKivThread = nullptr;
  }
}

// ---- erase ----

TEST_F(FlashAccess, EraseModesAndFailurePause) {
  struct Case {
    int bank;  // -1: the whole flash
    int externalFlash;
    bool fails;
    int mode;
  };
  // For the whole flash the mode is 0, or 1 with the external flash set. For a bank it is the bank
  // number times 0x100 and the external setting has no influence: bank 1 gives 0x0100 with either
  // value.
  const Case cases[] = {
      {-1, 0, false, 0x0000}, {-1, 1, false, 0x0001}, {0, 1, false, 0x0000}, {1, 0, false, 0x0100},
      {1, 1, false, 0x0100},  {-1, 0, true, 0x0000},  {1, 0, true, 0x0100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("bank %d external %d fails %d", c.bank, c.externalFlash, c.fails));
    OpenHub(FlashPreset("dual_bank = true", c.fails ? FlashFault("QvHub_EraseFlash2", -1) : ""));
    GetUserIni()->m_iExternalFlash = c.externalFlash;
    const DWORD start = kiv::TickCount();
    const BOOL ok = c.bank < 0 ? m_flow.MP_EraseFlash() : m_flow.MP_EraseFlashBank(static_cast<BYTE>(c.bank));
    EXPECT_EQ(ok, c.fails ? FALSE : TRUE);
    // A failed erase still waits 128 ms once, although no second try follows; a good one adds no
    // time.
    EXPECT_EQ(kiv::TickCount() - start, c.fails ? 128u : 0u);
    const std::vector<CallRecord> erases = CallsTo(CallLog::Take(), "QvHub_EraseFlash2");
    ASSERT_EQ(erases.size(), 1u);  // never retried
    EXPECT_NE(erases[0].args.find(kiv::StrFormat("mode=0x%x timeout=4321", c.mode)), std::string::npos)
        << erases[0].args;
  }
}

// ---- efuse ----

TEST_F(FlashAccess, EfuseIsWrittenAndReadAtOffsetZero) {
  OpenHub(FlashPreset(""));
  const std::vector<BYTE> fuse = PatternBytes(40, 11);
  ASSERT_TRUE(m_flow.MP_WriteEfuse(fuse.data(), 40));
  EXPECT_TRUE(std::equal(fuse.begin(), fuse.end(), ChipEfuse()));
  std::vector<BYTE> back(40, 0);
  ASSERT_TRUE(m_flow.MP_ReadEfuse(back.data(), 40));
  // Equality holds because the fresh bench starts with an empty efuse; bits blown before would
  // stay in the result.
  EXPECT_EQ(back, fuse);
  const std::vector<CallRecord> log = CallLog::Take();
  for (const char* entry : {"QvHub_WriteEfuse", "QvHub_ReadEfuse"}) {
    const std::vector<CallRecord> calls = CallsTo(log, entry);
    ASSERT_EQ(calls.size(), 1u) << entry;
    EXPECT_TRUE(HasChunk(calls[0], 0, 40)) << calls[0].args;
  }
}

// Works on static functions and byte arrays, so it needs neither the fixture nor a bench.
TEST(EfuseBytes, EmptyAndSubsetTests) {
  const BYTE zero[4] = {0, 0, 0, 0};
  const BYTE low[4] = {0x01, 0x00, 0x10, 0x00};
  const BYTE high[4] = {0x03, 0x80, 0x10, 0x00};
  const BYTE last[4] = {0, 0, 0, 0x40};
  EXPECT_FALSE(CMpFlow2::MP_HasNonZeroByte(zero, 4));
  EXPECT_TRUE(CMpFlow2::MP_HasNonZeroByte(last, 4));
  EXPECT_FALSE(CMpFlow2::MP_HasNonZeroByte(last, 3));
  // A subset means that no bit set in the first array is missing in the second. 0x01 lies within
  // 0x03, and 0x00 within 0x80. The other way round bit 0x02 has no partner, so the next line
  // expects FALSE.
  EXPECT_TRUE(CMpFlow2::MP_IsEfuseSubset(low, high, 4));
  EXPECT_FALSE(CMpFlow2::MP_IsEfuseSubset(high, low, 4));
  EXPECT_TRUE(CMpFlow2::MP_IsEfuseSubset(zero, low, 4));
  EXPECT_FALSE(CMpFlow2::MP_IsEfuseSubset(last, zero, 4));
  // The one set bit is in byte 3, outside a length of 3, so the length must bound the compare.
  EXPECT_TRUE(CMpFlow2::MP_IsEfuseSubset(last, zero, 3));
}

// ---- SMBus flash of the PD controller ----

TEST_F(FlashAccess, SmbusReadMovesUnitsIn27ByteChunks) {
  OpenHub(FlashPreset(""));
  BYTE* pd = PdFlash();
  // Fills more than the part that is read, so that a wrong start address brings back other pattern
  // bytes instead of zeros.
  for (std::size_t i = 0; i < 0x2000; ++i) pd[i] = Pattern(i + 77);
  PaneRecorder rec;
  m_flow._pRightView = &rec;
  std::vector<BYTE> buf(0x100, 0);

  ASSERT_TRUE(m_flow.MP_SM_FlashRead(0x1000, buf.data(), 0x100));
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), pd + 0x1000));
  const std::vector<CallRecord> reads = CallsTo(CallLog::Take(), "QvHub_SmbusReadFlash2");
  // A unit of 256 bytes does not divide by 27: nine chunks carry 243 bytes and a tenth carries the
  // remaining 13.
  ASSERT_EQ(reads.size(), 10u);
  for (DWORD k = 0; k < 9; ++k) EXPECT_TRUE(HasChunk(reads[k], 0x1000 + 27 * k, 27)) << reads[k].args;
  EXPECT_TRUE(HasChunk(reads[9], 0x1000 + 243, 13)) << reads[9].args;
  EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"Read Flash 0% \n", "Read Flash 100% \n"}));
}

TEST_F(FlashAccess, SmbusReadRefusesALengthOutsideWholeUnits) {
  OpenHub(FlashPreset(""));
  PaneRecorder rec;
  m_flow._pRightView = &rec;
  // 0x180 is one and a half units. The read refuses it before the first transfer, whereas the
  // write takes such a length.
  std::vector<BYTE> buf(0x180, 0);
  EXPECT_FALSE(m_flow.MP_SM_FlashRead(0, buf.data(), 0x180));
  EXPECT_TRUE(CallsTo(CallLog::Take(), "QvHub_SmbusReadFlash2").empty());
  EXPECT_EQ(rec.Texts(), std::vector<std::string>{"Invalid data length 0x180\n"});
}

TEST_F(FlashAccess, SmbusReadUnitFailureIsShownAndEndsTheRead) {
  // 0x11B is 0x100 + 27, the start of the second chunk in unit 1. Unit 0 therefore passes, and the
  // message has to name unit 0x1.
  OpenHub(FlashPreset("", FlashFault("QvHub_SmbusReadFlash2", -1, "[0x11B, 0x11B]")));
  PaneRecorder rec;
  m_flow._pRightView = &rec;
  std::vector<BYTE> buf(0x300, 0);
  EXPECT_FALSE(m_flow.MP_SM_FlashRead(0, buf.data(), 0x300));
  EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"Read Flash 0% \n", "MP_SM_FlashRead Read Unit 0x1 failed\n"}));
  // The last text must be marked as a failure, which the plain texts compared above do not tell.
  EXPECT_EQ(rec.Snapshot().runs.back().kind, kiv::LineKind::kFail);
}

TEST_F(FlashAccess, SmbusWriteSendsTheRestAsOneMoreUnit) {
  OpenHub(FlashPreset(""));
  PaneRecorder rec;
  m_flow._pRightView = &rec;
  // One unit and a rest of exactly 27 bytes: one chunk of 27 and an empty one.
  const std::vector<BYTE> data = PatternBytes(256 + 27, 21);
  ASSERT_TRUE(m_flow.MP_SM_FlashWrite(0x20000, data.data(), 256 + 27));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), PdFlash() + 0x20000));
  const std::vector<CallRecord> writes = CallsTo(CallLog::Take(), "QvHub_SmbusWriteFlash2");
  // Calls 0-9 are the full unit. The rest of 27 bytes gives call 10 with 27 bytes and call 11 with
  // none, since a closing chunk is sent even when nothing is left for it.
  ASSERT_EQ(writes.size(), 12u);
  EXPECT_TRUE(HasChunk(writes[9], 0x20000 + 243, 13));
  EXPECT_TRUE(HasChunk(writes[10], 0x20100, 27));
  EXPECT_TRUE(HasChunk(writes[11], 0x20100 + 27, 0));
  EXPECT_EQ(rec.Texts().back(), "Write Flash 100% \n");
}

TEST_F(FlashAccess, SmbusWriteChunkFailureIsTracedAndFails) {
  // 0x136 is 0x100 + 2 * 27, the third chunk of unit 1, which the trace counts from zero as sub
  // unit 0x2.
  OpenHub(FlashPreset("", FlashFault("QvHub_SmbusWriteFlash2", -1, "[0x136, 0x136]")));
  kiv::TraceCapture trace;
  const std::vector<BYTE> data = PatternBytes(512, 4);
  EXPECT_FALSE(m_flow.MP_SM_FlashWrite(0, data.data(), 512));
  EXPECT_TRUE(trace.Contains("MP_SM_FlashWriteUnit Write sub unit 0x2 failed\n")) << trace.Text();
  EXPECT_TRUE(trace.Contains("MP_SM_FlashWrite Write Unit 0x1 failed\n")) << trace.Text();
  // Ten calls for unit 0, then three in unit 1 up to the failing one. A failed SMBus chunk is not
  // tried again, unlike the USB chunks above.
  EXPECT_EQ(CallsTo(CallLog::Take(), "QvHub_SmbusWriteFlash2").size(), 10u + 3u);
}

// ---- ROM code ----

TEST_F(FlashAccess, RomOpenLeavesTheHubOpenInItsRomCode) {
  // The hub needs firmware to start from, as a chip without any would be in its ROM code already.
  OpenHub(FlashPreset("firmware = { version = 0x0120, size = 32768 }"));
  m_flow.MP_CloseDevice();
  // Kept for the comparison below: the hub appears under another instance once it runs its ROM
  // code.
  const DWORD flashInstance = m_slot.m_CurDevInst;
  ASSERT_TRUE(m_flow.MP_OpenRomDevice());
  EXPECT_TRUE(m_flow.IsInRomCode());
  EXPECT_NE(m_flow._hDev, 0u);
  // The slot has to follow the hub to its new instance, and the open handle must belong to that
  // one and not to the instance from before.
  EXPECT_EQ(m_flow._hDev, m_slot.m_CurDevInst);
  EXPECT_NE(m_slot.m_CurDevInst, flashInstance);
  const std::vector<CallRecord> resets = CallsTo(CallLog::Take(), "QvHub_FWReset");
  EXPECT_EQ(resets.size(), 1u);
}

}  // namespace
