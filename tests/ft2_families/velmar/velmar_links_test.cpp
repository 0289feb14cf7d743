// The Velmar flow reaches the hub library and the hub list only through the
// links it holds: a test's links see every hub scan and every list it reads,
// and with no library nor list loaded its scans find nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/devfind.h"
#include "access/hublibexternaluse.h"
#include "ft2_families/velmar/velmar.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"
#include "support/hub_half.h"
#include "support/virtual_clock.h"

namespace {

using kiv::test::HubHalf;

constexpr DWORD kU3Half = 0x30;  // index 0
constexpr DWORD kU2Half = 0x20;  // index 1

// Two hubs by library index, the USB 3 half first; every call noted.
class ScriptedHubs : public kiv::ft2::HubLink {
 public:
  std::vector<std::string> calls;

  DWORD QK_Open(int* index) override {
    calls.push_back(kiv::StrFormat("open %d", *index));
    return *index == 0 ? kU3Half : *index == 1 ? kU2Half : 0;
  }
  BOOL QK_Speed(DWORD h, int* code) override {
    calls.push_back(kiv::StrFormat("speed 0x%x", static_cast<unsigned>(h)));
    *code = h == kU3Half ? 3 : 2;
    return TRUE;
  }
  void QK_Close(DWORD h) override { calls.push_back(kiv::StrFormat("close 0x%x", static_cast<unsigned>(h))); }
  BOOL QK_VdCmdEnable(DWORD h, WORD on) override {
    calls.push_back(kiv::StrFormat("vendor 0x%x %d", static_cast<unsigned>(h), on));
    return TRUE;
  }
  BOOL QK_HubStatus(DWORD h, BYTE* buf, WORD len) override {
    calls.push_back(kiv::StrFormat("status 0x%x", static_cast<unsigned>(h)));
    for (WORD i = 0; i < len; ++i) buf[i] = 0;
    return TRUE;
  }
};

// A hub list of the test's own: what each refresh asked and the lists it gives.
class ScriptedList : public kiv::ft2::DevFindLink {
 public:
  std::vector<HubDev> list;
  std::vector<DWORD> refreshes;  // each refresh's settle time
  int copies = 0;

  std::vector<HubDev> Refresh(DWORD settleMs) override {
    refreshes.push_back(settleMs);
    return list;
  }
  std::vector<HubDev> HubsUI() override {
    ++copies;
    return list;
  }
};

// The open of the framework is not the family's to link: it is noted here.
class LinkedVelmar : public CFt2_Velmar {
 public:
  using CFt2_Velmar::ReselectOwnUsb2Half;
  BOOL MP_OpenDevice() override {
    opened.push_back(m_HubDevInst);
    return TRUE;
  }
  std::vector<DWORD> opened;
};

class VelmarLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // No process-wide object: whatever reaches one is not the flow's link.
    ASSERT_EQ(g_pHubLib, nullptr);
    ASSERT_EQ(g_pDevFind, nullptr);
    m_flow._pZelThread = &m_slot;
  }
  kiv::test::ScopedVirtualClock m_clock;
  CZelThread m_slot;
  LinkedVelmar m_flow;
};

TEST_F(VelmarLinks, EveryScanOfTheHubIndicesGoesThroughTheFlowsHubLink) {
  struct Case {
    const char* name;
    std::function<int(CFt2_Velmar&)> run;
    int result;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"the USB 2 half, opened and closed again", [](CFt2_Velmar& f) { return f.MP_Hub_OpenU2Hub(FALSE); }, TRUE,
       {"open 0", "speed 0x30", "close 0x30", "open 1", "speed 0x20", "vendor 0x20 1", "close 0x20"}},
      {"the USB 3 half, kept open", [](CFt2_Velmar& f) { return f.MP_Hub_OpenU3Hub(TRUE); }, TRUE,
       {"open 0", "speed 0x30", "vendor 0x30 1"}},
      {"the upstream lane's USB 3 half", [](CFt2_Velmar& f) { return f.MP_Hub_CheckDeviceU3Exist(0, FALSE); }, 1,
       {"open 0", "speed 0x30", "vendor 0x30 1", "close 0x30"}},
      {"the upstream lane's USB 2 half", [](CFt2_Velmar& f) { return f.MP_Hub_CheckDeviceU2Exist(); }, 1,
       {"open 0", "speed 0x30", "close 0x30", "open 1", "speed 0x20", "vendor 0x20 1", "close 0x20"}},
      {"the hub of a downstream port, by its handle",
       [](CFt2_Velmar& f) { return f.MP_Hub_CheckVIDPID(kU2Half, FALSE); }, 1,
       {"open 0", "close 0x30", "open 1", "vendor 0x20 1", "status 0x20", "vendor 0x20 0", "close 0x20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHubs hubs;
    m_flow.UseLinks(nullptr, &hubs, nullptr);
    EXPECT_EQ(c.run(m_flow), c.result);
    EXPECT_EQ(hubs.calls, c.calls);
    m_flow.UseLinks(nullptr, nullptr, nullptr);
  }
}

TEST_F(VelmarLinks, WithNoHubLibraryTheScansFindNoHub) {
  EXPECT_EQ(m_flow.MP_Hub_OpenU2Hub(FALSE), FALSE);
  EXPECT_EQ(m_flow.MP_Hub_OpenU3Hub(TRUE), FALSE);
  EXPECT_EQ(m_flow.MP_Hub_CheckDeviceU2Exist(), 0);
  EXPECT_EQ(m_flow.MP_Hub_CheckVIDPID(kU2Half, TRUE), 0);
}

TEST_F(VelmarLinks, TheReselectionReadsTheHubListOfTheFlowsLink) {
  ScriptedList list;
  list.list = {HubHalf(0xA2, false, 0x100, 1), HubHalf(0xB2, false, 0x100, 2), HubHalf(0xB3, true, 0x200, 2)};
  m_slot.m_HubDev = HubHalf(0xB2, false, 0x100, 2);
  m_flow.UseDevFind(&list);
  EXPECT_TRUE(m_flow.ReselectOwnUsb2Half({.tries = 1}));
  EXPECT_EQ(list.refreshes, (std::vector<DWORD>{0}));
  EXPECT_EQ(m_flow.opened, (std::vector<DWORD>{0xB2}));
  EXPECT_EQ(m_slot.m_CurDevInst, 0xB2u);
  EXPECT_EQ(m_flow.m_HubDevInst, 0xB2u);
  m_flow.UseDevFind(nullptr);
}

TEST(DevFindLink, WithNoHubListBothListsAreEmpty) {
  ASSERT_EQ(g_pDevFind, nullptr);
  kiv::ft2::DevFindLink link;
  EXPECT_FALSE(link.Present());
  EXPECT_TRUE(link.Refresh(0).empty());
  EXPECT_TRUE(link.HubsUI().empty());
}

TEST(DevFindLink, TheSlotsCopyIsTheOneTheHubListHolds) {
  CDevFind find;
  find.SetHubDevsUI({HubHalf(0xA2, false, 0x100, 1)});
  kiv::ft2::DevFindLink link(&find);
  EXPECT_TRUE(link.Present());
  const std::vector<HubDev> copy = link.HubsUI();
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].devInst, 0xA2u);
}

}  // namespace
