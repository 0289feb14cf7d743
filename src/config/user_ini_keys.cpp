/*
 * Describes the settings of config.ini as constant rows, so that code elsewhere can read, write
 * and check them by walking a table. Small constexpr helpers build a row for one kind of value,
 * and wrappers such as ReadOnly or NonNegative take that row and return a changed copy. The rows
 * sit in one table per group of keys, while the three switches that decide whether a group applies
 * are kept outside the tables. Static assertions check the tables during the build, so a bad row
 * stops compilation instead of showing up at run time. Callers get spans, pointers or references
 * into these constants, and nothing here changes after the build.
 */
#include "config/user_ini_keys.h"

#include <limits>
#include <string_view>

namespace userini {
namespace {

using U = CUserIni;

// The designators must follow the order in which Key declares its fields, as C++20 requires.
// Fields not named here keep the defaults of Key: read and write access, and the full range of
// int. def and start are separate because they answer different cases: def is for a missing key in
// a section that is read, start for a section that is not read at all.
constexpr Key Int(const char* s, const char* n, int U::*m, int def = 0, int start = 0) {
  return Key{.section = s, .name = n, .kind = Kind::kInt, .intMember = m, .def = def, .start = start};
}
// There is no start parameter, so start stays 0 even where def is not. The type of m ties the kind
// to a BYTE member: passing an int member here does not compile.
constexpr Key Byte(const char* s, const char* n, BYTE U::*m, int def = 0) {
  return Key{.section = s, .name = n, .kind = Kind::kByte, .byteMember = m, .def = def};
}
// With no def parameter, a missing flag reads as 0. The member is an int, so it can hold more than
// 0 and 1, and this kind writes back whatever it holds.
constexpr Key Flag(const char* s, const char* n, int U::*m) {
  return Key{.section = s, .name = n, .kind = Kind::kFlag, .intMember = m};
}
// Differs from Flag only on writing: a member holding 2 is written as 1 here, but as 2 by Flag.
constexpr Key Flag01(const char* s, const char* n, int U::*m) {
  return Key{.section = s, .name = n, .kind = Kind::kFlag01, .intMember = m};
}
// The default goes into textDef; the integer def plays no part for texts.
constexpr Key Text(const char* s, const char* n, std::string U::*m, const char* def = "") {
  return Key{.section = s, .name = n, .kind = Kind::kText, .textMember = m, .textDef = def};
}
// The section is fixed to kConfig, so a path key of another section needs its own row or a further
// parameter.
constexpr Key Path(const char* n, std::string U::*m) {
  return Key{.section = kConfig, .name = n, .kind = Kind::kPath, .textMember = m};
}
// k is passed by value, so the change touches only the copy that is returned. This lets the
// wrapper go around any helper call inside a table.
constexpr Key ReadOnly(Key k) {
  k.access = Access::kReadOnly;
  return k;
}
// Access holds one value, not a set of bits: wrapping a row in both ReadOnly and WriteOnly would
// leave only the outer one in force.
constexpr Key WriteOnly(Key k) {
  k.access = Access::kWriteOnly;
  return k;
}

// A short alias that keeps the rows below on one line; it points to the same text as kConfig.
constexpr const char* C = kConfig;

// A new row goes where its key should appear in the section, and the asserted row count further
// down must change with it. Key names are the text looked for in existing ini files, so their odd
// spellings, such as "Eable" or "Deatil Levle0", are part of the file format: correcting one would
// make stored values look missing. The section is held per row, which is how the last row can
// belong to kLog.
constexpr Key kMain[] = {
    Text(C, "APP MODE", &U::m_strAppMode),
    Key{.section = C, .name = "Hub Level Count", .kind = Kind::kTextOne, .textMember = &U::m_strHubLevelCount, .textDef = "1"},
    Key{.section = C, .name = "Hub Number In Group", .kind = Kind::kTextOne, .textMember = &U::HubNumberInGroup, .textDef = "1"},
    Int(C, "Lock Button", &U::m_iLockButton),
    Int(C, "Config Hide", &U::m_iConfigHide),
    Int(C, "View Num", &U::iViewNum, 8),
    Int(C, "Update FW", &U::bUpdateFW),
    Int(C, "Select Flash Level0", &U::m_iSelectFlashLevel0),
    Int(C, "Select Flash Level1", &U::m_iSelectFlashLevel1),
    Int(C, "Select Flash Level2", &U::m_iSelectFlashLevel2),
    Int(C, "Select Flash Level3", &U::m_iSelectFlashLevel3),
    Int(C, "Enable Random ContainerID", &U::m_iEnableRandomContainerID),
    Int(C, "Select Efuse Level0", &U::m_iSelectEfuseLevel0),
    Int(C, "Select Efuse Level1", &U::m_iSelectEfuseLevel1),
    Int(C, "Select Efuse Level2", &U::m_iSelectEfuseLevel2),
    Int(C, "Select Efuse Level3", &U::m_iSelectEfuseLevel3),
    Int(C, "Check FW", &U::bCheckFW),
    Int(C, "Enable SMBUS", &U::m_iEnableSMBUS),
    Int(C, "External Flash", &U::m_iExternalFlash),
    Int(C, "Check CRC", &U::m_iCheckCRC),
    Int(C, "Eable DL Old Bin", &U::m_iEableDLOldBin),
    Int(C, "Eable Dual Bank", &U::m_iEableDualBank),
    Path("FW Path Level0", &U::m_strFWPathLevel0),
    Path("FW Path Level1", &U::m_strFWPathLevel1),
    Path("FW Path Level2", &U::m_strFWPathLevel2),
    Path("FW Path Level3", &U::m_strFWPathLevel3),
    Int(C, "KIV Port Detail Enable", &U::m_iKivPortDetailEnable),
    Path("FW Path Deatil Levle0 Port1", &U::m_strFWPathDeatilLevle0Port1),
    Path("FW Path Deatil Levle0 Port2", &U::m_strFWPathDeatilLevle0Port2),
    Path("FW Path Deatil Levle0 Port3", &U::m_strFWPathDeatilLevle0Port3),
    Path("FW Path Deatil Levle0 Port4", &U::m_strFWPathDeatilLevle0Port4),
    Path("FW Path Deatil Levle1 Port1", &U::m_strFWPathDeatilLevle1Port1),
    Path("FW Path Deatil Levle1 Port2", &U::m_strFWPathDeatilLevle1Port2),
    Path("FW Path Deatil Levle1 Port3", &U::m_strFWPathDeatilLevle1Port3),
    Path("FW Path Deatil Levle1 Port4", &U::m_strFWPathDeatilLevle1Port4),
    Path("FW Path Deatil Levle2 Port1", &U::m_strFWPathDeatilLevle2Port1),
    Path("FW Path Deatil Levle2 Port2", &U::m_strFWPathDeatilLevle2Port2),
    Path("FW Path Deatil Levle2 Port3", &U::m_strFWPathDeatilLevle2Port3),
    Path("FW Path Deatil Levle2 Port4", &U::m_strFWPathDeatilLevle2Port4),
    Path("FW Path Deatil Levle3 Port1", &U::m_strFWPathDeatilLevle3Port1),
    Path("FW Path Deatil Levle3 Port2", &U::m_strFWPathDeatilLevle3Port2),
    Path("FW Path Deatil Levle3 Port3", &U::m_strFWPathDeatilLevle3Port3),
    Path("FW Path Deatil Levle3 Port4", &U::m_strFWPathDeatilLevle3Port4),
    Int(C, "Update EFUSE", &U::m_iUpdateEFUSE),
    Int(C, "Check Efuse New Length", &U::m_iCheckEfuseNewLength),
    Int(C, "EFUSE ReUpdate Enable", &U::m_iEFUSEReUpdateEnable),
    Int(C, "Check EFUSE", &U::m_iCheckEFUSE),
    Path("EF Path Level0", &U::m_strEFPathLevel0),
    Path("EF Path Level1", &U::m_strEFPathLevel1),
    Path("EF Path Level2", &U::m_strEFPathLevel2),
    Path("EF Path Level3", &U::m_strEFPathLevel3),
    Int(C, "Flash Or Efuse Level0", &U::m_iFlashOrEfuseLevel0),
    Int(C, "Flash Or Efuse Level1", &U::m_iFlashOrEfuseLevel1),
    Int(C, "Flash Or Efuse Level2", &U::m_iFlashOrEfuseLevel2),
    Int(C, "Flash Or Efuse Level3", &U::m_iFlashOrEfuseLevel3),
    Int(C, "Check All Ports", &U::bCheckAllPorts),
    Int(C, "Eable SPI Cmd Befor Operation Flash", &U::m_iEableSPICmdBeforOperationFlash),
    Int(C, "Eable GenCRC fw", &U::m_iEableGenCRCFw),
    Int(C, "Check Certain Ports U3 U2", &U::bCheckCertainDSPNumberU3U2),
    Byte(C, "Check Certain Ports Number U3", &U::byNeedPortNumU3, 1),
    Byte(C, "Check Certain Ports Number U2", &U::byNeedPortNumU2, 1),
    Byte(C, "Check Certain Ports Number U3Plus", &U::byNeedPortNumU3Plus),
    Byte(C, "SMBus Slave Addr", &U::m_bySMBusSlaveAddr),
    Int(C, "Check USB DISK", &U::m_iCheckUSBDISK),
    Byte(C, "Check USB Disk Number", &U::m_byCheckUSBDiskNumber, 1),
    Int(C, "Check Sum", &U::m_iCheckSum, 1),
    Int(C, "Wait Hub Remove", &U::m_iWaitHubRemove),
    Int(C, "Wait Hub Remove Time", &U::m_iWaitHubRemoveTime, 1000),
    Int(C, "Erase TimeOut", &U::m_iEraseTimeOut, 5000),
    Text(C, "FLASH Serial Number1", &U::m_strFLASHSerialNumber1),
    WriteOnly(Text(C, "Container ID", &U::m_strContainerID)),
    Int(C, "FF SNMode1", &U::m_iFFSNMode1),
    Key{.section = C, .name = "Password", .kind = Kind::kPassword, .textMember = &U::m_strPassword},
    Int(C, "DelayTestTime", &U::m_iDelayTestTime),
    ReadOnly(Flag(C, "Reset Patch", &U::m_bResetPatch)),
    ReadOnly(Int(kLog, "Write2Log", &U::m_iWrite2Log)),
};

// An Int row, not a Flag, so it is read and written as a plain integer. A missing key gives 0,
// which leaves the rest of the section out of use.
constexpr Key kEnableRs232 = Int(kRs232, "Enable RS232", &U::m_iEnableRS232);

// COM Port and FlowCtrl show the difference between def and start. If the section is read but COM
// Port is missing, the value is 1; if the section is not read, it stays -1, which can thus be told
// apart from a port that was read. Baudrate, DataSize and StopBit are kept as text, so whoever
// needs numbers must convert them.
constexpr Key kRs232Keys[] = {
    Int(kRs232, "COM Port", &U::m_iCOMPort, 1, -1),
    Text(kRs232, "Baudrate", &U::m_strBaudrate, "9600"),
    Text(kRs232, "DataSize", &U::m_strDataSize, "8"),
    Text(kRs232, "Parity", &U::m_strParity, "No Parity"),
    Text(kRs232, "StopBit", &U::m_strStopBit, "1"),
    Int(kRs232, "FlowCtrl", &U::m_iFlowCtrl, 0, -1),
};

// Equal to the default max of Key, so NonNegative in effect only raises the lower bound to 0.
constexpr int kMaxInt = std::numeric_limits<int>::max();
// Both ends belong to the range. Only the limits are set: def and start are not compared with
// them, so a new default has to be checked by hand. The "Test Number" rows, for instance, have a
// minimum of 1 and a def of 1, but a start of 0 for the time their section is not read.
constexpr Key Within(Key k, int lo, int hi) {
  k.min = lo;
  k.max = hi;
  return k;
}
// Times in milliseconds, counts, tolerances, limits and bit sets: none is
// negative, and a magnitude past 31 bits is no number the flows can use.
constexpr Key NonNegative(Key k) { return Within(k, 0, kMaxInt); }
// A USB vendor or product ID, or a BCD version.
constexpr Key Word(Key k) { return Within(k, 0, 0xFFFF); }
// A value the flows compare with one byte.
constexpr Key ByteValue(Key k) { return Within(k, 0, 0xFF); }
// The four downstream ports of a hub, one bit each.
constexpr Key Ports(Key k) { return Within(k, 0, 0xF); }
// The hub level a station tests: the discovery builds levels 0 to 2.
constexpr int kDeepestTestLevel = 2;
// The upper end counts, so 0, 1 and 2 are accepted and 3 is outside the range.
constexpr Key TestLevel(Key k) { return Within(k, 0, kDeepestTestLevel); }
// At least one slot runs the station's cycle.
constexpr Key TestNumber(Key k) { return Within(k, 1, kMaxInt); }

// Alias of kFt2 for the rows and windows below.
constexpr const char* F2 = kFt2;
// Kept out of kFt2Keys because its value decides whether those rows apply, so it has to be handled
// before them. FindFtKey therefore tests for it separately.
constexpr Key kFt2Switch = Flag(F2, "FT2", &U::m_bFT2);

// Every row that holds a number is wrapped in a range; flags and texts keep the full int range.
// The range matters for "Slave Addr": kByte keeps the low 8 bits, so 300 would turn into 44 if it
// were not refused first. The Ports rows have def 0 but start 15: a missing key selects no port,
// while a section that is not read leaves all four bits set. A value of 5 is binary 0101 and
// selects bits 0 and 2. The IDs are given in decimal and go up to 65535, too large for a signed
// 16-bit member.
constexpr Key kFt2Keys[] = {
    TestLevel(Int(F2, "Test Level", &U::m_iFT2TestLevel)),
    TestNumber(Int(F2, "Test Number", &U::m_iFT2TestNumber, 1)),
    Text(F2, "IC Name", &U::m_strFT2ICName),
    NonNegative(Int(F2, "Power Test Cnt", &U::m_iFT2PowerTestCnt)),
    NonNegative(Int(F2, "Power Test Delay", &U::m_iFT2PowerTestDelay)),
    NonNegative(Int(F2, "Power Test Wait BB", &U::m_iFT2PowerTestWaitBB)),
    Flag(F2, "Check FT1", &U::m_bFT2CheckFT1),
    Flag(F2, "PDmessageTest", &U::m_bFT2PDmessageTest),
    ReadOnly(Flag(F2, "Check Ft2 Start", &U::m_bFT2CheckFt2Start)),
    Word(Key{.section = F2, .name = "Check FT1 Pattern Mode", .kind = Kind::kHex,
             .intMember = &U::m_iFT2CheckFT1PatternMode}),
    ByteValue(Byte(F2, "Slave Addr", &U::m_byFT2SlaveAddr, 212)),
    Flag(F2, "Polling Start", &U::m_bFT2PollingStart),
    NonNegative(Int(F2, "Polling Start Timeout", &U::m_iFT2PollingStartTimeout, 2000)),
    NonNegative(Int(F2, "Polling device Timeout", &U::m_iFT2PollingDeviceTimeout, 2000)),
    NonNegative(Int(F2, "Polling Pattern Timeout", &U::m_iFT2PollingPatternTimeout, 1000)),
    NonNegative(Int(F2, "Open Billboard Timeout", &U::m_iFT2OpenBillboardTimeout, 1000)),
    Flag(F2, "Check IC Info", &U::m_bFT2CheckICInfo),
    Text(F2, "IC Package", &U::m_strFT2ICPackage),
    Text(F2, "IC Version", &U::m_strFT2ICVersion),
    Text(F2, "IC Pid", &U::m_strFT2ICPid),
    Text(F2, "IC Vid", &U::m_strFT2ICVid),
    Flag(F2, "Check MCM Flash ID", &U::m_bFT2CheckMCMFlashID),
    NonNegative(Int(F2, "Polling MUX Timeout", &U::m_iFT2PollingMUXTimeout, 1000)),
    Flag(F2, "Check 10G MUX", &U::m_bFT2Check10GMUX),
    NonNegative(Int(F2, "Check HS/AUX MUX Port Status Delay", &U::m_iFT2CheckHSAUXMUXPortStatusDelay, 100)),
    NonNegative(Int(F2, "Check DSP Speed Timeout", &U::m_iFT2CheckDSPSpeedTimeout, 1000)),
    Flag(F2, "Check AUX MUX", &U::m_bFT2CheckAUXMUX),
    Flag(F2, "AUX FS", &U::m_bFT2AUXFS),
    Flag(F2, "Check U2 MUX", &U::m_bFT2CheckU2MUX),
    Flag(F2, "Check HighSpeed MUX", &U::m_bFT2CheckHighSpeedMUX),
    Flag(F2, "Check CC Logic", &U::m_bFT2CheckCCLogic),
    Flag(F2, "Check HPD", &U::m_bFT2CheckHPD),
    Flag(F2, "Dump ADC", &U::m_bFT2DumpADC),
    Flag(F2, "Operation Current Test", &U::m_bFT2OperationCurrentTest),
    NonNegative(Int(F2, "Operation_Limit Down", &U::m_iFT2OperationLimitDown)),
    NonNegative(Int(F2, "Operation_Limit Up", &U::m_iFT2OperationLimitUp)),
    Flag(F2, "PD Idle Current Test", &U::m_bFT2PDIdleCurrentTest),
    NonNegative(Int(F2, "PD Idle_Limit Down", &U::m_iFT2PDIdleLimitDown)),
    NonNegative(Int(F2, "PD Idle_Limit Up", &U::m_iFT2PDIdleLimitUp)),
    NonNegative(Int(F2, "CC Detail Test", &U::m_iFT2CCDetailTest)),
    Flag(F2, "Stop after fail", &U::m_bFt2FailStop),
    NonNegative(Int(F2, "Log Level", &U::m_iFT2LogLevel, 1)),
    ByteValue(Int(F2, "MCM Flash VID", &U::m_iFT2MCMFlashVID, 194, 194)),
    ByteValue(Int(F2, "MCM Flash PID", &U::m_iFT2MCMFlashPID)),
    NonNegative(Int(F2, "Pattern4 Relay Delay", &U::m_iFT2Pattern4RelayDelay, 50, 50)),
    Flag(F2, "Check USP USB", &U::m_bFT2CheckUSPUSB),
    Flag(F2, "Check DSP USB Reverse", &U::m_bFT2CheckDSPUSBReverse),
    Flag(F2, "Check DSP USB Positive", &U::m_bFT2CheckDSPUSBPositive),
    Flag(F2, "Check DSP FS", &U::m_bFT2CheckDSPFS),
    Flag(F2, "Check DSP LS", &U::m_bFT2CheckDSPLS),
    Ports(Int(F2, "Check DSP USB2 Ports Front", &U::m_iFT2CheckDSPUSB2PortsFront, 0, 15)),
    Ports(Int(F2, "Check DSP USB3 Ports Front", &U::m_iFT2CheckDSPUSB3PortsFront, 0, 15)),
    Ports(Int(F2, "Check DSP USB2 Ports Reverse", &U::m_iFT2CheckDSPUSB2PortsReverse, 0, 15)),
    Ports(Int(F2, "Check DSP USB3 Ports Reverse", &U::m_iFT2CheckDSPUSB3PortsReverse, 0, 15)),
    Ports(Int(F2, "Check DSP USB2 CRs", &U::m_iFT2CheckDSPUSB2CRs, 0, 15)),
    Ports(Int(F2, "Check DSP USB3 CRs", &U::m_iFT2CheckDSPUSB3CRs, 0, 15)),
    Flag01(F2, "Check EFUSE", &U::m_bFT2CheckEFUSE),
    Word(Int(F2, "Check U3 DS VID", &U::m_iFT2U3DSVID, 12157)),
    Word(Int(F2, "Check U3 DS PID", &U::m_iFT2U3DSPID, 62374)),
    Word(Int(F2, "Check U2 DS VID", &U::m_iFT2U2DSVID, 12157)),
    Word(Int(F2, "Check U2 DS PID", &U::m_iFT2U2DSPID, 62151)),
    Flag01(F2, "Check BillBoard", &U::m_bFT2CheckBillBoard),
    NonNegative(Int(F2, "Check SMBus Timeout", &U::m_iFT2CheckSMBusTimeout, 200, 200)),
    NonNegative(Int(F2, "Delay Between ADC", &U::m_iFT2DelayBetweenADC, 50, 50)),
    NonNegative(Int(F2, "Delay Between VMon", &U::m_iFT2DelayBetweenVMon, 200, 200)),
    NonNegative(Int(F2, "Delay During ADC", &U::m_iFT2DelayDuringADC, 50, 50)),
    NonNegative(Int(F2, "Delay Between WR EFuse", &U::m_iFT2DelayBetweenWREFuse, 1000, 1000)),
    NonNegative(Int(F2, "Delay Between 10G Mux Patterns", &U::m_iFT2DelayBetween10GMuxPatterns, 500, 500)),
    Flag01(F2, "Check Link Error", &U::m_bFT2CheckLinkError),
    NonNegative(Int(F2, "DSP Front Power On Delay", &U::m_iFT2PosPwrOnDelay, 3000, 3000)),
    NonNegative(Int(F2, "CC Det Tolerance", &U::m_iFT2CCDetTolerance, 4, 4)),
    NonNegative(Int(F2, "Check USP 10G Front", &U::m_iFT2CheckUSP10GFront)),
    NonNegative(Int(F2, "Check USP 5G Front", &U::m_iFT2CheckUSP5GFront)),
    NonNegative(Int(F2, "Check USP 10G Reverse", &U::m_iFT2CheckUSP10GReverse)),
    NonNegative(Int(F2, "Check USP 5G Reverse", &U::m_iFT2CheckUSP5GReverse)),
    NonNegative(Int(F2, "Link Error Threshold", &U::m_iFT2LinkErrorThreshold)),
    NonNegative(Int(F2, "Same Error Repeat Count in succession", &U::m_iFT2SameErrorRepeatCountInSuccession, 5, 5)),
    Flag01(F2, "Check Rx Calibration", &U::m_bFT2CheckRxCalibration),
    Flag01(F2, "Golden IC Test", &U::m_bFT2GoldenICTest),
    Flag01(F2, "EQC Test", &U::m_bFT2EQCTest),
    Flag01(F2, "LDO3V3 rewrite", &U::m_bFT2LDO3V3Rewrite),
    NonNegative(Int(F2, "FT2 RP12K max", &U::m_iFT2RP12KMax, 1035, 1035)),
    NonNegative(Int(F2, "FT2 RP12K min", &U::m_iFT2RP12KMin, 965, 965)),
    NonNegative(Int(F2, "FT2 RP12K retest max", &U::m_iFT2RP12KRetestMax, 1040, 1040)),
    NonNegative(Int(F2, "FT2 RP12K retest min", &U::m_iFT2RP12KRetestMin, 960, 960)),
    NonNegative(Int(F2, "FT2 RP36K max", &U::m_iFT2RP36KMax, 1085, 1085)),
    NonNegative(Int(F2, "FT2 RP36K min", &U::m_iFT2RP36KMin, 915, 915)),
    NonNegative(Int(F2, "FT2 RP36K retest max", &U::m_iFT2RP36KRetestMax, 1090, 1090)),
    NonNegative(Int(F2, "FT2 RP36K retest min", &U::m_iFT2RP36KRetestMin, 910, 910)),
    NonNegative(Int(F2, "FT2 RP4K7 max", &U::m_iFT2RP4K7Max, 1035, 1035)),
    NonNegative(Int(F2, "FT2 RP4K7 min", &U::m_iFT2RP4K7Min, 965, 965)),
    NonNegative(Int(F2, "FT2 RP4K7 retest max", &U::m_iFT2RP4K7RetestMax, 1040, 1040)),
    NonNegative(Int(F2, "FT2 RP4K7 retest min", &U::m_iFT2RP4K7RetestMin, 960, 960)),
    NonNegative(Int(F2, "FT2 RD max", &U::m_iFT2RDMax, 1035, 1035)),
    NonNegative(Int(F2, "FT2 RD min", &U::m_iFT2RDMin, 965, 965)),
    NonNegative(Int(F2, "FT2 RD retest max", &U::m_iFT2RDRetestMax, 1040, 1040)),
    NonNegative(Int(F2, "FT2 RD retest min", &U::m_iFT2RDRetestMin, 960, 960)),
    NonNegative(Int(F2, "FT2 RP Tolerance", &U::m_iFT2RPTolerance, 4, 4)),
    NonNegative(Int(F2, "FT2 RD Tolerance", &U::m_iFT2RDTolerance, 3, 3)),
    NonNegative(Int(F2, "FT2 ADC A Tolerance", &U::m_iFT2ADCATolerance, 10, 10)),
    NonNegative(Int(F2, "FT2 ADC B Tolerance", &U::m_iFT2ADCBTolerance, 5, 5)),
    NonNegative(Int(F2, "FT2 BMC RX Tolerance", &U::m_iFT2BMCRXTolerance, 3, 3)),
    NonNegative(Int(F2, "FT2 LDO3V3 Tolerance", &U::m_iFT2LDO3V3Tolerance, 1, 1)),
    NonNegative(Int(F2, "FT2 delay after typec test", &U::m_iFT2DelayAfterTPC, 1000, 1000)),
    ByteValue(Int(F2, "FT2 AP Package Number", &U::m_iFT2APPackageNumber)),
    Flag01(F2, "FT2 Rx Calibration", &U::m_bFT2RxCalibration),
};

// Limits are tied together by key name, so renaming a row above means renaming it here too. Equal
// ends are allowed, which is why the two current windows are valid with both defaults at 0. The
// default retest windows of the RP and RD rows are wider by 5 at each end than the first ones, for
// example 960 to 1040 against 965 to 1035.
constexpr Window kFt2Windows[] = {
    {.section = F2, .lower = "Operation_Limit Down", .upper = "Operation_Limit Up"},
    {.section = F2, .lower = "PD Idle_Limit Down", .upper = "PD Idle_Limit Up"},
    {.section = F2, .lower = "FT2 RP12K min", .upper = "FT2 RP12K max"},
    {.section = F2, .lower = "FT2 RP12K retest min", .upper = "FT2 RP12K retest max"},
    {.section = F2, .lower = "FT2 RP36K min", .upper = "FT2 RP36K max"},
    {.section = F2, .lower = "FT2 RP36K retest min", .upper = "FT2 RP36K retest max"},
    {.section = F2, .lower = "FT2 RP4K7 min", .upper = "FT2 RP4K7 max"},
    {.section = F2, .lower = "FT2 RP4K7 retest min", .upper = "FT2 RP4K7 retest max"},
    {.section = F2, .lower = "FT2 RD min", .upper = "FT2 RD max"},
    {.section = F2, .lower = "FT2 RD retest min", .upper = "FT2 RD retest max"},
};

// Alias of kFt3 for the rows below.
constexpr const char* F3 = kFt3;
// Held apart from kFt3Keys for the same reason as the FT2 switch.
constexpr Key kFt3Switch = Flag(F3, "FT3", &U::m_bFT3);

// No row gives a start, so while this section is not read the numbers hold 0 and not their
// defaults: "Loop Cnt" is 0 then, and 4 only when the section is read without that key. "BCD
// Version" is a decimal kInt, so its default 30583 stands for 0x7777 and has to appear in the file
// in decimal.
constexpr Key kFt3Keys[] = {
    TestLevel(Int(F3, "Test Level", &U::m_iFT3TestLevel)),
    TestNumber(Int(F3, "Test Number", &U::m_iFT3TestNumber, 1)),
    Text(F3, "IC Name", &U::m_strFT3ICName),
    NonNegative(Int(F3, "Loop Cnt", &U::m_iFT3LoopCnt, 4)),
    NonNegative(Int(F3, "Polling TPC Interval", &U::m_iFT3PollingTPCInterval, 100)),
    NonNegative(Int(F3, "Polling TPC Timeout", &U::m_iFT3PollingTPCTimeout, 300)),
    NonNegative(Int(F3, "Check TPC Interval", &U::m_iFT3CheckTPCInterval, 10000)),
    Word(Int(F3, "BCD Version", &U::m_iFT3BCDVersion, 30583)),
    NonNegative(Int(F3, "Delay Before Check IC Status", &U::m_iFT3DelayBeforeCheckICStatus, 1000)),
    Flag(F3, "Show Round Info", &U::m_bFT3ShowRoundInfo),
    Flag(F3, "Stop after fail", &U::m_bFT3StopAfterFail),
    NonNegative(Int(F3, "Log Level", &U::m_iFT3LogLevel, 1)),
};

// Each row names exactly one member.
constexpr bool OneMemberEach(std::span<const Key> keys) {
  // An empty span passes, since there is no row to fail; the row counts asserted below rule that
  // case out.
  for (const Key& k : keys) {
    // Each comparison gives 0 or 1, so n is the number of members set, from 0 to 3. Whether the
    // member suits the kind is not part of this test; the typed helper parameters see to that, and
    // a row written out by hand needs the same care.
    const int n = (k.intMember != nullptr) + (k.byteMember != nullptr) + (k.textMember != nullptr);
    if (n != 1) return false;
  }
  return true;
}
// A row with no member, or with two, fails the build here. The switches are not in these tables,
// but each is built by a helper that sets one member.
static_assert(OneMemberEach(kMain) && OneMemberEach(kRs232Keys) && OneMemberEach(kFt2Keys) &&
              OneMemberEach(kFt3Keys));
// 74 keys of [KIV Config] and "Write2Log"; 106 of [KIV FT2] besides "FT2"; 12 of [KIV FT3] besides "FT3".
// Every window names two number keys of its section.
constexpr bool SameString(const char* a, const char* b) { return std::string_view(a) == std::string_view(b); }
// A plain search from the front, so the first row would win if a name occurred twice. The
// comparison is exact, including case and spaces. The result points into the array behind the span
// and stays valid as long as that array does, which for the tables here is the whole run of the
// program.
constexpr const Key* RowOf(std::span<const Key> keys, const char* name) {
  // The loop must bind by reference: with a copy, &k would be the address of a local that is gone
  // after the return.
  for (const Key& k : keys) {
    if (SameString(k.name, name)) return &k;
  }
  return nullptr;
}
// Guards against a misspelled limit name, which would otherwise leave a window without one of its
// rows. Only kFt2Keys is searched and the section of a window is not looked at, so windows for
// another section would need a lookup in their own table.
constexpr bool WindowsNameNumbers() {
  for (const Window& w : kFt2Windows) {
    const Key* lower = RowOf(kFt2Keys, w.lower);
    const Key* upper = RowOf(kFt2Keys, w.upper);
    // The null tests must come first, because the kind is read through the same pointers. Asking
    // for kInt keeps texts, flags and bytes from being used as limits.
    if (lower == nullptr || upper == nullptr || lower->kind != Kind::kInt || upper->kind != Kind::kInt) return false;
  }
  return true;
}
// Evaluated by the compiler, so a renamed limit key breaks the build until its window is changed
// as well.
static_assert(WindowsNameNumbers());
// These counts catch a row lost or doubled during an edit. Adding or removing a key on purpose
// means changing the number here; the switches are not counted.
static_assert(std::size(kMain) == 76 && std::size(kRs232Keys) == 6 && std::size(kFt2Keys) == 106 &&
              std::size(kFt3Keys) == 12);

}  // namespace

// The array converts to a span that carries its address and length without copying rows. The
// tables have static storage, so callers may keep the span and have nothing to release.
std::span<const Key> MainKeys() { return kMain; }
std::span<const Key> Rs232Keys() { return kRs232Keys; }
std::span<const Key> Ft2Keys() { return kFt2Keys; }
std::span<const Key> Ft3Keys() { return kFt3Keys; }
std::span<const Window> Ft2Windows() { return kFt2Windows; }

// Both arguments must be non-null C strings, since each is turned into a string_view. The section
// is needed as well as the name because names such as "Test Level", "Log Level" and "Stop after
// fail" occur in both sections with different members.
const Key* FindFtKey(const char* section, const char* name) {
  // Compares the text and not the pointers, so a section name built at run time matches as well as
  // the constant.
  if (SameString(section, kFt2)) {
    // The switch has no row in kFt2Keys, so without this test it would come back as null.
    if (SameString(name, kFt2Switch.name)) return &kFt2Switch;
    // An unknown name gives null here and does not go on to the other section.
    return RowOf(kFt2Keys, name);
  }
  if (SameString(section, kFt3)) {
    if (SameString(name, kFt3Switch.name)) return &kFt3Switch;
    return RowOf(kFt3Keys, name);
  }
  // Keys of the main and RS232 tables also end here, so null means that the key is not one of
  // these two sections, not that it has no row at all.
  return nullptr;
}

// A reference, not a pointer, because these rows always exist; callers need no null test, unlike
// with FindFtKey.
const Key& EnableRs232Key() { return kEnableRs232; }
const Key& Ft2SwitchKey() { return kFt2Switch; }
const Key& Ft3SwitchKey() { return kFt3Switch; }

}  // namespace userini
