// The USB-disk binding over the real stand-in library, on an in-memory bench
// and the virtual clock.
#include "access/crlibexternaluse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "model/bench.h"
#include "platform/trace.h"
#include "support/library_binding.h"
#include "support/temp_dir.h"

namespace {

using kivbench::CallLog;
using kivbench::CallRecord;
using kivbench::NodeRole;
using kiv::test::kBinDir;
using kiv::test::ScopedExeDir;
using kiv::test::TempDir;
using kiv::test::UseBench;

// Keeps just the entry names, in call order, so a test can compare which library functions ran
// without depending on their arguments.
std::vector<std::string> Entries(const std::vector<CallRecord>& log) {
  std::vector<std::string> out;
  for (const CallRecord& c : log) out.push_back(c.entry);
  return out;
}

// A card reader of the maker's kind at SuperSpeed on hub1 port 2 and a plain
// high-speed stick on hub1 port 3.
constexpr char kDisks[] = R"(
[bench]
name = "disks"

[[root_hub]]
name = "pc"
ports = 4
ss_offset = 4

[[chip]]
name = "hub1"
parent = "pc"
port = 1
ports = 4
usb3 = true

[[disk]]
name = "reader"
parent = "hub1"
port = 2
speed = "super"
maker = true
size_mb = 1

[[disk]]
name = "stick"
parent = "hub1"
port = 3
speed = "high"
size_mb = 1
)";

// Starts each test on the kDisks preset with the library not yet loaded. A test that needs another
// preset calls UseBench before Load.
class CrBinding : public kiv::test::LibraryBinding<CCrLibLoader, &CCrLibLoader::LoadLib> {
 protected:
  CrBinding() : LibraryBinding(kDisks) {}

  // Opens the disk by its name through the wrapper.
  DWORD OpenDisk(const std::string& name) {
    // Disks are matched by device instance, so tests don't depend on the order in which the
    // library lists them. CR_Open gets a copy of the counter because it takes a pointer. A handle
    // of 0 ends the search, and a handle to another disk is closed before the next try. The caller
    // closes the handle that is returned.
    for (int i = 0; i < 4; ++i) {
      int index = i;
      const DWORD h = m_lib.CR_Open(&index);
      if (h == 0) break;
      if (m_lib.CR_GetHandleInst(h) == DevInstOf(name)) return h;
      m_lib.CR_Close(h);
    }
    // This failure doesn't stop the calling test, which goes on with handle 0 unless it asserts on
    // the result itself.
    ADD_FAILURE() << "no disk " << name;
    return 0;
  }

  // The qualified call is needed because this member hides the free function of the same name.
  static DWORD DevInstOf(const std::string& disk) { return kiv::test::DevInstOf(disk, NodeRole::kMain); }
};

TEST_F(CrBinding, LoadFillsTheTenSlotsAndFreeEmptiesThem) {
  EXPECT_EQ(FilledSlots(), 0);
  Load();
  EXPECT_EQ(FilledSlots(), CCrLibLoader::kSlotCount);
  EXPECT_STREQ(CCrLibLoader::SlotName(0), "QVOpenUsbDev");
  EXPECT_STREQ(CCrLibLoader::SlotName(9), "QVPpRead10");
  const DWORD h = OpenDisk("stick");
  ASSERT_NE(h, 0u);

  m_lib.FreeLib();
  EXPECT_FALSE(m_lib.IsLoaded());
  EXPECT_EQ(FilledSlots(), 0);
  // Empties the log so that the check at the end sees only calls made after FreeLib.
  CallLog::Take();
  int index = 0;
  int port = 0;
  // A recognisable starting value shows that the wrapper leaves the caller's byte alone when its
  // slot is empty.
  BYTE speed = 0xAA;
  EXPECT_EQ(m_lib.CR_Open(&index), 0u);
  EXPECT_EQ(m_lib.CR_GetPortIndex(h, &port), 0);
  EXPECT_EQ(m_lib.CR_GetSpeed(h, &speed), 0);
  EXPECT_EQ(speed, 0xAA);
  EXPECT_EQ(m_lib.CR_Close(h), 0);
  EXPECT_TRUE(CallLog::Take().empty());
}

// With an empty program directory LoadLib answers 0, yet LoadProcs still answers 1, so only the
// slot count tells whether anything was bound.
TEST_F(CrBinding, MissingLibraryFailsTheLoad) {
  TempDir dir;
  ScopedExeDir exe(dir.path());
  EXPECT_EQ(m_lib.LoadLib(), 0);
  EXPECT_EQ(m_lib.LoadProcs(), 1);
  EXPECT_EQ(FilledSlots(), 0);
}

TEST_F(CrBinding, LibraryWithoutTheExportsLeavesEveryWrapperAtZero) {
  // A file of that name that exports none of the disk entry points.
  TempDir dir;
  std::filesystem::copy_file(kBinDir + "QvDummy.dll", dir.File("QvCRLib.dll"));
  Load(dir.path());
  EXPECT_EQ(FilledSlots(), 0);

  kiv::TraceCapture traces;
  int index = 0;
  int port = 0;
  int hub = 0;
  BYTE buf[512] = {};
  BYTE speed = 0;
  // Any nonzero value will do, since no disk was opened and no slot is filled.
  const DWORD h = 1;
  EXPECT_EQ(m_lib.CR_Open(&index), 0u);
  EXPECT_EQ(m_lib.CR_Close(h), 0);
  EXPECT_EQ(m_lib.CR_GetHandleInst(h), 0u);
  EXPECT_EQ(m_lib.CR_GetPortIndex(h, &port), 0);
  EXPECT_EQ(m_lib.CR_GetUsbLocation(h, &port, &hub), 0);
  EXPECT_EQ(m_lib.CR_PpStatus(h, buf, 32), 0);
  EXPECT_EQ(m_lib.CR_GetSpeed(h, &speed), 0);
  EXPECT_EQ(m_lib.CR_PpRead10(h, 0, 1, buf, 512), 0);
  EXPECT_EQ(m_lib.CR_PpWrite10(h, 0, 1, buf, 512), 0);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(traces.Text(), "");
}

// The disk field is the preset text for the maker key, "true" or "false", and calls lists the
// library entries expected from one CR_Open, in order.
struct OpenCase {
  const char* disk;
  std::vector<std::string> calls;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter, so it has
// to stay in the namespace of OpenCase.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << "maker = " << c.disk; }

class CrOpen : public CrBinding, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(CrOpen, AsksForTheMakersKindFirstThenAnyDisk) {
  UseBench(R"(
[bench]
name = "one"

[[root_hub]]
name = "pc"
ports = 4

[[disk]]
name = "only"
parent = "pc"
port = 1
speed = "high"
size_mb = 1
maker = )" + std::string(GetParam().disk) + "\n");
  Load();
  int index = 0;
  const DWORD h = m_lib.CR_Open(&index);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(Entries(CallLog::Take()), GetParam().calls);
  EXPECT_EQ(m_lib.CR_GetHandleInst(h), DevInstOf("only"));
  EXPECT_NE(m_lib.CR_Close(h), 0);

  index = 1;  // past the last disk both kinds answer 0
  EXPECT_EQ(m_lib.CR_Open(&index), 0u);
}

// A maker disk opens on the first call. For a plain disk that call finds nothing, so a second
// entry point follows.
INSTANTIATE_TEST_SUITE_P(Kind, CrOpen,
                         ::testing::Values(OpenCase{"true", {"QVOpenZelUsbStor"}},
                                           OpenCase{"false", {"QVOpenZelUsbStor", "QVOpenUsbDisk"}}));

// The empty trace shows that the fallback was not entered.
TEST_F(CrBinding, PortComesFromTheFirstLocationCallWhenItKnowsIt) {
  Load();
  const DWORD h = OpenDisk("stick");
  kiv::TraceCapture traces;
  int port = 0;
  EXPECT_EQ(m_lib.CR_GetPortIndex(h, &port), 1);
  EXPECT_EQ(port, 3);
  EXPECT_EQ(traces.Text(), "");
  m_lib.CR_Close(h);
}

TEST_F(CrBinding, PortFallsBackToTheOlderLocationCallWithItsTraces) {
  // The fault makes QVGetUsbLocation answer 0, which the wrapper takes as a failure before it
  // turns to QVGetLocation.
  UseBench(std::string(kDisks) + R"(
[[fault]]
target = "stick"
op = "QVGetUsbLocation"
mode = "value"
value = 0
)");
  Load();
  const DWORD h = OpenDisk("stick");
  // Drops the calls OpenDisk made, leaving only the two location calls to compare.
  CallLog::Take();
  kiv::TraceCapture traces;
  int port = 0;
  // The expected hub index is 0, so the variable starts at another value to prove that it was
  // written.
  int hub = -5;
  EXPECT_EQ(m_lib.CR_GetUsbLocation(h, &port, &hub), 1);
  EXPECT_EQ(port, 3);
  EXPECT_EQ(hub, 0);  // hub1's USB 2 half is the library's first hub
  EXPECT_EQ(traces.Text(),
            "---===---Cannot get port index by GetUsbLocation\n"
            "---===---Try to get port index by GetLocation\n"
            "---===---Get port index(3) by GetLocation\n");
  EXPECT_EQ(Entries(CallLog::Take()), (std::vector<std::string>{"QVGetUsbLocation", "QVGetLocation"}));
  m_lib.CR_Close(h);
}

// An empty fault string leaves the preset as it is. The speed field is the byte expected after the
// call, which on failure is the test's own starting value.
struct SpeedCase {
  const char* disk;
  const char* fault;  // extra preset text
  int result;
  BYTE speed;
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.disk << (*c.fault != '\0' ? " with a fault" : ""); }

class CrSpeed : public CrBinding, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(CrSpeed, IsTheLowNibbleOfStatusByte21) {
  UseBench(std::string(kDisks) + GetParam().fault);
  Load();
  const DWORD h = OpenDisk(GetParam().disk);
  // No successful case expects 0xEE, so finding it afterwards means nothing was stored.
  BYTE speed = 0xEE;
  EXPECT_EQ(m_lib.CR_GetSpeed(h, &speed), GetParam().result);
  EXPECT_EQ(speed, GetParam().speed);
  m_lib.CR_Close(h);
}

// The SuperSpeed reader gives 3 and the high-speed stick gives 2. With status bytes of 0xF6, 0xF6
// & 0x0F gives 6.
INSTANTIATE_TEST_SUITE_P(
    Disks, CrSpeed,
    ::testing::Values(SpeedCase{"reader", "", 1, 3}, SpeedCase{"stick", "", 1, 2},
                      // every status byte 0xF6: only the low four bits count
                      SpeedCase{"stick", "[[fault]]\ntarget = \"stick\"\nop = \"QVPpStatus\"\nmode = \"value\"\nvalue = 0xF6\n",
                                1, 6},
                      // a failed status read leaves the caller's byte alone
                      SpeedCase{"stick", "[[fault]]\ntarget = \"stick\"\nop = \"QVPpStatus\"\nmode = \"fail\"\n", 0,
                                0xEE}));

TEST_F(CrBinding, SectorsWrittenAreReadBack) {
  Load();
  const DWORD h = OpenDisk("reader");
  std::vector<BYTE> out(1024), in(1024, 0);
  // The cast wraps at 256: index 0 gives 1, index 1 gives 8, and index 37 gives 260, stored as 4.
  // The input buffer starts as zeros, so it can match only if the read fills it.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<BYTE>(i * 7 + 1);
  // Two sectors of 512 bytes make the 1024 passed as the length, and the read below must use the
  // same start, count and length.
  ASSERT_EQ(m_lib.CR_PpWrite10(h, 100, 2, out.data(), 1024), 1);
  ASSERT_EQ(m_lib.CR_PpRead10(h, 100, 2, in.data(), 1024), 1);
  EXPECT_EQ(in, out);
  m_lib.CR_Close(h);
}

}  // namespace
