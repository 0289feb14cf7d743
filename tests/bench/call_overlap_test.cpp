// The record of hub library calls in flight: every export of QkHubLib.dll
// marks itself, the interval covers the waits of the call, and two threads
// that call without a lock of their own are caught overlapping.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "maker_libs.h"
#include "model/bench.h"
#include "model/overlap.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/maker_abi.h"
#include "support/build_paths.h"

namespace {

using kivbench::Bench;
using kivbench::CallOverlap;
using kivbench::FaultMode;
using kivbench::OverlapPair;
using kivbench::OverlapRecord;
using kivbench::Session;

// One plain chip with both halves on PC connector 1.
constexpr char kOverlapPreset[] = R"(
[bench]
name = "overlap"

[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8

[[chip]]
name = "dut"
parent = "pc"
port = 1
addr = 0x21
usb3 = true
firmware = { version = 0x0120 }
)";

constexpr int kMemBase = 0x4000;

// This is the kernel's thread id, not pthread_self(), because the thread field of a record is
// compared with it.
unsigned long ThisThread() { return static_cast<unsigned long>(::gettid()); }

// ---- Overlapping on records made by hand -----------------------------------

OverlapRecord At(unsigned long thread, std::int64_t startNs, std::int64_t endNs) {
  // Only the nanosecond fields are set. startMs and endMs keep their defaults, so the pairing
  // cases below rest on startNs and endNs alone.
  return {.entry = "QvHub_ReadMem", .handle = 0x100, .thread = thread, .startNs = startNs, .endNs = endNs};
}

// Each pair holds two indices into records as listed, not in time order. With the inner call
// first, the expected pair is still {0, 1}.
struct OverlapCase {
  const char* what;
  std::vector<OverlapRecord> records;
  std::vector<OverlapPair> pairs;
};

// An interval excludes its end: [0, 10] and [10, 20] only touch and give no pair, while [0, 10]
// and [9, 20] share a nanosecond and do. Records of the same thread are not paired even when they
// intersect. In the last case, thread 3 starts at 200, exactly where record 3 ends, so it stays
// out of the result.
TEST(OverlappingTest, PairsCallsOfOtherThreadsWhoseIntervalsIntersect) {
  const OverlapCase cases[] = {
      {"none", {}, {}},
      {"one call", {At(1, 0, 10)}, {}},
      {"one after the other, touching", {At(1, 0, 10), At(2, 10, 20)}, {}},
      {"touching, the later one first", {At(2, 10, 20), At(1, 0, 10)}, {}},
      {"apart", {At(1, 0, 10), At(2, 11, 20)}, {}},
      {"one nanosecond in common", {At(1, 0, 10), At(2, 9, 20)}, {{0, 1}}},
      {"nested", {At(1, 0, 100), At(2, 40, 50)}, {{0, 1}}},
      {"nested, the inner one first", {At(2, 40, 50), At(1, 0, 100)}, {{0, 1}}},
      {"same start", {At(1, 5, 6), At(2, 5, 50)}, {{0, 1}}},
      {"one thread overlapping itself", {At(1, 0, 100), At(1, 40, 50)}, {}},
      // A long call of thread 1 spans two of thread 2; thread 1's next call
      // overlaps thread 2's second one, and thread 3 overlaps nobody.
      {"several",
       {At(1, 0, 100), At(2, 10, 20), At(2, 30, 110), At(1, 105, 200), At(3, 200, 300)},
       {{0, 1}, {0, 2}, {2, 3}}},
  };
  for (const OverlapCase& c : cases) {
    EXPECT_EQ(kivbench::Overlapping(c.records), c.pairs) << c.what;
  }
}

// Nanoseconds decide the overlap (0 to 10 against 5 to 20), while the text prints the separate
// millisecond fields. The two sets of numbers differ on purpose here, so mixing them up would
// show.
TEST(OverlappingTest, DescribesEachPairOnALine) {
  std::vector<OverlapRecord> records = {At(71, 0, 10), At(72, 5, 20)};
  records[0].startMs = 1000;
  records[0].endMs = 1020;
  records[1].entry = "QvHub_WriteMem";
  records[1].handle = 0x1234;
  records[1].startMs = 1005;
  records[1].endMs = 1025;
  EXPECT_EQ(kivbench::DescribeOverlaps(records, kivbench::Overlapping(records)),
            "QvHub_ReadMem h=0x100 tid 71 [1000, 1020 ms] and QvHub_WriteMem h=0x1234 tid 72 [1005, 1025 ms]\n");
}

// ---- every export marks itself ---------------------------------------------

// The defined functions of a shared object's dynamic symbol table whose names
// start with prefix: what dlsym can find in it.
std::set<std::string> ExportedFunctions(const std::string& path, const std::string& prefix) {
  // An unreadable file becomes an empty string and so an empty set, which the caller sees as a
  // mismatch with its table.
  const std::string bytes = kiv::ReadWholeFile(path).value_or("");
  std::set<std::string> names;
  Elf64_Ehdr eh{};
  if (bytes.size() < sizeof eh) return names;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // Returns the header of section i, or an all-zero one when i or its bytes lie outside the file.
  // A zero header has type SHT_NULL, so the loop passes over it, and as a string table its size 0
  // rejects every symbol name.
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh{};
    const std::size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (i < eh.e_shnum && at + sizeof sh <= bytes.size()) std::memcpy(&sh, bytes.data() + at, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr symtab = section(i);
    // The loop below steps by sizeof(Elf64_Sym), so a table with another entry size is not read.
    if (symtab.sh_type != SHT_DYNSYM || symtab.sh_entsize != sizeof(Elf64_Sym)) continue;
    const Elf64_Shdr strtab = section(symtab.sh_link);
    // Two bounds apply: the end the section header claims and the real end of the file, since a
    // header may claim more than the file holds.
    for (std::size_t at = symtab.sh_offset; at + sizeof(Elf64_Sym) <= symtab.sh_offset + symtab.sh_size &&
                                            at + sizeof(Elf64_Sym) <= bytes.size();
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym{};
      std::memcpy(&sym, bytes.data() + at, sizeof sym);
      // An undefined symbol is an import, and a local one can't be looked up from outside. Data
      // symbols drop out through the STT_FUNC test.
      if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC ||
          ELF64_ST_BIND(sym.st_info) == STB_LOCAL || sym.st_name >= strtab.sh_size) {
        continue;
      }
      const std::string name(bytes.c_str() + strtab.sh_offset + sym.st_name);
      if (name.starts_with(prefix)) names.insert(name);
    }
  }
  return names;
}

// Calls an entry point with every argument zero: handle 0, no buffers. Each
// export answers that without touching memory.
template <typename R, typename... A>
void CallWithNothing(R (*fn)(A...)) {
  // The parameter types are deduced from the function pointer, and A{} gives each one its zero
  // value: 0 for integers, null for pointers.
  fn(A{}...);
}

// Every hub export, the ones the program never calls included.
#define KIV_TEST_ALL_HUB_EXPORTS(X)                                                                          \
  KIV_TEST_HUB_ENTRIES(X)                                                                                    \
  X(QvHub_SendDescriptorRequest) X(QvHub_ChangeMCUClk) X(QvHub_ChangeMCUClk2) X(QvHub_GetICStatus) X(QvHub_SetLed) \
  X(QvHub_PortStatus) X(QvHub_SmbusReset2Rom2)

// Pairs an export's name with a function that knows its signature, so entries with different
// parameters fit in one array and can be called through a plain void*.
struct Export {
  const char* name;
  void (*call)(void* fn);
};
// The lambda captures nothing, so it converts to the plain function pointer in Export. The cast to
// PFN_ plus the name restores the real type, which the call needs to pass its arguments correctly.
#define KIV_TEST_EXPORT_ROW(name) Export{#name, [](void* fn) { CallWithNothing(reinterpret_cast<PFN_##name>(fn)); }},
const Export kExports[] = {KIV_TEST_ALL_HUB_EXPORTS(KIV_TEST_EXPORT_ROW)};
#undef KIV_TEST_EXPORT_ROW

class CallOverlapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called from SetUp and not from a constructor, so the override of a derived fixture takes
    // effect.
    StartClock();
    CallOverlap::Enable(false);
    // Drops records left from earlier, because the tests check exact counts and indices.
    CallOverlap::Take();
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(kOverlapPreset, &error)) << error;
  }
  void TearDown() override {
    // Recording stops before the handle is closed, so this QvHub_Close leaves no record for a
    // later test.
    CallOverlap::Enable(false);
    CallOverlap::Take();
    if (u2 != 0) hub.QvHub_Close(u2);
    kiv::clock::UseReal();
  }
  // On virtual time the tests can check waits exactly, such as an end of before + 300.
  virtual void StartClock() { kiv::clock::UseVirtual(10000); }
  // Opens the USB 2 half with vendor commands on (before the record is on).
  void OpenDut() {
    int index = 0;
    u2 = hub.QvHub_Open(&index);
    ASSERT_NE(u2, 0u);
    ASSERT_EQ(hub.QvHub_VdCmdEnable(u2, 1), 0);
  }

  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  // Zero means nothing is open. A test that closes the handle itself must reset this, or TearDown
  // closes it again.
  DWORD u2 = 0;
};

// Checks the table against the binding's list and the library's symbol table, then calls each
// entry once. A new export must be added to the table, or the set comparisons fail.
TEST_F(CallOverlapTest, EveryExportOfTheHubLibraryLeavesOneRecord) {
  std::set<std::string> table;
  for (const Export& e : kExports) table.insert(e.name);
  const std::set<std::string> bound(std::begin(kiv::maker::kHubExports), std::end(kiv::maker::kHubExports));
  EXPECT_EQ(table, bound) << "the table here is the binding's list";
  EXPECT_EQ(ExportedFunctions(KIV_BIN_DIR + "/QkHubLib.dll", "Qv"), table) << "the library exports these and no more";

  CallOverlap::Enable(true);
  for (const Export& e : kExports) {
    void* fn = hub.Symbol(e.name);
    ASSERT_NE(fn, nullptr) << e.name;
    e.call(fn);
  }
  // The record is still on here, so if this call left a record too, the size check below would
  // fail.
  kiv::test::DiskLibrary disk{KIV_BIN_DIR + "/QvCRLib.dll"};
  ASSERT_TRUE(disk.Loaded()) << disk.Error();
  EXPECT_EQ(disk.QVClose(0), 0) << "another library's call";
  const std::vector<OverlapRecord> records = CallOverlap::Take();

  ASSERT_EQ(records.size(), std::size(kExports));
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Compared by index: the calls ran on one thread in table order, so the records must come in
    // that order.
    EXPECT_EQ(records[i].entry, kExports[i].name) << i;
    EXPECT_EQ(records[i].handle, 0u) << records[i].entry;
    EXPECT_EQ(records[i].thread, ThisThread()) << records[i].entry;
    EXPECT_LE(records[i].startNs, records[i].endNs) << records[i].entry;
  }
}

TEST_F(CallOverlapTest, ACallIsInFlightFromEntryUntilItReturns) {
  ASSERT_TRUE(kiv::test::AddFault("dut", "QvHub_ReadMem", FaultMode::kLate, 300, 1));
  // Turned on before QvHub_Open, unlike in tests that use OpenDut, because the records of the open
  // and enable calls are checked too.
  CallOverlap::Enable(true);
  int index = 0;
  u2 = hub.QvHub_Open(&index);
  ASSERT_NE(u2, 0u);
  ASSERT_EQ(hub.QvHub_VdCmdEnable(u2, 1), 0);
  BYTE b = 0;
  const std::uint64_t before = kiv::TickCount64();
  ASSERT_EQ(hub.QvHub_ReadMem(u2, kMemBase, &b, 1), 0);
  const std::vector<OverlapRecord> records = CallOverlap::Take();

  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].entry, "QvHub_Open");
  EXPECT_EQ(records[0].handle, u2) << "QvHub_Open's record holds the handle it returned";
  EXPECT_EQ(records[1].entry, "QvHub_VdCmdEnable");
  EXPECT_EQ(records[1].handle, u2);
  const OverlapRecord& read = records[2];
  EXPECT_EQ(read.entry, "QvHub_ReadMem");
  EXPECT_EQ(read.startMs, before);
  EXPECT_EQ(read.endMs, before + 300) << "the late fault's wait after the session is part of the call";
}

TEST_F(CallOverlapTest, TheHoldWaitsInsideTheCallOnlyWhileTheRecordIsOn) {
  OpenDut();
  BYTE b = 0x5A;
  CallOverlap::Enable(true, 40);
  // The counter is cumulative, so only the difference across the call counts.
  std::uint64_t slept = kiv::clock::SleptOnThisThread();
  ASSERT_EQ(hub.QvHub_WriteMem(u2, kMemBase, &b, 1), 0);
  EXPECT_EQ(kiv::clock::SleptOnThisThread() - slept, 40u);
  std::vector<OverlapRecord> records = CallOverlap::Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].endMs - records[0].startMs, 40u);

  // Off: the hold given before counts no more, and nothing is recorded.
  CallOverlap::Enable(false, 40);
  slept = kiv::clock::SleptOnThisThread();
  ASSERT_EQ(hub.QvHub_ReadMem(u2, kMemBase, &b, 1), 0);
  hub.QvHub_Close(u2);
  u2 = 0;
  EXPECT_EQ(kiv::clock::SleptOnThisThread(), slept);
  EXPECT_TRUE(CallOverlap::Take().empty());
  EXPECT_FALSE(CallOverlap::Enabled());
}

// ---- threads on the scaled clock -------------------------------------------

class ThreadedOverlapTest : public CallOverlapTest {
 protected:
  void StartClock() override { kiv::clock::UseReal(0.1); }
};

TEST_F(ThreadedOverlapTest, AWaitForTheBenchLockIsPartOfTheCall) {
  OpenDut();
  CallOverlap::Enable(true);
  std::atomic<bool> calling{false};
  std::int64_t released = 0;
  // Declared outside the block so that it is joined after held is gone. Joining inside would
  // deadlock, since the caller waits for the lock that held keeps.
  std::thread caller;
  {
    Session held(Bench::Get());
    caller = std::thread([&] {
      BYTE b = 0;
      calling = true;
      EXPECT_EQ(hub.QvHub_ReadMem(u2, kMemBase, &b, 1), 0);
    });
    while (!calling) std::this_thread::yield();
    kiv::Sleep(200);  // the caller is in the library, waiting for the lock
    // Taken while the lock is still held, so a call that had to wait for it must end later than
    // this.
    released = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
  }
  caller.join();
  const std::vector<OverlapRecord> records = CallOverlap::Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_LT(records[0].startNs, released);
  EXPECT_GT(records[0].endNs, released);
}

constexpr int kRounds = 25;
constexpr DWORD kHoldMs = 20;

// Without the shared lock at least one pair must overlap; with it there must be none.
TEST_F(ThreadedOverlapTest, TwoThreadsOverlapUnlessTheyShareALock) {
  OpenDut();
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "with a lock" : "without a lock");
    std::mutex lock;
    std::atomic<bool> go{false};
    CallOverlap::Enable(true, kHoldMs);
    auto worker = [&](int t) {
      while (!go) std::this_thread::yield();
      // Each call on its own, under the callers' lock when they have one.
      auto serial = [&](auto call) {
        // The guard starts unlocked and locks only in the locked pass. It is released after call()
        // has returned, so the whole recorded interval lies under the lock.
        std::unique_lock<std::mutex> guard(lock, std::defer_lock);
        if (locked) guard.lock();
        return call();
      };
      for (int i = 0; i < kRounds; ++i) {
        // Thread 0 writes 0x00 to 0x18 and thread 1 writes 0x40 to 0x58, so a value from the other
        // thread would be noticed. Each thread has its own address, so the read-back holds without
        // the lock too.
        BYTE out = static_cast<BYTE>(t * 0x40 + i);
        BYTE in = 0;
        EXPECT_EQ(serial([&] { return hub.QvHub_WriteMem(u2, kMemBase + t, &out, 1); }), 0);
        EXPECT_EQ(serial([&] { return hub.QvHub_ReadMem(u2, kMemBase + t, &in, 1); }), 0);
        EXPECT_EQ(in, out);
      }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    // Released only once both threads exist, so that neither finishes its rounds before the other
    // starts.
    go = true;
    a.join();
    b.join();
    CallOverlap::Enable(false);
    const std::vector<OverlapRecord> records = CallOverlap::Take();
    // Two threads make a write and a read in each of 25 rounds, 100 records in all. Take() also
    // leaves the record empty for the second pass.
    ASSERT_EQ(records.size(), 4u * kRounds);
    const std::vector<OverlapPair> pairs = kivbench::Overlapping(records);
    if (locked) {
      EXPECT_TRUE(pairs.empty()) << kivbench::DescribeOverlaps(records, pairs);
    } else {
      EXPECT_FALSE(pairs.empty()) << "two unlocked callers holding each call for " << kHoldMs << " ms";
    }
  }
}

}  // namespace
