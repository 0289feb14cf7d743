/*
 * Puts a full set of test settings in place through the SettingsGuard the caller hands in; it
 * overwrites whatever those members held, so a test that wants another value sets it after this
 * call.
 */
#pragma once
// The [KIV FT2] settings of a VelmarA line on the velmar bench: every check
// of both halves on, the bench's test hubs and readers on all four ports.
#include <string>

#include "config/user_ini.h"
#include "support/flow_bench.h"

namespace velmar_test {

inline void SetSiteSettings(kiv::test::SettingsGuard& s) {
  s.Set(&CUserIni::m_strFT2ICName, std::string("VelmarA"));
  s.Set(&CUserIni::m_strFT2ICPackage, std::string());
  s.Set(&CUserIni::m_strFT2ICVersion, std::string("a"));
  s.Set(&CUserIni::m_bFT2CheckICInfo, 1);
  // Bit n selects pattern n, so 0x1FFE asks for patterns 1 to 12.
  s.Set(&CUserIni::m_iFT2CheckFT1PatternMode, 0x1FFE);
  s.Set(&CUserIni::m_bFT2GoldenICTest, 1);
  // With 0 the Type-C start writes 0x40 to 0xDF44; with 1 it writes 0x4F.
  s.Set(&CUserIni::m_bFT2EQCTest, 0);
  s.Set(&CUserIni::m_bFT2CheckEFUSE, 1);
  s.Set(&CUserIni::m_bFT2CheckBillBoard, 1);
  s.Set(&CUserIni::m_bFT2CheckRxCalibration, 1);
  s.Set(&CUserIni::m_bFT2CheckUSPUSB, 1);
  s.Set(&CUserIni::m_bFT2CheckDSPUSBReverse, 1);
  s.Set(&CUserIni::m_bFT2CheckDSPUSBPositive, 1);
  s.Set(&CUserIni::m_bFT2CheckDSPFS, 1);
  s.Set(&CUserIni::m_bFT2CheckDSPLS, 1);
  // Pointers to members let one loop give six int masks the same value; 15 is 0xF, one bit for
  // each of ports 1 to 4.
  for (int CUserIni::*mask :
       {&CUserIni::m_iFT2CheckDSPUSB2PortsFront, &CUserIni::m_iFT2CheckDSPUSB3PortsFront,
        &CUserIni::m_iFT2CheckDSPUSB2PortsReverse, &CUserIni::m_iFT2CheckDSPUSB3PortsReverse,
        &CUserIni::m_iFT2CheckDSPUSB2CRs, &CUserIni::m_iFT2CheckDSPUSB3CRs})
    s.Set(mask, 15);
  s.Set(&CUserIni::m_iFT2U3DSVID, 0x2F7D);
  s.Set(&CUserIni::m_iFT2U3DSPID, 0xF3A6);
  s.Set(&CUserIni::m_iFT2U2DSVID, 0x2F7D);
  s.Set(&CUserIni::m_iFT2U2DSPID, 0xF2C7);
  s.Set(&CUserIni::m_bFT2CheckAUXMUX, 1);
  s.Set(&CUserIni::m_bFT2CheckHighSpeedMUX, 1);
  s.Set(&CUserIni::m_bFT2PDmessageTest, 1);
  s.Set(&CUserIni::m_bFT2CheckMCMFlashID, 1);
  s.Set(&CUserIni::m_bFT2CheckLinkError, 1);
  s.Set(&CUserIni::m_iFT2LinkErrorThreshold, 0);
  s.Set(&CUserIni::m_iFT2PollingDeviceTimeout, 2000);
  // The pattern poll counts whole tenths of a second, so 1000 allows ten reads.
  s.Set(&CUserIni::m_iFT2PollingPatternTimeout, 1000);
  s.Set(&CUserIni::m_iFT2PollingMUXTimeout, 1000);
  s.Set(&CUserIni::m_iFT2CheckHSAUXMUXPortStatusDelay, 100);
  s.Set(&CUserIni::m_iFT2DelayAfterTPC, 1000);
  s.Set(&CUserIni::m_iFT2SameErrorRepeatCountInSuccession, 5);
  s.Set(&CUserIni::m_bFt2FailStop, 0);
}

}  // namespace velmar_test
