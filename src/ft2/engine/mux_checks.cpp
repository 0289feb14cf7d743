/*
 * Drives the port mux checks through a hub's memory and a PD controller's PHY registers. The 10G
 * checks write a command to a hub address and poll that same address for the result, while the
 * control port helpers switch a port's power and poll its status byte. RunPortMux works through a
 * table of steps and leaves the device work to its host object. Results are 1 for a pass and 0
 * otherwise; a stop during a polling wait also gives 0, but without a failure line.
 */
#include "ft2/engine/mux_checks.h"

#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

namespace {

constexpr int kLevelFail = 2;
constexpr int kLevelDetail = 4;
constexpr BYTE kTenGDone = 0x20;
// Connected needs both bits set and disconnected needs both clear. A status with just one of them,
// such as 0x01, satisfies neither poll, which then goes on until its time-out.
constexpr BYTE kConnectedBits = 0x03;
constexpr BYTE kHighSpeedBit = 0x04;

// value is this function's own copy, so the library gets a writable address without touching the
// caller's data.
bool WriteByte(HubAt hub, WORD addr, BYTE value) { return hub.hub.QK_WriteMem(hub.handle, addr, &value, 1) != FALSE; }
bool ReadByte(HubAt hub, WORD addr, BYTE* value) { return hub.hub.QK_ReadMem(hub.handle, addr, value, 1) != FALSE; }
bool WriteWord(PdLink& pd, WORD reg, WORD value) {
  // Low byte first: 0x1234 is sent as 0x34, 0x12.
  BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
  return pd.WritePhy(reg, bytes, 2);
}

// The port's status read with its detail line; false after the failure line.
bool ReadStatus(HubAt hub, const LineSink& line, const ControlPort& port, WORD addr, BYTE* value) {
  if (!ReadByte(hub, addr, value)) {
    line(kLevelFail, StrFormat("%s Fail: QK_ReadMem from addr(0x%x) Fail", port.name, addr));
    return false;
  }
  line(kLevelDetail, StrFormat("%s: QK_ReadMem from addr(0x%x) is 0x%x", port.name, addr, *value));
  return true;
}

}  // namespace

// The PHY pattern has to be in place and settled before the hub gets its command, so a failed
// write or a stop while settling returns before the command is sent.
int RunTenGPattern(PdLink& pd, HubAt hub, const LineSink& line, const TenGPattern& p) {
  if (!WriteWord(pd, p.phyReg, p.phyValue)) {
    line(kLevelFail, StrFormat("%s Fail: SmBus_WritePhy 0x%x to addr(0x%x) Fail", p.name, p.phyValue, p.phyReg));
    return 0;
  }
  line(kLevelDetail, StrFormat("%s: SmBus_WritePhy 0x%x to addr(0x%x) Success", p.name, p.phyValue, p.phyReg));
  if (!WaitUnlessStopped(p.settleMs)) return 0;
  return RunTenGCommand(hub, line, p);
}

// Can be called alone when no PHY write is needed first. The command and its result share
// p.hubAddr, so the polling reads back the byte that was just written until the done bit appears
// in it.
int RunTenGCommand(HubAt hub, const LineSink& line, const TenGPattern& p) {
  if (!WriteByte(hub, p.hubAddr, p.command)) {
    line(kLevelFail, StrFormat("%s Fail: QK_WriteMem 0x%x to addr(0x%x) Fail", p.name, p.command, p.hubAddr));
    return 0;
  }
  line(kLevelDetail, StrFormat("%s: QK_WriteMem 0x%x to addr(0x%x) Success", p.name, p.command, p.hubAddr));
  const DWORD start = kiv::TickCount();
  BYTE value = 0;
  // A stop ends the poll without a line: the mux was not found wanting.
  do {
    if (!WaitUnlessStopped(p.pollMs)) return 0;
    // Tested after the wait and before the read, so a result that turns up past the limit is not
    // looked at. With pollMs 100 and timeoutMs 50 the check would time out without a single read.
    if (kiv::TickCount() - start > p.timeoutMs) {
      line(kLevelFail, StrFormat("%s Fail: Polling result Timeout", p.name));
      return 0;
    }
    if (!ReadByte(hub, p.hubAddr, &value)) {
      line(kLevelFail, StrFormat("%s Fail: QK_ReadMem from addr(0x%x) Fail", p.name, p.hubAddr));
      return 0;
    }
    line(kLevelDetail, StrFormat("%s: QK_ReadMem from addr(0x%x) is 0x%x", p.name, p.hubAddr, value));
  } while ((value & kTenGDone) == 0);
  // Judges the same byte that carried the done bit. With a failMask of 0x01, 0x20 passes and 0x21
  // fails; the failing value is found in the last detail line, as no failure line follows.
  return (value & p.failMask) != 0 ? 0 : 1;
}

// Writes in the order of the table and ends at the first failure, leaving the earlier writes in
// place. An empty table passes.
int PrepareControlPort(HubAt hub, const LineSink& line, const ControlPort& port, std::span<const MemWrite> writes) {
  for (const MemWrite& w : writes) {
    if (!WriteByte(hub, w.addr, w.value)) {
      line(kLevelFail, StrFormat("%s Fail: QK_WriteMem 0x%x to 0x%x Fail", port.name, w.value, w.addr));
      return 0;
    }
  }
  return 1;
}

// The high byte goes first: code 0x1234 puts 0x12 at highAddr, then 0x34 at lowAddr. If the second
// write fails, the first has already reached the hub.
int PowerOnPort(HubAt hub, const LineSink& line, const ControlPort& port, WORD code) {
  const BYTE high = static_cast<BYTE>(code >> 8);
  const BYTE low = static_cast<BYTE>(code & 0xFF);
  if (!WriteByte(hub, port.highAddr, high)) {
    line(kLevelFail,
         StrFormat("%s Fail: PowerOn Port fail, QK_WriteMem 0x%x to 0x%x Fail", port.name, high, port.highAddr));
    return 0;
  }
  // Kept as the line has always read: no blank after the comma.
  if (!WriteByte(hub, port.lowAddr, low)) {
    line(kLevelFail,
         StrFormat("%s Fail: PowerOn Port fail,QK_WriteMem 0x%x to 0x%x Fail", port.name, low, port.lowAddr));
    return 0;
  }
  return 1;
}

int PowerOffPort(HubAt hub, const LineSink& line, const ControlPort& port, WORD code) {
  const MemWrite writes[] = {{port.highAddr, static_cast<BYTE>(code >> 8)},
                             {port.lowAddr, static_cast<BYTE>(code & 0xFF)}};
  for (const MemWrite& w : writes) {
    if (!WriteByte(hub, w.addr, w.value)) {
      line(kLevelFail,
           StrFormat("%s Fail: PowerOff Port fail, QK_WriteMem 0x%x to 0x%x Fail", port.name, w.value, w.addr));
      return 0;
    }
  }
  // The result is not used: the writes have succeeded by now, so a stop only cuts the wait short
  // and the call still returns 1.
  WaitUnlessStopped(port.afterOffMs);
  return 1;
}

int PollPortConnected(HubAt hub, const LineSink& line, const ControlPort& port, WORD statusAddr, WORD speedAddr,
                      unsigned timeoutMs, unsigned delayMs) {
  // The delay runs before the clock starts and so does not count against timeoutMs.
  if (!WaitUnlessStopped(delayMs)) return 0;
  const DWORD start = kiv::TickCount();
  for (;;) {
    // Unlike the 10G poll, the first status read comes before any poll wait, so a port that is
    // already connected passes at once.
    if (kiv::TickCount() - start > timeoutMs) {
      line(kLevelFail, port.connectedTimeoutText != nullptr
                           ? std::string(port.connectedTimeoutText)
                           : StrFormat("%s Fail: Polling connected result Timeout", port.name));
      return 0;
    }
    BYTE status = 0;
    if (!ReadStatus(hub, line, port, statusAddr, &status)) return 0;
    if ((status & kConnectedBits) == kConnectedBits) {
      if (speedAddr == kNoSpeedCheck) return 1;
      // The speed byte is read without a line of its own.
      BYTE speed = 0;
      if (!ReadByte(hub, speedAddr, &speed)) {
        line(kLevelFail, StrFormat("%s Fail: QK_ReadMem from addr(0x%x) Fail", port.name, speedAddr));
        return 0;
      }
      // A connected device without this bit fails straight away instead of being polled again:
      // speed 0x04 passes, 0x01 does not.
      if ((speed & kHighSpeedBit) != 0) return 1;
      line(kLevelFail, StrFormat("%s Fail: the connected device is not HighSpeed Device", port.name));
      return 0;
    }
    if (!WaitUnlessStopped(port.pollMs)) return 0;
  }
}

// Mirrors PollPortConnected in its delay, time-out and poll wait, but has no speed check and
// accepts only a status with both connected bits clear, such as 0x04.
int PollPortDisconnected(HubAt hub, const LineSink& line, const ControlPort& port, WORD statusAddr,
                         unsigned timeoutMs, unsigned delayMs) {
  if (!WaitUnlessStopped(delayMs)) return 0;
  const DWORD start = kiv::TickCount();
  for (;;) {
    if (kiv::TickCount() - start > timeoutMs) {
      line(kLevelFail, StrFormat("%s Fail: Polling disconnected result Timeout", port.name));
      return 0;
    }
    BYTE status = 0;
    if (!ReadStatus(hub, line, port, statusAddr, &status)) return 0;
    if ((status & kConnectedBits) == 0) return 1;
    if (!WaitUnlessStopped(port.pollMs)) return 0;
  }
}

// Steps run in table order, and the first failing one ends the run, except for an unchecked PHY
// write. Only kPass or a successful kPhyResult returns 1, so a script has to end in one of them.
// timeoutMs applies to each connect or disconnect step separately, not to the whole script.
int RunPortMux(const PortMuxScript& script, PortMuxHost& host, unsigned timeoutMs) {
  // A step that a stop cut short found no fault of the mux: no line.
  auto fail = [&](const char* text) {
    // A step with a null text fails without a line from here.
    if (text != nullptr && IsStopRequested() == FALSE) host.Line(kLevelFail, StrFormat("%s Fail: %s", script.name, text));
    return 0;
  };
  for (const MuxStep& step : script.steps) {
    switch (step.op) {
      case MuxOp::kPrepare:
        if (host.Prepare() == 0) return fail(step.text);
        break;
      // Nothing is checked after switching the power in either direction; a port that did not
      // follow can only show in a later connect or disconnect step.
      case MuxOp::kPowerOff: host.PowerOff(step.value); break;
      case MuxOp::kPowerOn: host.PowerOn(step.value); break;
      case MuxOp::kPhy:
      case MuxOp::kPhyUnchecked: {
        // A step's register of 0 stands for the script's own, so a step cannot address register 0
        // by itself.
        const WORD reg = step.phyReg != 0 ? step.phyReg : script.phyReg;
        const bool written = host.WritePhy(reg, step.value);
        if (written) {
          host.Line(kLevelDetail,
                    StrFormat("%s: SmBus_WritePhy 0x%x to addr(0x%x) Success", script.name, step.value, reg));
        } else {
          host.Line(kLevelFail,
                    StrFormat("%s Fail: SmBus_WritePhy 0x%x to addr(0x%x) Fail", script.name, step.value, reg));
          // kPhyUnchecked logs the same failure line but carries on with the next step.
          if (step.op == MuxOp::kPhy) return 0;
        }
        break;
      }
      // The PHY write is itself the verdict here: its success ends the script with a pass, and
      // steps after it are not run.
      case MuxOp::kPhyResult: {
        const WORD reg = step.phyReg != 0 ? step.phyReg : script.phyReg;
        if (!host.WritePhy(reg, step.value)) {
          host.Line(kLevelFail, StrFormat("%s Fail: %s Fail", script.name, step.text));
          return 0;
        }
        host.Line(kLevelDetail,
                  StrFormat("%s: SmBus_WritePhy 0x%x to addr(0x%x) Success", script.name, step.value, reg));
        host.Line(kLevelDetail, StrFormat("%s: %s Pass", script.name, step.text));
        return 1;
      }
      case MuxOp::kChild:
        if (host.Child(step.value) == 0) return fail(step.text);
        break;
      case MuxOp::kConnected:
        if (host.Connected(script.statusAddr, script.speedAddr, timeoutMs) == 0) return fail(step.text);
        break;
      case MuxOp::kDisconnected:
        if (host.Disconnected(script.statusAddr, timeoutMs) == 0) return fail(step.text);
        break;
      case MuxOp::kHubWrite:
        // Only the low byte of step.value is written, so a step's value should fit in 0 to 0xFF.
        if (!host.WriteHub(step.addr, static_cast<BYTE>(step.value))) {
          host.Line(kLevelFail,
                    StrFormat("%s Fail: QK_WriteMem 0x%x to addr(0x%x) Fail", script.name, step.value, step.addr));
          return 0;
        }
        break;
      case MuxOp::kWait:
        if (!WaitUnlessStopped(step.value)) return 0;
        break;
      case MuxOp::kLine: host.Line(kLevelDetail, StrFormat("%s: %s", script.name, step.text)); break;
      case MuxOp::kPass: return 1;
    }
  }
  // The steps ran out without a verdict, which counts as a failure; an empty script ends here too.
  return 0;
}

}  // namespace kiv::ft2
