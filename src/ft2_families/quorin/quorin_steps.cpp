#include "ft2_families/quorin/quorin.h"

// Placeholder bodies until the family's steps land.
#include "config/user_ini.h"
#include "programming/zelthread.h"

CFt2_Quorin::CFt2_Quorin(const kiv::ft2::quorin::QuorinModel& model)
    : m_bySlaveAddr(GetUserIni()->m_byFT2SlaveAddr), m_model(model) {}
CFt2_Quorin::~CFt2_Quorin() = default;

int CFt2_Quorin::Setting(int CUserIni::*member) const { return GetUserIni()->Get(member); }
bool CFt2_Quorin::Stopping() { return IsStopRequested() != FALSE; }

int CFt2_Quorin::Ft2_ResetHandshakeIO() { return 0; }
int CFt2_Quorin::Ft2_PowerOnDut() { return 0; }
int CFt2_Quorin::Ft2_PowerOn() { return 0; }
int CFt2_Quorin::Ft2_PowerOffDut() { return 0; }
int CFt2_Quorin::MP_Ft2_PollingBillBoard() { return 0; }
int CFt2_Quorin::MP_Ft1_Test() { return 0; }
int CFt2_Quorin::MP_Ft2_Test() { return 0; }
int CFt2_Quorin::WriteAdcabRecord() { return 0; }
int CFt2_Quorin::RunTestItems() { return 0; }
int CFt2_Quorin::MP_Ft2_Open_BillBoard() { return 0; }
int CFt2_Quorin::Ft2_SetPass() { return 0; }
int CFt2_Quorin::Ft2_SetFail() { return 0; }
int CFt2_Quorin::WriteAdcabLogHeader() { return 0; }
BOOL CFt2_Quorin::DEV_MPTest() { return 0; }
