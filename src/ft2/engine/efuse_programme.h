#pragma once
// The programming of a PD controller's calibration results into its efuse
// (one-time programmable: a write can only set bits). It knows no family:
// what differs between the two models is a layout row (kQuorinBEfuse 40
// bytes, kSelvikDEfuse 27 bytes) with its fill and judge hooks.
//
// Which step of which model each entry serves:
//   EfuseProgramme::Update   MP_Ft1_Update_Efuse              QuorinB, SelvikD
//   EfuseProgramme::Fill     Sys_Fill_Efuse_Data              QuorinB, SelvikD
//   EfuseProgramme::Judge    Sys_Efuse_Data_Tolerance_Judge   QuorinB, SelvikD
//
// The state comes from the image read at the start (byte 0 bit 0 valid,
// byte 2 bit 7 test result): a new chip gets the full image, written, read
// back after the delay and compared, then the test-result bit written last
// and alone, read back the same way; a chip written but never finished and
// a damaged one fail; a retest is judged against this run's values and,
// where the layout allows, given only the fields an earlier programme left
// empty. Nothing is written when the host says stopped.
#include <span>
#include <string>
#include <string_view>

#include "ft2/engine/calibration.h"
#include "ft2/engine/links.h"
#include "platform/types.h"

namespace kiv::ft2 {

// The judge's tolerances ("FT2 RP Tolerance" ... low bytes).
struct EfuseTolerances {
  BYTE rp = 4;
  BYTE rd = 3;
  BYTE adcA = 10;
  BYTE adcB = 5;
  BYTE ccDet = 4;
  BYTE ldo = 1;
};

// The settings the programme reads.
struct EfuseSettings {
  std::string icVersion;       // "IC Version"
  BYTE apPackageNumber = 0;    // "FT2 AP Package Number", low byte
  EfuseTolerances tolerances{};
  bool ldoRewrite = false;     // "LDO3V3 rewrite"
  DWORD delayBetweenWrMs = 1000;  // "Delay Between WR EFuse"
};

class EfuseProgramme;

// What differs between the two models.
struct EfuseLayout {
  std::string_view className;  // "-> %s" lines: "<className>::MP_Ft1_Update_Efuse"
  std::string_view modelName;  // "ZEL<model> E ADC judge fail!"
  int size;                    // bytes, at efuse addresses 0 ..
  bool readInStep;             // the step reads the image itself (else the caller's, read at the start)
  bool preChecks;              // OCP, CC-detect and LDO fields checked before any write
  bool completion;             // a retest gets the fields it lacks
  DWORD fixedDelayMs;          // between write and read-back; 0: the setting
  void (*fill)(const EfuseProgramme&, std::span<BYTE>);
  int (*judge)(EfuseProgramme&, std::span<BYTE>);
};

// A stored sign-and-magnitude field against a new sign and magnitude: with
// equal signs the difference, with different signs the sum, at most tol.
bool SignedMagnitudeWithin(BYTE storedSign, BYTE storedMagnitude, BYTE newSign, BYTE newMagnitude, int tol);
// Each hexadecimal digit of now within tol of the same digit of stored.
bool NibblesWithin(WORD stored, WORD now, int tol);

// The image read from efuse address 0 (read false: as it stands), its dump
// and its valid byte, the lines after prefix ("<prefix>Read Efuse pass",
// "<prefix>Initial Efuse is:"); 0 after "<prefix>Read Efuse fail".
int ReadEfuseImage(PdLink& pd, CalibrationHost& host, std::span<BYTE> image, std::string_view prefix, bool read = true);

enum class EfuseState { kNew, kWrittenUnfinished, kDamaged, kRetest };
EfuseState StateOf(std::span<const BYTE> image);

class EfuseProgramme {
 public:
  EfuseProgramme(const EfuseLayout& layout, PdLink& pd, CalibrationHost& host, const CalibrationValues& values,
                 const EfuseSettings& settings)
      : m_layout(layout), m_pd(pd), m_host(host), m_v(values), m_set(settings) {}

  // The whole step; efuse (layout.size bytes) holds the image read at the
  // start of the run, unless the layout reads it here, and every read-back.
  int Update(std::span<BYTE> efuse);
  // The new-chip image, into a zeroed buffer.
  void Fill(std::span<BYTE> image) const { m_layout.fill(*this, image); }
  // A retest's stored values against this run's; may rewrite the LDO level,
  // image then holding the read-back.
  int Judge(std::span<BYTE> image) { return m_layout.judge(*this, image); }

  // Set by the pre-checks: the chip holds no CC-detect values 1 and 2 yet.
  bool WriteCcDet() const { return m_writeCcDet; }

  const CalibrationValues& Values() const { return m_v; }
  const EfuseSettings& Settings() const { return m_set; }
  const EfuseLayout& Layout() const { return m_layout; }
  CalibrationHost& Host() const { return m_host; }
  // Write the image, wait, read it back into readBack and compare: 0 with
  // the failing stage's line (writeFail, "Read Efuse fail", "eFuse R/W
  // Compare fail!"); the lines of a pass between.
  int WriteAndVerify(std::span<const BYTE> image, std::span<BYTE> readBack, const char* writeFail,
                     const char* writePass, const char* readPass);

 private:
  int PreChecks(std::span<const BYTE> efuse);
  int Fail(const char* text);
  DWORD Delay() const { return m_layout.fixedDelayMs != 0 ? m_layout.fixedDelayMs : m_set.delayBetweenWrMs; }

  const EfuseLayout& m_layout;
  PdLink& m_pd;
  CalibrationHost& m_host;
  const CalibrationValues& m_v;
  EfuseSettings m_set;
  bool m_writeCcDet = false;
};

void FillQuorinBEfuse(const EfuseProgramme& p, std::span<BYTE> image);
int JudgeQuorinBEfuse(EfuseProgramme& p, std::span<BYTE> image);
void FillSelvikDEfuse(const EfuseProgramme& p, std::span<BYTE> image);
int JudgeSelvikDEfuse(EfuseProgramme& p, std::span<BYTE> image);

inline constexpr EfuseLayout kQuorinBEfuse{.className = "CFt2_QuorinB", .modelName = "QuorinB", .size = 40,
                                           .readInStep = false, .preChecks = true, .completion = true,
                                           .fixedDelayMs = 0, .fill = FillQuorinBEfuse, .judge = JudgeQuorinBEfuse};
inline constexpr EfuseLayout kSelvikDEfuse{.className = "CFt2_SelvikD", .modelName = "SelvikD", .size = 27,
                                           .readInStep = true, .preChecks = false, .completion = false,
                                           .fixedDelayMs = 1000, .fill = FillSelvikDEfuse,
                                           .judge = JudgeSelvikDEfuse};

}  // namespace kiv::ft2
