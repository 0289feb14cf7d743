// QuorinB's own steps: the handshake lines and power-on, the cycle, the
// SMBus address search, the chip's preparation, the efuse read, IC
// information, the Ft1 and Ft2 steps and the 10G mux check.
#include <array>

#include "config/user_ini.h"
#include "ft2/engine/cycle.h"
#include "ft2/engine/frame_script.h"
#include "ft2/engine/pd_billboard_rows.h"
#include "ft2/engine/pd_family.h"
#include "ft2_families/quorin/quorin_b.h"
#include "ft2_families/quorin/quorin_b_tables.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "views/slot_pane.h"

using kiv::ft2::OnFrameFail;
using kiv::ft2::PdLink;
using kiv::ft2::SendFrames;
namespace qb = kiv::ft2::quorin_b;

namespace {}  // namespace

CFt2_QuorinB::CFt2_QuorinB()
    : CFt2_Quorin(kiv::ft2::quorin::kQuorinB), m_tolerances(kiv::ft2::EfuseTolerancesNow(*this)) {}

// ---- the efuse ----

int CFt2_QuorinB::MP_Check_Efuse_Valid() {
  m_bEfuseValid = 0;
  PdLink pd = Pd();
  kiv::ft2::FlowHost host(*this);
  if (kiv::ft2::ReadEfuseImage(pd, host, m_byEfuseData, "MP_Check_Efuse_Valid : ") == 0) return 0;
  m_bEfuseValid = static_cast<BYTE>(m_byEfuseData[0] & 0x01);
  return 1;
}

// ---- IC information ----

int CFt2_QuorinB::MP_Ft2_CheckICInfo() {
  return kiv::ft2::CheckSmbusICInfo(*this, {.model = "QuorinB", .packageBits = 0x02, .versions = 6});
}

// ---- the Ft1 and Ft2 steps ----

int CFt2_QuorinB::MP_Ft2_Check10GMux() {
  // The two USB patterns, each given "Delay Between 10G Mux Patterns" before
  // its poll; the route is always cleared.
  const DWORD settle = TimeoutSetting(&CUserIni::m_iFT2DelayBetween10GMuxPatterns);
  return RunTenGSeries<PdFlow>(kiv::ft2::kBbTwoRouteTenG, true, settle);
}
