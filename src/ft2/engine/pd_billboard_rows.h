#pragma once
// The rows of the PD families that reach their chip through the billboard
// device and its pattern register (Quorin, Selvik): the fixture frames of
// the patterns and the PD message, the pattern table, the 10G routes and
// their series, the port-mux scripts of the Aux and HighSpeed checks.
// Another family's table starts from these and replaces its own rows.
#include <array>

#include "ft2/engine/frame_script.h"
#include "ft2/engine/mux_checks.h"
#include "ft2/engine/pd_flow.h"

namespace kiv::ft2 {

// ---- the fixture scripts ----

inline constexpr TimedFrame kBbResetLines[] = {W(0x06, 0x00), W(0x09, 0x04), W(0x0A, 0xD0), W(0x08, 0xE7),
                                               W(0x07, 0x08)};
inline constexpr TimedFrame kBbPowerOnDut[] = {W(0x05, 0xBF), W(0x01, 0x01)};
inline constexpr TimedFrame kBbPowerOn[] = {W(0x01, 0x01)};
inline constexpr TimedFrame kBbPowerOffDut[] = {W(0x01, 0x00)};
inline constexpr PdScripts kBbScripts{
    .resetLines = kBbResetLines, .powerOnDut = kBbPowerOnDut, .powerOn = kBbPowerOn, .powerOffDut = kBbPowerOffDut};
// The current tests' start of a measurement.
inline constexpr TimedFrame kBbCurrentStart[] = {W(0x10, 0x03, 0), W(0x10, 0x03, 0)};

// ---- the patterns ----

// What the fixture sets before a pattern's number goes out.
inline constexpr TimedFrame kBbPattern1[] = {W(0x08, 0xE7, 0), W(0x07, 0x18, 200)};
inline constexpr TimedFrame kBbPattern2[] = {W(0x06, 0x00, 0), W(0x05, 0x8D, 50)};
inline constexpr TimedFrame kBbPattern3[] = {W(0x05, 0xBD, 150)};
inline constexpr TimedFrame kBbPattern11[] = {W(0x05, 0xFB, 50)};
inline constexpr TimedFrame kBbPattern12[] = {W(0x05, 0xFA, 50)};
inline constexpr TimedFrame kBbPattern13[] = {W(0x05, 0xFB, 50)};
inline constexpr TimedFrame kBbPattern14[] = {W(0x05, 0xFA, 50)};
inline constexpr TimedFrame kBbPattern15[] = {W(0x05, 0xF5, 50)};

// What follows the poll: pattern 1's and 6's lines put back, 15's release.
inline constexpr TimedFrame kPattern1Restore[] = {W(0x0A, 0xD5, 0), W(0x09, 0x0A, 0), W(0x08, 0xE7, 0),
                                                  W(0x07, 0x08, 0)};
inline constexpr TimedFrame kPattern6Restore[] = {W(0x0A, 0xD7, 0), W(0x09, 0x00, 0), W(0x07, 0x18, 0),
                                                  W(0x08, 0xE7, 50)};
inline constexpr TimedFrame kPattern15Release[] = {W(0x05, 0xFF, 0)};
// The relay of the fixture's VCC source, before its level (patterns 7-10).
inline constexpr TimedFrame kSupplyRelay[] = {W(0x05, 0xF5, 0)};

// Patterns 1-15 (pattern n in row n - 1); pattern 4's relays are the
// family row's.
constexpr std::array<PdPattern<PdFlow>, 15> BillBoardPatterns() {
  using P = PdPattern<PdFlow>;
  const auto framed = [](int number, std::span<const TimedFrame> before) {
    return P{.steps = {.number = number, .before = before}};
  };
  // Patterns 7-10: the fixture's VCC level in units of 0.5 mV.
  const auto supplied = [](int number, WORD level) { return P{.steps = {.number = number}, .supplyLevel = level}; };
  return {{
      {.steps = {.number = 1, .before = kBbPattern1}, .afterPoll = &PdFlow::Ft1_Pattern1AfterPoll},
      {.steps = {.number = 2, .before = kBbPattern2}, .afterPoll = &PdFlow::Ft1_Pattern2AfterPoll},
      {.steps = {.number = 3, .before = kBbPattern3, .supply = &PdFlow::Ft1_Pattern3BeforeSet}},
      {.steps = {.number = 4, .supply = &PdFlow::Ft1_Pattern4BeforeSet}, .afterPoll = &PdFlow::Ft1_Pattern4AfterPoll},
      framed(5, {}),
      {.steps = {.number = 6}, .afterPoll = &PdFlow::Ft1_Pattern6AfterPoll},
      supplied(7, 0x06C2),
      supplied(8, 0x03FC),
      supplied(9, 0x04CE),
      {.steps = {.number = 10}, .supplyLevel = 0x0208, .afterPoll = &PdFlow::Ft1_Pattern10AfterPoll},
      framed(11, kBbPattern11),
      framed(12, kBbPattern12),
      framed(13, kBbPattern13),
      framed(14, kBbPattern14),
      {.steps = {.number = 15, .before = kBbPattern15},
       .afterSet = &PdFlow::Ft1_Pattern15AfterSet,
       .afterPoll = &PdFlow::Ft1_Pattern15AfterPoll},
  }};
}

// ---- the PD message ----

inline constexpr const char* kBbPdMessageTrace = "---===----> CFt2_Quorin::MP_Ft1_PDMessageTest()\n";

// The DUT off with the lines set for the message, on without the power
// path, then the path and the billboard back; after the acknowledgement.
inline constexpr TimedFrame kPdMessageLines[] = {W(0x06, 0xFB, 0), W(0x05, 0xFB, 0), W(0x0A, 0xD1, 0),
                                                 W(0x09, 0x02, 0), W(0x08, 0xE7, 0), W(0x07, 0x08, 500),
                                                 W(0x0A, 0xD3, 0), W(0x09, 0x00, 500)};
inline constexpr TimedFrame kPdMessagePath[] = {W(0x0A, 0xD7, 0), W(0x09, 0x08, 0), W(0x06, 0xFF, 2000)};
inline constexpr TimedFrame kPdMessageDone[] = {W(0x0A, 0xD2, 0), W(0x09, 0x04, 200)};

// ---- the 10G 3:2 mux ----

// The words for 0x0163, 0x0161, 0x0160, 0x0162, a row for each route as TenGTable orders them.
inline constexpr TenGWords kBbTenGWords[] = {
    {.name = "Invert USB DSP1", .values = {0x0003, 0x0025, 0x0025, 0x4100}, .readBack = true},
    {.name = "Positive USB DSP2", .values = {0x0003, 0x0980, 0x0980, 0x8200}},
    {.name = "Positive DP DSP1", .values = {0x0003, 0x0029, 0x0029, 0x1040}},
    {.name = "Positive DP DSP2", .values = {0x0003, 0x0C80, 0x0C80, 0x0820}},
    {.name = "Invert DP DSP1", .values = {0x0003, 0x0031, 0x0031, 0x0410}},
    {.name = "Invert DP DSP2", .values = {0x0003, 0x0A80, 0x0A80, 0x2080}},
};
inline constexpr TenGTable kBbTenG{.regs = {0x0163, 0x0161, 0x0160, 0x0162}, .words = kBbTenGWords};

// The six routes in the order of the check; the last one's result is its
// done bit alone. The two-route check runs the first two.
inline constexpr TenGStep<PdFlow> kBbTenGSeries[] = {
    {.pattern = &PdFlow::MP_Ft2_10GMuxInvertUSBDSP1, .name = "Invert USB DSP1", .command = 0x81, .failMask = 0x01},
    {.pattern = &PdFlow::MP_Ft2_10GMuxPositiveUSBDSP2, .name = "Positive USB DSP2", .command = 0x82, .failMask = 0x02},
    {.pattern = &PdFlow::MP_Ft2_10GMuxPositiveDPDSP2, .name = "Positive DP DSP2", .command = 0x82, .failMask = 0x02},
    {.pattern = &PdFlow::MP_Ft2_10GMuxPositiveDPDSP1, .name = "Positive DP DSP1", .command = 0x81, .failMask = 0x01},
    {.pattern = &PdFlow::MP_Ft2_10GMuxInvertDPDSP2, .name = "Invert DP DSP2", .command = 0x82, .failMask = 0x02},
    {.pattern = &PdFlow::MP_Ft2_10GMuxInvertDPDSP1, .name = "Invert DP DSP1", .command = 0x81, .failMask = 0x00},
};
inline constexpr std::span<const TenGStep<PdFlow>> kBbTwoRouteTenG = std::span(kBbTenGSeries).first(2);

// ---- the port muxes ----

// The control port's power prepared; before it the Aux check turns the port off.
inline constexpr MemWrite kBbPortPrepare[] = {{.addr = 0xDF70, .value = 0x00},
                                              {.addr = 0xDF72, .value = 0x00},
                                              {.addr = 0xDF40, .value = 0xFF},
                                              {.addr = 0xDFA8, .value = 0x08},
                                              {.addr = 0xDF70, .value = 0x08}};
inline constexpr MemWrite kBbAuxPortOff[] = {{.addr = 0xDF70, .value = 0x00}, {.addr = 0xDF72, .value = 0x00}};

// The Aux mux: the positive plug routed, its reader found, unrouted and
// gone; the reverse plug routed and its reader found; then unrouted, and
// that write is the check's result.
inline constexpr MuxStep kBbAuxSteps[] = {
    {.op = MuxOp::kPrepare, .text = "prepare control port power fail"},
    {.op = MuxOp::kPowerOff, .value = 0xFD08},
    {.op = MuxOp::kPhy, .value = 0x0800},
    {.op = MuxOp::kPowerOn, .value = 0xFC00},
    {.op = MuxOp::kConnected, .text = "Positive plug Test polling device connected Fail"},
    {.op = MuxOp::kChild, .value = 4, .text = "Positive plug Test polling device is not HighSpeed"},
    {.op = MuxOp::kPowerOff, .value = 0xFD08},
    {.op = MuxOp::kPhy, .value = 0x0000},
    {.op = MuxOp::kPowerOn, .value = 0xFC00},
    {.op = MuxOp::kDisconnected, .text = "Positive plug Test polling device disconnected Fail"},
    {.op = MuxOp::kLine, .text = "Positive plug Test Pass"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhy, .value = 0x0C00},
    {.op = MuxOp::kPowerOn, .value = 0xFE00},
    {.op = MuxOp::kConnected, .text = "Positive plug Test polling device connected Fail"},
    {.op = MuxOp::kChild, .value = 4, .text = "Positive plug Test polling device is not HighSpeed"},
    {.op = MuxOp::kLine, .text = "Reverse plug Test Pass"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhyResult, .value = 0x0000, .text = "Disconnect AUX MUX"},
};
inline constexpr PortMuxScript kBbAuxMux{
    .name = "Check Aux Mux", .phyReg = 0x0170, .statusAddr = 0x8406, .speedAddr = kNoSpeedCheck, .steps = kBbAuxSteps};

// The HighSpeed mux: the positive plug alone, and the route left set.
inline constexpr MuxStep kBbHsSteps[] = {
    {.op = MuxOp::kPrepare, .text = "prepare control port power fail"},
    {.op = MuxOp::kPowerOff, .value = 0xFF08},
    {.op = MuxOp::kPhy, .value = 0x0000, .phyReg = 0x013B},
    {.op = MuxOp::kPhy, .value = 0x0C08, .phyReg = 0x000B},
    {.op = MuxOp::kPowerOn, .value = 0xFE00},
    {.op = MuxOp::kConnected, .text = "Positive plug Test polling device connected Fail"},
    {.op = MuxOp::kChild, .value = 3, .text = "Positive plug Test polling device is not HighSpeed"},
    {.op = MuxOp::kPass},
};
inline constexpr PortMuxScript kBbHsMux{
    .name = "Check HS Mux", .phyReg = 0x000B, .statusAddr = 0x8306, .speedAddr = kNoSpeedCheck, .steps = kBbHsSteps};
// Before the HighSpeed mux check.
inline constexpr TimedFrame kBbHsMuxLines[] = {W(0x0A, 0xDE, 0), W(0x09, 0x01, 50)};

}  // namespace kiv::ft2
