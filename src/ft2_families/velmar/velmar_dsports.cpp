/*
 * Checks that the expected test hubs and card readers sit on the downstream ports of the hub under
 * test. The lane checks send fixture frames and then poll the readiness check, which finds both
 * halves of the hub and picks the port masks. For each half the connected ports are listed, and
 * each masked port is matched by number and speed, then by VID and PID, then by a reader behind
 * it, with a sector test where asked. The first failure ends the chain, and 0 travels back up to
 * the poll, which may try again. Disk and hub library calls are in large part made under
 * m_pHubMutex, held for short stretches so that waits do not block other holders. A separate check
 * reads port speeds from chip registers.
 */
#include "ft2_families/velmar/velmar.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <strings.h>

#include "access/devfind.h"
#include "config/user_ini.h"
#include "ft2/engine/frame_script.h"
#include "ft2/fixture_map.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/trace.h"
#include "programming/zelthread.h"

// The downstream-port checks: lanes on both plugs, the ports' readiness, the
// card readers on them, the sector test and the test hubs' VID and PID.

namespace {

namespace plat = kiv::platform;

// Bounds the index loops over readers, which otherwise end at the first index that does not open.
constexpr int kMaxReaders = 50;
constexpr BYTE kHighSpeed = 2;
constexpr DWORD kAfterLaneSelectMs = 200;

// The fixture sequences: W(register, value, wait after) rows.
using namespace kiv::ft2;
namespace fx = Ft2Fixture;

// The frames' results are not looked at: the port checks see the lanes.
constexpr TimedFrame kDSPortReverseSelect[] = {W(fx::kRegPort06, 0x99), W(fx::kRegPort05, 0x60, kAfterLaneSelectMs),
                                               W(fx::kRegPort08, 0xFF), W(fx::kRegPort06, 0x99),
                                               W(fx::kRegPort05, 0x62)};
constexpr TimedFrame kDSPortLanesReleased[] = {W(fx::kRegPort08, 0xFC), W(fx::kRegPort07, 0x02)};
// The last row asks for no wait because the poll that follows waits 200 ms before its first look.
constexpr TimedFrame kDSPortFrontSelect[] = {W(fx::kRegPort08, 0xFF), W(fx::kRegPort06, 0x99),
                                             W(fx::kRegPort05, 0x64, 0)};
// Fifty polls 200 ms apart add up to ten seconds of waiting; the checks between them take time on
// top.
constexpr int kDSPortLaneTries = 50;
constexpr DWORD kDSPortLanePollMs = 200;
constexpr DWORD kDSPortAfterReenumerateMs = 100;
// These codes are compared directly with the speed in the port records and with the speed the
// readers report, so they cannot be renumbered on their own.
constexpr int kDSPortSpeedU2 = 2;
constexpr int kDSPortSpeedU3 = 3;
// Keeps eight mask bits, one for each of ports 1-8.
constexpr int kPortMaskBits = 0xFF;
constexpr int kStatusBytes = 32;
constexpr int kStatusSpeedByte = 21;
constexpr int kReaderStatusReads = 6;
constexpr DWORD kReaderStatusPollMs = 100;
constexpr int kSectorBytes = 512;
// Block 204800 of 512 bytes lies 104,857,600 bytes into the medium. The longest test covers blocks
// 204800 to 204927, so a smaller medium cannot pass.
constexpr int kTestLba = 204800;
constexpr int kPatternBlocks = 2;
constexpr int kRandomBlocks = 128;
// Lies outside the byte range, so it cannot be mistaken for a fill value; MP_Hub_DiskRWTest takes
// any negative pattern as random.
constexpr int kRandomPattern = -1;
constexpr int kSectorPatterns[] = {0x00, 0x55, 0xAA, 0xFF, kRandomPattern};
// Node properties are read into at most this many bytes.
constexpr size_t kDevNodeTextBytes = 200;


// A node property as the tree gives it, cut to the size the tree is asked
// for: a local copy, terminated whatever its length.
std::optional<std::string> NodeText(std::optional<std::string> text) {
  // Leaves room for a terminator in the 200 bytes, so at most 199 characters are kept.
  if (text && text->size() > kDevNodeTextBytes - 1) text->resize(kDevNodeTextBytes - 1);
  return text;
}

// Depth first from the root: the node whose driver key is `key` (case
// ignored). Its device ID (wantId) or description is read at the match; 0
// when that read fails or no node matches.
DWORD FindDevNodeByDriverKey(const std::string& key, bool wantId, std::string* text) {
  plat::DeviceTree& tree = *plat::GetBackend().tree;
  std::optional<DWORD> node = tree.LocateRoot();
  while (node) {
    const std::optional<std::string> driver = NodeText(tree.GetDriverKey(*node));
    if (driver && strcasecmp(driver->c_str(), key.c_str()) == 0) {
      const std::optional<std::string> found =
          NodeText(wantId ? tree.GetDeviceId(*node) : tree.GetDeviceDesc(*node));
      // A match whose text cannot be read ends the search with 0, the same answer as no match at
      // all.
      if (!found) return 0;
      if (text != nullptr) *text = *found;
      return *node;
    }
    // Children come before siblings, so a whole subtree is searched before the node beside it.
    std::optional<DWORD> next = tree.GetChild(*node);
    if (!next) next = tree.GetSibling(*node);
    // At the end of a branch, climbs until an ancestor has a sibling. If A has the single child A1
    // and the sibling B, the walk goes from A1 up to A and on to B. When no parent is left, next
    // stays empty and the outer loop ends.
    for (std::optional<DWORD> up = node; !next;) {
      up = tree.GetParent(*up);
      if (!up) break;
      next = tree.GetSibling(*up);
    }
    node = next;
  }
  return 0;
}

// The connected ports 1..ports of an opened hub, in port order.
std::vector<VelmarDSPort> GetDSPortInfoList(plat::HubHandle& hub, int ports) {
  plat::HubDriver& driver = *plat::GetBackend().hubs;
  std::vector<VelmarDSPort> list;
  for (int i = 1; i <= ports; ++i) {
    const DWORD port = static_cast<DWORD>(i);
    VelmarDSPort record;
    // Asked first and kept as an optional, so a failure here does not drop the port; it only
    // leaves the speed correction below without its flags.
    record.v2 = driver.GetConnectionInfoExV2(hub, port, plat::kUsb300);
    const std::optional<plat::ConnectionInfoEx> ex = driver.GetConnectionInfoEx(hub, port);
    kiv::Trace("---===--- IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX return %d\n", ex ? 1 : 0);
    if (ex) {
      record.ex = *ex;
      constexpr DWORD kSuperSpeed = plat::ConnectionInfoExV2::kDeviceIsOperatingAtSuperSpeedOrHigher |
                                    plat::ConnectionInfoExV2::kDeviceIsOperatingAtSuperSpeedPlusOrHigher;
      // The EX query can report high speed for a device that runs at SuperSpeed, and the V2 flags
      // tell the two apart. Without this correction a USB 3 device would be recorded with speed 2
      // and fail the check for speed 3.
      if (record.ex.speed == plat::kUsbHighSpeed && record.v2 && (record.v2->flags & kSuperSpeed) != 0) {
        record.ex.speed = plat::kUsbSuperSpeed;
      }
    } else {
      // The older query is the fallback when the EX one fails. It has only a low-speed flag, so
      // the speed recorded here is low or full and nothing faster.
      const std::optional<plat::ConnectionInfo> plain = driver.GetConnectionInfo(hub, port);
      kiv::Trace("---===--- IOCTL_USB_GET_NODE_CONNECTION_INFORMATION return %d\n", plain ? 1 : 0);
      // A port that answers neither query is left out of the list and does not end the scan.
      if (!plain) continue;
      record.ex.connectionIndex = plain->connectionIndex;
      record.ex.deviceDescriptor = plain->deviceDescriptor;
      record.ex.currentConfigurationValue = plain->currentConfigurationValue;
      record.ex.deviceIsHub = plain->deviceIsHub;
      record.ex.deviceAddress = plain->deviceAddress;
      record.ex.numberOfOpenPipes = plain->numberOfOpenPipes;
      record.ex.connectionStatus = plain->connectionStatus;
      record.ex.speed = plain->lowSpeed ? plat::kUsbLowSpeed : plat::kUsbFullSpeed;
      kiv::TraceText("---===--- ==\n");
      kiv::Trace("---===--- == dev speed : %d\n", record.ex.speed);
    }
    // Only empty ports are dropped. A device in some other state, such as a failed enumeration,
    // stays in the list.
    if (record.ex.connectionStatus == plat::kNoDeviceConnected) continue;
    // Links the port to its node in the device tree, which the VID/PID check and the reader search
    // need later. The description is read but not kept.
    if (const std::optional<std::string> key = driver.GetDriverKeyName(hub, port)) {
      std::string description;
      record.devInst = FindDevNodeByDriverKey(*key, false, &description);
    }
    list.push_back(record);
    // The connection name serves the trace only; the record is already in the list.
    if (record.ex.connectionStatus == plat::kDeviceConnected) {
      const std::string name = driver.GetConnectionName(hub, port).value_or(std::string());
      if (!name.empty()) {
        kiv::Trace("---===---PORT%d dev : %s\n", i, name.c_str());
        kiv::Trace("---===---PORT%d dev speed : %d\n", i, record.ex.speed);
      }
    }
  }
  return list;
}

}  // namespace

std::vector<VelmarDSPort> CFt2_Velmar::MP_Hub_GetDSPortInfoList(plat::HubHandle& hub, int ports) {
  return GetDSPortInfoList(hub, ports);
}

// Works in two passes. The poll uses the reverse masks without sector tests until the ports are
// ready, then a single call with TRUE applies the front masks and the reader masks. The lanes are
// released only when that call passes; after a failure or a stop they stay as selected.
int CFt2_Velmar::MP_Hub_CheckDSPUSBLaneNeg() {
  SendFrames(Fixture(), kDSPortReverseSelect, OnFrameFail::kIgnore);
  bool ready = false;
  for (int i = 0; i < kDSPortLaneTries && !ready; ++i) {
    WaitUnlessStopped(kDSPortLanePollMs);
    // Tested after the wait, so a stop that cut the wait short is seen before another long port
    // check begins.
    if (Stopping()) return 0;
    ready = MP_Hub_CheckDSPortsDevReady(FALSE) != 0;
  }
  if (!ready) return 0;
  const int result = MP_Hub_CheckDSPortsDevReady(TRUE);
  if (result != 0) SendFrames(Fixture(), kDSPortLanesReleased, OnFrameFail::kIgnore);
  return result;
}

// Ends with 1 at the first poll that passes. Unlike the reverse check it makes no second call with
// the reader masks and sends no release frames.
int CFt2_Velmar::MP_Hub_CheckDSPUSBLanePos() {
  SendFrames(Fixture(), kDSPortFrontSelect, OnFrameFail::kIgnore);
  for (int i = 0; i < kDSPortLaneTries; ++i) {
    WaitUnlessStopped(kDSPortLanePollMs);
    if (Stopping()) return 0;
    if (MP_Hub_CheckDSPortsDevReady(FALSE) != 0) return 1;
  }
  return 0;
}

int CFt2_Velmar::MP_Hub_CheckDSPortsDevReady(BOOL positive) {
  CZelThread* slot = SlotRecord();
  // Starts from the slot's stored hub, or an empty record without a slot, and is replaced when the
  // fresh list holds the current device instance. The stored one remains the fallback if the hub
  // is missing from the list.
  HubDev record = slot != nullptr ? slot->m_HubDev : HubDev();
  const DWORD current = slot != nullptr ? slot->m_CurDevInst : m_HubDevInst;
  const std::vector<HubDev> hubs = DevFind().HubsUI();
  kiv::Trace("---===---MP_Hub_CheckDSPortsDevReady HubDevUI size=%d\n", static_cast<int>(hubs.size()));
  for (const HubDev& hub : hubs) {
    if (hub.devInst == current) {
      record = hub;
      kiv::TraceText("---===---MP_Hub_CheckDSPortsDevReady find dev match CurDevInst\n");
      break;
    }
  }
  // Has to follow the loop above, since the other half is looked up from the record chosen there.
  const HubDev mate = CDevFind::FindMateHub(record, hubs);
  kiv::Trace("---===---MP_Hub_CheckDSPortsDevReady find companion U3 dev devinst=%3x\n", mate.devInst);
  kiv::Trace("---===---MP_Hub_CheckDSPortsDevReady find companion U3 dev path=%s\n", mate.strDevPath.c_str());

  const bool front = positive != FALSE;
  const int u2Mask =
      Setting(front ? &CUserIni::m_iFT2CheckDSPUSB2PortsFront : &CUserIni::m_iFT2CheckDSPUSB2PortsReverse) &
      kPortMaskBits;
  // The reader masks apply only when the caller passes TRUE; otherwise they are 0 and no sectors
  // are written.
  const int u2RwMask = front ? Setting(&CUserIni::m_iFT2CheckDSPUSB2CRs) & kPortMaskBits : 0;
  const int u3Mask =
      Setting(front ? &CUserIni::m_iFT2CheckDSPUSB3PortsFront : &CUserIni::m_iFT2CheckDSPUSB3PortsReverse) &
      kPortMaskBits;
  const int u3RwMask = front ? Setting(&CUserIni::m_iFT2CheckDSPUSB3CRs) & kPortMaskBits : 0;

  if (u2Mask != 0) {
    kiv::Trace("---===---MP_Hub_CheckDSPortsDevReady Check U2 DS port devInst=%#x, bmp=%#x\n", record.devInst,
               u2Mask);
    if (CheckDSPortsOfHalf(record, u2Mask, u2RwMask, kDSPortSpeedU2) == 0) return 0;
  }
  // A mask of 0 means that nothing is asked of that half. With both masks at 0 the result is 1 and
  // no port is looked at.
  if (u3Mask == 0) return 1;
  return CheckDSPortsOfHalf(mate, u3Mask, u3RwMask, kDSPortSpeedU3);
}

int CFt2_Velmar::CheckDSPortsOfHalf(const HubDev& half, int mask, int rwMask, int speed) {
  // Both the root and this half are enumerated again before the list is read, so that the list
  // shows the devices present now; the short wait gives them time to appear.
  ReenumerateRoot();
  MP_Hub_ReenumerateDevNode(half.devInst);
  WaitUnlessStopped(kDSPortAfterReenumerateMs);

  const std::unique_ptr<plat::HubHandle> hub = plat::GetBackend().hubs->Open(half.strDevPath);
  const std::vector<VelmarDSPort> list = hub ? GetDSPortInfoList(*hub, half.dsportNum) : std::vector<VelmarDSPort>();
  // A hub that cannot be opened and a hub with nothing connected end here alike, since the mask
  // holds at least one port to find.
  if (list.empty()) return 0;
  // Bit n-1 of both masks belongs to port n.
  for (int port = 1; mask != 0; ++port, mask >>= 1, rwMask >>= 1) {
    // With mask 0x05 and rwMask 0x04, port 1 is checked without a sector test, port 2 is skipped
    // and port 3 is checked with one. Both masks shift together, which keeps their bits on the
    // same port.
    if ((mask & 1) == 0) continue;
    if (MP_Hub_CheckDSPortDevReady(half.devInst, list, port, speed, (rwMask & 1) != 0 ? TRUE : FALSE) == 0) {
      if (speed == kDSPortSpeedU2) {
        kiv::Trace("---===---Step 1 check port %d failed\n", port);
      } else {
        kiv::Trace("---===---Step 2 check port %d failed\n", port);
      }
      return 0;
    }
  }
  return 1;
}

// Takes the list as read by the caller and does not refresh it. All three checks must pass in
// turn: the record, the IDs and the reader.
int CFt2_Velmar::MP_Hub_CheckDSPortDevReady(DWORD hub, const std::vector<VelmarDSPort>& portList, int port,
                                            int speed, BOOL rw) {
  if (hub == 0 || portList.empty()) return 0;
  PrintMessage(kLevelDetail, "In MP_Hub_CheckDSPortDevReady: port=%d, speed=%d, bRW=%d \n", port, speed, rw);
  const VelmarDSPort* found = nullptr;
  for (const VelmarDSPort& record : portList) {
    PrintMessage(kLevelDetail, "In MP_Hub_CheckDSPortDevReady: find dev at port=%d , speed=%d \n",
                 static_cast<int>(record.ex.connectionIndex), record.ex.speed);
    // Both number and speed must agree, so a USB 3 device that fell back to high speed counts as
    // not found when speed 3 is asked.
    if (record.ex.connectionIndex == static_cast<DWORD>(port) && record.ex.speed == speed) {
      found = &record;
      break;
    }
  }
  if (found == nullptr) return 0;

  const BOOL isU3 = found->ex.speed == plat::kUsbSuperSpeed ? TRUE : FALSE;
  int ids = 0;
  {
    PrintMessage(kLevelDetail, "%s", "MP_Hub_CheckVIDPID Lock");
    // The inner block ends the lock before the reader search, which polls with waits of its own
    // and takes the same mutex only around single operations.
    std::lock_guard<std::recursive_mutex> hold(*m_pHubMutex);
    ids = MP_Hub_CheckVIDPID(found->devInst, isU3);
  }
  PrintMessage(kLevelDetail, "%s", "MP_Hub_CheckVIDPID UnLock");
  kiv::Trace("---===---MP_Hub_CheckVIDPID return %d\n", ids);
  if (ids == 0) {
    PrintMessage(kLevelDetail, "%s", "In MP_Hub_CheckDSPortDevReady: Check DS port VIDPID FAIL");
    return 0;
  }
  PrintMessage(kLevelDetail, "In MP_Hub_CheckDSPortDevReady: Check DS port VIDPID Pass isU3 = %d\n", isU3);
  // The device on the port is itself a hub here, so its instance becomes the parent and the reader
  // is looked for on port 1 of that hub, not on the port number checked above.
  const int reader = MP_Hub_CheckDSPortReader(1, found->devInst, speed, rw);
  PrintMessage(kLevelDetail, "In MP_Hub_CheckDSPortDevReady: MP_Hub_CheckDSPortReader return %d\n", reader);
  return reader;
}

namespace {

// What a disk handle is to the reader check of a port.
enum class ReaderMatch {
  kNone,         // not the port's reader
  kReader,       // below the hub, its port unknown: a reader for the speed check only
  kReaderOnPort, // on the port at the asked speed
  kStopped,      // a stop came while its status was polled
};

// The status of the reader on the asked port, read until its speed is the
// asked one.
ReaderMatch PollReaderSpeed(CFt2_Velmar& flow, DWORD handle, int speed) {
  // Counts down so that the failure line can show how many reads are left, from 5 to 0.
  for (int left = kReaderStatusReads - 1; left >= 0; --left) {
    BYTE status[kStatusBytes] = {};
    int read = 0;
    {
      // Held for the one status read only, so other holders can work during the wait between
      // reads.
      std::lock_guard<std::recursive_mutex> hold(*flow.m_pHubMutex);
      read = flow.Disk().CR_PpStatus(handle, status, kStatusBytes);
    }
    bool matched = false;
    if (read != 0) {
      // The speed is in the low four bits: a status byte of 0x13 gives 3. The upper bits are
      // ignored.
      const int childSpeed = status[kStatusSpeedByte] & 0x0F;
      flow.PrintMessage(CFt2Flow::kLevelDetail, "In MP_CheckDSPortReader: Find child device speed %d", childSpeed);
      matched = childSpeed == speed;
    } else {
      flow.PrintMessage(CFt2Flow::kLevelDetail, "In MP_CheckDSPortReader:QV_PpStatus failed cnt=%d", left);
    }
    WaitUnlessStopped(kReaderStatusPollMs);
    // A match is tested before the stop, so a reader found in the same round as a stop still
    // counts. The wait above runs after a match as well.
    if (matched) return ReaderMatch::kReaderOnPort;
    if (CFt2_Velmar::Stopping()) return ReaderMatch::kStopped;
  }
  return ReaderMatch::kNone;
}

ReaderMatch MatchReader(CFt2_Velmar& flow, DWORD handle, int port, DWORD parent, int speed, BOOL rw) {
  const DWORD inst = flow.Disk().CR_GetHandleInst(handle);
  flow.PrintMessage(CFt2Flow::kLevelDetail, "Find USB Reader hChildInst=%#x, hChildDev=%#x", inst, handle);
  // Rules out readers elsewhere in the system, such as those below another slot's hub.
  if (flow.IsChildOf(parent, inst) == FALSE) return ReaderMatch::kNone;
  flow.PrintMessage(CFt2Flow::kLevelDetail, "%s", "In MP_CheckDSPortReader: Find child device, show port index");
  int childPort = 0;
  if (flow.Disk().CR_GetPortIndex(handle, &childPort) == 0) {
    flow.PrintMessage(CFt2Flow::kLevelDetail, "%s",
                      "In MP_CheckDSPortReader: Find child device but cannot get port index");
    // Sectors are written only to a reader known to sit on the port.
    return rw == FALSE ? ReaderMatch::kReader : ReaderMatch::kNone;
  }
  flow.PrintMessage(CFt2Flow::kLevelDetail,
                    "In MP_CheckDSPortReader: Find child device on port (%d), and check port (%d)", childPort, port);
  return childPort == port ? PollReaderSpeed(flow, handle, speed) : ReaderMatch::kNone;
}

// The sector patterns written and read back on the reader; false at the
// first that fails.
bool RunSectorPatterns(CFt2_Velmar& flow, DWORD reader) {
  for (const int pattern : kSectorPatterns) {
    const int blocks = pattern == kRandomPattern ? kRandomBlocks : kPatternBlocks;
    int passed = 0;
    {
      // Held for a whole pattern, so that the save, write, read back and restore of one pattern
      // are not mixed with the work of other holders.
      std::lock_guard<std::recursive_mutex> hold(*flow.m_pHubMutex);
      passed = flow.MP_Hub_DiskRWTest(reader, pattern, blocks);
    }
    if (passed == 0) {
      // The random pattern appears in this line as ffffffff, its value of -1 seen as unsigned.
      flow.PrintMessage(CFt2Flow::kLevelFailDetail,
                        "In MP_CheckDSPortReader RW pattern Fail: test data pattern is %x",
                        static_cast<unsigned>(pattern));
      return false;
    }
  }
  return true;
}

}  // namespace

// Opens readers by index until one matches. Handles that do not match are closed at once, while
// the matching one stays open for the speed check and the sector test and is closed on each way
// out.
int CFt2_Velmar::MP_Hub_CheckDSPortReader(int port, DWORD parent, int speed, BOOL rw) {
  PrintMessage(kLevelDetail, "%s", "MP_Hub_CheckDSPortReader Open.\n");
  DWORD reader = 0;
  bool portMatched = false;
  for (int index = 0; Disk().Present() && index < kMaxReaders && reader == 0; ++index) {
    // A copy goes to CR_Open because the call takes a pointer; the loop's own index stays as it
    // is.
    int at = index;
    const DWORD handle = Disk().CR_Open(&at);
    if (handle == 0) break;
    const ReaderMatch match = MatchReader(*this, handle, port, parent, speed, rw);
    if (match == ReaderMatch::kStopped) {
      Disk().CR_Close(handle);
      PrintMessage(kLevelDetail, "%s", "MP_Hub_CheckDSPortReader End.\n");
      return 0;
    }
    if (match == ReaderMatch::kNone) {
      Disk().CR_Close(handle);
    } else {
      reader = handle;
      portMatched = match == ReaderMatch::kReaderOnPort;
    }
  }

  int result = 0;
  if (reader == 0) {
    PrintMessage(kLevelFailDetail, "%s", "In MP_CheckDSPortReader Fail: Cannot find child device");
  } else {
    BYTE readerSpeed = 0;
    // For a reader whose port is unknown this is the only speed check, since MatchReader polls the
    // status only when the port number agrees.
    if (Disk().CR_GetSpeed(reader, &readerSpeed) == 0) {
      PrintMessage(kLevelFailDetail, "%s",
                   "In MP_CheckDSPortReader Fail: Find child device but cannot get USB Speed");
    } else {
      PrintMessage(kLevelDetail, "In MP_CheckDSPortReader: find reader speed=%d\n", readerSpeed);
      if (readerSpeed == speed) {
        PrintMessage(kLevelDetail, "%s", "In MP_CheckDSPortReader: speed match return TRUE\n");
        result = 1;
        if (rw == FALSE) {
          Disk().CR_Close(reader);
          return 1;
        }
      }
    }
  }

  // With rw set, MatchReader refuses a reader of unknown port, so writing needs both a confirmed
  // port and a matching speed. One failed pattern turns the result back to 0.
  if (result != 0 && rw != FALSE && portMatched && !RunSectorPatterns(*this, reader)) result = 0;
  if (reader != 0) Disk().CR_Close(reader);
  PrintMessage(kLevelDetail, "%s", "MP_Hub_CheckDSPortReader End.\n");
  return result;
}

int CFt2_Velmar::MP_Hub_FindHSReader() {
  if (!Disk().Present()) return 0;
  // The search starts one level above the hub under test, so a high-speed reader beside the hub
  // counts as well as one below it.
  const std::optional<DWORD> parent = kiv::platform::GetBackend().tree->GetParent(m_HubDevInst);
  if (!parent) return 0;
  std::lock_guard<std::recursive_mutex> hold(*m_pHubMutex);
  int found = 0;
  // Every reader is looked at and closed, also after a find.
  for (int index = 0; index < kMaxReaders; ++index) {
    int at = index;
    const DWORD reader = Disk().CR_Open(&at);
    if (reader == 0) break;
    // Starts at a value that differs from kHighSpeed, and the speed is looked at only if the call
    // succeeds.
    BYTE speed = 0xFF;
    if (Disk().CR_GetSpeed(reader, &speed) != 0 && speed == kHighSpeed &&
        IsChildOf(*parent, Disk().CR_GetHandleInst(reader))) {
      found = 1;
    }
    Disk().CR_Close(reader);
  }
  return found;
}

// Saves the blocks, writes the pattern, reads it back, compares and writes the saved blocks back.
// The result is 1 only if each of these steps succeeds.
int CFt2_Velmar::MP_Hub_DiskRWTest(DWORD reader, int pattern, int blocks) {
  if (!Disk().Present() || blocks <= 0) return 0;
  const int size = blocks * kSectorBytes;
  const WORD count = static_cast<WORD>(blocks);
  std::vector<BYTE> data(static_cast<size_t>(size));
  std::vector<BYTE> readBack(static_cast<size_t>(size));
  std::vector<BYTE> saved(static_cast<size_t>(size));
  if (pattern < 0) {
    MP_Hub_FillRandom(data.data(), size);
  } else {
    std::fill(data.begin(), data.end(), static_cast<BYTE>(pattern));
  }

  // Must come before any write: if the old content cannot be saved, the test ends here and the
  // medium has not been touched.
  if (Disk().CR_PpRead10(reader, kTestLba, count, saved.data(), size) == 0) {
    kiv::TraceText("---===---pre QV_Read10 failed\n");
    return 0;
  }
  int result = 0;
  if (Disk().CR_PpWrite10(reader, kTestLba, count, data.data(), size) == 0) {
    kiv::TraceText("---===---QV_Write10 failed\n");
  } else if (Disk().CR_PpRead10(reader, kTestLba, count, readBack.data(), size) == 0) {
    kiv::TraceText("---===---QV_Read10 failed\n");
  } else if (readBack != data) {
    kiv::TraceText("---===---Verify data failed\n");
  } else {
    result = 1;
  }
  // The medium is left as it was found, whatever the test did to it.
  if (Disk().CR_PpWrite10(reader, kTestLba, count, saved.data(), size) == 0) {
    kiv::TraceText("---===---restore QV_Write10 failed\n");
    PrintMessage(kLevelFailDetail, "%s", "In MP_Hub_DiskRWTest Fail: restore of saved data failed");
    result = 0;
  }
  return result;
}

int CFt2_Velmar::MP_Hub_FillRandom(BYTE* buffer, int length) {
  static std::once_flag seeded;
  // Seeds the generator once per process, however many threads arrive here, so later calls
  // continue the sequence and do not restart it.
  std::call_once(seeded, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
  for (int i = 0; i < length; ++i) buffer[i] = static_cast<BYTE>(std::rand() & 0xFF);
  return length;
}

// Takes no lock of its own; MP_Hub_CheckDSPortDevReady holds m_pHubMutex around the call.
int CFt2_Velmar::MP_Hub_CheckVIDPID(DWORD hub, BOOL isU3) {
  // The library's handle of a hub is its device instance.
  kiv::ft2::HubLinkIndices indices(Hub());
  const DWORD handle =
      kiv::ft2::OpenFirstHub(indices, [hub](DWORD h) { return h == hub; }, false);
  int result = 0;
  if (handle != 0) {
    BYTE status[kStatusBytes] = {};
    // Vendor commands are enabled only around the status read and disabled before its result is
    // looked at, so a failed read does not leave them on.
    Hub().QK_VdCmdEnable(handle, 1);
    const BOOL read = Hub().QK_HubStatus(handle, status, kStatusBytes);
    Hub().QK_VdCmdEnable(handle, 0);
    if (read != FALSE) {
      // Both IDs are stored high byte first: the bytes 0x12 and 0x34 give 0x1234.
      const int vid = status[0] * 256 + status[1];
      const int pid = status[2] * 256 + status[3];
      const int u3Vid = Setting(&CUserIni::m_iFT2U3DSVID);
      const int u3Pid = Setting(&CUserIni::m_iFT2U3DSPID);
      const int u2Vid = Setting(&CUserIni::m_iFT2U2DSVID);
      const int u2Pid = Setting(&CUserIni::m_iFT2U2DSPID);
      PrintMessage(kLevelDetail, "MP_Hub_CheckVIDPID wVID=%#x, wPID=%#x, IsU3=%d", vid, pid, isU3);
      PrintMessage(kLevelDetail, "MP_Hub_CheckVIDPID m_iFT2U3DSVID=%#x, m_iFT2U3DSPID=%#x", u3Vid, u3Pid);
      PrintMessage(kLevelDetail, "MP_Hub_CheckVIDPID m_iFT2U2DSVID=%#x, m_iFT2U2DSPID=%#x", u2Vid, u2Pid);
      // VID and PID must both match the pair set for the speed class; a device with the other
      // class's IDs fails.
      result = isU3 != FALSE ? (vid == u3Vid && pid == u3Pid) : (vid == u2Vid && pid == u2Pid);
    } else {
      PrintMessage(kLevelDetail, "%s", "MP_Hub_CheckVIDPID QK_HubStatus failed");
    }
    Hub().QK_Close(handle);
  }
  PrintMessage(kLevelDetail, "MP_Hub_CheckVIDPID res=%d", result);
  return result;
}

int CFt2_Velmar::MP_HUB_CheckPortSpeed(WORD reg, BYTE speed) {
  BYTE value = 0;
  BOOL read = FALSE;
  {
    // The lock covers the register read alone and is gone before the messages are printed.
    const auto held = HubCallLock();
    read = Hub().QK_ReadMem(HubOfCall(), reg, &value, 1);
  }
  if (read == FALSE) {
    PrintMessage(kLevelFailDetail, "MP_HUB_CheckPortSpeed: QK_ReadMem %#x failed", reg);
    return 0;
  }
  PrintMessage(kLevelResult, "MP_HUB_CheckPortSpeed: QK_ReadMem %#x return %#x", reg, value);
  // The whole byte is compared, so 5G is an exact demand and not a minimum: a port that reads 0x11
  // fails when 5 is asked. A speed other than 5 or 10 fails with any value.
  if (speed == 10 && value == 0x11) {
    PrintMessage(kLevelResult, "MP_HUB_CheckPortSpeed: CHECK transfer speed 10G pass");
    return 1;
  }
  if (speed == 5 && value == 0x01) {
    PrintMessage(kLevelResult, "MP_HUB_CheckPortSpeed: CHECK transfer speed 5G pass");
    return 1;
  }
  PrintMessage(kLevelFailDetail, "MP_HUB_CheckPortSpeed: CHECK transfer speed %#x FAIL", speed);
  return 0;
}

int CFt2_Velmar::CheckDSPortSpeeds(int mask10G, int mask5G) {
  for (int port = 1; port <= 4; ++port) {
    const int bit = 1 << (port - 1);
    BYTE speed = 0;
    // The 10G mask wins where both name a port, and a port in neither is skipped. Only the low
    // four bits count, so further flags in the same settings do no harm here.
    if ((mask10G & bit) != 0) {
      speed = 10;
    } else if ((mask5G & bit) != 0) {
      speed = 5;
    } else {
      continue;
    }
    // Each port's register lies 0x100 above the last, from 0xE101 for port 1 to 0xE401 for port 4.
    // With mask10G 0x01 and mask5G 0x03, 0xE101 is checked for 10G, 0xE201 for 5G, and the other
    // two are not read.
    const WORD reg = static_cast<WORD>(0xE001 + 0x100 * port);
    if (MP_HUB_CheckPortSpeed(reg, speed) == 0) {
      PrintMessage(kLevelFailDetail, "Check Port %d transfer speed %d FAIL", port, speed);
      return 0;
    }
  }
  return 1;
}
