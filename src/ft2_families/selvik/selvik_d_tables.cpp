// SelvikD's tables: its item sequence, its Ft2 items and its model row.
#include <array>

#include "config/user_ini.h"
#include "ft2/engine/item_runner.h"
#include "ft2/engine/pd_items.h"
#include "ft2/ft2_err_type.h"
#include "ft2_families/selvik/selvik_d.h"
#include "ft2_families/selvik/selvik_models.h"

namespace kiv::ft2::selvik {

namespace {

using Q = PdFlow;
using D = CFt2_SelvikD;
using Row = ItemRow<Q>;

using Items = PdItems<Q>;
constexpr PdNamedTexts kTexts = KIV_PD_NAMED_TEXTS("SelvikD");

// No billboard: the chip is an SMBus slave from the start, and there is
// nothing to close on the way out.
constexpr Row kItems[] = {
    Items::Reset(),
    Items::PowerOnDut(50),
    {.run = &Q::MP_Check_Smbus, .failText = "Check Smbus Fail "},
    {.name = "Init SelvikD",
     .gate = Gate::UnlessStopped(),
     .run = &Q::Ft2_InitSmbusChip,
     .failText = "Init SelvikD Fail"},
    Items::ICInfo(),
    Items::Ft1(kTexts),
    Items::Ft2(kTexts),
};

// The 10G item runs SelvikD's two-pattern check through its slot.
constexpr std::array<Row, 2> kFt2Items = {Items::TenGMux(), Items::McmFlashId()};

// Its own handshake lines and power-on, in its copy of the family row.
constexpr TimedFrame kResetHandshakeIO[] = {W(0x06, 0x00), W(0x08, 0x10), W(0x07, 0x00),
                                            W(0x05, 0xFB), W(0x0A, 0xFB), W(0x09, 0x00)};
constexpr TimedFrame kPowerOnDut[] = {W(0x05, 0x40), W(0x01, 0x01)};

}  // namespace

const SelvikModel kSelvikD{.icName = "SelvikD",
                           .name = "SelvikD",
                           .className = "CFt2_SelvikD",
                           .items = kItems,
                           .ft2Items = kFt2Items,
                           .candidates = kSelvikACandidates,
                           .slave = std::nullopt,
                           .patternNumAddr = 0xDF33,
                           .searchClass = kSelvikAClass,
                           .family = &FamilyWithOwnPowerUp<kSelvikFamily, kResetHandshakeIO, kPowerOnDut>};

namespace {

using C = PdCalibration;

// The calibration steps, each under its bit of "Check FT1 Pattern Mode";
// the efuse update follows the CC test under bit 15.
constexpr int kBitFt2 = 15;
constexpr CalibrationStep<D> kFt1Steps[] = {
    {.bit = 2,
     .begin = "Begin to Check Ft1 RP Calibration(Pattern 2)",
     .name = "Check Ft1 VMON Calibration",
     .entry = &C::VmonCalibration},
    {.bit = 3,
     .begin = "Begin to Check Ft1 RP RD Calibration(Pattern 3)",
     .name = "Check Ft1 RP RD Calibration",
     .entry = &C::RpRdCalibration},
    {.bit = kBitFt2,
     .begin = "Begin to Check Ft1 CC Test(Pattern 15)",
     .name = "Check Ft1 CC Test",
     .entry = &C::CcTest},
    {.bit = kBitFt2,
     .begin = "Begin to Check Ft1 Update Efuse(Pattern 15)",
     .name = "Check Ft1 Update Efuse",
     .run = &D::MP_Ft1_Update_Efuse},
};

}  // namespace

const CalibrationLoop<CFt2_SelvikD> kSelvikDFt1Loop{.profile = kSelvikDCalibration,
                                                    .values = &CFt2_SelvikD::m_Calib,
                                                    .settings = &CFt2_SelvikD::CalibrationSettingsNow,
                                                    .steps = kFt1Steps};

namespace {

// Its loop's bits; its items stand at bit 15 too.
unsigned SelvikDModeBits() { return kFt2ItemsModeBit | LoopModeBits(kSelvikDFt1Loop); }

}  // namespace

// It finds the chip whatever "Slave Addr" says.
Ft2Model SelvikDModelRow() {
  return {.icName = kSelvikD.icName,
          .package = PackageRule::kAny,
          .className = kSelvikD.className,
          .make = &MakeFlow<CFt2_SelvikD>,
          .modeBits = &SelvikDModeBits,
          .modeUnderCheckFt1 = true,
          .run = {.preset = "selvik_d", .version = "b", .mcmFlashPid = 0}};
}

}  // namespace kiv::ft2::selvik
