#pragma once
// The one configuration object of the process. Every setting of config.ini is
// a public typed member; the read pass fills them once at start, the write
// pass puts them back into the config.ini document at shutdown.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/ini_file.h"
#include "platform/types.h"

class CUserIni : public CIniFile {
 public:
  CUserIni();
  ~CUserIni() override;
  CUserIni(const CUserIni&) = delete;
  CUserIni& operator=(const CUserIni&) = delete;

  void ReadAll(CIniFile* ini = nullptr);
  void WriteAll(CIniFile* ini = nullptr);
  void ReadRs232Config(CIniFile* ini = nullptr);
  void WriteRs232Config(CIniFile* ini = nullptr);
  void ReadFt2Config(CIniFile* ini = nullptr);
  void WriteFt2Config(CIniFile* ini = nullptr);
  void ReadFt3Config(CIniFile* ini = nullptr);
  void WriteFt3Config(CIniFile* ini = nullptr);
  BOOL ReadResetPatch(int* value, CIniFile* ini);

  // Members that change while slot threads run (serial number, container ID,
  // "IC Version", the dialog's texts) are changed and copied under this lock.
  std::recursive_mutex& SettingsLock() { return m_lock; }
  // A copy of one member under that lock. The coordinator, the slot threads
  // and the FT2 flows read what they need this way, so that a commit of the
  // configuration dialog (under the same lock) never tears a value they read.
  template <class T>
  T Get(T CUserIni::*member) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return this->*member;
  }

  // The next serial number, unique across processes: under the settings lock
  // and an exclusive lock on config.ini's lock file (<path>.lock, beside it;
  // config.ini itself is replaced by rename on every save), the number is
  // read again from the file, advanced and saved at once, only that key
  // changed. A file whose number another process stored since this one last
  // read or saved it gives the base; else the setting does. Without a
  // config.ini document the number is this process's alone. false, with
  // *error naming the file, when the file cannot be locked, read whole or
  // saved: the number is then not taken and the setting stays.
  bool TakeSerialNumber(void (*advance)(std::string&), std::string* sn, std::string* error);
  // The end-of-run write-back: WriteAll into doc, then save(), as one step
  // under the same file lock (the lock file beside doc's path). When the
  // file holds a serial number another process stored since this one last
  // read or saved it, that newer number is kept rather than an older one put
  // back. Returns what save() returned.
  bool WriteBack(CIniFile* doc, const std::function<bool()>& save);
  // Why the serial numbers "FF SNMode1" hands out cannot be stored in the
  // settings file at iniPath: the mode advances the number (1 to 3) and the
  // file is write-protected. The text names the file and what to change;
  // nothing when the numbers can be stored (or the mode stores none).
  std::optional<std::string> SerialStoreProblem(const std::string& iniPath) const;
  // The lock file of a settings file.
  static std::string LockFileOf(const std::string& iniPath) { return iniPath + ".lock"; }

  // A value of [KIV FT2] or [KIV FT3] (or of their switches) that the read
  // pass refused: text that does not parse as the key's type, a value outside
  // the range the flows can use, a lower limit above its upper one. The
  // member holds what the plain reading makes of it, the station must not
  // start on it, and the write pass puts the typed text back.
  struct SettingProblem {
    std::string section;
    std::string key;
    std::string text;    // as typed
    std::string reason;  // "is not a whole number from 0 to 255", ...
    // "\"Slave Addr=468\" in [KIV FT2] is not a whole number from 0 to 255"
    std::string Describe() const;
  };
  std::vector<SettingProblem> SettingProblems() const;
  // The typed text of a refused key; nothing for a key that was taken.
  std::optional<std::string> RefusedText(const std::string& section, const std::string& key) const;

  // "Password": the member holds the stored hash, or a plain text read from
  // an older file (hashed at the next write pass). The text itself is never
  // logged or traced.
  void SetPassword(const std::string& text);
  bool CheckPassword(const std::string& text) const;
  bool HasPassword() const;

  // [KIV Config]
  std::string m_strAppMode;
  std::string m_strHubLevelCount;
  std::string HubNumberInGroup;
  int iViewNum = 0;
  int m_iConfigHide = 0;
  int m_iLockButton = 0;
  std::string m_strFWPathLevel0;
  std::string m_strFWPathLevel1;
  std::string m_strFWPathLevel2;
  std::string m_strFWPathLevel3;
  int m_iKivPortDetailEnable = 0;
  std::string m_strFWPathDeatilLevle0Port1;
  std::string m_strFWPathDeatilLevle0Port2;
  std::string m_strFWPathDeatilLevle0Port3;
  std::string m_strFWPathDeatilLevle0Port4;
  std::string m_strFWPathDeatilLevle1Port1;
  std::string m_strFWPathDeatilLevle1Port2;
  std::string m_strFWPathDeatilLevle1Port3;
  std::string m_strFWPathDeatilLevle1Port4;
  std::string m_strFWPathDeatilLevle2Port1;
  std::string m_strFWPathDeatilLevle2Port2;
  std::string m_strFWPathDeatilLevle2Port3;
  std::string m_strFWPathDeatilLevle2Port4;
  std::string m_strFWPathDeatilLevle3Port1;
  std::string m_strFWPathDeatilLevle3Port2;
  std::string m_strFWPathDeatilLevle3Port3;
  std::string m_strFWPathDeatilLevle3Port4;
  int bUpdateFW = 0;
  int bCheckFW = 0;
  int m_iEnableSMBUS = 0;
  int m_iExternalFlash = 0;
  int m_iSelectFlashLevel0 = 0;
  int m_iSelectFlashLevel1 = 0;
  int m_iSelectFlashLevel2 = 0;
  int m_iSelectFlashLevel3 = 0;
  int m_iEnableRandomContainerID = 0;
  int m_iSelectEfuseLevel0 = 0;
  int m_iSelectEfuseLevel1 = 0;
  int m_iSelectEfuseLevel2 = 0;
  int m_iSelectEfuseLevel3 = 0;
  int m_iEableDLOldBin = 0;
  int m_iEableDualBank = 0;
  int m_iCheckCRC = 0;
  std::string m_strEFPathLevel0;
  std::string m_strEFPathLevel1;
  std::string m_strEFPathLevel2;
  std::string m_strEFPathLevel3;
  int m_iFlashOrEfuseLevel0 = 0;
  int m_iFlashOrEfuseLevel1 = 0;
  int m_iFlashOrEfuseLevel2 = 0;
  int m_iFlashOrEfuseLevel3 = 0;
  int m_iUpdateEFUSE = 0;
  int m_iCheckEFUSE = 0;
  int m_iEFUSEReUpdateEnable = 0;
  int m_iCheckEfuseNewLength = 0;
  int bCheckAllPorts = 0;
  int m_iCheckUSBDISK = 0;
  BYTE m_byCheckUSBDiskNumber = 0;
  int m_iCheckSum = 0;
  int m_iEableSPICmdBeforOperationFlash = 0;
  int m_iEableGenCRCFw = 0;
  int bCheckCertainDSPNumberU3U2 = 0;
  BYTE byNeedPortNumU3 = 0;
  BYTE byNeedPortNumU2 = 0;
  BYTE byNeedPortNumU3Plus = 0;
  BYTE m_bySMBusSlaveAddr = 0;
  int m_bResetPatch = 0;
  int m_iWaitHubRemove = 0;
  int m_iWaitHubRemoveTime = 0;
  int m_iWrite2Log = 0;
  int m_iEraseTimeOut = 0;
  std::string m_strFLASHSerialNumber1;
  int m_iFFSNMode1 = 0;
  std::string m_strContainerID;
  std::string m_strPassword;
  int m_iDelayTestTime = 0;

  // [RS232 Config]
  int m_iEnableRS232 = 0;
  int m_iCOMPort = 0;
  int m_iFlowCtrl = 0;
  std::string m_strBaudrate;
  std::string m_strDataSize;
  std::string m_strParity;
  std::string m_strStopBit;

  // [KIV FT2] and [KIV FT3]; the constructor's start values stay while a
  // section is not read.
  int m_bFT2 = 0;
  int m_iFT2TestLevel = 0;
  int m_iFT2TestNumber = 0;
  std::string m_strFT2ICName;
  int m_iFT2PowerTestCnt = 0;
  int m_iFT2PowerTestDelay = 0;
  int m_iFT2PowerTestWaitBB = 0;
  int m_bFT2CheckFT1 = 0;
  int m_bFT2PDmessageTest = 0;
  int m_iFT2CheckFT1PatternMode = 0;
  int m_bFT2CheckFt2Start = 0;
  BYTE m_byFT2SlaveAddr = 0;
  int m_bFT2PollingStart = 0;
  int m_iFT2PollingStartTimeout = 0;
  int m_iFT2PollingDeviceTimeout = 0;
  int m_iFT2PollingPatternTimeout = 0;
  int m_iFT2OpenBillboardTimeout = 0;
  int m_bFT2CheckICInfo = 0;
  int m_bFT2CheckMCMFlashID = 0;
  std::string m_strFT2ICPackage;
  std::string m_strFT2ICVersion;
  std::string m_strFT2ICPid;
  std::string m_strFT2ICVid;
  int m_iFT2PollingMUXTimeout = 0;
  int m_bFT2Check10GMUX = 0;
  int m_iFT2CheckHSAUXMUXPortStatusDelay = 0;
  int m_iFT2CheckDSPSpeedTimeout = 0;
  int m_bFT2CheckAUXMUX = 0;
  int m_bFT2CheckU2MUX = 0;
  int m_bFT2AUXFS = 0;
  int m_bFT2CheckHighSpeedMUX = 0;
  int m_bFT2CheckCCLogic = 0;
  int m_bFT2CheckHubMCMFlashID = 0;  // no key: the hub MCM flash-ID check stays off
  int m_bFT2CheckHPD = 0;
  int m_bFT2DumpADC = 0;
  int m_bFT2OperationCurrentTest = 0;
  int m_iFT2OperationLimitDown = 0;
  int m_iFT2OperationLimitUp = 0;
  int m_bFT2PDIdleCurrentTest = 0;
  int m_iFT2PDIdleLimitDown = 0;
  int m_iFT2PDIdleLimitUp = 0;
  int m_iFT2CCDetailTest = 0;
  int m_bFt2FailStop = 0;
  int m_iFT2LogLevel = 0;
  int m_iFT2MCMFlashVID = 0;
  int m_iFT2MCMFlashPID = 0;
  int m_iFT2Pattern4RelayDelay = 0;
  int m_iFT2CCDetTolerance = 0;
  int m_bFT2GoldenICTest = 0;
  int m_iFT2RPTolerance = 0;
  int m_iFT2RDTolerance = 0;
  int m_iFT2ADCATolerance = 0;
  int m_iFT2ADCBTolerance = 0;
  int m_iFT2BMCRXTolerance = 0;
  int m_iFT2LDO3V3Tolerance = 0;
  int m_iFT2APPackageNumber = 0;
  int m_bFT3 = 0;
  int m_iFT3TestLevel = 0;
  int m_iFT3TestNumber = 0;
  std::string m_strFT3ICName;
  int m_iFT3LoopCnt = 0;
  int m_iFT3PollingTPCInterval = 0;
  int m_iFT3PollingTPCTimeout = 0;
  int m_iFT3CheckTPCInterval = 0;
  int m_iFT3BCDVersion = 0;
  int m_iFT3DelayBeforeCheckICStatus = 0;
  int m_bFT3ShowRoundInfo = 0;
  int m_bFT3StopAfterFail = 0;
  int m_iFT3LogLevel = 0;
  int m_bFT2CheckUSPUSB = 0;
  int m_bFT2CheckDSPUSBReverse = 0;
  int m_bFT2CheckDSPUSBPositive = 0;
  int m_bFT2CheckDSPFS = 0;
  int m_bFT2CheckDSPLS = 0;
  int m_iFT2CheckDSPUSB2PortsFront = 0;
  int m_iFT2CheckDSPUSB3PortsFront = 0;
  int m_iFT2CheckDSPUSB2PortsReverse = 0;
  int m_iFT2CheckDSPUSB3PortsReverse = 0;
  int m_iFT2CheckDSPUSB2CRs = 0;
  int m_iFT2CheckDSPUSB3CRs = 0;
  int m_bFT2CheckEFUSE = 0;
  int m_iFT2U3DSVID = 0;
  int m_iFT2U3DSPID = 0;
  int m_iFT2U2DSVID = 0;
  int m_iFT2U2DSPID = 0;
  int m_bFT2CheckBillBoard = 0;
  int m_bFT2CheckLinkError = 0;
  int m_iFT2PosPwrOnDelay = 0;
  int m_iFT2CheckSMBusTimeout = 0;
  int m_iFT2DelayBetweenADC = 0;
  int m_iFT2DelayBetweenVMon = 0;
  int m_iFT2DelayDuringADC = 0;
  int m_iFT2DelayBetweenWREFuse = 0;
  int m_iFT2DelayBetween10GMuxPatterns = 0;
  int m_iFT2CheckUSP10GFront = 0;
  int m_iFT2CheckUSP5GFront = 0;
  int m_iFT2CheckUSP10GReverse = 0;
  int m_iFT2CheckUSP5GReverse = 0;
  int m_iFT2LinkErrorThreshold = 0;
  int m_iFT2SameErrorRepeatCountInSuccession = 0;
  int m_bFT2CheckRxCalibration = 0;
  int m_bFT2EQCTest = 0;
  int m_bFT2LDO3V3Rewrite = 0;
  int m_iFT2RP12KMax = 0;
  int m_iFT2RP12KMin = 0;
  int m_iFT2RP12KRetestMax = 0;
  int m_iFT2RP12KRetestMin = 0;
  int m_iFT2RP36KMax = 0;
  int m_iFT2RP36KMin = 0;
  int m_iFT2RP36KRetestMax = 0;
  int m_iFT2RP36KRetestMin = 0;
  int m_iFT2RP4K7Max = 0;
  int m_iFT2RP4K7Min = 0;
  int m_iFT2RP4K7RetestMax = 0;
  int m_iFT2RP4K7RetestMin = 0;
  int m_iFT2RDMax = 0;
  int m_iFT2RDMin = 0;
  int m_iFT2RDRetestMax = 0;
  int m_iFT2RDRetestMin = 0;
  int m_iFT2DelayAfterTPC = 0;
  int m_bFT2RxCalibration = 0;

 private:
  void ReadFtKeys(const CIniFile& doc, const char* section);

  mutable std::recursive_mutex m_lock;
  std::vector<SettingProblem> m_settingProblems;
  // "FLASH Serial Number1" as this process last read it from config.ini or
  // saved it there; nothing while the file held no such key.
  std::optional<std::string> m_serialInFile;
};

// The process-wide configuration object: created on the first call with the
// start values, never deleted (log calls may reach it until the process ends).
CUserIni* GetUserIni();
