// The coordinator on the eight-hub bench, on the scaled clock: every hub is
// taken by the slot of its PC port and tested, an unplugged hub frees its
// slot, a layout past "View Num" stops testing with its box, and Stop, ReStart
// and the end leave nothing running.
#include "app/kiv_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "access/devfind.h"
#include "backend/bench_backend.h"
#include "config/user_ini.h"
#include "ft2/mpflowft2.h"
#include "model/bench.h"
#include "model/fault_table.h"
#include "model/image_writer.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "programming/devflow.h"
#include "app/coordinator_rig.h"
#include "support/flow_bench.h"
#include "support/memory_bench.h"
#include "support/preset_path.h"
#include "support/recording_operator_prompt.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "views/hub_tree_model.h"
#include "views/operator_prompt.h"
#include "views/result_statistics.h"
#include "views/slot_pane.h"

namespace {

using kiv::test::WaitUntil;

class Coordinator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(kiv::test::PresetPath("eight")));
    ASSERT_NO_FATAL_FAILURE(kiv::test::EnsureHubLibLoaded());
    kivbench::InstallBenchBackend();
    kiv::clock::UseReal(0.1);
    m_previousPrompt = kiv::SetOperatorPrompt(m_prompt);
    // Every step of the per-hub test off: the test is the allocation's.
    for (auto member : {&CUserIni::bUpdateFW, &CUserIni::bCheckFW, &CUserIni::m_iEnableSMBUS,
                        &CUserIni::m_iUpdateEFUSE, &CUserIni::m_iCheckEFUSE, &CUserIni::bCheckAllPorts,
                        &CUserIni::bCheckCertainDSPNumberU3U2, &CUserIni::m_iCheckUSBDISK, &CUserIni::m_bFT2,
                        &CUserIni::m_bFT3, &CUserIni::m_iDelayTestTime, &CUserIni::m_iWrite2Log}) {
      m_settings.Set(member, 0);
    }
    m_settings.Set(&CUserIni::iViewNum, 8);
    m_settings.Set(&CUserIni::HubNumberInGroup, std::string("1"));
    m_settings.Set(&CUserIni::m_strHubLevelCount, std::string());
    m_coordinator = &m_rig.MakeCoordinator(false);
  }
  void TearDown() override {
    m_rig.EndCoordinator();
    kiv::SetOperatorPrompt(m_previousPrompt);
    kiv::platform::SetBackend({});
    kiv::clock::UseReal(m_scale);
  }

  // Whether every slot of the first n shows its removal wait.
  bool AllWaitForRemoval(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (m_panes[i]->Text().find("Please Remove ZEL Hub Device ..\n") == std::string::npos) return false;
    }
    return true;
  }
  DWORD HeldBy(size_t slot) {
    std::lock_guard<std::recursive_mutex> lock(kiv::AllocRightViewLock());
    CZelSlotThread* t = m_coordinator->Slot(static_cast<int>(slot));
    return t == nullptr || !m_panes[slot]->GetHubInserted() ? 0 : t->m_HubDev.devInst;
  }
  // The flash update of the top hubs switched on, with an image of that
  // version as the level-0 file; the image, empty when it cannot be made.
  std::vector<BYTE> UpdateWith(std::uint16_t version) {
    kivbench::FirmwareRecipe recipe;
    recipe.version = version;
    std::string error;
    const std::vector<BYTE> image = kivbench::MakeFirmware(recipe, &error);
    EXPECT_FALSE(image.empty()) << error;
    m_dir.Write("fw.bin", std::string(image.begin(), image.end()));
    m_settings.Set(&CUserIni::m_strFWPathLevel0, m_dir.File("fw.bin"));
    m_settings.Set(&CUserIni::bUpdateFW, 1);
    m_settings.Set(&CUserIni::m_iFlashOrEfuseLevel0, 1);
    return image;
  }
  static void Unplug(const std::string& chip) { SetPlugged(chip, false); }
  static void SetPlugged(const std::string& chip, bool plugged) {
    kivbench::Session s(kivbench::Bench::Get());
    s.SetPlugged(s.FindElement(chip), plugged);
  }

  double m_scale = kiv::clock::Scale();
  kiv::test::TempDir m_dir;
  kiv::test::SettingsGuard m_settings;
  std::shared_ptr<kiv::RecordingOperatorPrompt> m_prompt = std::make_shared<kiv::RecordingOperatorPrompt>();
  std::shared_ptr<kiv::OperatorPrompt> m_previousPrompt;
  kiv::test::CoordinatorRig m_rig;
  std::array<std::unique_ptr<CRightView>, 8>& m_panes = m_rig.panes;
  HubTreeModel& m_tree = m_rig.tree;
  CKivCoordinator* m_coordinator = nullptr;
};

TEST_F(Coordinator, EightHubsAreEachTestedOnTheSlotOfTheirPortAndAnUnpluggedOneFreesIt) {
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(WaitUntil([&] { return AllWaitForRemoval(8); }));
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(HeldBy(i), kiv::test::DevInstOf("hub" + std::to_string(i + 1))) << i;
  }
  EXPECT_TRUE(m_prompt->MessageTexts().empty());
  Unplug("hub3");
  ASSERT_TRUE(WaitUntil([&] { return m_panes[2]->Text() == "Wait Insert Zel Hub ..\n"; }));
  EXPECT_EQ(HeldBy(2), 0u);
  EXPECT_NE(HeldBy(3), 0u);
  EXPECT_EQ(CZelSlotThread::TestsRunning(), 0);
}

TEST_F(Coordinator, AHubOnAPortAboveViewNumStopsTestingAtTheSeventhBadPass) {
  m_settings.Set(&CUserIni::iViewNum, 4);
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(WaitUntil([&] { return !m_prompt->MessageTexts().empty(); }));
  EXPECT_EQ(m_prompt->MessageTexts(),
            (std::vector<std::string>{"PortView 5 is not avaiable\nplease set Multi-Test Window to 5(or larger) in "
                                      "config dialog\n\nIf you only have one device, just set Multi-Test Window to 1"}));
  EXPECT_EQ(m_coordinator->m_bStop.load(), 1);
  // Nothing was given to a slot meanwhile.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(HeldBy(i), 0u) << i;
}

TEST_F(Coordinator, StopAndReStartRebuildTheSlotsAndStoppedSlotsTakeNoHub) {
  // Started stopped: the tree fills, no slot takes a hub.
  m_coordinator->m_bStop = 1;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(WaitUntil([&] { return m_rig.find.GetHubDevsUI().size() == 16; }, 20)) << m_rig.find.GetHubDevsUI().size();
  ASSERT_TRUE(WaitUntil([&] { return m_tree.Snapshot().items.size() == 16; }, 20)) << m_tree.Snapshot().items.size();
  ASSERT_TRUE(WaitUntil([&] { return m_panes[0]->Text() == "Mp Stoped,Click Restart to Begin\n"; }));
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(HeldBy(i), 0u) << i;
  m_coordinator->ReStart();
  ASSERT_TRUE(WaitUntil([&] { return AllWaitForRemoval(8); }));
  m_coordinator->Stop();
  ASSERT_TRUE(WaitUntil([&] {
    for (size_t i = 0; i < 8; ++i) {
      if (m_panes[i]->Text() != "Mp Stoped,Click Restart to Begin\n") return false;
    }
    return true;
  }));
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(HeldBy(i), 0u) << i;
}

TEST_F(Coordinator, EightHubsPluggedAtOnceAreProgrammedInParallelEachWithItsOwnSerialNumber) {
  const std::vector<BYTE> image = UpdateWith(0x0123);
  ASSERT_FALSE(image.empty());
  m_settings.Set(&CUserIni::m_iFFSNMode1, 1);
  m_settings.Set(&CUserIni::m_strFLASHSerialNumber1, std::string("AB0999"));
  m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
  {
    // One hub takes 3 s longer to come back from its reset: the other slots
    // finish first and resume the poll while it still tests.
    kivbench::Session s(kivbench::Bench::Get());
    kivbench::FaultRecipe late;
    late.element = s.FindElement("hub8");
    late.op = "reset";
    late.mode = kivbench::FaultMode::kLate;
    late.value = 3000;
    late.count = 1;
    std::string faultError;
    ASSERT_TRUE(s.AddFault(late, &faultError)) << faultError;
  }
  kiv::test::ScopedCallLog calls;
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(WaitUntil([&] { return AllWaitForRemoval(8); }));
  std::array<std::string, 8> texts;
  for (size_t i = 0; i < 8; ++i) texts[i] = m_panes[i]->Text();
  m_coordinator->Stop();  // no more passes while the log is read
  ASSERT_TRUE(WaitUntil([&] { return m_panes[7]->Text() == "Mp Stoped,Click Restart to Begin\n"; }));

  // From the bench's call log: the coordinator's thread made the first call
  // (its first pass); no call of it falls inside any slot's test, which runs
  // from that slot thread's first call to its last.
  const std::vector<kivbench::CallRecord> log = kivbench::CallLog::Take();
  ASSERT_FALSE(log.empty());
  const unsigned long coordinator = log.front().thread;
  std::map<unsigned long, std::pair<size_t, size_t>> tests;
  for (size_t k = 0; k < log.size(); ++k) {
    if (log[k].thread == coordinator) continue;
    auto [it, added] = tests.try_emplace(log[k].thread, k, k);
    if (!added) it->second.second = k;
  }
  EXPECT_EQ(tests.size(), 8u);
  for (size_t k = 0; k < log.size(); ++k) {
    if (log[k].thread != coordinator) continue;
    for (const auto& [thread, range] : tests) {
      EXPECT_FALSE(k > range.first && k < range.second)
          << "discovery call " << log[k].entry << " at " << k << " inside the test " << range.first << ".." << range.second;
    }
  }

  // What the flash of each hub holds: its string table carries the serial
  // number, the one part that differs from the file.
  std::set<std::string> serials;
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_NE(texts[i].find("Zel Hub Test Pass\n"), std::string::npos) << i << texts[i];
    kivbench::Session s(kivbench::Bench::Get());
    const int chip = s.FindElement("hub" + std::to_string(i + 1));
    EXPECT_EQ(s.E(chip).chip.run, kivbench::CodeKind::kFlash) << i;
    const BYTE* flash = s.Chip(chip).flash;
    EXPECT_EQ(std::vector<BYTE>(flash, flash + 0x7F00), std::vector<BYTE>(image.begin(), image.begin() + 0x7F00)) << i;
    std::string serial;
    for (size_t at = 0x7F2B; at + 6 <= 0x7F70 && serial.empty(); ++at) {
      if (flash[at] == 'A' && flash[at + 1] == 'B') serial.assign(reinterpret_cast<const char*>(flash + at), 6);
    }
    serials.insert(serial);
  }
  // Eight numbers, each once: the setting advances before each take.
  EXPECT_EQ(serials, (std::set<std::string>{"AB1000", "AB1001", "AB1002", "AB1003", "AB1004", "AB1005", "AB1006",
                                            "AB1007"}));
  EXPECT_EQ(GetUserIni()->m_strFLASHSerialNumber1, "AB1007");
}

TEST_F(Coordinator, AStopDuringAFlashWriteFailsTheSlotAndTheHubCanBeProgrammedAfterwards) {
  const std::vector<BYTE> image = UpdateWith(0x0123);
  ASSERT_FALSE(image.empty());
  m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
  for (int i = 2; i <= 8; ++i) Unplug("hub" + std::to_string(i));

  // Stop is pressed while the write is under way: from the slot's own pane
  // write of a write progress line below 100 %. The tee's state is shared
  // with it: the slot keeps writing to the pane until the teardown ends it,
  // after this body's locals are gone.
  struct Heard {
    std::mutex lock;
    std::string seen;
    bool stopped = false;
  };
  const auto heard = std::make_shared<Heard>();
  CKivCoordinator* coordinator = m_coordinator;
  m_panes[0]->SetTee([heard, coordinator](const kiv::PaneWrite& write) {
    std::lock_guard<std::mutex> g(heard->lock);
    heard->seen += write.text;
    if (!heard->stopped && write.text.find("Write Flash") != std::string::npos &&
        write.text.find("100%") == std::string::npos) {
      heard->stopped = true;
      coordinator->Stop();
    }
  });
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(heard->lock);
    return heard->stopped && m_panes[0]->Text() == "Mp Stoped,Click Restart to Begin\n";
  }));
  {
    std::lock_guard<std::mutex> g(heard->lock);
    EXPECT_EQ(heard->seen.find("Zel Hub Test Pass\n"), std::string::npos) << heard->seen;
    EXPECT_NE(heard->seen.find("Update flash fail."), std::string::npos) << heard->seen;
  }
  EXPECT_EQ(CZelSlotThread::TestsRunning(), 0);

  // ReStart: the same hub is programmed whole.
  m_coordinator->ReStart();
  ASSERT_TRUE(WaitUntil([&] { return m_panes[0]->Text().find("Zel Hub Test Pass\n") != std::string::npos; }));
  kivbench::Session s(kivbench::Bench::Get());
  const int chip = s.FindElement("hub1");
  EXPECT_EQ(s.E(chip).chip.run, kivbench::CodeKind::kFlash);
  const BYTE* flash = s.Chip(chip).flash;
  EXPECT_EQ(std::vector<BYTE>(flash, flash + 0x7F00), std::vector<BYTE>(image.begin(), image.begin() + 0x7F00));
}

TEST_F(Coordinator, HubsPluggedOneAfterAnotherAreEachTakenByTheNextPoll) {
  for (int i = 2; i <= 8; ++i) Unplug("hub" + std::to_string(i));
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(WaitUntil([&] { return AllWaitForRemoval(1); }));
  for (size_t i = 1; i < 8; ++i) {
    EXPECT_EQ(HeldBy(i), 0u) << i;
    SetPlugged("hub" + std::to_string(i + 1), true);
    ASSERT_TRUE(WaitUntil([&] { return AllWaitForRemoval(i + 1); })) << i;
    EXPECT_EQ(HeldBy(i), kiv::test::DevInstOf("hub" + std::to_string(i + 1))) << i;
  }
  EXPECT_TRUE(m_prompt->MessageTexts().empty());
}

// Two host controllers whose hubs share a port number: the first keeps the
// slot, the second stops testing with its box.
TEST_F(Coordinator, TwoHubsOnOnePortNumberStopTesting) {
  ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(
      "[bench]\nname = \"two-controllers\"\n\n"
      "[[root_hub]]\nname = \"pc\"\nports = 4\nss_offset = 4\n\n"
      "[[root_hub]]\nname = \"pc2\"\nports = 4\nss_offset = 4\n\n"
      "[[chip]]\nname = \"a\"\nparent = \"pc\"\nport = 2\naddr = 0x21\n\n"
      "[[chip]]\nname = \"b\"\nparent = \"pc2\"\nport = 2\naddr = 0x22\n"));
  m_settings.Set(&CUserIni::iViewNum, 4);
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(WaitUntil([&] { return !m_prompt->MessageTexts().empty(); }));
  EXPECT_EQ(m_prompt->MessageTexts(), (std::vector<std::string>{"USB Port 2 is used\nPlease use other USB Port."}));
  EXPECT_EQ(m_coordinator->m_bStop.load(), 1);
  EXPECT_TRUE(m_prompt->Records()[0].message.ownedByFrame);
}

TEST_F(Coordinator, AWindowClosedDuringAFlashWriteEndsTheSlotFailedAndANewRunProgramsTheHub) {
  const std::vector<BYTE> image = UpdateWith(0x0124);
  ASSERT_FALSE(image.empty());
  m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
  for (int i = 2; i <= 8; ++i) Unplug("hub" + std::to_string(i));
  std::mutex lock;
  std::string seen;
  bool closed = false;
  m_panes[0]->SetTee([&](const kiv::PaneWrite& write) {
    std::lock_guard<std::mutex> g(lock);
    seen += write.text;
    if (!closed && write.text.find("Write Flash") != std::string::npos && write.text.find("100%") == std::string::npos) {
      closed = true;
      m_coordinator->Quit();  // the close: the stop flag, then the coordinator's end
    }
  });
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(m_coordinator->WaitForFinish(kiv::MsgThread::kInfinite));
  {
    std::lock_guard<std::mutex> g(lock);
    ASSERT_TRUE(closed);
    EXPECT_EQ(seen.find("Zel Hub Test Pass\n"), std::string::npos) << seen;
  }
  EXPECT_EQ(CZelSlotThread::TestsRunning(), 0);
  m_panes[0]->SetTee(nullptr);
  m_rig.EndCoordinator();

  // The next run of the program takes the hub again and programs it whole.
  m_coordinator = &m_rig.MakeCoordinator(false);
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(WaitUntil([&] { return m_panes[0]->Text().find("Zel Hub Test Pass\n") != std::string::npos; }));
  kivbench::Session s(kivbench::Bench::Get());
  const BYTE* flash = s.Chip(s.FindElement("hub1")).flash;
  EXPECT_EQ(std::vector<BYTE>(flash, flash + 0x7F00), std::vector<BYTE>(image.begin(), image.begin() + 0x7F00));
}

// One view with two hubs, three entries, or a hub on a port above 8: each
// layout is reported at the seventh bad pass and stops testing.
TEST_F(Coordinator, EachRefusedLayoutIsReportedAtTheSeventhBadPassAndStopsTesting) {
  struct Case {
    int viewNum;
    std::vector<std::string> unplugged;
    std::string box;
  };
  const std::string tooMany =
      "too many hub device\nto test more than one hub device,please set Multi-Test View to larger number";
  const std::vector<Case> cases = {
      {1, {"hub3", "hub4", "hub5", "hub6", "hub7", "hub8"}, tooMany},  // two hubs, four entries
      {8, {}, ""},                                                     // eight views, ports 1-8: good
  };
  for (const Case& c : cases) {
    // The bench is replaced only while no thread uses it.
    m_rig.EndCoordinator();
    ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(kiv::test::PresetPath("eight")));
    for (const std::string& chip : c.unplugged) Unplug(chip);
    m_settings.Set(&CUserIni::iViewNum, c.viewNum);
    m_coordinator = &m_rig.MakeCoordinator(false);
    const size_t before = m_prompt->MessageTexts().size();
    m_coordinator->m_bStop = 0;
    ASSERT_TRUE(m_coordinator->Start());
    if (c.box.empty()) {
      ASSERT_TRUE(WaitUntil([&] { return AllWaitForRemoval(8); }));
      EXPECT_EQ(m_prompt->MessageTexts().size(), before);
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return m_prompt->MessageTexts().size() > before; }));
    EXPECT_EQ(m_prompt->MessageTexts().back(), c.box);
    EXPECT_EQ(m_coordinator->m_bStop.load(), 1);
    EXPECT_EQ(HeldBy(0), 0u);
  }
}

// A commit of the configuration dialog while the coordinator and the slots
// run: it writes under the settings lock, as the dialog will, and every
// reader of these settings reads under it (ThreadSanitizer proves it).
TEST_F(Coordinator, SettingsCommittedWhileTheSlotsRunAreReadWhole) {
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  std::atomic<bool> done{false};
  std::thread dialog([&] {
    CUserIni* ini = GetUserIni();
    while (!done) {
      {
        std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
        ini->iViewNum = 8;
        ini->HubNumberInGroup = "1";
        ini->m_iDelayTestTime = 0;
        ini->m_bFT2 = 0;
        ini->m_bFT3 = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const bool tested = WaitUntil([&] { return AllWaitForRemoval(8); });
  done = true;
  dialog.join();
  EXPECT_TRUE(tested);
}

TEST_F(Coordinator, AHubOnAPortAboveEightStopsTestingAtTheSeventhBadPass) {
  ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(kiv::test::PresetOnPc(
      "port-nine", "[[chip]]\nname = \"far\"\nparent = \"pc\"\nport = 9\naddr = 0x29\n", 10)));
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(WaitUntil([&] { return !m_prompt->MessageTexts().empty(); }));
  EXPECT_EQ(m_prompt->MessageTexts(),
            (std::vector<std::string>{"please insert hub device to one of system port1~port8\nAnd set Multi-Test Window "
                                      "to 8 in config dialog\n\nIf you only have one device, just set Multi-Test "
                                      "Window to 1"}));
  EXPECT_EQ(m_coordinator->m_bStop.load(), 1);
}

// A finished slot's hub is swapped for another chip while the other slot
// still tests: the new chip is taken as new and programmed once the test
// that holds the polls back has ended.
TEST_F(Coordinator, AChipSwappedOnAFinishedSlotIsProgrammedAsNew) {
  ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(kiv::test::PresetOnPc(
      "swap",
      "[[chip]]\nname = \"a\"\nparent = \"pc\"\nport = 1\naddr = 0x21\n\n"
      "[[chip]]\nname = \"b\"\nparent = \"pc\"\nport = 1\naddr = 0x22\nplugged = false\n\n"
      "[[chip]]\nname = \"slow\"\nparent = \"pc\"\nport = 2\naddr = 0x23\n\n"
      "[[fault]]\ntarget = \"slow\"\nop = \"reset\"\nmode = \"late\"\nvalue = 4000\ncount = 1\n")));
  const std::vector<BYTE> image = UpdateWith(0x0125);
  ASSERT_FALSE(image.empty());
  m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(WaitUntil([&] { return AllWaitForRemoval(1); }));
  const DWORD first = HeldBy(0);
  ASSERT_NE(first, 0u);
  Unplug("a");
  SetPlugged("b", true);
  auto programmed = [&](const char* chip) {
    kivbench::Session s(kivbench::Bench::Get());
    const BYTE* flash = s.Chip(s.FindElement(chip)).flash;
    return std::equal(flash, flash + 0x7F00, image.begin());
  };
  ASSERT_TRUE(WaitUntil([&] { return programmed("b") && programmed("slow"); }));
  EXPECT_TRUE(programmed("a"));
  ASSERT_TRUE(WaitUntil([&] { return AllWaitForRemoval(2) && HeldBy(0) == kiv::test::DevInstOf("b"); }));
  EXPECT_NE(HeldBy(0), first);
}

// After the eight hubs are programmed, discovery passes that could not see
// the bus: the device tree not listed, then the first hub's open failing, each
// for several polls in a row. No slot takes such a pass for a removal, so no
// hub is programmed a second time (one serial number each); a hub really
// pulled afterwards still frees its slot.
TEST_F(Coordinator, PassesThatCouldNotSeeTheBusAfterTheTestsProgramNoHubTwice) {
  const std::vector<BYTE> image = UpdateWith(0x0126);
  ASSERT_FALSE(image.empty());
  m_settings.Set(&CUserIni::m_iFFSNMode1, 1);
  m_settings.Set(&CUserIni::m_strFLASHSerialNumber1, std::string("AB0999"));
  m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, 1000);
  // The tests each slot began, counted from its pane (the counts outlive
  // this body: the slots end after it).
  struct Begun {
    std::mutex lock;
    std::array<int, 8> tests{};
    std::array<int, 8> Get() {
      std::lock_guard<std::mutex> g(lock);
      return tests;
    }
  };
  const auto begun = std::make_shared<Begun>();
  for (size_t i = 0; i < 8; ++i) {
    m_panes[i]->SetTee([begun, i](const kiv::PaneWrite& write) {
      std::lock_guard<std::mutex> g(begun->lock);
      if (write.text.rfind("Begin Normal Mode Testing", 0) == 0) ++begun->tests[i];
    });
  }
  const std::array<int, 8> once{1, 1, 1, 1, 1, 1, 1, 1};
  m_coordinator->m_bStop = 0;
  ASSERT_TRUE(m_coordinator->Start());
  ASSERT_TRUE(WaitUntil([&] { return AllWaitForRemoval(8); }));
  ASSERT_EQ(GetUserIni()->Get(&CUserIni::m_strFLASHSerialNumber1), "AB1007");

  // Four failed passes in a row: 600 ms without a list, three of the slots'
  // removal polls.
  for (const char* op : {"devtree.enum", "QvHub_Open"}) {
    SCOPED_TRACE(op);
    int fault = -1;
    {
      kivbench::Session s(kivbench::Bench::Get());
      kivbench::FaultRecipe recipe{.op = op, .addrLo = 0, .addrHi = 0, .count = 4};
      std::string error;
      ASSERT_TRUE(s.AddFault(recipe, &error, &fault)) << error;
    }
    ASSERT_TRUE(WaitUntil([&] {
      kivbench::Session s(kivbench::Bench::Get());
      return s.H().faults[fault].hits == 4;
    }));
    // As long again for a slot to begin a test on a hub given back.
    kiv::Sleep(1000);
    EXPECT_TRUE(AllWaitForRemoval(8));
    EXPECT_EQ(begun->Get(), once);
    EXPECT_EQ(GetUserIni()->Get(&CUserIni::m_strFLASHSerialNumber1), "AB1007");
  }

  Unplug("hub3");
  ASSERT_TRUE(WaitUntil([&] { return m_panes[2]->Text() == "Wait Insert Zel Hub ..\n"; }));
  EXPECT_EQ(HeldBy(2), 0u);
  EXPECT_EQ(begun->Get(), once);
}

// A hub pulled out during its update, during the write or once it came back
// from its last reset: the slot fails the update at once with the line that
// says so, not after every try of the reopen; the FAIL and that line stay
// while the slot waits, with no prompt to remove a hub that is gone, until
// the next hub comes, even the same hub put back at once.
TEST_F(Coordinator, AHubPulledDuringItsUpdateFailsAtOnceAndItsPaneKeepsTheReasonUntilTheNextHub) {
  struct Case {
    const char* what;
    // A pane write that starts the pull: synchronously in the write's tee,
    // or from a helper once the hub is back from the reset that follows.
    const char* at;
    bool afterReturn;
    const char* failLine;
  };
  const std::vector<Case> cases = {
      {"during the write", "Write Flash", false, "Update flash fail."},
      {"back from the last reset", "CheckFlash Pass", true, "Reset Device Fail!"},
  };
  const std::string removedLine = "ZEL Hub removed during the update: firmware may be incomplete\n";
  // The reopen waits this long before each of its tries.
  constexpr int kWaitRemoveMs = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_rig.EndCoordinator();
    ASSERT_NO_FATAL_FAILURE(kiv::test::UseBench(kiv::test::PresetPath("eight")));
    for (int i = 2; i <= 8; ++i) Unplug("hub" + std::to_string(i));
    ASSERT_FALSE(UpdateWith(0x0127).empty());
    m_settings.Set(&CUserIni::m_iWaitHubRemoveTime, kWaitRemoveMs);
    m_coordinator = &m_rig.MakeCoordinator(false);

    // Shared with the tee, which the slot calls until the teardown.
    struct Pull {
      std::mutex lock;
      std::string written;  // from the pull on
      bool armed = false;
      bool pulled = false;
      DWORD pulledAt = 0;
      DWORD failedAt = 0;
    };
    const auto pull = std::make_shared<Pull>();
    auto unplug = [pull] {
      Unplug("hub1");
      pull->pulled = true;
      pull->pulledAt = kiv::TickCount();
    };
    const std::string at = c.at;
    const bool afterReturn = c.afterReturn;
    const std::string failLine = c.failLine;
    m_panes[0]->SetTee([pull, at, afterReturn, failLine, unplug](const kiv::PaneWrite& write) {
      std::lock_guard<std::mutex> g(pull->lock);
      if (pull->pulled || pull->armed) pull->written += write.text;
      if (pull->failedAt == 0 && write.text.find(failLine) != std::string::npos) pull->failedAt = kiv::TickCount();
      if (pull->pulled || pull->armed || write.text.find(at) == std::string::npos ||
          write.text.find("100%") != std::string::npos) {
        return;
      }
      if (afterReturn) {
        pull->armed = true;
      } else {
        unplug();
      }
    });
    m_coordinator->m_bStop = 0;
    ASSERT_TRUE(m_coordinator->Start());
    if (c.afterReturn) {
      // The reset takes the hub off the bus; once it is back in its flash
      // code, well within the reopen's first wait, it is pulled out.
      auto state = [] {
        kivbench::Session s(kivbench::Bench::Get());
        const int chip = s.FindElement("hub1");
        return std::make_pair(s.NodeOf(chip, kivbench::NodeRole::kU2) >= 0,
                              s.E(chip).chip.run == kivbench::CodeKind::kFlash);
      };
      ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(pull->lock);
        return pull->armed;
      }));
      ASSERT_TRUE(WaitUntil([&] { return !state().first; }));
      ASSERT_TRUE(WaitUntil([&] { return state() == std::make_pair(true, true); }));
      kiv::Sleep(kWaitRemoveMs / 5);
      std::lock_guard<std::mutex> g(pull->lock);
      unplug();
    }
    ASSERT_TRUE(WaitUntil([&] { return m_panes[0]->Text().find(removedLine) != std::string::npos; }))
        << m_panes[0]->Text();
    {
      std::lock_guard<std::mutex> g(pull->lock);
      ASSERT_NE(pull->failedAt, 0u) << pull->written;
      // At once: not after the tries of the reopen, each as long as this.
      EXPECT_LT(static_cast<int>(pull->failedAt - pull->pulledAt), CMpFlow::kReopenTries / 2 * kWaitRemoveMs);
    }
    EXPECT_EQ(m_panes[0]->GetPic(), kiv::PanePicture::kFail);

    // The pane stays as the failure left it.
    kiv::Sleep(1000);
    const std::string kept = m_panes[0]->Text();
    EXPECT_NE(kept.find(failLine), std::string::npos) << kept;
    EXPECT_TRUE(kept.ends_with(removedLine)) << kept;
    EXPECT_EQ(m_panes[0]->GetPic(), kiv::PanePicture::kFail);
    {
      std::lock_guard<std::mutex> g(pull->lock);
      EXPECT_EQ(pull->written.find("Please Remove"), std::string::npos) << pull->written;
      EXPECT_EQ(pull->written.find("Wait Insert"), std::string::npos) << pull->written;
    }

    // The next hub clears it and is tested as any other, even the same one
    // put back before the slot's removal time would have passed since the
    // failure.
    {
      std::lock_guard<std::mutex> g(pull->lock);
      ASSERT_LT(static_cast<int>(kiv::TickCount() - pull->failedAt), kWaitRemoveMs);
    }
    SetPlugged("hub1", true);
    ASSERT_TRUE(WaitUntil([&] { return m_panes[0]->Text().find("Zel Hub Test Pass\n") != std::string::npos; }))
        << m_panes[0]->Text();
    EXPECT_EQ(m_panes[0]->Text().find(removedLine), std::string::npos);
    m_panes[0]->SetTee(nullptr);
  }
}

}  // namespace
