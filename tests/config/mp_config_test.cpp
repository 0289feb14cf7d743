/*
 * Runs CMpConfig's path setters and image loaders against files in a temporary directory that also
 * serves as the program directory. A test writes a file, stores its path through a setter and then
 * calls the load for the same level, which must come second because it works from the stored path.
 * The outcome is read from the public slots: the bytes and size in m_Buf and the resolved path in
 * m_strPath. The scratch buffer m_pDataBck has tests of its own that need no file.
 */
#include "config/mp_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <span>
#include <string>

#include "support/non_regular_files.h"
#include "support/temp_dir.h"

namespace {

using kiv::test::ScopedExeDir;
using kiv::test::TempDir;

// Declaration order matters: exe is initialised from dir.path(), so dir must stand first, and
// being built first it is also destroyed last.
class MpConfigTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedExeDir exe{dir.path()};
  CMpConfig cfg;

  std::string Image(int bufferSlot) const {
    const auto& b = cfg.m_Buf[bufferSlot];
    return b.pData() == nullptr ? std::string("<none>")
                                : std::string(reinterpret_cast<const char*>(b.pData()), b.dwSize());
  }
};

// The port images lie between the FW and EF ones, four to a level: buffer slot 4 + (level - 1) * 4
// + (port - 1), so level 2 port 3 gives 4 + 4 + 2 = 10.
TEST_F(MpConfigTest, PathAndBufferSlotsFollowTheirOwnOrders) {
  struct Case {
    void (CMpConfig::*set)(const std::string&);
    BOOL (CMpConfig::*load)();
    int bufferSlot;
  };
  const Case cases[] = {
      {&CMpConfig::SetFwPathLevel0, &CMpConfig::LoadFwLevel0, 0},
      {&CMpConfig::SetFwPathLevel3, &CMpConfig::LoadFwLevel3, 3},
      {&CMpConfig::SetEfPathLevel0, &CMpConfig::LoadEfLevel0, 16},
      {&CMpConfig::SetEfPathLevel3, &CMpConfig::LoadEfLevel3, 19},
      {&CMpConfig::SetFwPathLevel1Port1, &CMpConfig::LoadFwLevel1Port1, 4},
      {&CMpConfig::SetFwPathLevel2Port3, &CMpConfig::LoadFwLevel2Port3, 10},
      {&CMpConfig::SetFwPathLevel3Port4, &CMpConfig::LoadFwLevel3Port4, 15},
  };
  for (const Case& c : cases) {
    // The content carries the slot number, so a load that filled another slot, or read another
    // slot's path, shows up as a mismatch.
    const std::string name = "img" + std::to_string(c.bufferSlot) + ".bin";
    dir.Write(name, "content of " + name);
    (cfg.*c.set)(name);
    EXPECT_TRUE((cfg.*c.load)()) << name;
    EXPECT_EQ(Image(c.bufferSlot), "content of " + name);
  }
  for (int level = 1; level <= 3; ++level)
    for (int port = 1; port <= 4; ++port)
      EXPECT_EQ(CMpConfig::BufferSlotOfPath(CMpConfig::PortPathSlot(level, port)),
                CMpConfig::PortBufferSlot(level, port));
}

TEST_F(MpConfigTest, RelativePathResolvesAgainstTheProgramDirectoryAndIsReplacedByTheFullPath) {
  ASSERT_EQ(::mkdir(dir.File("fw").c_str(), 0755), 0);
  dir.Write("fw/a.bin", "AAAA");
  cfg.SetFwPathLevel0("fw\\a.bin");  // old-style separator
  ASSERT_TRUE(cfg.LoadFwLevel0());
  // dir.path() already ends in a slash. The stored text is rewritten by the load, with the
  // backslash turned into a slash.
  EXPECT_EQ(cfg.m_strPath[0], dir.path() + "fw/a.bin");
  EXPECT_EQ(cfg.m_Buf[0].dwSize(), 4u);
}

TEST_F(MpConfigTest, WildcardLoadsTheFirstMatch) {
  // The files are written in reverse name order, so taking the older file would give "two" and
  // fail.
  dir.Write("fw_v2.bin", "two");
  dir.Write("fw_v1.bin", "one");
  cfg.SetFwPathLevel1("fw_v?.bin");
  ASSERT_TRUE(cfg.LoadFwLevel1());
  EXPECT_EQ(Image(1), "one");
  EXPECT_EQ(cfg.m_strPath[1], dir.path() + "fw_v1.bin");
}

TEST_F(MpConfigTest, EveryFailedLoadLeavesTheSlotWithoutAnImage) {
  dir.Write("good.bin", "good");
  dir.Write("empty.bin", "");
  ASSERT_EQ(::mkdir(dir.File("adir").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"cleared path", ""},
      {"file deleted since", "gone.bin"},
      {"directory", "adir"},
      {"zero-length file", "empty.bin"},
      {"larger than an image may be", "huge.bin"},
      {"link to an endless device", "zero.bin"},
      {"FIFO", "fifo.bin"},
  };
  // One byte above the limit, the smallest size that must be refused.
  dir.Write("huge.bin", std::string(CMpConfig::kMaxImageBytes + 1, 'x'));
  kiv::test::MakePlant(dir.File("zero.bin"), {"zero", kiv::test::NodeKind::kZeroDevice, true});
  kiv::test::MakePlant(dir.File("fifo.bin"), {"fifo", kiv::test::NodeKind::kFifo, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good image is loaded before each bad path, so the checks below prove that a failed load
    // clears the slot instead of keeping the earlier image.
    cfg.SetFwPathLevel2("good.bin");
    ASSERT_TRUE(cfg.LoadFwLevel2());
    cfg.SetFwPathLevel2(c.path);
    // Starts as TRUE so that a load that never reports a result fails the check too. Opening a
    // FIFO for reading can wait forever for a writer, hence the guarded call.
    BOOL loaded = TRUE;
    ASSERT_TRUE(kiv::test::FinishesWithoutBlocking([&] { loaded = cfg.LoadFwLevel2(); }, {dir.File("fifo.bin")}));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(cfg.m_Buf[2].pData(), nullptr);
    EXPECT_EQ(cfg.m_Buf[2].dwSize(), 0u);
  }
}

// The limit is inclusive: exactly kMaxImageBytes loads, while one byte more is among the failing
// cases above.
TEST_F(MpConfigTest, TheLargestImageLoadsWhole) {
  const std::string image(CMpConfig::kMaxImageBytes, '\x5a');
  dir.Write("max.bin", image);
  cfg.SetEfPathLevel1("max.bin");
  ASSERT_TRUE(cfg.LoadEfLevel1());
  EXPECT_EQ(Image(CMpConfig::EfBufferSlot(1)), image);
}

TEST_F(MpConfigTest, AWindowsPathWithADriveNeverLoads) {
  // Read relative to the current directory, "C:\x\e.bin" would name this file.
  ASSERT_EQ(::mkdir(dir.File("C:").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("C:/x").c_str(), 0755), 0);
  dir.Write("C:/x/e.bin", "not to be flashed");
  dir.Write("C:e.bin", "nor this");
  // With the current directory and the program directory the same, a relative reading from either
  // one would find the planted files.
  kiv::test::ScopedCwd cwd(dir.path());
  for (const char* stored : {"C:\\x\\e.bin", "c:\\x\\e.bin", "C:/x/e.bin", "C:\\x\\*.bin", "C:e.bin"}) {
    SCOPED_TRACE(stored);
    cfg.SetEfPathLevel0(stored);
    EXPECT_FALSE(cfg.LoadEfLevel0());
    EXPECT_EQ(Image(CMpConfig::EfBufferSlot(0)), "<none>");
  }
}

TEST_F(MpConfigTest, ScratchBufferIsZeroFilledAndReplaced) {
  ASSERT_TRUE(cfg.AllocDataBuffer(64));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(cfg.m_pDataBck[i], 0) << i;
  // Dirties the first buffer, so the zeros found after the second call cannot be left over from
  // the first.
  std::memset(cfg.m_pDataBck.data(), 0xAB, 64);
  ASSERT_TRUE(cfg.AllocDataBuffer(128));
  EXPECT_EQ(cfg.m_pDataBck[0], 0);
  EXPECT_EQ(cfg.m_pDataBck[127], 0);
}

// The view shows the slot's own copy: what a flow changes in place is seen
// through it, a reload puts the file's bytes back, and an empty slot's view
// has no data at all, as its pData().
TEST_F(MpConfigTest, AViewShowsTheSlotsCopyUntilTheNextLoad) {
  const int slot = CMpConfig::FwBufferSlot(3);
  EXPECT_EQ(cfg.m_Buf[slot].View().data(), nullptr);
  EXPECT_TRUE(cfg.m_Buf[slot].View().empty());
  dir.Write("fw3.bin", "abcd");
  cfg.SetFwPathLevel3("fw3.bin");
  ASSERT_TRUE(cfg.LoadFwLevel3());
  BYTE* image = cfg.m_Buf[slot].pData();
  ASSERT_NE(image, nullptr);
  // Changes the copy in memory; the file still holds "abcd".
  image[0] = 'X';
  const std::span<const BYTE> view = cfg.m_Buf[slot].View();
  EXPECT_EQ(std::string(view.begin(), view.end()), "Xbcd");
  // Longer than the first content, so the slot's size must follow the new file. The earlier image
  // and view are not used after this reload.
  dir.Write("fw3.bin", "efghij");
  ASSERT_TRUE(cfg.LoadFwLevel3());
  EXPECT_EQ(Image(slot), "efghij");
  cfg.FreeBuffer(slot);
  EXPECT_EQ(cfg.m_Buf[slot].View().data(), nullptr);
  EXPECT_EQ(cfg.m_Buf[slot].dwSize(), 0u);
}

TEST_F(MpConfigTest, ScratchBufferHasTheAskedSizeAndNeverNone) {
  for (const DWORD size : {DWORD{64}, DWORD{1}, DWORD{0x40000}}) {
    ASSERT_TRUE(cfg.AllocDataBuffer(size));
    EXPECT_EQ(cfg.m_pDataBck.size(), size);
  }
  // A read-back of nothing still gets a buffer, as the flows test for one.
  ASSERT_TRUE(cfg.AllocDataBuffer(0));
  EXPECT_EQ(cfg.m_pDataBck.size(), 1u);
}

}  // namespace
