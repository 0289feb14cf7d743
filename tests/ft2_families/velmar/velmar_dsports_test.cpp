// The Velmar flow's downstream-port checks on the velmar bench (kiv-fixture
// on a pseudo-terminal, scaled clock): the test hubs behind the chip's
// ports, their IDs, the card readers behind them and the sector test, alone
// and as the two downstream-lane steps of the hub half.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ft2_families/velmar/velmar_step_counters.h"
#include "ft2_families/velmar/velmar_flow_fixture.h"
#include "support/memory_bench.h"

namespace {

using namespace velmar_test;

// Medium and FillMedium both work from this block address, which with 512-byte blocks lies 204800
// * 512 = 104857600 bytes into the medium. The restore checks mean something only while the flow's
// sector test writes in this same range.
constexpr int kTestLba = 204800;
// One transfer is 128 * 512 = 65536 bytes. The count is cast to WORD for the read call, so it has
// to stay below 65536 blocks.
constexpr int kRandomBlocks = 128;
constexpr int kBlockBytes = 512;

// Fixture for the port checks. A test powers the chip on with PowerOnAsTheHubHalfDoes, names its
// ports with Masks, then runs a pass: TRUE is the front pass, FALSE the reverse one. The reader
// helpers go to the card-reader library directly, so a test can see what is on a medium without
// relying on the flow's own verdict.
class VelmarDSPorts : public VelmarFlow {
 protected:
  void SetUp() override {
    // The base set-up asserts inside its own function, which ends only that function; the wrapper
    // stops this one too, so no settings are written on a half-built bench.
    ASSERT_NO_FATAL_FAILURE(VelmarFlow::SetUp());
    GateToTheQuickSteps(m_settings, 0);
    // Every port and read-write mask starts at zero, so a pass checks nothing until a test asks
    // for ports through Masks.
    for (int CUserIni::*mask :
         {&CUserIni::m_iFT2CheckDSPUSB2PortsFront, &CUserIni::m_iFT2CheckDSPUSB3PortsFront,
          &CUserIni::m_iFT2CheckDSPUSB2PortsReverse, &CUserIni::m_iFT2CheckDSPUSB3PortsReverse,
          &CUserIni::m_iFT2CheckDSPUSB2CRs, &CUserIni::m_iFT2CheckDSPUSB3CRs}) {
      m_settings.Set(mask, 0);
    }
    // The IDs the bench's test hubs answer with, one pair for USB 3 and one for USB 2. The
    // wrong-ID cases further down move one value of a pair by one.
    m_settings.Set(&CUserIni::m_iFT2U3DSVID, 0x2f7d);
    m_settings.Set(&CUserIni::m_iFT2U3DSPID, 0xf3a6);
    m_settings.Set(&CUserIni::m_iFT2U2DSVID, 0x2f7d);
    m_settings.Set(&CUserIni::m_iFT2U2DSPID, 0xf2c7);
  }

  // The chip powered and chosen as the power-on step leaves it: the slot's
  // record, the hub list copy and the flow's hub.
  void PowerOnAsTheHubHalfDoes() {
    // A failed assertion here leaves only this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
    ASSERT_EQ(m_flow->MP_Hub_PowerOn(), 1);
    m_flow->MP_CloseDevice();
  }

  // Bit n-1 stands for port n, so 0x05 names ports 1 and 3. The flag picks which pass's port masks
  // are written, but both passes share the two CR masks: when a test calls this twice, the CR
  // values of the second call stand.
  void Masks(int u2, int u3, int u2Cr, int u3Cr, bool front) {
    m_settings.Set(front ? &CUserIni::m_iFT2CheckDSPUSB2PortsFront : &CUserIni::m_iFT2CheckDSPUSB2PortsReverse, u2);
    m_settings.Set(front ? &CUserIni::m_iFT2CheckDSPUSB3PortsFront : &CUserIni::m_iFT2CheckDSPUSB3PortsReverse, u3);
    m_settings.Set(&CUserIni::m_iFT2CheckDSPUSB2CRs, u2Cr);
    m_settings.Set(&CUserIni::m_iFT2CheckDSPUSB3CRs, u3Cr);
  }

  // The blocks at the test address of a card reader, read from the bench.
  std::vector<BYTE> Medium(const std::string& disk, int blocks = kRandomBlocks) {
    std::vector<BYTE> bytes(static_cast<size_t>(blocks * kBlockBytes));
    const DWORD reader = OpenReader(disk);
    // A function that returns a value cannot use ASSERT, so a missing reader is recorded as a
    // failure and an empty vector goes back. Callers that do iterator arithmetic must check the
    // size first.
    EXPECT_NE(reader, 0u) << disk;
    if (reader == 0) return {};
    EXPECT_NE(g_pCrLib->CR_PpRead10(reader, kTestLba, static_cast<WORD>(blocks), bytes.data(),
                                    static_cast<int>(bytes.size())),
              0);
    g_pCrLib->CR_Close(reader);
    return bytes;
  }
  void FillMedium(const std::string& disk, BYTE first) {
    std::vector<BYTE> bytes(static_cast<size_t>(kRandomBlocks * kBlockBytes));
    // The cast keeps the low eight bits, so from 0x31 the bytes run 0x31, 0x38, 0x3F and so on. As
    // 7 is odd, the pattern goes through all 256 values before it repeats, twice in each block.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(first + i * 7);
    const DWORD reader = OpenReader(disk);
    ASSERT_NE(reader, 0u) << disk;
    EXPECT_NE(g_pCrLib->CR_PpWrite10(reader, kTestLba, kRandomBlocks, bytes.data(), static_cast<int>(bytes.size())),
              0);
    g_pCrLib->CR_Close(reader);
  }
  static DWORD ReaderInst(const std::string& disk) { return kiv::test::DevInstOf(disk, kivbench::NodeRole::kMain); }
  // Opens readers by index until one has the disk's device instance. The handle returned belongs
  // to the caller, who must close it; the others are closed on the way. Zero means that no reader
  // matched.
  DWORD OpenReader(const std::string& disk) {
    const DWORD inst = ReaderInst(disk);
    for (int index = 0; index < 50; ++index) {
      // CR_Open takes the index by pointer, so it gets a copy and the loop's own count stays out
      // of its reach.
      int at = index;
      const DWORD h = g_pCrLib->CR_Open(&at);
      if (h == 0) break;
      if (g_pCrLib->CR_GetHandleInst(h) == inst) return h;
      g_pCrLib->CR_Close(h);
    }
    return 0;
  }
  // The readers the card-reader walk meets before (and with) the one
  // under a device instance: their device instances in walk order.
  std::vector<DWORD> ReadersUpTo(DWORD inst) {
    // The wanted reader is stored before the loop breaks, so it is the last entry. If it is never
    // met, the list holds every reader the walk opened.
    std::vector<DWORD> seen;
    for (int index = 0; index < 50; ++index) {
      int at = index;
      const DWORD h = g_pCrLib->CR_Open(&at);
      if (h == 0) break;
      seen.push_back(g_pCrLib->CR_GetHandleInst(h));
      g_pCrLib->CR_Close(h);
      if (seen.back() == inst) break;
    }
    return seen;
  }
};

// ---- the main road ----

TEST_F(VelmarDSPorts, WithEveryMaskZeroBothPassesPassWithoutOpeningAHub) {
  ASSERT_NO_FATAL_FAILURE(PowerOnAsTheHubHalfDoes());
  // A hub the driver cannot open: any port walk would fail.
  Bench("fault add * hubdriver.open fail");
  kiv::TraceCapture trace;
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPortsDevReady(FALSE), 1);
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPortsDevReady(TRUE), 1);
  // With the masks at zero no port may even be queried; a return of 1 alone would not show that.
  EXPECT_FALSE(trace.Contains("IOCTL_USB_GET_NODE_CONNECTION")) << trace.Text();
  // The fault is real: with one port to check the same pass fails.
  Masks(0x01, 0, 0, 0, false);
  // Masks was called with front false, so the port it named is in the reverse masks, the ones this
  // FALSE pass reads.
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPortsDevReady(FALSE), 0);
}

TEST_F(VelmarDSPorts, EveryPortOfBothHalvesIsReadyAndItsReaderPassesTheSectorTest) {
  ASSERT_NO_FATAL_FAILURE(PowerOnAsTheHubHalfDoes());
  // All four ports of each half are checked, while the sector test is asked for on USB 2 ports 1
  // and 3 (0x05) and on USB 3 port 2 (0x02).
  Masks(0x0F, 0x0F, 0x05, 0x02, true);
  kiv::TraceCapture trace;
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPortsDevReady(TRUE), 1);
  // The USB 3 ports are the mate's, found from the slot's record.
  const DWORD mate = kiv::test::DevInstOf("dut", kivbench::NodeRole::kU3);
  char line[160];
  // The device instance is known only at run time, so the expected line is built from the bench's
  // own answer, in the same format as the flow's trace.
  std::snprintf(line, sizeof line, "---===---MP_Hub_CheckDSPortsDevReady find companion U3 dev devinst=%3x\n", mate);
  EXPECT_TRUE(trace.Contains(line)) << trace.Text();
  EXPECT_TRUE(trace.Contains("---===---MP_Hub_CheckDSPortsDevReady find dev match CurDevInst\n"));
  // Lines that begin this way report a failed port, so none may appear in a good pass.
  EXPECT_FALSE(trace.Contains("---===---Step ")) << trace.Text();
  // Bit n-1 of a read-write mask goes with port n.
  for (const char* port : {"port=1, speed=2, bRW=1", "port=2, speed=2, bRW=0", "port=3, speed=2, bRW=1",
                           "port=4, speed=2, bRW=0", "port=1, speed=3, bRW=0", "port=2, speed=3, bRW=1"}) {
    EXPECT_TRUE(trace.Contains(std::string("---===---In MP_Hub_CheckDSPortDevReady: ") + port + " \n")) << port;
  }

  // The reverse pass: only the ports its masks name, and no sector test.
  Masks(0x05, 0, 0x0F, 0x0F, false);
  // The front pass left port=2 and speed=3 lines in this capture; without clearing it the absence
  // checks below would fail.
  trace.Clear();
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPortsDevReady(FALSE), 1);
  EXPECT_TRUE(trace.Contains("In MP_Hub_CheckDSPortDevReady: port=1, speed=2, bRW=0 \n")) << trace.Text();
  EXPECT_TRUE(trace.Contains("In MP_Hub_CheckDSPortDevReady: port=3, speed=2, bRW=0 \n")) << trace.Text();
  EXPECT_FALSE(trace.Contains("In MP_Hub_CheckDSPortDevReady: port=2,")) << trace.Text();
  EXPECT_FALSE(trace.Contains("speed=3, bRW")) << trace.Text();
}

TEST_F(VelmarDSPorts, APortCheckWritesItsDetailLinesInOrder) {
  m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
  m_flow->OpenLogFiles();
  ASSERT_NO_FATAL_FAILURE(PowerOnAsTheHubHalfDoes());
  m_flow->CloseLogFiles();
  // The log is read once after the power-on and its length cut off later, so the comparison covers
  // the port check alone. This works because reopening the log appends to it.
  const std::string before = MainLog();
  m_flow->OpenLogFiles();
  Masks(0x01, 0, 0, 0, false);
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPortsDevReady(FALSE), 1);
  m_flow->CloseLogFiles();
  std::string log = MainLog().substr(before.size());
  // The reader handles are the bench's running count.
  log = std::regex_replace(log, std::regex("hChildDev=0x[0-9a-f]+"), "hChildDev=H");

  // Each log entry ends with this sequence. Messages that bring their own newline therefore show
  // two in a row before the carriage return.
  const auto l = [](const std::string& text) { return text + "\n\r\n"; };
  char buf[120];
  std::string readers;
  // How many readers come before the wanted one depends on the bench's order, so the expected
  // lines are built from the same walk instead of being written out.
  for (const DWORD inst : ReadersUpTo(ReaderInst("cr1_u2"))) {
    std::snprintf(buf, sizeof buf, "Find USB Reader hChildInst=%#x, hChildDev=H", inst);
    readers += l(buf);
  }
  const std::string expected =
      l("In MP_Hub_CheckDSPortDevReady: port=1, speed=2, bRW=0 \n") +
      l("In MP_Hub_CheckDSPortDevReady: find dev at port=1 , speed=2 \n") + l("MP_Hub_CheckVIDPID Lock") +
      l("MP_Hub_CheckVIDPID wVID=0x2f7d, wPID=0xf2c7, IsU3=0") +
      l("MP_Hub_CheckVIDPID m_iFT2U3DSVID=0x2f7d, m_iFT2U3DSPID=0xf3a6") +
      l("MP_Hub_CheckVIDPID m_iFT2U2DSVID=0x2f7d, m_iFT2U2DSPID=0xf2c7") + l("MP_Hub_CheckVIDPID res=1") +
      l("MP_Hub_CheckVIDPID UnLock") + l("In MP_Hub_CheckDSPortDevReady: Check DS port VIDPID Pass isU3 = 0\n") +
      l("MP_Hub_CheckDSPortReader Open.\n") + readers +
      l("In MP_CheckDSPortReader: Find child device, show port index") +
      l("In MP_CheckDSPortReader: Find child device on port (1), and check port (1)") +
      l("In MP_CheckDSPortReader: Find child device speed 2") +
      l("In MP_CheckDSPortReader: find reader speed=2\n") +
      l("In MP_CheckDSPortReader: speed match return TRUE\n") +
      l("In MP_Hub_CheckDSPortDevReady: MP_Hub_CheckDSPortReader return 1\n");
  // Comparing the whole text also catches an extra, missing or swapped line, which searching for
  // single lines would let through.
  EXPECT_EQ(log, expected);
}

TEST_F(VelmarDSPorts, TheSectorTestLeavesTheMediumAsItWas) {
  ASSERT_NO_FATAL_FAILURE(PowerOnAsTheHubHalfDoes());
  ASSERT_NO_FATAL_FAILURE(FillMedium("cr1_u2", 0x31));
  ASSERT_NO_FATAL_FAILURE(FillMedium("cr2_u3", 0x47));
  // The snapshot is read back from the medium, and the same read is used after the pass, so both
  // sides of the comparison come by one path.
  const std::vector<BYTE> u2 = Medium("cr1_u2");
  const std::vector<BYTE> u3 = Medium("cr2_u3");
  // USB 2 port 1 and USB 3 port 2 get the sector test, the ports of the two readers filled above.
  Masks(0x01, 0x02, 0x01, 0x02, true);
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPortsDevReady(TRUE), 1);
  EXPECT_EQ(Medium("cr1_u2"), u2);
  EXPECT_EQ(Medium("cr2_u3"), u3);

  // A verify that fails after the test data went down: still restored.
  Bench("fault add cr1_u2 QVPpRead10 value value=0x13 skip=1 count=1");
  // In the fault just set, skip=1 lets the first read through, the one that saves the old data,
  // and count=1 spoils only the second, the verify.
  kiv::TraceCapture trace;
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPortsDevReady(TRUE), 0);
  EXPECT_TRUE(trace.Contains("---===---Verify data failed\n")) << trace.Text();
  // The fault was used up by the verify, so this read shows the medium's true content.
  EXPECT_EQ(Medium("cr1_u2"), u2);
}

TEST_F(VelmarDSPorts, TheRandomSectorTestWritesItsBlocksAndRestoresThem) {
  ASSERT_NO_FATAL_FAILURE(PowerOnAsTheHubHalfDoes());
  ASSERT_NO_FATAL_FAILURE(FillMedium("cr1_u2", 0x10));
  const std::vector<BYTE> saved = Medium("cr1_u2");
  // MP_Hub_DiskRWTest is called directly here, so the test has to find, open and close the reader
  // itself.
  const DWORD reader = OpenReader("cr1_u2");
  ASSERT_NE(reader, 0u);
  // The restore fails, so the random data shows on the medium.
  Bench("fault add cr1_u2 QVPpWrite10 fail skip=1 count=1");
  // The pattern argument -1 asks for random data; the log shows it as ffffffff. The fault passes
  // the first write, the test data, and fails the second, the restore, hence the 0.
  EXPECT_EQ(m_flow->MP_Hub_DiskRWTest(reader, -1, kRandomBlocks), 0);
  g_pCrLib->CR_Close(reader);
  Bench("fault clear all");
  const std::vector<BYTE> after = Medium("cr1_u2");
  // Medium gives an empty vector when the reader cannot be opened, and stepping back a block from
  // the end of that would be undefined.
  ASSERT_EQ(after.size(), saved.size());
  EXPECT_NE(after, saved);
  // The last block was written too: 128 of them.
  EXPECT_FALSE(std::equal(after.end() - kBlockBytes, after.end(), saved.end() - kBlockBytes));
}

// ---- one bench fault each ----

TEST_F(VelmarDSPorts, EachFaultOfATestHubOrReaderFailsItsPortWithItsLine) {
  struct Case {
    std::string name;
    std::vector<std::string> bench;  // "fault add ...", "set ..." or a setting by name below
    int u2, u3, u2Cr, u3Cr;
    std::string line;  // in the main log, or the trace when it starts with "---"
  };
  // Each row names just the port its fault touches. The skip and count values choose the call to
  // hit: count=1 on a write stops the first pattern, 0, while skip=9 lets nine reads through and
  // spoils the tenth, which falls in the random pattern, logged as ffffffff.
  const std::vector<Case> cases = {
      {"port power off", {"set dut mem.0xDFCC=3"}, 0x01, 0, 0, 0, "---===---Step 1 check port 1 failed\n"},
      {"test hub never attaches", {"unplug thub2"}, 0, 0x02, 0,
       0, "---===---Step 2 check port 2 failed\n"},
      {"no V2 record: the USB 3 hub counts as high speed", {"fault add dut hubdriver.v2 fail"}, 0, 0x01, 0, 0,
       "---===---Step 2 check port 1 failed\n"},
      {"ids answered wrong", {"fault add thub1 QvHub_Status value value=0x11"}, 0x01, 0, 0, 0,
       "In MP_Hub_CheckDSPortDevReady: Check DS port VIDPID FAIL"},
      {"wrong VID", {"vid"}, 0x01, 0, 0, 0, "In MP_Hub_CheckDSPortDevReady: Check DS port VIDPID FAIL"},
      {"wrong PID", {"pid"}, 0, 0x01, 0, 0, "In MP_Hub_CheckDSPortDevReady: Check DS port VIDPID FAIL"},
      {"status read fails", {"fault add thub1 QvHub_Status fail"}, 0x01, 0, 0, 0,
       "MP_Hub_CheckVIDPID QK_HubStatus failed"},
      {"reader of the wrong speed", {"fault add cr1_u2 QVPpStatus value value=0x01 addr=21:21"}, 0x01, 0, 0, 0,
       "In MP_CheckDSPortReader Fail: Cannot find child device"},
      {"reader status fails", {"fault add cr1_u3 QVPpStatus fail"}, 0, 0x01, 0, 0,
       "In MP_CheckDSPortReader:QV_PpStatus failed cnt=0"},
      {"sector write fails", {"fault add cr1_u2 QVPpWrite10 fail count=1"}, 0x01, 0, 0x01, 0,
       "In MP_CheckDSPortReader RW pattern Fail: test data pattern is 0"},
      {"restore fails", {"fault add cr1_u3 QVPpWrite10 fail skip=1 count=1"}, 0, 0x01, 0, 0x01,
       "In MP_Hub_DiskRWTest Fail: restore of saved data failed"},
      {"random data verify fails", {"fault add cr1_u2 QVPpRead10 value value=0 skip=9 count=1"}, 0x01, 0, 0x01, 0,
       "In MP_CheckDSPortReader RW pattern Fail: test data pattern is ffffffff"},
  };
  m_settings.Set(&CUserIni::m_iFT2LogLevel, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench("fault clear all");
    // The "vid" and "pid" rows change settings that outlive their turn in the loop, so both are
    // put back before each case.
    m_settings.Set(&CUserIni::m_iFT2U2DSVID, 0x2f7d);
    m_settings.Set(&CUserIni::m_iFT2U3DSPID, 0xf3a6);
    // The chip is powered on before the row's fault is set, so the fault meets the port check and
    // not the power-on step.
    ASSERT_NO_FATAL_FAILURE(PowerOnAsTheHubHalfDoes());
    for (const std::string& step : c.bench) {
      if (step == "vid") {
        m_settings.Set(&CUserIni::m_iFT2U2DSVID, 0x2f7e);
      } else if (step == "pid") {
        m_settings.Set(&CUserIni::m_iFT2U3DSPID, 0xf3a7);
      } else {
        Bench(step);
      }
    }
    kiv::Sleep(500);  // what is due to leave has left
    // The masks go to the front pass, run below with TRUE, because only that pass does the sector
    // test some rows need.
    Masks(c.u2, c.u3, c.u2Cr, c.u3Cr, true);
    m_flow->CloseLogFiles();
    const size_t before = MainLog() == "<none>" ? 0 : MainLog().size();
    m_flow->OpenLogFiles();
    kiv::TraceCapture trace;
    EXPECT_EQ(m_flow->MP_Hub_CheckDSPortsDevReady(TRUE), 0);
    m_flow->CloseLogFiles();
    const std::string log = MainLog().substr(before);
    // Searching back from position 0 can match only at the very start, so this asks whether the
    // line begins with "---" and belongs to the trace.
    if (c.line.rfind("---", 0) == 0) {
      EXPECT_TRUE(trace.Contains(c.line)) << trace.Text();
    } else {
      // The line end is part of the search, so "pattern is 0" cannot match a longer value.
      EXPECT_NE(log.find(c.line + "\n\r\n"), std::string::npos) << log;
    }
    Bench("fault clear all");
    // Memory settings and unplugged hubs are not faults, so clearing the faults is followed by
    // undoing each of these by name, whichever row has just run.
    Bench("set dut mem.0xDFCC=1");
    Bench("plug thub2");
    ASSERT_NO_FATAL_FAILURE(PowerDown(*m_flow));
  }
}

// ---- the settled choices ----

TEST_F(VelmarDSPorts, AReaderWithoutAPortIndexPassesTheSpeedCheckButGetsNoSectorWrites) {
  ASSERT_NO_FATAL_FAILURE(PowerOnAsTheHubHalfDoes());
  ASSERT_NO_FATAL_FAILURE(FillMedium("cr1_u2", 0x66));
  const std::vector<BYTE> medium = Medium("cr1_u2");
  Bench("fault add cr1_u2 QVGetUsbLocation fail");
  Bench("fault add cr1_u2 QVGetLocation fail");
  const DWORD parent = kiv::test::DevInstOf("thub1");
  // The speed check needs only a reader of speed 2 under the parent, so it passes without a port
  // index.
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPortReader(1, parent, 2, FALSE), 1);
  // A write is for a reader known to sit on the port.
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPortReader(1, parent, 2, TRUE), 0);
  Bench("fault clear all");
  // The faults are cleared before this read; equal content shows that the refused sector test left
  // nothing behind.
  EXPECT_EQ(Medium("cr1_u2"), medium);
}

TEST_F(VelmarDSPorts, AStopDuringTheLaneWaitsFailsBothSteps) {
  ASSERT_NO_FATAL_FAILURE(PowerOnAsTheHubHalfDoes());
  // Both steps pass first under the same conditions, so the zeros below can come only from the
  // stop. With all masks at zero no port check can fail them either.
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPUSBLaneNeg(), 1);
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPUSBLanePos(), 1);
  m_coordinator.m_bStop = 1;
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPUSBLaneNeg(), 0);
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPUSBLanePos(), 0);
}

// ---- the two steps ----

TEST_F(VelmarDSPorts, TheReverseAndFrontStepsPassAGoodChipWithTheirFramesInOrder) {
  ASSERT_NO_FATAL_FAILURE(PowerOnAsTheHubHalfDoes());
  Masks(0x0F, 0x0F, 0x01, 0x08, true);
  // The second call repeats the CR values of the first because both passes share those masks.
  Masks(0x05, 0x0A, 0x01, 0x08, false);
  Mark();
  // This is the reverse step and MP_Hub_CheckDSPUSBLanePos the front one. The mark is set anew
  // between them, so each frame list belongs to one step.
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPUSBLaneNeg(), 1);
  EXPECT_EQ(FramesSinceMark(), (std::vector<std::string>{"W 06 99", "W 05 60", "W 08 FF", "W 06 99", "W 05 62",
                                                         "W 08 FC", "W 07 02"}));
  Mark();
  EXPECT_EQ(m_flow->MP_Hub_CheckDSPUSBLanePos(), 1);
  EXPECT_EQ(FramesSinceMark(), (std::vector<std::string>{"W 08 FF", "W 06 99", "W 05 64"}));
}

TEST_F(VelmarDSPorts, TheHubHalfRunsTheTwoDownstreamLaneSteps) {
  m_settings.Set(&CUserIni::m_bFT2CheckDSPUSBReverse, 1);
  m_settings.Set(&CUserIni::m_bFT2CheckDSPUSBPositive, 1);
  Masks(0x03, 0x03, 0x01, 0x01, true);
  Masks(0x03, 0x03, 0x01, 0x01, false);
  m_flow->OpenLogFiles();
  ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
  Mark();
  EXPECT_EQ(m_flow->MP_Ft2_HubTest(), 1);
  m_flow->CloseLogFiles();
  const std::string log = WithoutTimes(MainLog());
  // WithoutTimes puts # signs in place of the digits of the elapsed time, so the text compares
  // equal on each run.
  const std::string pass = ", and Elapsed ###.### s\r\n\n\r\n";
  // One joined string is searched for, so the two steps and the disconnect must follow each other
  // with nothing logged between them.
  EXPECT_NE(log.find("Begin to Check Hub DSP USB Lane Reverse\n\r\nCheck Hub DSP USB Lane Reverse PASS" + pass +
                     "Begin to Check Hub DSP USB Lane Front\n\r\nCheck Hub DSP USB Lane Front PASS" + pass +
                     "Disconnect USB PASS"),
            std::string::npos)
      << log;
  EXPECT_EQ(FramesSinceMark(), (std::vector<std::string>{
                                   "W 06 99", "W 05 60", "W 08 FC", "W 07 02",             // init
                                   "W 0A FE", "W 09 01",                                   // power on
                                   "W 06 99", "W 05 60", "W 08 FF", "W 06 99", "W 05 62",  // reverse
                                   "W 08 FC", "W 07 02",
                                   "W 08 FF", "W 06 99", "W 05 64",                        // front
                                   "W 08 FC", "W 07 02", "W 06 99", "W 05 60",             // disconnect
                                   "W 0A FE", "W 09 00",                                   // power off
                               }));

  // A test hub that is gone fails the reverse step with its counter and
  // error type, and the front step does not run.
  const size_t passed = MainLog().size();
  m_flow->OpenLogFiles();
  ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
  // Set after the power-up, so the hub is there at first and then leaves. This address acts on
  // port 2, as 0xDFCC does on port 1 in the fault cases.
  Bench("set dut mem.0xDFCD=3");
  kiv::Sleep(500);  // the test hub has left
  // The counter is read beforehand and compared as a difference, so the check does not depend on
  // what earlier runs left in it.
  const int reverseFails = m_flow->m_Counts[kiv::test::StepCounter(9)];
  kiv::TraceCapture trace;
  EXPECT_EQ(m_flow->MP_Ft2_HubTest(), 0);
  // Step 1 is the USB 2 half of the walk. Port 1 still passes, so the failure is tied to the port
  // whose hub has gone.
  EXPECT_TRUE(trace.Contains("---===---Step 1 check port 2 failed\n"));
  EXPECT_FALSE(trace.Contains("---===---Step 1 check port 1 failed\n"));
  m_flow->CloseLogFiles();
  EXPECT_EQ(m_flow->m_Counts[kiv::test::StepCounter(9)], reverseFails + 1);
  EXPECT_EQ(m_flow->m_nErrType, Ft2ErrType::kDspUsbLaneReverse);
  const std::string failed = MainLog().substr(passed);
  EXPECT_NE(failed.find("Begin to Check Hub DSP USB Lane Reverse\n\r\n"), std::string::npos) << failed;
  EXPECT_NE(failed.find("Check Hub DSP USB Lane Reverse Fail\r\n"), std::string::npos)
      << failed;
  EXPECT_EQ(failed.find("Begin to Check Hub DSP USB Lane Front"), std::string::npos) << failed;
}

}  // namespace
