// The fault matrix of every PD model's FT2 cycle: the model's bench preset
// with kiv-fixture on a pseudo-terminal, every check of a site on. A clean
// cycle names the library entry points (the call log) and the fixture
// registers the flow queries (the board's record); a probe counts how often
// each of them, and each bench engine, reaches its fault check. Then each
// target gets one fault per run: a failed call, a device that leaves, a
// garbled answer, a mute one and a late one, at its first, middle and last
// call (KIV_MATRIX_FULL=1; the suite runs a spread sample of that plan).
// Each run is a child process of this program, KIV_MATRIX_JOBS at once.
//
// The judge (support/ft2_matrix.h) takes the verdict frames on the fixture
// line, the flow's pass count, the check lines of the main log and the chip
// as the bench holds it after the cycle: its efuse and trims.
//
// A pass under a fault is judged on what the chip keeps, not on identity
// with the clean cycle. The PHY trims (Rp/Rd 0x0105-0x0108, CC-detect
// 0x0109-0x010C, LDO 0x011A) are volatile: the next power-on resets them, and
// no model's cycle stores them anywhere but in the efuse (pattern 15's
// write-back serves the chip's own pattern-15 test in that cycle, which its
// acknowledgement judges). So the trims count for no model after the cycle,
// and the efuse is what a chip keeps. A model that burns none must leave its
// efuse as the clean cycle does. A model that burns its efuse keeps its chip
// at the verdict, and every run under a fault gets a fault-free retest of
// the same chip in the same socket: after a pass it must pass (the product's
// own tolerance judge against fresh measurements), after a fail it may fail
// or pass. Where a cycle passed, the image it leaves is held field by field:
// a value the calibration measures within the product's [KIV FT2] tolerance
// (Rp and Rd trims, ADC ratios, LDO level) of the clean cycle's, a CC-detect
// word nibble by nibble within the CC-detect tolerance of the bench's golden
// trims (cc_trims, the chip's truth), and every other byte (the valid bits,
// the test-result mark, fixed fields, a nibble no comparator uses) exactly
// as the clean cycle burns it, as no measurement of the product stands
// behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "ft2_families/quorin/quorin_b_flow_fixture.h"
#include "ft2_families/quorin/quorin_flow_fixture.h"
#include "ft2_families/selvik/selvik_d_settings.h"
#include "ft2_families/selvik/selvik_e_flow_fixture.h"
#include "ft2_families/selvik/selvik_flow_fixture.h"
#include "ft2_families/tarvo/tarvo_flow_fixture.h"
#include "model/bench.h"
#include "model/cc_detect.h"
#include "platform/str_format.h"
#include "support/ft2_matrix.h"
#include "support/memory_bench.h"

namespace {

namespace ft2matrix = kiv::test::ft2matrix;
using ft2matrix::FaultCase;

constexpr const char* kChildTest = "PdMatrixCycle.OneCycle";
constexpr const char* kModelEnv = "KIV_PD_MATRIX_MODEL";
// The flows' tightest waits on one answer are a fixture query's 100 polls of
// 10 ms and the 200 ms SMBus check; a late answer of this size must leave
// the verdict as it was.
constexpr int kLateMs = 100;
// The runs of each model in the suite, spread over its full plan.
constexpr std::size_t kSuiteSample = 12;

using Settings = void (*)(kiv::test::SettingsGuard&, const std::string&);

// The product's efuse tolerances ("FT2 ... Tolerance", low bytes), in the
// order the chip text gives them.
enum class Tolerance { kRp, kRd, kAdcA, kAdcB, kCcDet, kLdo, kCount };

// A measured field of an efuse image; the bytes of no field are held to the
// clean cycle's.
enum class Field {
  kTrim5,      // sign bit 5, magnitude bits 4:0
  kSigned7,    // sign bit 7, magnitude bits 6:0
  kWord,       // two bytes, low first; tolerance in its stored units
  kWordTwoThirds,  // the same, stored as two thirds of the value
  kCcWord,     // two bytes, low first: the trim word of PHY phy, each nibble against its golden trim
  kLevel2,     // bits 1:0; bits 7:2 held exactly
};
struct EfuseField {
  int at;
  Field kind;
  Tolerance tolerance;
  int phy = 0;  // kCcWord
};

// The fields each efuse layout's calibration fills (engine/efuse_programme.cpp).
constexpr EfuseField kQuorinBFields[] = {
    {.at = 11, .kind = Field::kTrim5, .tolerance = Tolerance::kRp},
    {.at = 13, .kind = Field::kTrim5, .tolerance = Tolerance::kRd},
    {.at = 14, .kind = Field::kWordTwoThirds, .tolerance = Tolerance::kAdcA},
    {.at = 23, .kind = Field::kCcWord, .tolerance = Tolerance::kCcDet, .phy = 0x0109},
    {.at = 25, .kind = Field::kCcWord, .tolerance = Tolerance::kCcDet, .phy = 0x010C},
    {.at = 33, .kind = Field::kCcWord, .tolerance = Tolerance::kCcDet, .phy = 0x010B},
    {.at = 35, .kind = Field::kCcWord, .tolerance = Tolerance::kCcDet, .phy = 0x010A},
    {.at = 4, .kind = Field::kLevel2, .tolerance = Tolerance::kLdo},
};
constexpr EfuseField kSelvikDFields[] = {
    {.at = 11, .kind = Field::kTrim5, .tolerance = Tolerance::kRp},
    {.at = 13, .kind = Field::kTrim5, .tolerance = Tolerance::kRd},
    {.at = 14, .kind = Field::kWord, .tolerance = Tolerance::kAdcA},
    {.at = 16, .kind = Field::kSigned7, .tolerance = Tolerance::kAdcB},
    {.at = 23, .kind = Field::kCcWord, .tolerance = Tolerance::kCcDet, .phy = 0x0109},
    {.at = 25, .kind = Field::kCcWord, .tolerance = Tolerance::kCcDet, .phy = 0x010A},
};

// QuorinB's site as a retest of its chips needs it: a package number marks
// ratio A as stored in two thirds, without which the judge reads a good
// chip's ratio as 852 and fails every retest.
void QuorinBSite(kiv::test::SettingsGuard& s, const std::string& model) {
  quorin_b_test::EveryCheckOn(s, model);
  s.Set(&CUserIni::m_iFT2APPackageNumber, 1);
}

struct MatrixModel {
  pd_flow_test::Model model;
  Settings everyCheckOn;
  std::string more;  // preset text after the preset's, for the chip
  bool burnsEfuse;   // the cycle programs the chip's efuse
  std::span<const EfuseField> fields = {};  // what of it the calibration measures
};

const MatrixModel kModels[] = {
    {.model = tarvo_test::kModels[0], .everyCheckOn = tarvo_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = tarvo_test::kModels[1], .everyCheckOn = tarvo_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = tarvo_test::kModels[2], .everyCheckOn = tarvo_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = quorin_test::kModels[0], .everyCheckOn = quorin_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = quorin_test::kModels[1], .everyCheckOn = quorin_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = quorin_test::kModels[2], .everyCheckOn = quorin_test::EveryCheckOn, .more = "", .burnsEfuse = false},
    {.model = {.name = "SelvikA", .preset = "selvik.toml"},
     .everyCheckOn = selvik_test::EveryCheckOn,
     .more = selvik_test::SitePreset(selvik_test::kSites[0]),
     .burnsEfuse = false},
    {.model = {.name = "SelvikB", .preset = "selvik.toml"},
     .everyCheckOn = selvik_test::EveryCheckOn,
     .more = selvik_test::SitePreset(selvik_test::kSites[1]),
     .burnsEfuse = false},
    {.model = {.name = "SelvikC", .preset = "selvik.toml"},
     .everyCheckOn = selvik_test::EveryCheckOn,
     .more = selvik_test::SitePreset(selvik_test::kSites[2]),
     .burnsEfuse = false},
    {.model = {.name = "SelvikE", .preset = "selvik_e.toml"},
     .everyCheckOn = selvik_e_test::EveryCheckOn,
     .more = "",
     .burnsEfuse = false},
    {.model = quorin_b_test::kQuorinB,
     .everyCheckOn = QuorinBSite,
     .more = "",
     .burnsEfuse = true,
     .fields = kQuorinBFields},
    {.model = {.name = "SelvikD", .preset = "selvik_d.toml"},
     .everyCheckOn = selvik_d_test::EveryCheckOn,
     .more = "",
     .burnsEfuse = true,
     .fields = kSelvikDFields},
};

// The model's name in test listings.
void PrintTo(const MatrixModel& m, std::ostream* os) { *os << m.model.name; }

const MatrixModel* ModelNamed(const std::string& name) {
  for (const MatrixModel& m : kModels) {
    if (name == m.model.name) return &m;
  }
  return nullptr;
}

constexpr int kCcFirst = 0x0109;  // the CC-detect trim words, PHY 0x0109-0x010C
constexpr std::uint16_t kNibbles[] = {0xF000, 0x0F00, 0x00F0, 0x000F};

// The chip under test as the bench holds it: its efuse, its CC and Rd/Rp
// trims (PHY 0x0105-0x010C) and its LDO level (0x011A); then its truth, the
// golden trim of each CC-detect nibble, and the product's tolerances.
std::string ChipText() {
  kivbench::Session s(kivbench::Bench::Get());
  const int dut = s.FindElement("dut");
  if (dut < 0) return "<no dut>";
  const kivbench::PdBlob& blob = s.Pd(dut);
  std::string text = "efuse ";
  for (int i = 0; i < s.E(dut).pd.efuseSize; ++i) text += kiv::StrFormat("%02X", blob.efuse[i]);
  text += " trims";
  for (int r = 0x0105; r <= 0x010C; ++r) text += kiv::StrFormat(" %04X", blob.phy[r]);
  text += kiv::StrFormat(" ldo %04X golden", blob.phy[0x011A]);
  for (int r = kCcFirst; r < kCcFirst + 4; ++r) {
    for (const std::uint16_t n : kNibbles) text += kiv::StrFormat(" %d", kivbench::ccdetect::Golden(s.E(dut).pd, r, n));
  }
  text += " tolerances";
  for (int CUserIni::*t : {&CUserIni::m_iFT2RPTolerance, &CUserIni::m_iFT2RDTolerance, &CUserIni::m_iFT2ADCATolerance,
                           &CUserIni::m_iFT2ADCBTolerance, &CUserIni::m_iFT2CCDetTolerance,
                           &CUserIni::m_iFT2LDO3V3Tolerance}) {
    text += kiv::StrFormat(" %d", GetUserIni()->Get(t) & 0xFF);
  }
  return text;
}

// The chip text, read back.
struct Chip {
  std::vector<int> efuse;
  std::vector<int> golden;      // per CC-detect register, nibbles F000 .. 000F
  std::vector<int> tolerances;  // by Tolerance
};

Chip ParseChip(const std::string& text) {
  Chip chip;
  std::istringstream in(text);
  std::string word, hex;
  in >> word >> hex;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) chip.efuse.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  while (in >> word && word != "golden") {
  }
  for (int i = 0, v = 0; i < 16 && in >> v; ++i) chip.golden.push_back(v);
  in >> word;
  for (int i = 0, v = 0; i < static_cast<int>(Tolerance::kCount) && in >> v; ++i) chip.tolerances.push_back(v);
  return chip;
}

// What is wrong with one measured field of now's image against the clean
// cycle's (its tolerance) or the chip's truth (CC-detect words); the bytes
// the field covers are marked in covered.
std::string FieldProblem(const EfuseField& f, const Chip& clean, const Chip& now, std::vector<bool>& covered) {
  const int tol = now.tolerances[static_cast<std::size_t>(f.tolerance)];
  const auto at = static_cast<std::size_t>(f.at);
  const auto word = [at](const Chip& c) { return c.efuse[at] | c.efuse[at + 1] << 8; };
  const auto signedValue = [](int byte, int signBit, int mask) {
    return (byte >> signBit & 1) != 0 ? -(byte & mask) : byte & mask;
  };
  int a = 0, b = 0, limit = tol;
  covered[at] = true;
  switch (f.kind) {
    case Field::kTrim5:
      a = signedValue(clean.efuse[at], 5, 0x1F), b = signedValue(now.efuse[at], 5, 0x1F);
      if ((now.efuse[at] & 0xC0) != (clean.efuse[at] & 0xC0)) return kiv::StrFormat("byte %d bits 7:6", f.at);
      break;
    case Field::kSigned7:
      a = signedValue(clean.efuse[at], 7, 0x7F), b = signedValue(now.efuse[at], 7, 0x7F);
      break;
    case Field::kWord:
    case Field::kWordTwoThirds:
      covered[at + 1] = true;
      a = word(clean), b = word(now);
      if (f.kind == Field::kWordTwoThirds) limit = tol * 2 / 3;
      break;
    case Field::kCcWord: {
      covered[at + 1] = true;
      const int reg = f.phy - kCcFirst;
      for (int n = 0; n < 4; ++n) {
        const int shift = 12 - 4 * n;
        const int burned = word(now) >> shift & 0xF;
        const bool measured = kivbench::ccdetect::HasComparator(f.phy, kNibbles[n]);
        const int truth = measured ? now.golden[static_cast<std::size_t>(reg * 4 + n)] : word(clean) >> shift & 0xF;
        if (std::abs(burned - truth) > (measured ? tol : 0)) {
          return kiv::StrFormat("CC-detect word at %d: PHY 0x%04X nibble %04X burned %X, golden %d", f.at, f.phy,
                                kNibbles[n], burned, truth);
        }
      }
      return "";
    }
    case Field::kLevel2:
      a = clean.efuse[at] & 3, b = now.efuse[at] & 3;
      if ((now.efuse[at] & 0xFC) != (clean.efuse[at] & 0xFC)) return kiv::StrFormat("byte %d bits 7:2", f.at);
      break;
  }
  if (std::abs(a - b) > limit) {
    return kiv::StrFormat("the field at byte %d is %d, the clean cycle's %d (tolerance %d)", f.at, b, a, limit);
  }
  return "";
}

// The chip judge of a model (see the header comment).
ft2matrix::Judge::ChipJudge ChipJudgeOf(const MatrixModel& m) {
  return [&m](const std::string& cleanText, const std::string& nowText) -> std::string {
    const Chip clean = ParseChip(cleanText);
    const Chip now = ParseChip(nowText);
    const std::string where = " of the chip holding " + nowText + " where the clean cycle leaves " + cleanText;
    if (now.efuse.size() != clean.efuse.size() || now.golden.size() != 16 ||
        now.tolerances.size() != static_cast<std::size_t>(Tolerance::kCount)) {
      return "no chip text to judge" + where;
    }
    std::vector<bool> covered(now.efuse.size(), false);
    for (const EfuseField& f : m.fields) {
      if (const std::string why = FieldProblem(f, clean, now, covered); !why.empty()) return why + where;
    }
    for (std::size_t i = 0; i < now.efuse.size(); ++i) {
      if (!covered[i] && now.efuse[i] != clean.efuse[i]) return kiv::StrFormat("efuse byte %zu", i) + where;
    }
    return "";
  };
}

// ---- the chip judge ------------------------------------------------------------

// A QuorinB chip's text: the clean cycle's image on the bench's default
// golden trims (0xCC8C, 0x8C80, 0xCC8C, 0x8C80), with bytes changed.
std::string QuorinBChip(const std::map<int, int>& bytes, const char* trims = "01EF 01EF 01EF 01EF") {
  std::vector<int> efuse = {0x73, 0x14, 0x81, 0, 0x01, 0, 0, 0, 0, 0, 0, 0x02, 0, 0x21, 0x41, 0x03, 0, 0, 0, 0,
                            0,    0,    0,    0x8C, 0xCC, 0x80, 0x8C, 0x13, 0, 0, 0, 0, 0, 0x8C, 0xCC, 0x80, 0x8C,
                            0,    0,    0x01};
  for (const auto& [at, value] : bytes) efuse[static_cast<std::size_t>(at)] = value;
  std::string text = "efuse ";
  for (const int b : efuse) text += kiv::StrFormat("%02X", b);
  return text + " trims " + trims +
         " CC8C 8C80 CC8C 8C80 ldo 0010 golden 12 12 8 12 8 12 8 0 12 12 8 12 8 12 8 0 tolerances 4 3 10 5 4 1";
}

TEST(PdChipJudge, HoldsMeasuredFieldsToTheirToleranceTheCcWordsToTheTruthAndTheRestExactly) {
  const MatrixModel* quorinB = ModelNamed("QuorinB");
  const MatrixModel* quorinA = ModelNamed("QuorinA");
  ASSERT_NE(quorinB, nullptr);
  ASSERT_NE(quorinA, nullptr);
  const std::string clean = QuorinBChip({});
  const struct {
    const char* what;
    const MatrixModel* model;
    std::string chip;
    bool good;
  } cases[] = {
      {"the clean chip", quorinB, clean, true},
      {"other volatile trims", quorinB, QuorinBChip({}, "01CF 01EF 01EF 01E0"), true},
      {"Rp 2 up to 2 down: 4", quorinB, QuorinBChip({{11, 0x22}}), true},
      {"Rp 2 up to 3 down: 5", quorinB, QuorinBChip({{11, 0x23}}), false},
      {"Rd 1 down to 2 up: 3", quorinB, QuorinBChip({{13, 0x02}}), true},
      {"Rd 1 down to 3 up: 4", quorinB, QuorinBChip({{13, 0x03}}), false},
      {"ratio A in thirds, 6 up", quorinB, QuorinBChip({{14, 0x47}}), true},
      {"ratio A in thirds, 7 down", quorinB, QuorinBChip({{14, 0x3A}}), false},
      {"CC 0x0109 F000 4 off its golden", quorinB, QuorinBChip({{24, 0x8C}}), true},
      {"CC 0x010A 0F00 5 off its golden", quorinB, QuorinBChip({{36, 0x87}}), false},
      {"CC 0x010A 000F, no comparator", quorinB, QuorinBChip({{35, 0x81}}), false},
      {"LDO level 2", quorinB, QuorinBChip({{4, 0x02}}), true},
      {"LDO level 3", quorinB, QuorinBChip({{4, 0x03}}), false},
      {"LDO byte bit 2", quorinB, QuorinBChip({{4, 0x05}}), false},
      {"the mark burned inverted", quorinB, QuorinBChip({{2, 0x7F}}), false},
      {"the package number", quorinB, QuorinBChip({{39, 0x00}}), false},
      {"a model that burns nothing, other trims", quorinA, QuorinBChip({}, "01CF 01EF 01EF 01E0"), true},
      {"a model that burns nothing, a byte burned", quorinA, QuorinBChip({{11, 0x01}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string why = ChipJudgeOf(*c.model)(clean, c.chip);
    EXPECT_EQ(why.empty(), c.good) << why;
  }
}

// ---- one cycle, in the child ------------------------------------------------

class PdMatrixCycle : public pd_flow_test::PdFlow {
 protected:
  void SetUp() override {
    const char* model = std::getenv(kModelEnv);
    if (ft2matrix::ChildRecipeText() == nullptr || model == nullptr) GTEST_SKIP() << "a cycle of the PD fault matrix";
    m_row = ModelNamed(model);
    ASSERT_NE(m_row, nullptr) << model;
    PdFlow::SetUp();
    if (!m_row->more.empty()) {
      ASSERT_NO_FATAL_FAILURE(UseModel(m_row->model, m_row->more));
    }
    if (m_row->burnsEfuse) KeepChipAtVerdict();
    kivbench::Session s(kivbench::Bench::Get());
    for (int e = 0; e < kivbench::kMaxElements; ++e) {
      if (s.E(e).used != 0 && s.E(e).plugged != 0) m_plugged.push_back(e);
    }
  }
  pd_flow_test::Model FirstModel() const override { return m_row->model; }
  void EveryCheckOn(kiv::test::SettingsGuard& s, const std::string& model) override { m_row->everyCheckOn(s, model); }

  // The verdict leaves the chip in its socket: what the cycle burned stays
  // for the next one.
  static void KeepChipAtVerdict() {
    kivbench::Session s(kivbench::Bench::Get());
    for (kivbench::FixtureState& f : s.H().fixtures) f.swapNew = 0;
  }

  // Every element plugged again that was plugged at the start.
  void PlugBack() {
    kivbench::Session s(kivbench::Bench::Get());
    for (const int e : m_plugged) s.SetPlugged(e, true);
  }

  // One cycle and its report: the faults armed once the slot has its hub
  // (the coordinator's discovery is not the flow's).
  bool ReportedCycle(const ft2matrix::Recipe& recipe, ft2matrix::ReportWriter& report) {
    const std::string before = ChipText();
    Mark();
    const bool clean = recipe.kind == ft2matrix::RunKind::kClean;
    std::unique_ptr<kiv::test::ScopedCallLog> calls;
    m_atHub = [&] {
      ft2matrix::ArmFaults(recipe);
      if (clean) calls = std::make_unique<kiv::test::ScopedCallLog>();
    };
    const bool passed = Cycle() == TRUE;
    std::map<std::string, unsigned> logged;
    if (calls)
      for (const kivbench::CallRecord& c : kivbench::CallLog::Take()) ++logged[c.entry];
    const std::map<std::string, unsigned> seen = ft2matrix::DisarmFaults(recipe);
    report.Result(passed);
    report.Frames(FramesSinceMark());
    report.Counts(m_flow->m_nPassCnt, m_flow->m_nFailCnt);
    report.Calls(logged);
    report.Seen(seen);
    report.Checks(Log());
    report.Chip(before, ChipText());
    report.End();
    return passed;
  }

  const MatrixModel* m_row = nullptr;
  std::vector<int> m_plugged;  // the elements plugged at the start
};

TEST_F(PdMatrixCycle, OneCycle) {
  const ft2matrix::Recipe recipe = ft2matrix::Recipe::Parse(ft2matrix::ChildRecipeText());
  std::ofstream out(std::getenv(ft2matrix::kReportEnv));
  ft2matrix::ReportWriter report(out);
  ReportedCycle(recipe, report);
  // The chip a run under a fault leaves, retested as it is. What the fault
  // took off the bus is plugged back first, as an operator would.
  if (recipe.kind == ft2matrix::RunKind::kFault && m_row->burnsEfuse) {
    PlugBack();
    ReportedCycle(ft2matrix::Recipe::Clean(), report);
  }
}

// ---- the matrix, in the parent ----------------------------------------------

// The bench engines a PD cycle may use, with the faults each takes (see
// bench/presets/README.md).
const std::map<std::string, std::vector<FaultCase>>& EngineModes() {
  static const std::map<std::string, std::vector<FaultCase>> kModes = {
      {"reset", {{.mode = "drop"}, {.mode = "never"}, {.mode = "late", .value = kLateMs}}},
      {"mailbox", {{.mode = "fail"}, {.mode = "never"}}},
      {"pd.ack", {{.mode = "fail"}}},
      {"pd.message", {{.mode = "fail"}}},
      {"mux.10g", {{.mode = "never"}, {.mode = "value", .value = 3}}},
      {"reader.attach", {{.mode = "never"}, {.mode = "value", .value = 0}}},
      {"reader.detach", {{.mode = "never"}}},
      {"start.pulse", {{.mode = "never"}, {.mode = "value", .value = 1}}},
      {"billboard.attach", {{.mode = "never"}, {.mode = "late", .value = kLateMs}}},
  };
  return kModes;
}

constexpr const char* kFixtureAnswer = "fixture.answer";

std::vector<FaultCase> ModesOf(const FaultCase& target) {
  std::vector<FaultCase> modes;
  if (target.op == kFixtureAnswer) {
    // A board that does not answer (fail and drop do the same), answers
    // every bit inverted, or answers late.
    modes = {{.mode = "never"}, {.mode = "value", .value = -1}, {.mode = "late", .value = kLateMs}};
  } else if (const auto engine = EngineModes().find(target.op); engine != EngineModes().end()) {
    modes = engine->second;
  } else {
    return ft2matrix::EntryModes(target.op, kLateMs);
  }
  for (FaultCase& m : modes) m.op = target.op;
  return modes;
}

// Every kth case of the plan, from an offset that differs by model, so the
// sample reaches other targets and modes in each.
std::vector<FaultCase> Sample(const std::vector<FaultCase>& plan, std::size_t offset) {
  if (plan.size() <= kSuiteSample) return plan;
  std::vector<FaultCase> sample;
  const std::size_t step = plan.size() / kSuiteSample;
  for (std::size_t i = 0; i < kSuiteSample; ++i) sample.push_back(plan[(offset % step) + i * step]);
  return sample;
}

class PdFaultMatrix : public ::testing::TestWithParam<MatrixModel> {};

TEST_P(PdFaultMatrix, NoInjectedFaultEndsAsAFalsePass) {
  const MatrixModel& m = GetParam();
  const std::map<std::string, std::string> env = {{kModelEnv, m.model.name}};
  const ft2matrix::Run clean = ft2matrix::RunCycle(kChildTest, ft2matrix::Recipe::Clean(), env);
  ASSERT_TRUE(clean.ended) << clean.err;
  const ft2matrix::Cycle& good = clean.First();
  ASSERT_TRUE(good.passed) << "the clean cycle failed";
  ASSERT_FALSE(good.calls.empty()) << "no call log";
  ASSERT_EQ(good.chip.substr(0, good.chip.find(" trims")) != good.chipBefore.substr(0, good.chipBefore.find(" trims")),
            m.burnsEfuse)
      << "the clean cycle's efuse, before and after:\n" << good.chipBefore << "\n" << good.chip;

  // The targets: the entry points, the registers the flow queried, the engines.
  std::vector<FaultCase> targets;
  for (const auto& [entry, n] : good.calls) targets.push_back({.op = entry});
  std::set<unsigned> queried;
  for (const std::string& f : good.frames) {
    if (f.rfind("Q ", 0) == 0) queried.insert(static_cast<unsigned>(std::stoul(f.substr(2), nullptr, 16)));
  }
  for (const unsigned reg : queried) targets.push_back({.op = kFixtureAnswer, .addrLo = reg, .addrHi = reg});
  for (const auto& [engine, modes] : EngineModes()) targets.push_back({.op = engine});
  const ft2matrix::Run probed = ft2matrix::RunCycle(kChildTest, ft2matrix::Recipe::Probe(targets), env);
  ASSERT_TRUE(probed.ended) << probed.err;
  ASSERT_TRUE(probed.First().passed) << "the probed cycle failed";
  ASSERT_EQ(ft2matrix::FirstCheckDifference(probed.First().checks, good.checks), "")
      << "the check lines of a pass vary";
  ASSERT_EQ(probed.First().chip, good.chip) << "the chip a pass leaves varies";

  const std::vector<FaultCase> full = ft2matrix::Plan(probed.First().seen, ModesOf, true);
  const std::size_t row = static_cast<std::size_t>(ModelNamed(m.model.name) - &kModels[0]);
  const std::vector<FaultCase> plan = kiv::test::matrix::FullMatrix() ? full : Sample(full, row);
  const std::vector<ft2matrix::Run> runs = ft2matrix::RunAll(kChildTest, plan, env);
  ft2matrix::Judge judge(m.model.name, good, ChipJudgeOf(m));
  // The truth the judge holds the chip to: the clean cycle's burned
  // CC-detect words are the bench's golden trims.
  ASSERT_EQ(ChipJudgeOf(m)(good.chip, good.chip), "");
  for (std::size_t i = 0; i < plan.size(); ++i) judge.Add(plan[i], runs[i]);
  judge.Finish();
}

INSTANTIATE_TEST_SUITE_P(Models, PdFaultMatrix, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<MatrixModel>& row) {
                           return std::string(row.param.model.name);
                         });

}  // namespace
