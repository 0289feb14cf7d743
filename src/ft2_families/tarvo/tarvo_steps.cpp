#include "ft2_families/tarvo/tarvo.h"

// Placeholder bodies until the family's steps land.
#include "programming/zelthread.h"
#include "config/user_ini.h"

CFt2_Tarvo::CFt2_Tarvo(const kiv::ft2::tarvo::TarvoModel& model) : m_model(model) {}
CFt2_Tarvo::~CFt2_Tarvo() = default;

int CFt2_Tarvo::Setting(int CUserIni::*member) const { return GetUserIni()->Get(member); }
bool CFt2_Tarvo::Stopping() { return IsStopRequested() != FALSE; }

int CFt2_Tarvo::Ft2_ResetHandshakeIO() { return 0; }
int CFt2_Tarvo::Ft2_PowerStressTest() { return 0; }
int CFt2_Tarvo::Ft2_PowerOn() { return 0; }
int CFt2_Tarvo::Ft2_PowerOffDut() { return 0; }
int CFt2_Tarvo::MP_Ft1_Test() { return 0; }
int CFt2_Tarvo::MP_Ft2_Test() { return 0; }
int CFt2_Tarvo::WriteAdcabRecord() { return 0; }
int CFt2_Tarvo::RunTestItems() { return 0; }
int CFt2_Tarvo::MP_Ft2_FindBillBoard() { return 0; }
int CFt2_Tarvo::CheckICVersionByBillBoard() { return 0; }
int CFt2_Tarvo::MP_Ft2_PollingBillBoard() { return 0; }
int CFt2_Tarvo::MP_Ft2_Open_BillBoard() { return 0; }
int CFt2_Tarvo::Ft2_SetPass() { return 0; }
int CFt2_Tarvo::Ft2_SetFail() { return 0; }
int CFt2_Tarvo::Ft2_SetErrCode(int /*reg*/, WORD /*code*/) { return 0; }
int CFt2_Tarvo::WriteAdcabLogHeader() { return 0; }
BOOL CFt2_Tarvo::DEV_MPTest() { return 0; }
