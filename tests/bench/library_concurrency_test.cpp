// The stand-in libraries under load: eight threads of this process and a
// second process call QkHubLib.dll at once on one bench directory, the way
// the slot threads, the coordinator and another program instance do.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "maker_libs.h"
#include "model/bench.h"
#include "platform/clock.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using kivbench::Bench;
using kivbench::Session;

constexpr long kCalls = 100000;
constexpr BYTE kMailboxSlave = 0xD4;

// Five chips with both halves; the last one resets all the time (its reset
// delay is 0, so nobody waits for it). pd1 sits on hub1 for the SMBus and
// mailbox thread.
constexpr char kConcurrencyPreset[] = R"(
[bench]
name = "concurrency"

[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "hub1"
parent = "pc"
port = 1
addr = 0x21
usb3 = true
firmware = { version = 0x0120 }

[[chip]]
name = "hub2"
parent = "pc"
port = 2
addr = 0x22
usb3 = true
firmware = { version = 0x0120 }

[[chip]]
name = "hub3"
parent = "hub1"
port = 1
addr = 0x23
usb3 = true
firmware = { version = 0x0120 }

[[chip]]
name = "hub4"
parent = "pc"
port = 4
addr = 0x25
usb3 = true
firmware = { version = 0x0120 }

[[chip]]
name = "spare"
parent = "pc"
port = 3
addr = 0x24
usb3 = true
reset_delay_ms = 0
firmware = { version = 0x0120 }

[[pd]]
name = "pd1"
chip = "hub1"
slave = 0xD4
mcm_flash_id = [0xC2, 0x15]
area_a = { major = 1, minor = 2 }
)";

constexpr int kBenchHalves = 10;
constexpr int kSpareU2 = 8;
constexpr int kWorkerHalf = 5;
constexpr int kWorkerBase = 0x6000;

int MemBase(int thread) { return 0x4000 + thread * 0x100; }

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseReal(0.1);
    std::string error;
    ASSERT_TRUE(Bench::Init(kConcurrencyPreset, dir.path() + "bench", &error)) << error;
    ASSERT_TRUE(Bench::UseDirectory(dir.path() + "bench", &error)) << error;
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
    for (int i = 0; i < kBenchHalves; ++i) {
      handles[static_cast<std::size_t>(i)] = hub.QvHub_Open(&i);
      ASSERT_NE(handles[static_cast<std::size_t>(i)], 0u) << i;
      ASSERT_EQ(hub.QvHub_VdCmdEnable(handles[static_cast<std::size_t>(i)], 1), 0);
      hub.QvHub_Close(handles[static_cast<std::size_t>(i)]);
    }
  }
  void TearDown() override { kiv::clock::UseReal(); }

  // Memory traffic on one half, checked call by call.
  long MemoryRounds(int thread, int half) {
    const DWORD h = handles[static_cast<std::size_t>(half)];
    long bad = 0;
    for (long i = 0, calls = 0; calls < kCalls; ++i, calls += 7) {
      BYTE out[4] = {static_cast<BYTE>(thread), static_cast<BYTE>(i), static_cast<BYTE>(i >> 8),
                     static_cast<BYTE>(i >> 16)};
      BYTE in[4] = {};
      BYTE st[32] = {};
      int code = 0;
      int port = 0;
      int parent = 0;
      const int addr = MemBase(thread) + static_cast<int>(i % 16) * 4;
      bad += hub.QvHub_WriteMem(h, addr, out, 4) != 0;
      bad += hub.QvHub_ReadMem(h, addr, in, 4) != 0;
      for (int k = 0; k < 4; ++k) bad += in[k] != out[k];
      bad += hub.QvHub_Status(h, st, 32) != 0 || st[15] != 0x02;
      bad += hub.QvHub_Speed(h, &code) != 0 || code != (half % 2 == 0 ? 2 : 3);
      bad += hub.QvHub_GetLocation(h, &port, &parent) != 0;
      int index = half;
      bad += hub.QvHub_Open(&index) != h;
      hub.QvHub_Close(h);
    }
    return bad;
  }

  // SMBus memory and the I2C mailbox of hub1's PD controller.
  long SmbusRounds() {
    const DWORD h = handles[0];
    long bad = hub.QvHub_SmbusVdCmdEnable2(h, 1, kMailboxSlave) != 0;
    for (long i = 0, calls = 1; calls < kCalls; ++i, calls += 9) {
      BYTE out[2] = {static_cast<BYTE>(i), static_cast<BYTE>(i >> 8)};
      BYTE in[2] = {};
      bad += hub.QvHub_SmbusWriteMemory(h, 0x100, out, 2, kMailboxSlave) != 0;
      bad += hub.QvHub_SmbusReadMemory(h, 0x100, in, 2, kMailboxSlave) != 0 || in[0] != out[0] || in[1] != out[1];
      BYTE cmd[3] = {0x04, 0x00, 0x02};
      BYTE write[8] = {0x40, 0xF6, 0x02, kMailboxSlave, 0x80, 0x03, 0x00, 0x00};
      BYTE data[8] = {0x40, 0xC6, 0x01, 0x03, 0x00, 0x00, 0x03, 0x00};
      BYTE latch[8] = {0x40, 0xF6, 0x00, kMailboxSlave, 0x80, 0x00, 0x00, 0x00};
      BYTE readStatus[8] = {0xC0, 0xD1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
      BYTE read[8] = {0x40, 0xF6, 0x01, kMailboxSlave, 0x80, 0x03, 0x00, 0x00};
      BYTE readBuffer[8] = {0xC0, 0xD6, 0x80, 0x00, 0x00, 0x00, 0x03, 0x00};
      BYTE status = 0;
      BYTE reply[3] = {};
      bad += hub.QvHub_CtlPipeNoDataOut(h, write) != 0;
      bad += hub.QvHub_CtlPipeOut(h, data, cmd) != 0;
      bad += hub.QvHub_CtlPipeNoDataOut(h, latch) != 0;
      bad += hub.QvHub_CtlPipeIn(h, readStatus, &status) != 0 || status != 0x01;
      bad += hub.QvHub_CtlPipeNoDataOut(h, read) != 0;
      bad += hub.QvHub_CtlPipeIn(h, readBuffer, reply) != 0 || reply[0] != 2 || reply[1] != 0xC2 || reply[2] != 0x15;
      bad += hub.QvHub_CtlPipeNoDataOut(h, latch) != 0;
    }
    return bad;
  }

  // Resets of the spare chip, each seen by the next call: the chip must come
  // back under its own device instance every time.
  long ResetRounds() {
    const DWORD h = handles[kSpareU2];
    long bad = 0;
    for (long calls = 0; calls < kCalls; calls += 3) {
      bad += hub.QvHub_SWReset(h) != 0;
      int index = kSpareU2;
      bad += hub.QvHub_Open(&index) != h;
      hub.QvHub_Close(h);
    }
    return bad;
  }

  pid_t SpawnWorker(const std::string& benchDir) {
    const std::string path = KIV_BIN_DIR + "/kiv_test_libworker";
    const std::string calls = std::to_string(kCalls);
    const std::string half = std::to_string(kWorkerHalf);
    const std::string base = std::to_string(kWorkerBase);
    std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>(KIV_BIN_DIR.c_str()),
                               const_cast<char*>(calls.c_str()), const_cast<char*>(half.c_str()),
                               const_cast<char*>(base.c_str()), nullptr};
    std::vector<std::string> env = kiv::test::OverlayEnvironment({{"KIV_BENCH_DIR", benchDir}});
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0) << path;
    return pid;
  }

  kiv::test::TempDir dir;
  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  std::array<DWORD, kBenchHalves> handles{};
};

TEST_F(ConcurrencyTest, EightThreadsAndASecondProcessKeepTheBenchConsistent) {
  const pid_t worker = SpawnWorker(dir.path() + "bench");
  ASSERT_GT(worker, 0);

  // Threads 0-5 on halves 0-4 and 6 (the worker has half 5, the resets 8).
  const int memoryHalves[6] = {0, 1, 2, 3, 4, 6};
  std::array<std::atomic<long>, 8> bad{};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] { bad[static_cast<std::size_t>(t)] = MemoryRounds(t, memoryHalves[t]); });
  threads.emplace_back([&] { bad[6] = SmbusRounds(); });
  threads.emplace_back([&] { bad[7] = ResetRounds(); });
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < bad.size(); ++t) EXPECT_EQ(bad[t].load(), 0) << "thread " << t;

  int status = 0;
  ASSERT_EQ(::waitpid(worker, &status, 0), worker);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Afterwards: every half is where it was under the same instance, the last
  // writes of every writer stand, and no handle stayed open.
  for (int i = 0; i < kBenchHalves; ++i) EXPECT_EQ(hub.QvHub_Open(&i), handles[static_cast<std::size_t>(i)]) << i;
  for (int i = 0; i < kBenchHalves; ++i) hub.QvHub_Close(handles[static_cast<std::size_t>(i)]);
  {
    Session s(Bench::Get());
    const int hub1 = s.FindElement("hub1");
    const kivbench::ChipBlob& blob = s.Chip(hub1);
    for (int t = 0; t < 2; ++t) {  // threads 0 and 1 wrote hub1 through either half
      const long last = (kCalls + 6) / 7 - 1;
      const int addr = MemBase(t) + static_cast<int>(last % 16) * 4;
      EXPECT_EQ(blob.mem[addr], t);
      EXPECT_EQ(blob.mem[addr + 1], static_cast<BYTE>(last));
    }
    EXPECT_EQ(s.H().instanceCount, kBenchHalves + 1);  // the halves and the root hub, nothing more
    EXPECT_EQ(s.E(s.FindElement("spare")).chip.run, kivbench::CodeKind::kFlash);
  }
  EXPECT_EQ(kivbench::HandleTracker::Leaks(), "");
}

}  // namespace
