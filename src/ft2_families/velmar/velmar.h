#pragma once
// The FT2 flow of the Velmar hub controllers. One test cycle has two halves:
// the Type-C half drives the chip's test patterns through its pattern
// register (velmar_typec.cpp), the hub half runs the step table of
// velmar.cpp: power-on handshake, efuse, billboard, receiver calibration,
// upstream and downstream lanes (velmar_uplanes.cpp, velmar_dsports.cpp),
// muxes and PD messages.
//
// Every step is a virtual operation of its own, in a fixed order, so that the
// derived models replace single steps; the step table calls them through
// member pointers, so an override applies inside the loop. A step answers
// non-zero for pass and 0 for fail.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ft2/engine/hub_reselect.h"
#include "ft2/engine/lane_script.h"
#include "ft2/engine/links.h"
#include "ft2/engine/item_runner.h"
#include "ft2/engine/pattern_loop.h"
#include "ft2/mpflowft2.h"
#include "platform/device_tree.h"
#include "platform/types.h"

class CUserIni;
class HubDev;

// A connected downstream port of an opened hub, as the hub driver reports it:
// the EX record (Speed raised to 3 where the V2 flags say the device runs at
// SuperSpeed), the V2 record when that request worked, and the device
// instance of the attached device (0 when the tree has no node for it).
struct VelmarDSPort {
  kiv::platform::ConnectionInfoEx ex;
  std::optional<kiv::platform::ConnectionInfoExV2> v2;
  DWORD devInst = 0;
};

class CFt2_Velmar : public CFt2Flow, public kiv::ft2::LinkedFlow {
 public:
  // The chip's pattern register: a command written, bit 7 set when done.
  static constexpr int kPatternReg = 0xDF44;
  static constexpr BYTE kPatternDoneBit = 0x80;
  static constexpr BYTE kCmdHubStart = 0x50;
  static constexpr BYTE kCmdPDPositive = 0x51;
  static constexpr BYTE kCmdPDReverse = 0x52;

  static constexpr int kEfuseBytes = 160;
  static constexpr int kEfuseMainBytes = 128;
  static constexpr int kEfuseDravinOffset = 0x40;
  static constexpr int kEfuseDravinRead = 64;
  static constexpr int kEfuseDravinKept = 32;
  // Where the data log's values lie in the efuse image (words low byte first).
  static constexpr int kEfuseAdcA = 0x3C;
  static constexpr int kEfuseAdcB = 0x3E;
  static constexpr int kEfuseUfpRx = 0x74;
  static constexpr int kEfuseDfpRx = 0x76;

  static constexpr int kDevNodeTextChars = 200;

  // The lanes' PHY registers: the upstream USB 3 and USB 2 halves, and the
  // four downstream ports.
  static constexpr int kPhyUpstreamU3 = 0x8A;
  static constexpr int kPhyUpstreamU2 = 0x102;
  static constexpr int kPhyDownstream[] = {0x9A, 0xAA, 0xBA, 0xCA};

  // Each wait of the family's upstream-lane scripts: 100 ms, the root and
  // the hub's parent re-enumerated, 100 ms, then up to 50 presence checks
  // 100 ms apart.
  static constexpr kiv::ft2::LaneSettle kLaneSettle{.beforeMs = 100, .reenumerate = true, .afterMs = 100};
  static constexpr kiv::ft2::LanePoll kLanePoll{.tries = 50, .periodMs = 100};

  CFt2_Velmar();
  ~CFt2_Velmar() override;

  // ---- the base's operations, in the base's order ----
  // The device under test powered off (MP_Ft2_PowerOff), once as the slot
  // starts; nothing else is sent.
  int Ft2_PowerOff() override;
  int Ft2_PowerOffDut() override;
  int Ft2_ResetPwr() override;
  int Ft2_PrePowerOn() override;
  int Ft2_SetPass() override;
  int Ft2_SetFail() override;
  int WriteAdcabLogHeader() override;
  BOOL DEV_MPTest() override;
  // The family's statistics lines; afterFail picks the pattern lines' form.
  void ReportCounters(bool afterFail) override;
  const char* ClassName() const override { return "CFt2_Velmar"; }

  // ---- the family's operations, in this order ----
  virtual int MP_Hub_Stub();
  // The hub half: the step table, then the power-off.
  virtual int MP_Ft2_HubTest();
  // The Type-C half (velmar_typec.cpp).
  virtual int MP_Ft2_TypeCTest();
  // The start of the Type-C half: "Begin to TypeC Power On", the identity
  // when "Check IC Info" is on, the test mode, then "TypeC Power On PASS". A
  // failure is counted (unless a stop cut it short) and the half powered off;
  // the caller reports it.
  enum class TypeCStart { kPassed, kIdentityFailed, kStartFailed };
  TypeCStart StartTypeCHalf();
  virtual int Ft2_PowerOn();
  virtual int MP_Ft2_PowerOff();
  virtual int MP_Hub_Ft2Init();
  virtual int MP_Hub_PowerOn();
  // The upstream-lane check (velmar_uplanes.cpp).
  virtual int MP_CheckUSPUSBLane();
  // The downstream lanes, reverse and front plug (velmar_dsports.cpp).
  virtual int MP_Hub_CheckDSPUSBLaneNeg();
  virtual int MP_Hub_CheckDSPUSBLanePos();
  virtual int MP_Hub_CheckDSPFullSpeed();
  virtual int MP_Hub_CheckDSPLowSpeed();
  virtual int MP_Hub_DisconnectUSB();
  virtual int MP_Hub_CheckAuxMux();
  virtual int MP_Hub_CheckHSMux();
  virtual int MP_Hub_CheckMCMFlashID();
  virtual int MP_Hub_CheckPDMessagePos();
  virtual int MP_Hub_CheckPDMessageRev();
  virtual int MP_Hub_CheckEfuse();
  virtual int MP_Hub_CheckBillBoard();
  // velmar_dsports.cpp and velmar_uplanes.cpp.
  virtual int MP_Hub_CheckDSPortsDevReady(BOOL positive);
  virtual int MP_Hub_CheckLinkErrorCnt();
  virtual int MP_Hub_ClearLinkErrorCnt();
  // hub: the device instance of the opened hub half, 0 for none.
  virtual int MP_Hub_CheckDSPortDevReady(DWORD hub, const std::vector<VelmarDSPort>& portList, int port, int speed,
                                         BOOL rw);
  virtual int MP_Hub_CheckDSPortReader(int port, DWORD parent, int speed, BOOL rw);
  virtual int MP_Hub_FindHSReader();
  virtual int MP_Hub_CheckDeviceU3Exist(BYTE rate, BOOL checkRate);
  virtual int MP_Hub_CheckDeviceU2Exist();
  virtual int MP_Hub_DiskRWTest(DWORD reader, int pattern, int blocks);
  virtual int MP_Hub_FillRandom(BYTE* buffer, int length);
  // Re-enumerates the device node; 50 ms after a success.
  virtual int MP_Hub_ReenumerateDevNode(DWORD devInst);
  virtual int MP_Hub_CheckVIDPID(DWORD hub, BOOL isU3);
  // The link speed of a downstream port (0xE101, 0xE201, ...): 0x11 for 10,
  // 0x01 for 5. The models' lane checks share it.
  virtual int MP_HUB_CheckPortSpeed(WORD reg, BYTE speed);
  // Ports 1-4 by their bits: the 10G mask first, else the 5G mask, else the
  // port is skipped; the first failure ends it. 1 when all checked passed.
  int CheckDSPortSpeeds(int mask10G, int mask5G);
  // The Type-C operations (velmar_typec.cpp).
  virtual int MP_TypeC_StartTest();
  virtual int MP_TypeC_PowerOn();
  virtual int MP_TypeC_Ft2Start();
  virtual int MP_TypeC_PatternLoop();
  virtual int MP_TypeC_PollingPattern(WORD reg, int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_SetPatternX(WORD reg, BYTE pattern);
  virtual int MP_TypeC_CheckPattern1(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckPattern2(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckPattern3(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckPattern4(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckPattern5(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckPattern6(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckPattern7(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckPattern8(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckPattern9(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckPattern10(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckPattern11(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckPattern12(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_CheckGoldenIC(int level, BYTE bit, unsigned timeoutMs);
  virtual int MP_TypeC_PowerOff();
  // The data-log record of a passing efuse step, in two parts.
  virtual int WriteAdcabRecord();
  virtual int WriteAdcabRecordTail();
  // The receiver calibration check (velmar_uplanes.cpp).
  virtual int MP_Hub_CheckRxCalibration();

  // A maker hub whose speed code is 2 (the USB 2 half) or 3 (the USB 3 half),
  // with its vendor commands on. keep: it stays open as the flow's hub and
  // m_HubDevInst names it; otherwise it is closed again.
  BOOL MP_Hub_OpenU2Hub(BOOL keep);
  BOOL MP_Hub_OpenU3Hub(BOOL keep);

  // The efuse image of this cycle's hub, the reference of the efuse step:
  // 0xFF, then bytes 0-127 of the efuse and, with "IC Package" "Dravin",
  // bytes 0x40-0x5F at 128-159. The read results are not looked at; the
  // image counts as read for this cycle.
  void ReadEfuseReference();

  // What the engines read: whether the slot's coordinator asked the run to
  // stop, and a setting.
  static bool Stopping();
  int Setting(int CUserIni::*member) const;
  std::string Setting(std::string CUserIni::*member) const;
  // To this thread's context, else UpdateErrCnt.
  void ReportErrType(int errType);

  // ---- fields ----
  wchar_t m_szDevNodeText[kDevNodeTextChars] = {};
  BYTE m_byEfuse[kEfuseBytes];
  // Held by the port and reader checks and the parallel flows' workers over
  // their hub-library calls.
  std::unique_ptr<std::recursive_mutex> m_pHubMutex;
  // Whether m_byEfuse was read in the running cycle; a reference from an
  // earlier cycle is another device's.
  bool m_bEfuseReferenceRead = false;

  // One row of the hub half, run by the item runner.
  using HubStep = kiv::ft2::ItemRow<CFt2_Velmar>;
  static const std::vector<HubStep>& HubSteps();

  // What a check needs when it runs on a worker thread of a parallel flow:
  // the hub its calls use, whether each hub-library call takes m_pHubMutex,
  // and where its error type goes (the slot thread counts it after the
  // phase, so that the order does not depend on timing). A scope sets it for
  // the running thread; the slot thread has none, and its checks use
  // m_HubDevInst, take no lock and count at once.
  struct HubCallContext {
    DWORD hub = 0;
    bool locked = false;
    int* errType = nullptr;     // nullptr: UpdateErrCnt at once
    bool workerWording = false; // the poll's failed read names QK_ReadMem
  };
  class HubCallScope {
   public:
    explicit HubCallScope(const HubCallContext& context);
    ~HubCallScope();
    HubCallScope(const HubCallScope&) = delete;
    HubCallScope& operator=(const HubCallScope&) = delete;

   private:
    const HubCallContext* m_previous;
  };

 protected:
  // The hub of this thread's calls: its context's, else m_HubDevInst.
  DWORD HubOfCall() const;
  // Held over one hub-library call when this thread's context asks for it.
  std::unique_lock<std::recursive_mutex> HubCallLock();
  bool WorkerWording() const;
  // The flow's hub as the lane scripts drive it (velmar_uplanes.cpp): the
  // model's presence checks by number; failure lines at level 2 when
  // failuresLogged, else traced; notes at level 2 as "<notesName>: <note>\n",
  // none without a name.
  class LaneHub final : public kiv::ft2::LaneTarget {
   public:
    LaneHub(CFt2_Velmar& flow, std::vector<std::function<int()>> checks, bool failuresLogged,
            const char* notesName = nullptr);
    int WriteFrame(BYTE reg, BYTE value) override;
    bool OpenHalf(int speedCode) override;
    void CloseHub() override;
    bool WritePhy(int reg, BYTE high, BYTE low) override;
    int Present(int check) override;
    std::optional<DWORD> ParentOfHub() override;
    std::optional<DWORD> Root() override;
    void Reenumerate(DWORD devNode) override;
    bool Stopping() override;
    void Line(LineKind kind, const std::string& text) override;

   private:
    CFt2_Velmar& m_flow;
    std::vector<std::function<int()>> m_checks;
    bool m_failuresLogged;
    const char* m_notesName;
  };
  // What a model's re-selection traces: each hub of a refreshed list, the
  // half taken, each open's result.
  struct ReselectHooks {
    std::function<void(const HubDev&)> seen;
    std::function<void(const HubDev&)> taken;
    std::function<void(BOOL)> opened;
  };
  // Takes the USB 2 half on the slot's own PC port (else the last one) from
  // a refreshed hub list into the slot's record and opens it, as the rule
  // tries (velmar_uplanes.cpp). The own port is the slot record's as it is
  // on the call.
  bool ReselectOwnUsb2Half(const kiv::ft2::ReselectRule& rule, const ReselectHooks& hooks = {});
  // Before a re-selection: the hub closed, the slot's current device and the
  // flow's hub dropped (the slot's record keeps its port).
  void DropHubUnderTest();
  // The end of the cycle: powerOff for the models whose cycle ends with
  // MP_Ft2_PowerOff.
  BOOL EndVelmarCycle(bool passed, bool powerOff);
  BOOL OpenHubOfSpeed(int speedCode, BOOL keep);
  // The PD message family: the command, then the fixture's plug pair, then
  // the done bit.
  int CheckPDMessage(BYTE command, BYTE plugValue, BYTE laneValue = 0x00);
  // The mux family: the frames before the search, the search for a
  // high-speed reader, then the final frame.
  int CheckMux(bool aux);
  bool IsDravin() const;
  bool ReenumerateRoot();
  // The hub list found again, under the discovery pass lock, as the slot
  // threads' copy too; settleMs after the clear, before the search.
  std::vector<HubDev> RefreshHubList(DWORD settleMs);

  // ---- the Type-C half (velmar_typec.cpp) ----
  // The rows are public, as the tables that hold them.
 public:
  using TypeCFrame = kiv::ft2::TimedFrame;
  // One Type-C pattern: the pattern engine writes its frames, then the
  // command to 0xDF44 (0x40 + number), then polls its done bit.
  // Which part of a pattern holds m_pHubMutex: each hub call as this
  // thread's context says; the command write (with traces); or from before
  // the frames to after the command write, so that no other hub call falls
  // between the fixture's switching and the command.
  enum class LockScope { kCalls, kCommand, kFramesAndCommand };
  struct TypeCPattern {
    kiv::ft2::PatternRow<CFt2_Velmar> steps;  // number 1-12, 13 the golden pattern; frames; hooks
    const char* title;                        // its lines' name: "TypeC Check Pattern 1"
    bool skip = false;                        // passes at once without touching the hub
    unsigned timeoutMs = 0;                   // 0: the caller's time-out
    LockScope lock = LockScope::kCalls;
    bool lockLines = false;                   // level-4 lines of the lock and the command write
  };
  // Rows 1-12, then the golden pattern; TypeCPatternRow(n) is pattern n.
  static const std::vector<TypeCPattern>& TypeCPatterns();
  // The loop's operations, pattern by pattern.
  static std::span<const kiv::ft2::PatternCheck<CFt2_Velmar>> TypeCChecks();
  // The acknowledgement of a Type-C pattern: 0xDF44, its lock and its lines.
  class TypeCAck;
  // The chip identity a class accepts in MP_TypeC_PowerOn.
  struct TypeCIdentity {
    BYTE modelCode;        // 0xDF45 bits 1:0
    const char* wording;   // "(not ZELVelmarA)"
    const char* versions;  // the "IC Version" letters accepted, in revision order
    DWORD waitMs;          // after a pass
  };
  // The parallel flows' upstream-lane engine: the PHY values of one plug and
  // its texts (the rows in velmar_tables.cpp).
  struct UpstreamPlug {
    int CUserIni::*mask10G;
    int CUserIni::*mask5G;
    BYTE u3Lane;       // PHY 0x8A
    BYTE u2Pair;       // PHY 0x102; 0: the USB 2 pairs are not switched
    const char* name;  // the level-2 lines' prefix; nullptr: none
  };

 protected:
  static const TypeCPattern& TypeCPatternRow(int number);
  // The row that MP_TypeC_CheckPattern<number> runs, asked when it runs: a
  // model with rows of its own for some patterns answers them.
  virtual const TypeCPattern& TypeCPatternOf(int number) const;
  int RunTypeCPattern(const TypeCPattern& row, int level, BYTE bit, unsigned timeoutMs);
  int CheckTypeCIdentity(const TypeCIdentity& identity);
  // Closes, re-enumerates the root, refreshes the hub list, takes the last
  // USB 2 half (on the slot's own port when there is one) and opens it.
  int ReselectTypeCHub();

  // The downstream-port checks (velmar_dsports.cpp): one hub half's ports.
  int CheckDSPortsOfHalf(const HubDev& half, int mask, int rwMask, int speed);

  // The upstream lanes (velmar_uplanes.cpp): whether a lane pair that will not
  // switch off passes the check early; a model that links on both pairs says so.
  virtual bool LaneStuckOnPasses() const;

  // ---- seams of the VelmarB models ----
  // The hub half's rows, run in order by MP_Ft2_HubTest.
  virtual const std::vector<HubStep>& Steps() const;
  // Between the Type-C half and the hub half of DEV_MPTest: the family waits
  // "FT2 delay after typec test".
  virtual void BetweenHalves();
  // The pre-power-on frames with fixture port 05 at port05, then the root's
  // re-enumeration and afterRootMs.
  int PrePowerOn(BYTE port05, DWORD afterRootMs);
  // The efuse against this cycle's reference image: 128 bytes, and with
  // dravinPart the 32 bytes of the Dravin part too.
  int CompareEfuse(bool dravinPart);
  // The connected downstream ports 1..ports of an opened hub, in port order.
  static std::vector<VelmarDSPort> MP_Hub_GetDSPortInfoList(kiv::platform::HubHandle& hub, int ports);
};
