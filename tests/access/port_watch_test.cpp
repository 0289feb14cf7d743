// The port look and the reset watch on an in-memory bench, on the virtual
// clock: what a hub's port holds as its parent's hub driver tells it, and
// when a hub that was reset counts as pulled out.
#include "access/port_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/bench_backend.h"
#include "model/bench.h"
#include "platform/clock.h"

namespace {

using kiv::LookAtPort;
using kiv::PortLook;
using kiv::ResetPortWatch;
using kivbench::Bench;
using kivbench::NodeRole;
using kivbench::Session;

constexpr const char* kWatchPreset = R"(
[bench]
name = "t"
[[root_hub]]
name = "pc"
ports = 8
ss_offset = 8
[[chip]]
name = "hub1"
parent = "pc"
port = 3
addr = 0x21
usb3 = false
)";

// The reopen's looks are this far apart.
constexpr DWORD kWatchLookMs = 150;
// The removal time of the watches below: a whole number of looks, so that
// the look on which it is reached is known.
constexpr DWORD kWatchRemovalMs = 7 * kWatchLookMs;
// A reset's absence shorter than that.
constexpr DWORD kBlinkMs = 20;

class PortWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    kiv::clock::UseVirtual(0);
    kivbench::InstallBenchBackend();
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(kWatchPreset, &error)) << error;
    Session s(Bench::Get());
    m_chip = s.FindElement("hub1");
    const int node = s.NodeOf(m_chip, NodeRole::kU2);
    ASSERT_GE(node, 0);
    const int parent = s.N(node).parentNode;
    ASSERT_GE(parent, 0);
    m_parent = s.N(parent).devInst;
    m_port = s.N(node).parentPort;
    ASSERT_NE(m_parent, 0u);
  }
  void TearDown() override { kiv::clock::UseReal(1.0); }

  void Plug(bool plugged) {
    Session s(Bench::Get());
    s.SetPlugged(m_chip, plugged);
  }
  // Off the bus for ms, as a reset takes it.
  void Away(DWORD ms) {
    Session s(Bench::Get());
    s.BeginAbsence(m_chip, s.Now() + s.Delay(ms));
  }
  // A reset into the other code: off the bus for a moment, back with a new
  // device instance.
  void OtherCode() {
    Session s(Bench::Get());
    auto& run = s.E(m_chip).chip.run;
    run = run == kivbench::CodeKind::kFlash ? kivbench::CodeKind::kRom : kivbench::CodeKind::kFlash;
    s.BeginAbsence(m_chip, s.Now() + s.Delay(kBlinkMs));
  }
  DWORD HubInst() {
    Session s(Bench::Get());
    const int node = s.NodeOf(m_chip, NodeRole::kU2);
    return node < 0 ? 0 : s.N(node).devInst;
  }

  int m_chip = -1;
  DWORD m_parent = 0;
  int m_port = 0;
};

TEST_F(PortWatch, ALookTellsAnEmptyPortFromAnOccupiedOneAndNothingOfAPortItCannotRead) {
  const PortLook on = LookAtPort(m_parent, m_port);
  EXPECT_EQ(on.state, PortLook::State::kOccupied);
  EXPECT_FALSE(on.driverKey.empty());
  // Another code, another device instance: another key.
  OtherCode();
  kiv::Sleep(2 * kBlinkMs);
  const PortLook other = LookAtPort(m_parent, m_port);
  EXPECT_EQ(other.state, PortLook::State::kOccupied);
  EXPECT_NE(other.driverKey, on.driverKey);

  EXPECT_EQ(LookAtPort(m_parent, m_port + 1).state, PortLook::State::kEmpty);
  Plug(false);
  const PortLook off = LookAtPort(m_parent, m_port);
  EXPECT_EQ(off.state, PortLook::State::kEmpty);
  EXPECT_TRUE(off.driverKey.empty());

  Plug(true);
  struct Unread {
    const char* what;
    DWORD parent;
    int port;
  };
  const DWORD hub = HubInst();
  ASSERT_NE(hub, 0u);
  // The chip's own ports, on a parent that is there, are read; a parent that
  // is away is not.
  EXPECT_EQ(LookAtPort(hub, 1).state, PortLook::State::kEmpty);
  Away(5000);
  for (const Unread& u : {Unread{"no parent", 0, m_port}, Unread{"port 0", m_parent, 0},
                          Unread{"a parent that is no hub", m_parent + 0x1000, m_port},
                          Unread{"a parent away for its reset", hub, 1}}) {
    SCOPED_TRACE(u.what);
    EXPECT_EQ(LookAtPort(u.parent, u.port).state, PortLook::State::kUnknown);
  }
}

// What happens to the hub, one step at a time; each wait is followed by one
// look of the watch and a check of its verdict.
TEST_F(PortWatch, OnlyAHubThatCameBackAndThenLeftItsPortForTheRemovalTimeIsPulledOut) {
  enum class Do { kWait, kAway, kPull, kPlug, kOtherCode };
  struct Step {
    Do what;
    DWORD ms;      // kWait: the wait before the look; kAway: the absence
    bool removed;  // kWait: the verdict after its look
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // The looks of a reopen's wait across ms, all with the same verdict.
  auto looks = [](DWORD ms, bool removed) {
    std::vector<Step> out;
    for (DWORD t = 0; t < ms; t += kWatchLookMs) out.push_back({Do::kWait, kWatchLookMs, removed});
    return out;
  };
  auto join = [](std::vector<std::vector<Step>> parts) {
    std::vector<Step> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<Case> cases = {
      {"never left: the reset has not taken it yet", looks(3 * kWatchRemovalMs, false)},
      {"slow to come back", join({{{Do::kAway, 10 * kWatchRemovalMs, false}}, looks(3 * kWatchRemovalMs, false)})},
      {"pulled before it was seen back: no different from a slow one",
       join({{{Do::kPull, 0, false}}, looks(3 * kWatchRemovalMs, false)})},
      {"back after its absence, then pulled",
       join({{{Do::kAway, 2 * kWatchLookMs, false}}, looks(3 * kWatchLookMs, false), {{Do::kPull, 0, false}},
             looks(kWatchRemovalMs, false), {{Do::kWait, kWatchLookMs, true}}})},
      {"back in the other code between two looks, then pulled",
       join({{{Do::kOtherCode, 0, false}}, looks(kWatchLookMs, false), {{Do::kPull, 0, false}},
             looks(kWatchRemovalMs, false), {{Do::kWait, kWatchLookMs, true}}})},
      {"back, then a flicker of the port shorter than the removal time",
       join({{{Do::kAway, 2 * kWatchLookMs, false}}, looks(3 * kWatchLookMs, false), {{Do::kPull, 0, false}},
             looks(kWatchRemovalMs / 2, false), {{Do::kPlug, 0, false}}, looks(kWatchRemovalMs, false),
             {{Do::kPull, 0, false}}, looks(kWatchRemovalMs, false), {{Do::kWait, kWatchLookMs, true}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    ASSERT_TRUE(Bench::UseMemory(kWatchPreset, &error)) << error;
    ResetPortWatch watch(m_parent, m_port, kWatchRemovalMs);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& st = c.steps[i];
      switch (st.what) {
        case Do::kWait: kiv::Sleep(st.ms); break;
        case Do::kAway: Away(st.ms); break;
        case Do::kPull: Plug(false); break;
        case Do::kPlug: Plug(true); break;
        case Do::kOtherCode: OtherCode(); break;
      }
      if (st.what != Do::kWait) continue;
      watch.Look();
      ASSERT_EQ(watch.Removed(), st.removed) << "step " << i;
    }
  }
}

}  // namespace
