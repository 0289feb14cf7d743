#pragma once
// The test entry and the end of a cycle that every FT2 and FT3 flow shares.
//
// The test entry (a flow's DEV_MPTest): take the hub of the slot's record,
// open it (one retry 200 ms later), the open-fail block, the "IC Name"
// check with its box, an extra gate of the flow, the banner, the flow's
// items, then the end of the cycle.
//
// The end of a cycle: a stop seen anywhere in it cancels it (the chip was not
// tested to the end, whatever the items said): its line, the fail verdict,
// and a count apart from the chip's failures. Then, as the flow's rule says,
// the power-off, the billboard closed, the hub closed, the verdict handshake
// (on a failure or a cancel unless "Stop after fail" or a held slot says
// otherwise) and the count with the flow's statistics.
#include <functional>
#include <span>
#include <string_view>

#include "ft2/mpflowft2.h"
#include "platform/types.h"

class CUserIni;

namespace kiv::ft2 {

// What the entry and the end do to the flow; by default the flow's own
// operations. A family gives the ones its flow does otherwise.
class CycleOps {
 public:
  explicit CycleOps(CFt2Flow& flow) : m_flow(flow) {}
  virtual ~CycleOps() = default;

  CFt2Flow& Flow() const { return m_flow; }

  // The open rule: MP_OpenDevice.
  virtual BOOL Open();
  virtual void Close();
  // Powers the device off at the end of a cycle; nothing by default.
  virtual void PowerOff();
  virtual int SendPass();
  virtual int SendFail();
  // A gate of the flow's own between the name check and the banner, with
  // its failure lines; passes by default.
  virtual bool BeforeItems();

 private:
  CFt2Flow& m_flow;
};

struct CycleEnd {
  // The setting that keeps the failure verdict back.
  int CUserIni::*stopAfterFail = nullptr;  // nullptr: [KIV FT2] "Stop after fail"
  // CycleOps::PowerOff before the close: after a pass, and after a failure
  // unless "Stop after fail" is on.
  bool powerOff = false;
  // The billboard device closed before the hub, on both exits.
  bool closeBillBoard = false;
  // A failure prints whether the slot is held (m_bFail2); a held slot gets
  // no verdict.
  bool reportsHold = false;
};

// Ends the cycle as its result, the stop flag and the rule say; TRUE for a
// pass.
BOOL EndCycle(CycleOps& ops, bool passed, const CycleEnd& end);

struct TestEntry {
  // The "IC Name" values accepted, letter case ignored, tried in order;
  // empty: no name check.
  std::span<const std::string_view> names = {};
  // Shown in the pane before the items; empty: "\nFT2 <name> Testing\n" with
  // the accepted name that matched.
  std::string_view banner = {};
  // A failed open holds the slot (m_bFail2) and sends no error code.
  bool openFailHolds = false;
  CycleEnd end = {};
};

// The waits of the entry.
inline constexpr DWORD kReopenDelayMs = 200;
// The error code a failed open sends to fixture register 05.
inline constexpr int kOpenFailCodeRegister = 5;
inline constexpr WORD kOpenFailCode = 0xFFF7;

// One test cycle: TRUE for a pass. items: true when every item passed.
BOOL RunTestEntry(CycleOps& ops, const TestEntry& entry, const std::function<bool()>& items);

}  // namespace kiv::ft2
