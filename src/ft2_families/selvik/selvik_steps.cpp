#include "ft2_families/selvik/selvik.h"
#include "ft2_families/selvik/selvik_models.h"

// Placeholder bodies until the family's steps land.

CFt2_SelvikA::CFt2_SelvikA() : CFt2_SelvikA(kiv::ft2::selvik::kSelvikA) {}
CFt2_SelvikA::CFt2_SelvikA(const kiv::ft2::selvik::SelvikModel& model) : CFt2_Quorin(model.quorin), m_selvik(model) {
  if (model.slave) m_bySlaveAddr = *model.slave;
  m_wPatternNumAddr = model.patternNumAddr;
}
CFt2_SelvikA::~CFt2_SelvikA() = default;

int CFt2_SelvikA::WriteAdcabLogHeader() { return 0; }
BOOL CFt2_SelvikA::DEV_MPTest() { return 0; }
int CFt2_SelvikA::MP_Ft2_PollingBillBoard() { return 0; }
int CFt2_SelvikA::MP_Ft2_CheckICInfo() { return 0; }
int CFt2_SelvikA::MP_Ft2_CheckMCMFlashID() { return 0; }
int CFt2_SelvikA::MP_Ft1_Test() { return 0; }
int CFt2_SelvikA::MP_Ft1_PatternLoop() { return 0; }
int CFt2_SelvikA::MP_Ft1_CheckPattern2(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_SelvikA::MP_Ft1_CheckPattern3(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_SelvikA::MP_Ft1_CheckPattern4(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_SelvikA::MP_Ft1_CheckPattern7(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_SelvikA::MP_Ft1_CheckPattern8(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_SelvikA::MP_Ft2_Test() { return 0; }
int CFt2_SelvikA::WriteAdcabRecord() { return 0; }
int CFt2_SelvikA::RunTestItems() { return 0; }
int CFt2_SelvikA::MP_Check_Smbus() { return 0; }
int CFt2_SelvikB::MP_Ft2_Check10GMux() { return 0; }
int CFt2_SelvikC::MP_Ft2_Test() { return 0; }
