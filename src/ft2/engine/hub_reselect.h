#pragma once
// Finding the hub under test again after it left the bus: which USB 2 half of
// a refreshed hub list is the slot's, and the scan of the hub library's
// indices for the half of a speed. With several slots on one PC each slot
// must take the half on its own PC port, never another slot's device.
#include <optional>
#include <span>
#include <vector>

#include "access/devfindusbhub.h"
#include "platform/types.h"

namespace kiv::ft2 {

class HubLink;

// The PC port a slot's hub was found on: its parent and port number.
struct OwnPort {
  DWORD parent;
  int port;
};

// The slot's own port from its hub record; none when the record names no hub.
std::optional<OwnPort> OwnPortOf(const HubDev& slotRecord);

// Which USB 2 half counts when several qualify: the first or the last in
// list order. The order applies among the halves on the slot's own port first,
// then, when none is there, among all of them.
enum class Usb2Order { kFirst, kLast };

// The USB 2 half to take from a hub list: on the slot's own port when one is
// there, else any; nullptr for none.
const HubDev* ChooseUsb2Half(std::span<const HubDev> hubs, std::optional<OwnPort> own, Usb2Order order);

// What a re-selection drives: the flow's hub list, slot record and open.
class ReselectTarget {
 public:
  virtual ~ReselectTarget() = default;
  // The hub list found again (and published for the slots).
  virtual std::vector<HubDev> RefreshHubs() = 0;
  // The chosen half becomes the slot's record and the flow's hub.
  virtual void Take(const HubDev& hub) = 0;
  // Opens the flow's hub; true when open.
  virtual bool OpenHub() = 0;
  virtual bool Stopping() = 0;
  // Each hub of a refreshed list, and the half taken before it is opened;
  // for the flows' traces.
  virtual void Seen(const HubDev& /*hub*/) {}
  virtual void Taken(const HubDev& /*hub*/) {}
};

struct ReselectRule {
  int tries = 1;
  DWORD periodMs = 0;   // after a refresh that had no USB 2 half
  bool stopEnds = false;  // a stop before a try ends the re-selection as failed
  // With no half in the list, the flow's hub is opened as it stands (one
  // try) rather than tried again.
  bool openWithoutChoice = false;
  Usb2Order order = Usb2Order::kLast;
};

// Refreshes the list and takes the half on the slot's own port (`own`, known
// before the slot's record was dropped), until one opens or the tries are
// spent. True when the flow's hub is open.
bool ReselectUsb2Half(ReselectTarget& target, std::optional<OwnPort> own, const ReselectRule& rule);

// The hub library's indices as a scan by speed sees them.
class HubIndexLib {
 public:
  virtual ~HubIndexLib() = default;
  // The hub at the index, opened; 0 when there is none.
  virtual DWORD Open(int index) = 0;
  virtual bool Speed(DWORD hub, int* code) = 0;
  virtual void Close(DWORD hub) = 0;
  virtual bool Stopping() = 0;
};

// A flow's hub link behind HubIndexLib, stopped by the slot's flag: the scan
// reaches what the flow's other hub calls reach, a test's link included, and
// without a library every open finds nothing.
class HubLinkIndices final : public HubIndexLib {
 public:
  explicit HubLinkIndices(HubLink& hub) : m_hub(hub) {}
  DWORD Open(int index) override;
  bool Speed(DWORD hub, int* code) override;
  void Close(DWORD hub) override;
  bool Stopping() override;

 private:
  HubLink& m_hub;
};

inline constexpr int kHubIndices = 64;  // indices 0-63

// Opens hubs by index from 0 and keeps the first that `match` takes; every
// other hub it opened is closed. 0 when an index has no hub, the indices are
// spent or a stop came (stopChecked: before each index).
template <typename Match>
DWORD OpenFirstHub(HubIndexLib& lib, Match&& match, bool stopChecked = true) {
  for (int index = 0; index < kHubIndices; ++index) {
    if (stopChecked && lib.Stopping()) return 0;
    const DWORD hub = lib.Open(index);
    if (hub == 0) return 0;
    if (match(hub)) return hub;
    lib.Close(hub);
  }
  return 0;
}

// The first hub whose speed code is `speedCode` (2 the USB 2 half, 3 the
// USB 3 half), open, or 0. traceSpeeds traces each hub's code as it is read.
DWORD OpenHubOfSpeed(HubIndexLib& lib, int speedCode, bool traceSpeeds = false);

}  // namespace kiv::ft2
