// The downstream ports' link-speed check the Velmar models share: each
// port's rate register against the speed its mask asks, with the lines a
// site reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ft2_families/velmar/velmar_flow_fixture.h"

namespace {

using namespace velmar_test;

// Writes a speed code into the rate register of each of the four downstream ports, runs
// CheckDSPortSpeeds with a 10G and a 5G port mask, and compares both its result and its exact log
// text. The hub is opened before the first SetRates and closed after the last case. One power-up
// and one open log serve the whole table, so each case compares just the text written after its
// own mark.
class VelmarPortSpeed : public VelmarFlow {
 protected:
  // rates[0] goes to 0xE101 for port 1 and rates[2] to 0xE301 for port 3. A failed ASSERT leaves
  // this helper alone, so the caller wraps the call in ASSERT_NO_FATAL_FAILURE to end the test as
  // well.
  void SetRates(const std::vector<BYTE>& rates) {
    for (size_t i = 0; i < rates.size(); ++i) {
      BYTE value = rates[i];
      const WORD reg = static_cast<WORD>(0xE101 + 0x100 * i);
      ASSERT_NE(g_pHubLib->QK_WriteMem(m_flow->m_HubDevInst, reg, &value, 1), FALSE);
    }
  }
};

TEST_F(VelmarPortSpeed, EachPortIsCheckedAtTheSpeedItsMaskAsksAndTheFirstFailureEndsTheCheck) {
  struct Case {
    std::string name;
    std::vector<BYTE> rates;  // 0xE101, 0xE201, 0xE301, 0xE401
    // Bit 0 stands for port 1. With 0x1 here and 0x5 in mask5G, port 1 is held to 10G, port 3 to
    // 5G, and ports 2 and 4 leave no line.
    int mask10G;
    int mask5G;
    std::string fault;
    int result;
    std::string lines;
  };
  const std::string read1 = Line("MP_HUB_CheckPortSpeed: QK_ReadMem 0xe101 return 0x11");
  const std::string pass10 = Line("MP_HUB_CheckPortSpeed: CHECK transfer speed 10G pass");
  const std::string pass5 = Line("MP_HUB_CheckPortSpeed: CHECK transfer speed 5G pass");
  const std::vector<Case> cases = {
      {"every port at 10G", {0x11, 0x11, 0x11, 0x11}, 0xF, 0, "", 1,
       read1 + pass10 + Line("MP_HUB_CheckPortSpeed: QK_ReadMem 0xe201 return 0x11") + pass10 +
           Line("MP_HUB_CheckPortSpeed: QK_ReadMem 0xe301 return 0x11") + pass10 +
           Line("MP_HUB_CheckPortSpeed: QK_ReadMem 0xe401 return 0x11") + pass10},
      {"the 10G mask wins over the 5G one; unmasked ports are skipped", {0x11, 0x00, 0x01, 0x00}, 0x1, 0x5, "", 1,
       read1 + pass10 + Line("MP_HUB_CheckPortSpeed: QK_ReadMem 0xe301 return 0x1") + pass5},
      {"a 5G link where 10G is asked", {0x11, 0x01, 0x11, 0x11}, 0xF, 0, "", 0,
       read1 + pass10 + Line("MP_HUB_CheckPortSpeed: QK_ReadMem 0xe201 return 0x1") +
           Line("MP_HUB_CheckPortSpeed: CHECK transfer speed 0xa FAIL") +
           Line("Check Port 2 transfer speed 10 FAIL")},
      {"a 10G link where 5G is asked", {0x11, 0x11, 0x11, 0x11}, 0, 0x1, "", 0,
       read1 + Line("MP_HUB_CheckPortSpeed: CHECK transfer speed 0x5 FAIL") +
           Line("Check Port 1 transfer speed 5 FAIL")},
      {"a rate register that cannot be read", {0x11, 0x11, 0x11, 0x11}, 0x3, 0,
       "fault add dut QvHub_ReadMem fail addr=0xE201:0xE201", 0,
       read1 + pass10 + Line("MP_HUB_CheckPortSpeed: QK_ReadMem 0xe201 failed") +
           Line("Check Port 2 transfer speed 10 FAIL")},
      {"no port asked", {0x00, 0x00, 0x00, 0x00}, 0, 0, "", 1, ""},
  };
  ASSERT_NO_FATAL_FAILURE(PowerUpAndReadReference(*m_flow));
  ASSERT_NE(m_flow->MP_Hub_OpenU2Hub(TRUE), FALSE);
  m_flow->OpenLogFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared first, so that a read fault of one case cannot reach the next.
    Bench("fault clear all");
    ASSERT_NO_FATAL_FAILURE(SetRates(c.rates));
    if (!c.fault.empty()) {
      ASSERT_NO_FATAL_FAILURE(Bench(c.fault));
    }
    const size_t mark = LogMark();
    EXPECT_EQ(m_flow->CheckDSPortSpeeds(c.mask10G, c.mask5G), c.result);
    EXPECT_EQ(LogSince(mark), c.lines);
  }
  m_flow->CloseLogFiles();
  m_flow->MP_CloseDevice();
}

}  // namespace
