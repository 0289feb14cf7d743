#pragma once
// The Velmar family's rows, over the family class alone: the tables live in
// velmar_tables.cpp; the rows that every cycle shares are here as templates
// over the flow class that runs them, so that a model's own sequence (whose
// rows name its own steps, in its source) takes them by name.
#include <span>
#include <vector>

#include "config/user_ini.h"
#include "ft2/engine/item_runner.h"
#include "ft2/ft2_counters.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/velmar/velmar.h"

namespace kiv::ft2::velmar {

template <class Flow>
inline constexpr ItemRow<Flow> kEfuseRow{.name = "Check Hub Efuse",
                                         .gate = Gate::Setting(&CUserIni::m_bFT2CheckEFUSE),
                                         .run = &CFt2_Velmar::MP_Hub_CheckEfuse,
                                         .passText = "Check Hub Efuse PASS",
                                         .failText = "Check Hub Efuse Fail",
                                         .errType = Ft2ErrType::kEfuse,
                                         .counter = Counter::kFt2Efuse};
template <class Flow>
inline constexpr ItemRow<Flow> kBillBoardRow{.name = "Check BillBoard",
                                             .gate = Gate::Setting(&CUserIni::m_bFT2CheckBillBoard),
                                             .run = &CFt2_Velmar::MP_Hub_CheckBillBoard,
                                             .passText = "Check Hub BillBoard PASS",
                                             .failText = "Check BillBoard Fail",
                                             .errType = Ft2ErrType::kBillBoard,
                                             .counter = Counter::kFt2BillBoard};
template <class Flow>
inline constexpr ItemRow<Flow> kLinkErrorCountRow{.name = "Check Link Error Count",
                                                  .gate = Gate::Setting(&CUserIni::m_bFT2CheckLinkError),
                                                  .run = &CFt2_Velmar::MP_Hub_CheckLinkErrorCnt,
                                                  .passText = "Check Link Error Count PASS",
                                                  .failText = "Check Link Error Count Fail",
                                                  .counter = Counter::kFt2LinkErrCount};
// The disconnect runs whatever the settings and the stop flag say, and its
// result ends nothing.
template <class Flow>
inline constexpr ItemRow<Flow> kDisconnectRow{.run = &CFt2_Velmar::MP_Hub_DisconnectUSB,
                                              .passText = "Disconnect USB PASS",
                                              .failText = "Disconnect USB Fail",
                                              .lines = ItemLines::kEndsNothing};
// The receiver calibration of the parallel cycles: gated by "Rx
// Calibration", not by the hub half's "Check Rx Calibration".
template <class Flow>
inline constexpr ItemRow<Flow> kParallelRxCalibrationRow{.name = "Check  Calibration",
                                                         .gate = Gate::Setting(&CUserIni::m_bFT2RxCalibration),
                                                         .run = &CFt2_Velmar::MP_Hub_CheckRxCalibration,
                                                         .passText = "Check Calibration PASS",
                                                         .failText = "Check Rx Calibration Fail",
                                                         .errType = Ft2ErrType::kRxCalibration,
                                                         .counter = Counter::kFt2RxCalibration};

// VelmarB's hub half: the family's rows, none of them with an error type.
const std::vector<CFt2_Velmar::HubStep>& VelmarBHubSteps();
// The Type-C pattern rows of VelmarB and of the VelmarD parallel flow,
// pattern by number.
const CFt2_Velmar::TypeCPattern& VelmarBPatternRow(int number);
const CFt2_Velmar::TypeCPattern& VelmarDPatternRow(int number);

// The identity the plain flow accepts, by "IC Name" in lower case; the first
// row serves a name of none.
struct NamedIdentity {
  const char* icName;
  CFt2_Velmar::TypeCIdentity identity;
};
std::span<const NamedIdentity> PlainIdentities();

extern const CFt2_Velmar::TypeCIdentity kVelmarBIdentity;
extern const CFt2_Velmar::TypeCIdentity kDravinVelmarBIdentity;
extern const CFt2_Velmar::TypeCIdentity kVelmarCIdentity;
extern const CFt2_Velmar::TypeCIdentity kVelmarDIdentity;

// The parallel flows' upstream plugs.
extern const CFt2_Velmar::UpstreamPlug kUpstreamFront;
extern const CFt2_Velmar::UpstreamPlug kUpstreamReverse;
extern const CFt2_Velmar::UpstreamPlug kVelmarDUpstreamReverse;

}  // namespace kiv::ft2::velmar
