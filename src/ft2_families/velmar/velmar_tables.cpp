// The Velmar family's row tables: the hub half's items of the family and of
// VelmarB, the Type-C patterns, the identities and the upstream plugs. A row
// that two tables share is written once, by name. The tables see the family
// class only: a model's own sequence is in the model's source.
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "config/user_ini.h"
#include "ft2/engine/frame_script.h"
#include "ft2/fixture_map.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/velmar/velmar_tables.h"

namespace {

using kiv::ft2::Counter;
using kiv::ft2::Gate;
using kiv::ft2::velmar::kBillBoardRow;
using kiv::ft2::velmar::kDisconnectRow;
using kiv::ft2::velmar::kEfuseRow;
using kiv::ft2::velmar::kLinkErrorCountRow;
using U = CUserIni;
using V = CFt2_Velmar;
using HubStep = CFt2_Velmar::HubStep;

constexpr DWORD kVelmarBAfterPowerOnMs = 250;

// ---- the family's hub rows ----

constexpr HubStep kInit{.name = "HUB FT2 Init",
                        .run = &V::MP_Hub_Ft2Init,
                        .passText = "HUB FT2 Init PASS",
                        .failText = "HUB FT2 Init Fail",
                        .counter = Counter::kFt2Init};
// Like "HUB FT2 Init", this row names no gate, so no user setting takes it out. Unlike Init it has
// an error type, so its failures can count toward the same-error stop.
constexpr HubStep kPowerOn{.name = "HUB FT2 Power On",
                           .run = &V::MP_Hub_PowerOn,
                           .passText = "HUB FT2 Power On PASS",
                           .failText = "HUB FT2 Power On Fail",
                           .errType = Ft2ErrType::kHubPowerOn,
                           .counter = Counter::kFt2PowerOn};
constexpr HubStep kEfuse = kEfuseRow<V>;
constexpr HubStep kBillBoard = kBillBoardRow<V>;
constexpr HubStep kLinkErrorCount = kLinkErrorCountRow<V>;
constexpr HubStep kRxCalibration{.name = "Check  Calibration",
                                 .gate = Gate::Setting(&U::m_bFT2CheckRxCalibration),
                                 .run = &V::MP_Hub_CheckRxCalibration,
                                 .passText = "Check Calibration PASS",
                                 .failText = "Check Rx Calibration Fail",
                                 .errType = Ft2ErrType::kRxCalibration,
                                 .counter = Counter::kFt2RxCalibration};
constexpr HubStep kUspUsbLane{.name = "Check Hub USP USB Lane",
                              .gate = Gate::Setting(&U::m_bFT2CheckUSPUSB),
                              .run = &V::MP_CheckUSPUSBLane,
                              .passText = "Check Hub USP USB Lane PASS",
                              .failText = "Check Hub USP USB Lane Fail",
                              .errType = Ft2ErrType::kUspUsbLane,
                              .counter = Counter::kFt2UspUsb};
constexpr HubStep kDspUsbLaneReverse{.name = "Check Hub DSP USB Lane Reverse",
                                     .gate = Gate::Setting(&U::m_bFT2CheckDSPUSBReverse),
                                     .run = &V::MP_Hub_CheckDSPUSBLaneNeg,
                                     .passText = "Check Hub DSP USB Lane Reverse PASS",
                                     .failText = "Check Hub DSP USB Lane Reverse Fail",
                                     .errType = Ft2ErrType::kDspUsbLaneReverse,
                                     .counter = Counter::kFt2DspUsbReverse};
constexpr HubStep kDspUsbLaneFront{.name = "Check Hub DSP USB Lane Front",
                                   .gate = Gate::Setting(&U::m_bFT2CheckDSPUSBPositive),
                                   .run = &V::MP_Hub_CheckDSPUSBLanePos,
                                   .passText = "Check Hub DSP USB Lane Front PASS",
                                   .failText = "Check Hub DSP USB Lane Front Fail",
                                   .errType = Ft2ErrType::kDspUsbLaneFront,
                                   .counter = Counter::kFt2DspUsbFront};
// Neither this row nor the low-speed one names an error type or a counter, so a failure shows in
// its fail text but under no type or counter of its own.
constexpr HubStep kDspFullSpeed{.name = "Check Hub DSP USB Lane FullSpeed",
                                .gate = Gate::Setting(&U::m_bFT2CheckDSPFS),
                                .run = &V::MP_Hub_CheckDSPFullSpeed,
                                .passText = "Check Hub DSP USB Lane FullSpeed PASS",
                                .failText = "Check Hub DSP USB Lane FullSpeed Fail"};
constexpr HubStep kDspLowSpeed{.name = "Check Hub DSP USB Lane LowSpeed",
                               .gate = Gate::Setting(&U::m_bFT2CheckDSPLS),
                               .run = &V::MP_Hub_CheckDSPLowSpeed,
                               .passText = "Check Hub DSP USB Lane LowSpeed PASS",
                               .failText = "Check Hub DSP USB Lane LowSpeed Fail"};
constexpr HubStep kAuxMux{.name = "Check Hub Aux Mux",
                          .gate = Gate::Setting(&U::m_bFT2CheckAUXMUX),
                          .run = &V::MP_Hub_CheckAuxMux,
                          .passText = "Check Hub Aux Mux PASS",
                          .failText = "Check Hub Aux Mux Fail",
                          .errType = Ft2ErrType::kAuxMux,
                          .counter = Counter::kAuxMux};
constexpr HubStep kHSMux{.name = "Check Hub HighSpeed Mux",
                         .gate = Gate::Setting(&U::m_bFT2CheckHighSpeedMUX),
                         .run = &V::MP_Hub_CheckHSMux,
                         .passText = "Check Hub HighSpeed Mux PASS",
                         .failText = "Check Hub HighSpeed Mux Fail",
                         .errType = Ft2ErrType::kHighSpeedMux,
                         .counter = Counter::kHSMux};
constexpr HubStep kPDMessagePos{.name = "Check Hub PD Message(Positive)",
                                .gate = Gate::Setting(&U::m_bFT2PDmessageTest),
                                .run = &V::MP_Hub_CheckPDMessagePos,
                                .passText = "Check Hub PD Message(Positive) PASS",
                                .failText = "Check Hub PD Message Positive Fail",
                                .errType = Ft2ErrType::kPDMessage,
                                .counter = Counter::kFt2PDMsgFront};
constexpr HubStep kPDMessageRev{.name = "Check Hub PD Message(Reverse)",
                                .gate = Gate::Setting(&U::m_bFT2PDmessageTest),
                                .run = &V::MP_Hub_CheckPDMessageRev,
                                .passText = "Check Hub PD Message(Reverse) PASS",
                                .failText = "Check Hub PD Message Reverse Fail",
                                .errType = Ft2ErrType::kPDMessage,
                                .counter = Counter::kFt2PDMsgReverse};
constexpr HubStep kMCMFlashID{.name = "Check Hub MCM FlashID",
                              .gate = Gate::Setting(&U::m_bFT2CheckMCMFlashID),
                              .run = &V::MP_Hub_CheckMCMFlashID,
                              .passText = "Check Hub MCM FlashID PASS",
                              .failText = "Check Hub MCM FlashID Fail",
                              .errType = Ft2ErrType::kMCMFlashID,
                              .counter = Counter::kMCMID};

// VelmarB keeps the family's rows but gives none of them an error type, so
// the same-error stop never counts its hub half.
constexpr HubStep Untyped(HubStep row, DWORD waitAfterMs = 0) {
  // The row is a copy, so the family's constants keep their error types. The wait is overwritten
  // as well: a row passed without waitAfterMs gets 0, whatever wait it had.
  row.errType = Ft2ErrType::kNone;
  row.waitAfterMs = waitAfterMs;
  return row;
}

}  // namespace

// The reverse plug comes before the front here, the opposite of VelmarB. The disconnect stands
// between the downstream checks and the mux checks; since its result ends nothing, the rows after
// it are reached whether or not it succeeded.
const std::vector<CFt2_Velmar::HubStep>& CFt2_Velmar::HubSteps() {
  static const std::vector<HubStep> steps = {
      kInit,        kPowerOn,     kEfuse,  kBillBoard, kRxCalibration, kUspUsbLane,   kDspUsbLaneReverse,
      kDspUsbLaneFront, kDspFullSpeed, kDspLowSpeed, kDisconnectRow<V>, kAuxMux, kHSMux, kPDMessagePos,
      kPDMessageRev, kMCMFlashID,
  };
  return steps;
}

// Against the family's list, the front plug comes before the reverse, the link error count is
// added ahead of the disconnect, and the full-speed, low-speed, mux and MCM flash rows are left
// out. kDisconnectRow goes in without Untyped because it names no error type.
const std::vector<CFt2_Velmar::HubStep>& kiv::ft2::velmar::VelmarBHubSteps() {
  static const std::vector<HubStep> steps = {
      Untyped(kInit),
      Untyped(kPowerOn, kVelmarBAfterPowerOnMs),
      Untyped(kEfuse),
      Untyped(kBillBoard),
      Untyped(kRxCalibration),
      Untyped(kUspUsbLane),
      Untyped(kDspUsbLaneFront),
      Untyped(kDspUsbLaneReverse),
      Untyped(kLinkErrorCount),
      kDisconnectRow<V>,
      Untyped(kPDMessagePos),
      Untyped(kPDMessageRev),
  };
  return steps;
}

// ---- the Type-C patterns ----

namespace {

using kiv::ft2::PatternCheck;
using kiv::ft2::TimedFrame;
using kiv::ft2::W;
using LockScope = CFt2_Velmar::LockScope;
using TypeCPattern = CFt2_Velmar::TypeCPattern;

// These waits follow the two relay frames: 50 ms once port 06 is written and 100 ms once port 05
// is, so switching takes 150 ms before the pattern goes on.
constexpr DWORD kRelayArmMs = 50;
constexpr DWORD kRelaySetMs = 100;

// The fixture's relays of the patterns that switch the plug: port 06 armed,
// then port 05.
constexpr TimedFrame kRelays28[] = {W(Ft2Fixture::kRegPort06, 0x80, kRelayArmMs),
                                    W(Ft2Fixture::kRegPort05, 0x28, kRelaySetMs)};
// 0x78 is 0x28 with bits 4 and 6 added; bits 3 and 5 are set in both.
constexpr TimedFrame kRelays78[] = {W(Ft2Fixture::kRegPort06, 0x80, kRelayArmMs),
                                    W(Ft2Fixture::kRegPort05, 0x78, kRelaySetMs)};
constexpr TimedFrame kRelays00[] = {W(Ft2Fixture::kRegPort06, 0x80, kRelayArmMs),
                                    W(Ft2Fixture::kRegPort05, 0x00, kRelaySetMs)};
// VelmarB keeps bit 0 of port 05 set.
constexpr TimedFrame kRelays29[] = {W(Ft2Fixture::kRegPort06, 0x80, kRelayArmMs),
                                    W(Ft2Fixture::kRegPort05, 0x29, kRelaySetMs)};
// 0x79 is 0x78 | 0x01, the family's value for pattern 4 with bit 0 kept.
constexpr TimedFrame kRelays79[] = {W(Ft2Fixture::kRegPort06, 0x80, kRelayArmMs),
                                    W(Ft2Fixture::kRegPort05, 0x79, kRelaySetMs)};
constexpr TimedFrame kRelays01[] = {W(Ft2Fixture::kRegPort06, 0x80, kRelayArmMs),
                                    W(Ft2Fixture::kRegPort05, 0x01, kRelaySetMs)};
// VelmarD switches ports 08 and 07 with the relays, and pattern 9 its own way.
constexpr TimedFrame kVelmarDRelays29[] = {W(Ft2Fixture::kRegPort06, 0x80), W(Ft2Fixture::kRegPort05, 0x29),
                                           W(Ft2Fixture::kRegPort08, 0xBF), W(Ft2Fixture::kRegPort07, 0x00, 100)};
// Ports 06 and 05 get the same values as in kRelays79, then ports 08 and 07 follow. Only the last
// frame names a wait, so the 100 ms count from the moment all four ports are written.
constexpr TimedFrame kVelmarDRelays79[] = {W(Ft2Fixture::kRegPort06, 0x80), W(Ft2Fixture::kRegPort05, 0x79),
                                           W(Ft2Fixture::kRegPort08, 0xBF), W(Ft2Fixture::kRegPort07, 0x00, 100)};
// Port 06 gets 0xD0 instead of 0x80, and ports 08 and 07 are not written, so this sequence leaves
// them as they were.
constexpr TimedFrame kVelmarDPattern9[] = {W(Ft2Fixture::kRegPort06, 0xD0), W(Ft2Fixture::kRegPort05, 0x01, 100)};

// The frames are held as a view, not a copy: they must live as long as the row, which the
// namespace-level arrays above do. With no frames given, the row switches nothing.
constexpr TypeCPattern Plain(int number, const char* title, std::span<const TimedFrame> before = {}) {
  return {.steps = {.number = number, .before = before}, .title = title};
}

// A pattern whose hook runs after its poll, whatever the poll gave.
constexpr TypeCPattern Hooked(TypeCPattern row, int (V::*hook)()) {
  // Setting only one of these two fields would tie the hook to one outcome of the poll.
  row.steps.afterPoll = hook;
  row.steps.afterPollOnFail = hook;
  return row;
}

constexpr TypeCPattern Relayed(TypeCPattern row, std::span<const TimedFrame> before, LockScope lock = LockScope::kCalls,
                               bool lockLines = false) {
  // Replaces all three fields, not just the frames: the defaults put a row back to
  // LockScope::kCalls without lockLines. The hooks are not touched, so Hooked and Relayed can be
  // nested in either order.
  row.steps.before = before;
  row.lock = lock;
  row.lockLines = lockLines;
  return row;
}

// The highest pattern number and so also the length of both tables: 13 sits at index 12. It has a
// row in them but no entry in kTypeCChecks.
constexpr int kGoldenPattern = 13;

// A row without frames switches nothing, so it runs with the relays of an earlier one. Taken in
// number order, these rows leave port 05 at 0x28 for patterns 2 and 3, 0x78 for 4 and 5, 0x28 for
// 6 to 8 and 0x00 from 9 on. Changing the frames of one row therefore also changes the patterns
// after it.
constexpr TypeCPattern kPatterns[] = {
    Plain(1, "TypeC Check Pattern 1"),
    Plain(2, "TypeC Check Pattern 2", kRelays28),
    Plain(3, "TypeC Check Pattern 3"),
    Plain(4, "TypeC Check Pattern 4", kRelays78),
    Plain(5, "TypeC Check Pattern 5"),
    Plain(6, "TypeC Check Pattern 6", kRelays28),
    Plain(7, "TypeC Check Pattern 7"),
    Plain(8, "TypeC Check Pattern 8"),
    Plain(9, "TypeC Check Pattern 9", kRelays00),
    Plain(10, "TypeC Check Pattern 10"),
    Plain(11, "TypeC Check Pattern 11"),
    Plain(12, "TypeC Check Pattern 12"),
    Plain(kGoldenPattern, "TypeC Check Golden IC (Pattern 13)"),
};

// Pattern n of a table is row n - 1: TypeCPatternRow(n) and the models'
// tables rely on it.
static_assert(kiv::ft2::NumberedInOrder(kPatterns));

// The family's pattern n.
constexpr const TypeCPattern& Pattern(int n) { return kPatterns[n - 1]; }

// Passes at once without touching the hub.
constexpr TypeCPattern Skipped(TypeCPattern row) {
  // Only the flag changes: number and title stay, so the row still holds its place in a table
  // indexed by number.
  row.skip = true;
  return row;
}

// Family rows are copied and only the differences are wrapped: relays with bit 0 set for 2, 4, 6
// and 9, a record hook on 1 and 9, and 11 skipped. Pattern 11 must keep its row: without it
// pattern 12 would move to index 10, where VelmarBPatternRow(11) looks.
constexpr TypeCPattern kVelmarBPatterns[] = {
    Hooked(Pattern(1), &V::WriteAdcabRecord),
    Relayed(Pattern(2), kRelays29),
    Pattern(3),
    Relayed(Pattern(4), kRelays79),
    Pattern(5),
    Relayed(Pattern(6), kRelays29),
    Pattern(7),
    Pattern(8),
    Hooked(Relayed(Pattern(9), kRelays01), &V::WriteAdcabRecordTail),
    Pattern(10),
    Skipped(Pattern(11)),
    Pattern(12),
    Pattern(kGoldenPattern),
};
static_assert(kiv::ft2::NumberedInOrder(kVelmarBPatterns));

// Pairs numbers 1 to 12 with their methods; pattern 13 is not among them, so a walk over this
// table does not reach the golden pattern.
constexpr PatternCheck<V> kTypeCChecks[] = {
    {.number = 1, .check = &V::MP_TypeC_CheckPattern1},   {.number = 2, .check = &V::MP_TypeC_CheckPattern2},
    {.number = 3, .check = &V::MP_TypeC_CheckPattern3},   {.number = 4, .check = &V::MP_TypeC_CheckPattern4},
    {.number = 5, .check = &V::MP_TypeC_CheckPattern5},   {.number = 6, .check = &V::MP_TypeC_CheckPattern6},
    {.number = 7, .check = &V::MP_TypeC_CheckPattern7},   {.number = 8, .check = &V::MP_TypeC_CheckPattern8},
    {.number = 9, .check = &V::MP_TypeC_CheckPattern9},   {.number = 10, .check = &V::MP_TypeC_CheckPattern10},
    {.number = 11, .check = &V::MP_TypeC_CheckPattern11}, {.number = 12, .check = &V::MP_TypeC_CheckPattern12},
};
static_assert(kiv::ft2::PatternNumbersAscend(kTypeCChecks));

}  // namespace

// The vector holds copies of the rows, built on the first call; the frame views inside them still
// point at the arrays above. Later calls return the same vector, so references to its rows stay
// valid.
const std::vector<CFt2_Velmar::TypeCPattern>& CFt2_Velmar::TypeCPatterns() {
  static const std::vector<TypeCPattern> rows(std::begin(kPatterns), std::end(kPatterns));
  return rows;
}

std::span<const kiv::ft2::PatternCheck<CFt2_Velmar>> CFt2_Velmar::TypeCChecks() { return kTypeCChecks; }

// The number has to be 1 to 13: pattern 1 is index 0, pattern 13 is index 12.
const CFt2_Velmar::TypeCPattern& kiv::ft2::velmar::VelmarBPatternRow(int number) {
  return kVelmarBPatterns[number - 1];
}

// Four patterns have rows of their own and the others are the family's. The four are static
// because the caller gets a reference that must outlive the call.
const CFt2_Velmar::TypeCPattern& kiv::ft2::velmar::VelmarDPatternRow(int number) {
  static constexpr TypeCPattern p2 = Relayed(Pattern(2), kVelmarDRelays29, LockScope::kFramesAndCommand, true);
  // Pattern 4 names the scope kCommand, where 2, 6 and 9 name kFramesAndCommand; pattern 2 is also
  // the one row that sets lockLines. Keep these apart when rows are merged or copied.
  static constexpr TypeCPattern p4 = Relayed(Pattern(4), kVelmarDRelays79, LockScope::kCommand);
  static constexpr TypeCPattern p6 = Relayed(Pattern(6), kVelmarDRelays29, LockScope::kFramesAndCommand);
  static constexpr TypeCPattern p9 = Relayed(Pattern(9), kVelmarDPattern9, LockScope::kFramesAndCommand);
  switch (number) {
    case 2: return p2;
    case 4: return p4;
    case 6: return p6;
    case 9: return p9;
    // The call to at() checks the range: 7 becomes index 6, while 0 and 14 throw
    // std::out_of_range, since 0 - 1 turns into the largest size_t.
    default: return CFt2_Velmar::TypeCPatterns().at(static_cast<std::size_t>(number - 1));
  }
}

// ---- the identities and the upstream plugs ----

namespace kiv::ft2::velmar {

namespace {

using Identity = CFt2_Velmar::TypeCIdentity;

constexpr DWORD kIdentityWaitMs = 50;

// Code 1 is VelmarB's and has no row here. The C and D values are written again in
// kVelmarCIdentity and kVelmarDIdentity below; nothing ties the two places together, so a change
// has to be made in both.
constexpr NamedIdentity kPlainIdentities[] = {
    {.icName = "velmara",
     .identity = {.modelCode = 0, .wording = "(not ZELVelmarA)", .versions = "ab", .waitMs = kIdentityWaitMs}},
    {.icName = "velmard",
     .identity = {.modelCode = 2, .wording = "(not ZELVelmarD)", .versions = "ab", .waitMs = kIdentityWaitMs}},
    {.icName = "velmarc",
     .identity = {.modelCode = 3, .wording = "(not ZELVelmarC)", .versions = "ab", .waitMs = kIdentityWaitMs}},
};

// The model code is two bits of 0xDF45, and a class accepts some version.
constexpr bool Valid(const Identity& identity) {
  // Two bits hold 0 to 3, so a code of 4 could never match. The null test stands before
  // versions[0] is read, and an empty list would accept no version.
  return identity.modelCode <= 3 && identity.versions != nullptr && identity.versions[0] != '\0';
}
constexpr bool PlainValid() {
  for (const NamedIdentity& named : kPlainIdentities) {
    if (!Valid(named.identity)) return false;
  }
  return true;
}
static_assert(PlainValid());
// Through string_view the letters are compared; comparing two plain character pointers would
// compare addresses.
static_assert(std::string_view(kPlainIdentities[0].icName) == "velmara", "VelmarA serves a name of none");

}  // namespace

std::span<const NamedIdentity> PlainIdentities() { return kPlainIdentities; }

// A constexpr at namespace level is normally private to its source. The extern declarations in
// velmar_tables.h give these identities and the plugs below external linkage, so that header has
// to stay included here.
constexpr Identity kVelmarBIdentity{.modelCode = 1, .wording = "(not ZELVelmarB)", .versions = "ab", .waitMs = 0};
// Has the same code 1 as kVelmarBIdentity, but versions c and d are listed besides a and b, and
// the wording differs.
constexpr Identity kDravinVelmarBIdentity{
    .modelCode = 1, .wording = "(not Dravin_VelmarB)", .versions = "abcd", .waitMs = 0};
constexpr Identity kVelmarCIdentity{
    .modelCode = 3, .wording = "(not ZELVelmarC)", .versions = "ab", .waitMs = kIdentityWaitMs};
constexpr Identity kVelmarDIdentity{
    .modelCode = 2, .wording = "(not ZELVelmarD)", .versions = "ab", .waitMs = kIdentityWaitMs};
static_assert(Valid(kVelmarBIdentity) && Valid(kDravinVelmarBIdentity) && Valid(kVelmarCIdentity) &&
              Valid(kVelmarDIdentity));

// The masks are pointers to CUserIni members, not values: the table says which setting to read,
// and the numbers come from the settings object. Of the three plugs, only this one has a null
// name.
constexpr CFt2_Velmar::UpstreamPlug kUpstreamFront{.mask10G = &U::m_iFT2CheckUSP10GFront,
                                                            .mask5G = &U::m_iFT2CheckUSP5GFront,
                                                            .u3Lane = 0x01,
                                                            .u2Pair = 0x99,
                                                            .name = nullptr};
// Reads its own two masks and uses lane value 0x07 instead of 0x01. The pair value is the bitwise
// complement of the front's: 0x99 is 10011001 and 0x66 is 01100110.
constexpr CFt2_Velmar::UpstreamPlug kUpstreamReverse{.mask10G = &U::m_iFT2CheckUSP10GReverse,
                                                              .mask5G = &U::m_iFT2CheckUSP5GReverse,
                                                              .u3Lane = 0x07,
                                                              .u2Pair = 0x66,
                                                              .name = "MP_Hub_CheckUSPUSBLaneNeg"};
// VelmarD does not switch the USB 2 pairs on the reverse plug.
constexpr CFt2_Velmar::UpstreamPlug kVelmarDUpstreamReverse{.mask10G = &U::m_iFT2CheckUSP10GReverse,
                                                                     .mask5G = &U::m_iFT2CheckUSP5GReverse,
                                                                     .u3Lane = 0x07,
                                                                     .u2Pair = 0,
                                                                     .name = "MP_Hub_CheckUSPUSBLaneNeg"};

}  // namespace kiv::ft2::velmar
