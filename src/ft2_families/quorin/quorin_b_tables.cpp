// QuorinB's rows: the items of a cycle, its one Ft2 item, what is done to
// the chip before the calibration steps, the steps of the calibration loop,
// the fixture scripts, the address search and the model.
#include <array>

#include "config/user_ini.h"
#include "ft2/engine/pd_items.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/quorin/quorin_b.h"
#include "ft2_families/quorin/quorin_models.h"

namespace kiv::ft2::quorin_b {

namespace {

using B = CFt2_QuorinB;
using Q = PdFlow;
using Row = ItemRow<Q>;

// The rows are the base's type and the steps QuorinB's own, a cast the
// compiler does not fold: the rows are built at start-up.
int (Q::*Step(int (B::*step)()))() { return static_cast<int (Q::*)()>(step); }

using Items = PdItems<Q>;
constexpr PdNamedTexts kTexts = KIV_PD_NAMED_TEXTS("QuorinB");

// No billboard: the chip is an SMBus slave from the start.
const Row kItems[] = {
    Items::Reset(),
    Items::PowerOnDut(50),
    {.run = &Q::MP_Check_Smbus, .failText = "Check Smbus Fail "},
    {.name = "Init QuorinB",
     .gate = Gate::UnlessStopped(),
     .run = &Q::Ft2_InitSmbusChip,
     .failText = "Init QuorinB Fail"},
    {.run = Step(&B::MP_Check_Efuse_Valid), .failText = "Check Efuse Valid Fail "},
    Items::ICInfo(),
    Items::Ft1(kTexts),
    Items::Ft2(kTexts),
};

// The 10G item runs QuorinB's two-pattern check through its slot.
constexpr std::array<Row, 1> kFt2Items = {Items::TenGMux()};

using C = PdCalibration;

// Before the calibration steps, whatever the mode says: the Rd, Rp 12K, 36K
// and 4.7K trims to the middle (15 in both five-bit fields); the VMON
// calibration ended by the chip's commands 0xA6 and 0xA2 and both CC pins
// set back to Rp 12K; the LDO at level 2.
constexpr WORD kBothFields = 0x03FF;
constexpr WORD kMiddle = 0x01EF;
constexpr PhyField kMiddleTrims[] = {{.reg = 0x0105, .mask = kBothFields, .value = kMiddle},
                                     {.reg = 0x0106, .mask = kBothFields, .value = kMiddle},
                                     {.reg = 0x0107, .mask = kBothFields, .value = kMiddle},
                                     {.reg = 0x0108, .mask = kBothFields, .value = kMiddle}};
constexpr EchoCommand kVmonExitCommands[] = {{.reg = 0xDF08, .command = 0xA6}, {.reg = 0xDF08, .command = 0xA2}};
constexpr MemWrite kRp12kSelects[] = {{.addr = 0xC1A2, .value = kSelectRp12k}, {.addr = 0xC1A3, .value = kSelectRp12k}};
constexpr PhyField kLdoLevel2[] = {{.reg = 0x011A, .mask = 0x0030, .value = 0x0020, .traced = true}};

constexpr ChipPrep kTrimReset{.fields = kMiddleTrims};
constexpr ChipPrep kBeforeVmon[] = {kTrimReset};
constexpr ChipPrep kBeforeRpRd[] = {
    {.commands = kVmonExitCommands, .writes = kRp12kSelects, .writesOp = "MP_Ft1_VMON_Calibration"}, kTrimReset};
constexpr ChipPrep kBeforeLdo[] = {{.fields = kLdoLevel2}};

constexpr CalibrationStep<B> kFt1Steps[] = {
    {.bit = 2,
     .begin = "Begin to Check Ft1 RP Calibration(Pattern 2)",
     .name = "Check Ft1 VMON Calibration",
     .entry = &C::VmonCalibration,
     .errType = Ft2ErrType::Pattern(2),
     .before = kBeforeVmon},
    {.bit = 3,
     .begin = "Begin to Check Ft1 RP RD Calibration(Pattern 3)",
     .name = "Check Ft1 RP RD Calibration",
     .entry = &C::RpRdCalibration,
     .errType = Ft2ErrType::Pattern(3),
     .before = kBeforeRpRd},
    {.bit = 4,
     .begin = "Begin to Check Ft1 LDO3V3 Trimming(Pattern 4)",
     .name = "Check Ft1 LDO3V3 Trimming",
     .entry = &C::Ldo3v3Trimming,
     .errType = Ft2ErrType::Pattern(4),
     .before = kBeforeLdo},
    {.bit = 15,
     .begin = "Begin to Check Ft1 CC Test(Pattern 15)",
     .name = "Check Ft1 CC Test",
     .entry = &C::CcTest,
     .errType = Ft2ErrType::Pattern(15)},
    {.bit = 15,
     .begin = "Begin to Check Ft1 Update Efuse(Pattern 15)",
     .name = "Check Ft1 Update Efuse",
     .run = &B::MP_Ft1_Update_Efuse,
     .errType = Ft2ErrType::kEfuse},
};

}  // namespace

const CalibrationLoop<CFt2_QuorinB> kFt1Loop{.profile = kQuorinBCalibration,
                                             .values = &CFt2_QuorinB::m_cal,
                                             .settings = &CFt2_QuorinB::CalibrationSettingsNow,
                                             .steps = kFt1Steps,
                                             .quietStop = true};

}  // namespace kiv::ft2::quorin_b

namespace kiv::ft2::quorin {

namespace {

// Its own handshake lines and power-on, in its copy of the family row.
constexpr TimedFrame kResetHandshakeIO[] = {W(0x06, 0x00), W(0x09, 0x0C), W(0x0A, 0xF0), W(0x08, 0xEE), W(0x07, 0x08)};
constexpr TimedFrame kPowerOnDut[] = {W(0x05, 0x40), W(0x01, 0x01)};

// Before the address search: the chip's VMON input to 0 V.
constexpr TimedFrame kVmonTo0V[] = {W(0x09, 0x0C), W(0x0A, 0xF0), W(0x07, 0x07), W(0x08, 0xEE)};
// The addresses tried, in order, in each round of the search.
constexpr std::array<BYTE, 5> kSlaveCandidates = {0xC4, 0xC6, 0xC8, 0xCA, 0x00};

// Its loop's bits; its items stand at bit 15 too.
unsigned QuorinBModeBits() { return kFt2ItemsModeBit | LoopModeBits(quorin_b::kFt1Loop); }

}  // namespace

// Its items run the cycle on the family's entry; its Ft2 step is its own.
// Kept as written: when no address answers, the chip at the address of the
// last run counts once 0xDA71 reads back the 0 written to it.
const QuorinModel kQuorinB{.icName = "QuorinB",
                           .name = "QuorinB",
                           .className = "CFt2_QuorinB",
                           .items = quorin_b::kItems,
                           .ft2Items = quorin_b::kFt2Items,
                           .search = {.candidates = kSlaveCandidates,
                                      .rounds = 10,
                                      .waitSetting = &CUserIni::m_iFT2CheckSMBusTimeout,
                                      .waitAfterLast = true,
                                      .prepare = SmbusSearchPrep{.waitMs = 600,
                                                                 .before = "switch chip VMON to 0V\n",
                                                                 .frames = kVmonTo0V,
                                                                 .after = "start check SM bus\n"},
                                      .readBack = SmbusReadBack{.reg = 0xDA71, .settleMs = 50, .reads = 11}},
                           .family = &FamilyWithOwnPowerUp<kQuorinFamily, kResetHandshakeIO, kPowerOnDut>};

Ft2Model QuorinBModelRow() {
  return {.icName = kQuorinB.icName,
          .package = PackageRule::kAny,
          .className = kQuorinB.className,
          .make = &MakeFlow<CFt2_QuorinB>,
          .modeBits = &QuorinBModeBits,
          .modeUnderCheckFt1 = true,
          .run = {.preset = "quorin_b"}};
}

}  // namespace kiv::ft2::quorin
