#include "ft2_families/quorin/quorin.h"

// Placeholder bodies until the family's steps land.
#include "ft2_families/quorin/quorin_models.h"

int CFt2_Quorin::MP_Ft2_CheckICInfo() { return 0; }
int CFt2_Quorin::MP_Ft2_CheckMCMFlashID() { return 0; }
int CFt2_Quorin::MP_Ft1_PDMessageTest() { return 0; }
int CFt2_Quorin::MP_Ft1_OperationCurrentTest() { return 0; }
int CFt2_Quorin::MP_Ft1_PDIdleCurrentTest() { return 0; }
int CFt2_Quorin::MP_Ft2_10GMuxInvertUSBDSP1() { return 0; }
int CFt2_Quorin::MP_Ft2_10GMuxPositiveUSBDSP2() { return 0; }
int CFt2_Quorin::MP_Ft2_10GMuxPositiveDPDSP1() { return 0; }
int CFt2_Quorin::MP_Ft2_10GMuxPositiveDPDSP2() { return 0; }
int CFt2_Quorin::MP_Ft2_10GMuxInvertDPDSP1() { return 0; }
int CFt2_Quorin::MP_Ft2_10GMuxInvertDPDSP2() { return 0; }
int CFt2_Quorin::MP_Ft2_10GMuxPolling(WORD /*addr*/, BYTE /*value*/, BYTE /*failMask*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft2_Check10GMux() { return 0; }
int CFt2_Quorin::MP_Ft2_AuxHsMuxWriteMem() { return 0; }
int CFt2_Quorin::MP_Ft2_PowerOnPort(WORD /*value*/) { return 0; }
int CFt2_Quorin::MP_Ft2_PowerOffPort(WORD /*value*/) { return 0; }
int CFt2_Quorin::MP_Ft2_CheckPortSpeed(WORD /*addr*/, BYTE /*speedBits*/) { return 0; }
int CFt2_Quorin::MP_Ft2_PollingDSPConnected(WORD /*addr*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft2_PollingDisconnected(WORD /*addr*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft2_CheckAuxMux() { return 0; }
int CFt2_Quorin::MP_Ft2_CheckHSMux() { return 0; }
int CFt2_Quorin::MP_Ft2_CheckCCLogic() { return 0; }
int CFt2_Quorin::MP_Ft2_CheckHPD() { return 0; }
int CFt2_Quorin::MP_Ft2_DumpBMCRX() { return 0; }
int CFt2_Quorin::MP_Ft2_FindSpecChild(BYTE /*port*/, int /*speed*/, int /*timeoutMs*/) { return 0; }
int CFt2_QuorinF::MP_Ft2_Check10GMux() { return 0; }
