#include "ft2_families/tarvo/tarvo.h"

// Placeholder bodies until the family's steps land.

int CFt2_Tarvo::MP_Ft1_PollingPDMessage(WORD /*reg*/, BYTE /*bit*/, unsigned /*timeoutMs*/) { return 0; }
int CFt2_Tarvo::MP_Ft1_PDMessageTest() { return 0; }
int CFt2_Tarvo::MP_Ft1_OperationCurrentTest() { return 0; }
int CFt2_Tarvo::MP_Ft1_PDIdleCurrentTest() { return 0; }
int CFt2_Tarvo::MP_Ft2_10GMuxPattern(WORD /*phyReg*/, WORD /*phyValue*/, WORD /*hubAddr*/, BYTE /*command*/, BYTE /*failMask*/, unsigned /*timeoutMs*/) { return 0; }
int CFt2_Tarvo::MP_Ft2_Check10GMux() { return 0; }
int CFt2_Tarvo::MP_Ft2_AuxHsMuxWriteMem() { return 0; }
int CFt2_Tarvo::MP_Ft2_PowerOnPort(WORD /*code*/) { return 0; }
int CFt2_Tarvo::MP_Ft2_PowerOffPort(WORD /*code*/) { return 0; }
int CFt2_Tarvo::MP_Ft2_PollingConnected(WORD /*statusAddr*/, WORD /*speedAddr*/, unsigned /*timeoutMs*/) { return 0; }
int CFt2_Tarvo::MP_Ft2_PollingDisconnected(WORD /*statusAddr*/, unsigned /*timeoutMs*/) { return 0; }
int CFt2_Tarvo::MP_Ft2_CheckAuxMux() { return 0; }
int CFt2_Tarvo::MP_Ft2_CheckHSMux() { return 0; }
int CFt2_Tarvo::MP_Ft2_CheckCCLogic() { return 0; }
int CFt2_Tarvo::MP_Ft2_CheckHPD() { return 0; }
int CFt2_Tarvo::MP_Ft2_DumpBMCRX() { return 0; }
int CFt2_Tarvo::MP_Ft2_CheckICInfo() { return 0; }
int CFt2_Tarvo::MP_Ft2_PollingStartBit() { return 0; }
