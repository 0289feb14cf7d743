#include "ft2_families/selvik/selvik_e.h"

// Placeholder bodies until the model's steps land.

CFt2_SelvikE::CFt2_SelvikE() : CFt2_SelvikA(kiv::ft2::selvik::kSelvikE) {}
CFt2_SelvikE::~CFt2_SelvikE() = default;

int CFt2_SelvikE::Ft2_PowerOff() { return 0; }
int CFt2_SelvikE::Ft2_ResetHandshakeIO() { return 0; }
int CFt2_SelvikE::Ft2_PowerOnDut() { return 0; }
int CFt2_SelvikE::Ft2_PowerOffDut() { return 0; }
int CFt2_SelvikE::MP_Ft2_CheckICInfo() { return 0; }
int CFt2_SelvikE::MP_Ft2_CheckMCMFlashID() { return 0; }
int CFt2_SelvikE::MP_Ft1_Test() { return 0; }
int CFt2_SelvikE::MP_Ft1_PatternLoop() { return 0; }
int CFt2_SelvikE::MP_Ft1_SetPatternX(WORD /*addr*/, BYTE /*pattern*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_PDMessageTest() { return 0; }
int CFt2_SelvikE::MP_Ft2_Test() { return 0; }
int CFt2_SelvikE::MP_Ft2_10GMuxPositiveDPDSP1() { return 0; }
int CFt2_SelvikE::MP_Ft2_10GMuxPositiveDPDSP2() { return 0; }
int CFt2_SelvikE::MP_Ft2_10GMuxInvertDPDSP1() { return 0; }
int CFt2_SelvikE::MP_Ft2_10GMuxInvertDPDSP2() { return 0; }
int CFt2_SelvikE::MP_Ft2_Check10GMux() { return 0; }
int CFt2_SelvikE::MP_Ft2_CheckAuxMux() { return 0; }
int CFt2_SelvikE::RunTestItems() { return 0; }
int CFt2_SelvikE::MP_Check_Smbus() { return 0; }
int CFt2_SelvikE::MP_Check_Efuse_Empty() { return 0; }
int CFt2_SelvikE::MP_Ft2_10GMuxUSBPositiveDSP2() { return 0; }
int CFt2_SelvikE::MP_Ft2_10GMuxUSBInvertDSP1() { return 0; }
int CFt2_SelvikE::MP_Ft2_CheckU2Mux() { return 0; }
int CFt2_SelvikE::MP_Ft2_MonitorCurr(float* /*current*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_PollingPatternValue(WORD /*addr*/, int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern1(int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern2(int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern3(int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern4(int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern5(int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern6(int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern7(int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern8(int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern9(int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern10(int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern11(int /*timeoutMs*/) { return 0; }
int CFt2_SelvikE::MP_Ft1_SmbusPattern15(int /*timeoutMs*/) { return 0; }
