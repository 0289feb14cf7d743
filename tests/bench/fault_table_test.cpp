// Session::AddFault, the one way a fault enters a bench: what it stores, what
// it refuses, and a full table.
#include "model/fault_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "model/bench.h"
#include "platform/clock.h"
#include "platform/str_format.h"

namespace {

using kivbench::Bench;
using kivbench::FaultMode;
using kivbench::FaultRecipe;
using kivbench::Session;

// The bench holds only a root hub and one chip, which gives the tests a real element to aim at. It
// has to stay this small: the refusal tests count on element 9 being unused.
constexpr const char* kFaultTablePreset = R"(
[bench]
name = "faults"

[[root_hub]]
name = "pc"
ports = 2

[[chip]]
name = "hub1"
parent = "pc"
port = 1
)";

class FaultTableTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes googletest skip the test body but still run TearDown, so the clock
  // is put back either way.
  void SetUp() override {
    kiv::clock::UseVirtual(10000);
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(kFaultTablePreset, &error)) << error;
  }
  void TearDown() override { kiv::clock::UseReal(); }
};

// Counts by walking the table itself, so an entry taken by a refused call would show even if no
// slot was reported.
int UsedFaults(Session& s) {
  int used = 0;
  for (const kivbench::Fault& f : s.H().faults) used += f.used != 0 ? 1 : 0;
  return used;
}

TEST_F(FaultTableTest, StoresEveryFieldOfTheRecipeAndTheFaultHits) {
  Session s(Bench::Get());
  const int hub1 = s.FindElement("hub1");
  ASSERT_GE(hub1, 0);
  std::string error;
  int slot = -1;
  // This recipe names only op and mode. The checks on entry 0 below therefore read back the
  // defaults of all other fields.
  ASSERT_TRUE(s.AddFault({.op = "reset", .mode = FaultMode::kNever}, &error, &slot)) << error;
  EXPECT_EQ(slot, 0);
  // The op has kNameLen - 1 characters, the longest name accepted; one more is refused in the next
  // test.
  const FaultRecipe full{.element = hub1,
                         .op = std::string(kivbench::kNameLen - 1, 'x'),
                         .mode = FaultMode::kValue,
                         .value = -7,
                         .addrLo = 0x100,
                         .addrHi = 0x1FF,
                         .skip = 2,
                         .count = 3};
  ASSERT_TRUE(s.AddFault(full, &error, &slot)) << error;
  EXPECT_EQ(slot, 1);

  const kivbench::Fault& any = s.H().faults[0];
  EXPECT_EQ(any.used, 1);
  EXPECT_EQ(any.element, -1);
  EXPECT_STREQ(any.op, "reset");
  EXPECT_EQ(any.mode, FaultMode::kNever);
  EXPECT_EQ(any.value, 0);
  // An address range whose upper end lies below its lower end means that no filter is set.
  EXPECT_LT(any.addrHi, any.addrLo) << "no address filter";
  EXPECT_EQ(any.skip, 0u);
  EXPECT_EQ(any.count, -1);
  EXPECT_EQ(any.hits, 0u);

  const kivbench::Fault& f = s.H().faults[1];
  EXPECT_EQ(f.element, hub1);
  EXPECT_EQ(std::string(f.op), full.op);
  EXPECT_EQ(f.mode, FaultMode::kValue);
  EXPECT_EQ(f.value, -7);
  EXPECT_EQ(f.addrLo, 0x100);
  EXPECT_EQ(f.addrHi, 0x1FF);
  EXPECT_EQ(f.skip, 2u);
  EXPECT_EQ(f.count, 3);

  EXPECT_EQ(s.Hit("reset", hub1), &any) << "the defaults hit any element";
  // The order of these calls matters. With skip = 2 the first two matching calls use up the skips,
  // 0x200 lies just past the range, and the call at 0x1FF hits because the upper end is included.
  EXPECT_EQ(s.Hit(kivbench::FaultOp::Named(full.op.c_str()), hub1, 0x100), nullptr) << "skipped";
  EXPECT_EQ(s.Hit(kivbench::FaultOp::Named(full.op.c_str()), hub1, 0x100), nullptr) << "skipped";
  EXPECT_EQ(s.Hit(kivbench::FaultOp::Named(full.op.c_str()), hub1, 0x200), nullptr) << "outside the filter";
  EXPECT_EQ(s.Hit(kivbench::FaultOp::Named(full.op.c_str()), hub1, 0x1FF), &f);
}

struct RefusedCase {
  const char* what;
  FaultRecipe recipe;
  std::string says;
};

TEST_F(FaultTableTest, RefusesAnInvalidRecipeWithoutTakingAnEntry) {
  const RefusedCase cases[] = {
      {.what = "empty op", .recipe = {.op = ""}, .says = "bad fault op: "},
      {.what = "op too long",
       .recipe = {.op = std::string(kivbench::kNameLen, 'x')},
       .says = "bad fault op: " + std::string(kivbench::kNameLen, 'x')},
      {.what = "unused element", .recipe = {.element = 9, .op = "reset"}, .says = "no element 9"},
      {.what = "element below -1", .recipe = {.element = -2, .op = "reset"}, .says = "no element -2"},
      {.what = "element past the table",
       .recipe = {.element = kivbench::kMaxElements, .op = "reset"},
       .says = kiv::StrFormat("no element %d", kivbench::kMaxElements)},
      {.what = "mode 0", .recipe = {.op = "reset", .mode = static_cast<FaultMode>(0)}, .says = "bad fault mode 0"},
      {.what = "mode past late", .recipe = {.op = "reset", .mode = static_cast<FaultMode>(6)}, .says = "bad fault mode 6"},
      {.what = "count below -1", .recipe = {.op = "reset", .count = -2}, .says = "bad fault count -2"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The bench is the same for all cases, so an entry taken by one case would also spoil the
    // count of the next.
    Session s(Bench::Get());
    std::string error;
    int slot = -1;
    EXPECT_FALSE(s.AddFault(c.recipe, &error, &slot));
    EXPECT_EQ(error, c.says);
    EXPECT_EQ(slot, -1) << "no entry named";
    EXPECT_EQ(UsedFaults(s), 0);
  }
}

TEST_F(FaultTableTest, AFullTableRefusesAndAFreedEntryIsTakenAgain) {
  Session s(Bench::Get());
  std::string error;
  for (int i = 0; i < kivbench::kMaxFaults; ++i) {
    int slot = -1;
    // The loop index goes into value, so that an entry can be recognised later by its number.
    ASSERT_TRUE(s.AddFault({.op = "reset", .value = i}, &error, &slot)) << error;
    ASSERT_EQ(slot, i);
  }
  int slot = -1;
  EXPECT_FALSE(s.AddFault({.op = "mailbox"}, &error, &slot));
  EXPECT_EQ(error, kiv::StrFormat("no room for another fault (%d in use)", kivbench::kMaxFaults));
  EXPECT_EQ(slot, -1);
  for (const kivbench::Fault& f : s.H().faults) EXPECT_STREQ(f.op, "reset") << "nothing overwritten";

  // Assigning an empty Fault frees the entry, as used goes back to 0. Entry 17 has used neighbours
  // on both sides, so the next AddFault must search for the gap and cannot just append.
  s.H().faults[17] = kivbench::Fault{};
  ASSERT_TRUE(s.AddFault({.op = "mailbox"}, &error, &slot)) << error;
  EXPECT_EQ(slot, 17);
  EXPECT_STREQ(s.H().faults[17].op, "mailbox");
  EXPECT_EQ(s.H().faults[18].value, 18) << "its neighbour untouched";
}

}  // namespace
