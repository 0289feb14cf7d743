// The CC-detect engine against the bench's PD controller: the chip's
// comparators over the stand-in hub library's SMBus calls, the fixture's VCC
// source through the bench's fixture board, on the virtual clock.
#include "ft2/engine/cc_detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <iterator>
#include <memory>
#include <array>
#include <deque>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "bench/pd_bench_fixture.h"
#include "ft2/engine/bench_links.h"
#include "model/fault_table.h"
#include "platform/str_format.h"

namespace {

using kiv::ft2::CcDetectHost;
using kiv::ft2::CcDetectOptions;
using kiv::ft2::CcDetectPolicy;
using kiv::ft2::kQuorinCcDetect;
using kiv::ft2::kTarvoCcDetect;
using kivbench::FaultMode;
using Trims = std::array<WORD, 4>;

// Indexed by PHY address minus 0x0109, so entries 0 to 3 belong to 0x0109, 0x010A, 0x010B and
// 0x010C. Entries 0 and 1 are CC1's words, 2 and 3 are CC2's. Each nibble is one trim: 0xCC8C
// holds C, C, 8 and C.
constexpr Trims kGood = {0xCC8C, 0x8C80, 0xCC8C, 0x8C80};
// Run loads these words before it calls the engine. A run that fails or is stopped must hand them
// back as they were, so they differ from each other and from any trim word the tests expect.
constexpr Trims kUntouched = {0x1111, 0x2222, 0x3333, 0x4444};

using BoardLink = kiv::test::BoardLink;
using BenchHub = kiv::test::BenchHub;

using Line = kiv::test::HostLine;

// The flow's side: its lines, and the fixture's VCC source on the board.
class CcHost : public CcDetectHost {
 public:
  // The host keeps a reference to the fixture link, so the link has to outlive it.
  explicit CcHost(kiv::ft2::FixtureLink& fixture) : m_fixture(fixture) {}
  void Line(int level, const std::string& text) override { lines.push_back({level, text}); }
  void Trace(const std::string& text) override { traces.push_back(text); }
  // Passes itself on as the host, so the lines of the supply routine land in the same list as the
  // engine's own and keep their place in the order.
  int EnableVcc(BYTE low, BYTE high, BYTE command, BYTE expected, BYTE mask) override {
    return kiv::ft2::EnableVccOnFixture(m_fixture, *this, low, high, command, expected, mask);
  }
  // Counts the trials from the log, so the answer turns true as soon as the line of the last
  // permitted trial has been recorded. A negative stopAfterTrials means no stop, and 0 stops
  // before the first trial.
  bool Stopped() override { return stopAfterTrials >= 0 && Trials() >= stopAfterTrials; }

  // The trim words of each search's trials, one list per search.
  std::vector<std::vector<WORD>> Searches() const {
    // Starts with one open list. Trial lines go into the last list, and the elapsed line that ends
    // a search opens the next one. A retry is a search of its own, so it takes an index too and
    // shifts the steps after it.
    std::vector<std::vector<WORD>> out(1);
    for (const auto& l : lines) {
      unsigned status = 0, mem = 0, value = 0, phy = 0;
      // Other lines fail to give all four numbers and are passed over. The third number is the one
      // kept: it is the PHY word the trial wrote, whereas the first is the status it read back.
      if (std::sscanf(l.text.c_str(),
                      "Ft1 Calibration VCC: read value(0x%x) of memAddr(0x%x) with phyValue(0x%x) in phyAddr(0x%x)",
                      &status, &mem, &value, &phy) == 4)
        out.back().push_back(static_cast<WORD>(value));
      if (l.text.starts_with("MP_Ft1_CCDetect_Calibration_CC Elapsed")) out.emplace_back();
    }
    // The list opened by the last elapsed line has no search of its own. Trials of a search that
    // never reached its elapsed line would be dropped with it.
    out.pop_back();
    return out;
  }
  // Works on the log rather than on a counter, so trials of failed searches and of retries count
  // as well.
  int Trials() const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const auto& l) {
      return l.text.starts_with("Ft1 Calibration VCC: read value");
    }));
  }
  // The calibration's lines up to level 2 as a story: its search and step
  // lines, its retries and its summary; no step times, no detail lines.
  std::vector<::Line> CalibrationStory() const {
    // Replaces the measured time by a fixed mark, so a story can be compared as whole lines even
    // though its duration depends on how many trials and retries ran. "Elapsed 001.960 s" becomes
    // "Elapsed #".
    static const std::regex time(R"(Elapsed \d{3}\.\d{3} s)");
    std::vector<::Line> out;
    bool on = false;
    for (const auto& l : lines) {
      // Lines of the set-up phase come before this marker and stay out of the story. The marker
      // itself is skipped by the condition below.
      if (l.text == "Begin CCDetect Calibration") on = true;
      if (!on || l.level > 2 || l.text.starts_with("MP_Ft1_CCDetect_Calibration_CC Elapsed") ||
          l.text.starts_with("write 0x") || l.text == "Begin CCDetect Calibration")
        continue;
      out.push_back({l.level, std::regex_replace(l.text, time, "Elapsed #")});
      // Matches the passing and the failing summary alike. Step lines do not match, since they
      // spell the name with an underscore, and neither do the "Retest" lines. Stopping here keeps
      // the threshold test's lines out of the story.
      const bool summary = l.text.find("CCDetect Calibration") != std::string::npos &&
                           l.text.find("Elapsed") != std::string::npos;
      if (summary) break;
    }
    return out;
  }
  // The lines up to level 2, in order.
  std::vector<::Line> Upto2() const {
    std::vector<::Line> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out), [](const auto& l) { return l.level <= 2; });
    return out;
  }
  // Both the level and the whole text must match, so a line that moved to another level counts as
  // absent.
  bool Has(int level, const std::string& text) const {
    return std::find(lines.begin(), lines.end(), ::Line{level, text}) != lines.end();
  }

  std::vector<::Line> lines;
  std::vector<std::string> traces;
  int stopAfterTrials = -1;

 private:
  kiv::ft2::FixtureLink& m_fixture;
};

// Cuts one trim out of each word. The shift is the number of zero bits below the mask: 0x8C10 with
// mask 0x00F0 gives 0x10, shifted by 4, which is trim 1. The mask has to be one unbroken run of
// bits.
std::vector<int> Nibbles(const std::vector<WORD>& words, WORD mask) {
  std::vector<int> out;
  for (const WORD w : words) out.push_back((w & mask) >> std::countr_zero(mask));
  return out;
}

// An efuse image with these bytes at these offsets.
std::string EfuseImage(std::initializer_list<std::pair<int, int>> bytes) {
  // 28 bytes reach just far enough for offsets 24 to 27, the highest the tests use. Bytes not
  // named stay 0, and offsets are not checked, so they must lie in 0 to 27.
  std::vector<int> image(28, 0);
  for (const auto& [at, value] : bytes) image[static_cast<size_t>(at)] = value;
  std::string text = "efuse = [";
  for (size_t i = 0; i < image.size(); ++i) text += (i ? ", " : "") + kiv::StrFormat("0x%02X", image[i]);
  return text + "]\n";
}
// Sets the trim at which one nibble's comparator flips. The value may lie outside 0 to 15 on
// purpose: 16 gives a chip that does not flip at any trim, and a negative one a chip that has
// flipped already at trim 0. The text is a complete cc_golden key, so a case with two nibbles has
// to put both entries into one list.
std::string Golden(int phy, int nibble, int trim) {
  return kiv::StrFormat("cc_golden = [{ phy = 0x%04X, nibble = 0x%04X, trim = %d }]\n", phy, nibble, trim);
}

class CcDetect : public kiv::test::PdBenchFixture {
 protected:
  // The chip of the preset with keys of its own, powered, the VCC relay on.
  void Make(const std::string& preset, const std::string& keys = "") {
    // A fatal assertion leaves just the function it is in, so the macro is needed to stop here
    // when the bench could not be built. Callers wrap Make in the same way.
    ASSERT_NO_FATAL_FAILURE(MakeBench(DutText(preset) + keys));
    PowerOn();
    W(0x05, 0xF5);
    m_link = std::make_unique<BoardLink>(*m_board);
    m_hub = std::make_unique<BenchHub>(hub);
    // Comes after the link because the host takes a reference to it. Every call of Make gives
    // fresh, empty records, which is why the tests can run it once per case in a loop.
    m_host = std::make_unique<CcHost>(*m_link);
    // Taken last, so the time spent on power-up and on building the bench is not part of elapsed.
    m_start = kiv::TickCount();
  }
  // Runs the engine once over SMBus and leaves its words in trims and its duration in elapsed.
  // Elapsed counts from the end of Make, so it equals the engine's own total just when nothing
  // uses up time between the two calls.
  int Run(const CcDetectPolicy& policy, CcDetectOptions options = {}) {
    kiv::ft2::PdLink pd = kiv::ft2::PdLink::Smbus(*m_hub, h, m_slave);
    // Set anew for each run, so a failed run cannot pass its check on words left by an earlier
    // one.
    trims = kUntouched;
    const int r = kiv::ft2::RunCcDetect(policy, pd, *m_host, trims, options);
    elapsed = kiv::TickCount() - m_start;
    return r;
  }
  void AddFault(const kivbench::FaultRecipe& recipe) {
    kivbench::Session s(kivbench::Bench::Get());
    std::string error;
    ASSERT_TRUE(s.AddFault(recipe, &error)) << error;
  }
  CcHost& host() { return *m_host; }

  Trims trims{};
  DWORD elapsed = 0;
  // Members are destroyed in reverse order, so the host declared further down goes before the link
  // it refers to. Keep the link above it.
  std::unique_ptr<BoardLink> m_link;
  std::unique_ptr<BenchHub> m_hub;
  std::unique_ptr<CcHost> m_host;
  DWORD m_start = 0;
};

// ---- a good chip -----------------------------------------------------------

TEST_F(CcDetect, AGoodChipCalibratesToItsGoldenTrimsWithEachPolicysSearch) {
  const struct {
    const char* preset;
    const CcDetectPolicy* policy;
    // Quorin halves its range and needs 4 trials for each of the 14 steps, 56 in all. Tarvo counts
    // up from 0 and needs trim + 1 trials: 0xCC8C takes 13 + 13 + 9 + 13 = 48, the three trims of
    // 0x8C80 take 9 + 13 + 9 = 31, and both words are searched twice, which gives 158.
    int trials;
    std::vector<WORD> step1;  // PHY 0x0109 as the first search tried it
  } cases[] = {
      {"quorin", &kQuorinCcDetect, 56, {0x7000, 0xB000, 0xD000, 0xC000}},
      {"tarvo", &kTarvoCcDetect, 158,
       {0x0000, 0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x8000, 0x9000, 0xA000, 0xB000, 0xC000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    ASSERT_NO_FATAL_FAILURE(Make(c.preset));
    EXPECT_EQ(Run(*c.policy), 1);
    EXPECT_EQ(trims, kGood);
    EXPECT_EQ(host().Trials(), c.trials);
    const auto searches = host().Searches();
    ASSERT_EQ(searches.size(), 14u);
    EXPECT_EQ(searches[0], c.step1);
    // The engine's printed total must equal the time the fixture measured. This can be an exact
    // comparison because both read the virtual clock.
    EXPECT_EQ(host().lines.back(), (Line{1, kiv::StrFormat("CCDetect Total Elapsed %07.3f s", elapsed / 1000.0)}));
  }
}

TEST_F(CcDetect, TheQuorinRunPrintsItsPhasesAndSetsEachLevelOnTheFixture) {
  ASSERT_NO_FATAL_FAILURE(Make("quorin"));
  ASSERT_EQ(Run(kQuorinCcDetect), 1);
  // Each step: 50 ms after the query, 50 ms before the search, 10 ms a trial.
  const std::string step = "MP_Ft1_CCDetect_Calibration_CC Elapsed 000.140 s";
  // The whole output up to level 2 is compared, so an additional line at these levels, such as a
  // retry on a good chip, fails the test.
  std::vector<Line> expected = {{1, "Begin CCDetect Initial"}, {1, "CCDetect Initial PASS"},
                                {1, "Begin CCDetect Calibration"}};
  // 14 equal steps of 50 + 50 + 4 x 10 = 140 ms give the 1.960 s below. The set-up adds nothing to
  // the total, and this family ends without a threshold test.
  for (int i = 0; i < 14; ++i) expected.push_back({1, step});
  expected.push_back({1, "CCDetect Calibration PASS, and Elapsed 001.960 s"});
  expected.push_back({1, "CCDetect Total Elapsed 001.960 s"});
  EXPECT_EQ(host().Upto2(), expected);
  EXPECT_EQ(host().traces, std::vector<std::string>{"---===---MP_Ft1_CCDetect_Test: Read Efuse from 0 return 0\n"});
  // Step 1's level and its poll, then the block-end writes and the read-back.
  EXPECT_TRUE(host().Has(4, "In MP_Ft1_Enable_VCC: write 0x90 0x1 0x1 to port"));
  EXPECT_TRUE(host().Has(4, "MP_Ft1_Enable_VCC: polling value is 0x0"));
  EXPECT_TRUE(host().Has(4, "Ft1 Calibration CC: Qk_SmBus_ReadPhy value is 0xcc8c form Addr(0x109)"));
  // Guards the iterator arithmetic below, which would run past the end on a shorter list.
  ASSERT_GE(m_link->frames.size(), 4u);
  // One level is three writes and one query: low byte, high byte, command, then the status. 0x0190
  // is 400, and in 0.5 mV units that is the 0.2 V of step 1.
  EXPECT_EQ(std::vector<std::string>(m_link->frames.begin(), m_link->frames.begin() + 4),
            (std::vector<std::string>{"W 21 90", "W 22 01", "W 20 01", "Q 20"}));
  // Each of the 14 levels is sent once and queried once. Asking again while polling, or a retry,
  // would raise the count.
  EXPECT_EQ(m_link->frames.size(), 14u * 4);
  // The 2.6 V steps drive VCC2 and VCC1 in 1 mV units.
  EXPECT_NE(std::find(m_link->frames.begin(), m_link->frames.end(), "W 20 07"), m_link->frames.end());
  EXPECT_NE(std::find(m_link->frames.begin(), m_link->frames.end(), "W 20 05"), m_link->frames.end());
  // The search needs the two writes next to each other in this order, so it also fails if another
  // PHY write comes between them.
  const std::vector<std::pair<int, WORD>> blockEnds = {{0x0109, 0xCC8C}, {0x010C, 0x8C80}};
  EXPECT_NE(std::search(m_hub->phyWrites.begin(), m_hub->phyWrites.end(), blockEnds.begin(), blockEnds.end()),
            m_hub->phyWrites.end());
}

TEST_F(CcDetect, TheTarvoRunMirrorsTheTrimsAndPassesItsThresholdTest) {
  // The detailed part adds points to the threshold test but must not change the calibration, so
  // the trims and the calibration time are the same in both rounds.
  for (const bool detail : {false, true}) {
    SCOPED_TRACE(detail);
    ASSERT_NO_FATAL_FAILURE(Make("tarvo"));
    ASSERT_EQ(Run(kTarvoCcDetect, {.detailTest = detail}), 1);
    EXPECT_EQ(trims, kGood);
    EXPECT_EQ(host().traces,
              (std::vector<std::string>{"---===---MP_Ft1_CCDetect_Test: Read Efuse from 18 return 0\n",
                                        "---===---MP_Ft1_CCDetect_Test: Read Efuse from 24 return 0 0 0 0\n"}))
        << "no efuse byte 0 in this family";
    // Counts one status read for each point: 8 in the plain test and 6 more in the detailed one.
    const auto point = [](const Line& l) { return l.text.starts_with("MP_Ft1_CCDetect_Test_VCC: Qk_SmBus_ReadMem"); };
    EXPECT_EQ(std::count_if(host().lines.begin(), host().lines.end(), point), detail ? 14 : 8);
    // The mirror copies CC2's word of 0x010C to 0x010A and CC1's word of 0x0109 to 0x010B, so each
    // side ends up with a pair of words that were tuned on different sides.
    EXPECT_TRUE(host().Has(4, "Ft1 Calibration CC: Qk_SmBus_WritePhy value(0x8c80) to addr(0x10a) Pass"));
    EXPECT_TRUE(host().Has(4, "Ft1 Calibration CC: Qk_SmBus_WritePhy value(0xcc8c) to addr(0x10b) Pass"));
    // Writing 0x0109 again belongs to the detailed part, so the line has to be missing without it.
    EXPECT_EQ(host().Has(4, "MP_Ft1_CCDetect_Test: Qk_SmBus_WritePhy value(0xcc8c) to addr(0x109) Pass"), detail);
    const auto upto2 = host().Upto2();
    const auto test = std::find(upto2.begin(), upto2.end(), Line{1, "Begin CCDetect Test"});
    ASSERT_NE(test, upto2.end());
    // Exactly three lines may follow from here: the start, the summary and the total. This also
    // makes the indexes 1 and 2 below valid.
    ASSERT_EQ(upto2.end() - test, 3);
    // Each supply setting of a point answers at its first poll, 50 ms after
    // its query: 14 settings, 26 with the detailed part.
    EXPECT_EQ(test[1].text,
              detail ? "CCDetect Test PASS, and Elapsed 001.300 s" : "CCDetect Test PASS, and Elapsed 000.700 s");
    // The total is the calibration's 2.980 s plus the test's 0.700 s or 1.300 s.
    EXPECT_EQ(test[2].text, detail ? "CCDetect Total Elapsed 004.280 s" : "CCDetect Total Elapsed 003.680 s");
    // 14 levels of 100 ms, 158 trials of 10 ms.
    EXPECT_EQ(test[-1].text, "CCDetect Calibration PASS, and Elapsed 002.980 s");
  }
}

// ---- the searches ----------------------------------------------------------

TEST_F(CcDetect, TheSearchesFindTheFlipOrFailWithTheirNibbleSaturated) {
  const struct {
    const char* name;
    const CcDetectPolicy* policy;
    int golden;  // of 0x0109 F000, step 1
    // Quorin starts at 7 and moves by 4, 2 and 1, down after a flip and up without one. With the
    // flip at 9: 7 does not flip, 11 does, 9 does, 8 does not, so 9 is the result. Four trials
    // cover 0 to 14, and a fifth is added just when 14 has not flipped. Tarvo tries every trim
    // from 0 and stops at the first flip.
    std::vector<int> tried;
    const char* failure;  // nullptr: found
    // For a failure this is the trim the search ended on: 0 when the chip flipped at once, 15 when
    // it did not flip. A flip at trim 0 counts as a failure because no trim below it shows the
    // state before the flip, while trim 1 is accepted.
    int found;
  } cases[] = {
      {"flips at once", &kQuorinCcDetect, 0, {7, 3, 1, 0}, "Ft1 Calibration CC fail: start value is wrong.", 0},
      {"never flips", &kQuorinCcDetect, 16, {7, 11, 13, 14, 15},
       "Ft1 Calibration CC fail: Cannot find Calibration value", 15},
      {"flips from 9", &kQuorinCcDetect, 9, {7, 11, 9, 8}, nullptr, 9},
      {"flips from 1", &kQuorinCcDetect, 1, {7, 3, 1, 0}, nullptr, 1},
      {"flips from 14", &kQuorinCcDetect, 14, {7, 11, 13, 14}, nullptr, 14},
      {"flips from 15", &kQuorinCcDetect, 15, {7, 11, 13, 14, 15}, nullptr, 15},
      {"linear from 5", &kTarvoCcDetect, 5, {0, 1, 2, 3, 4, 5}, nullptr, 5},
      {"linear at once", &kTarvoCcDetect, 0, {0}, "Ft1 Calibration CC fail: start value is wrong.", 0},
      {"linear never", &kTarvoCcDetect, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       "Ft1 Calibration CC fail: Cannot find Calibration value", 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.policy == &kTarvoCcDetect ? "tarvo" : "quorin", Golden(0x0109, 0xF000, c.golden)));
    const int r = Run(*c.policy);
    // Index 0 is the first try of step 1 even where a retry follows, because the elapsed line of
    // the failed search has closed its list.
    const auto searches = host().Searches();
    ASSERT_FALSE(searches.empty());
    EXPECT_EQ(Nibbles(searches[0], 0xF000), c.tried);
    if (c.failure == nullptr) {
      EXPECT_EQ(r, 1);
      // Entry 0 is the word of 0x0109, and step 1 sets its top nibble.
      EXPECT_EQ(trims[0] >> 12, c.found);
      if (c.policy == &kTarvoCcDetect) {
        EXPECT_TRUE(host().Has(4, "Ft1 Calibration VCC: Find the toggle position"));
      }
      continue;
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(trims, kUntouched);
    EXPECT_TRUE(host().Has(2, c.failure));
    // The stored value after "read" is left open. The rest of the line must match exactly,
    // including the address of the status, the mask and both toggle states.
    const bool detail = std::any_of(host().lines.begin(), host().lines.end(), [](const Line& l) {
      return l.level == 2 && l.text.starts_with("write 0x0 to PhyAddr(0x109), read 0x") &&
             l.text.ends_with("form memAddr(0xc1a9), mask(0x4) and toggle(0x4-0x0)");
    });
    EXPECT_EQ(detail, c.found == 0) << "the detail line comes with a flip at trim 0 only";
    if (c.policy == &kQuorinCcDetect) {
      // The # flag of printf adds no prefix to a zero, so trim 0 prints as "=0" and trim 15 as
      // "=0xf000".
      EXPECT_TRUE(host().Has(2, kiv::StrFormat("MP_Ft1_CCDetect fail: Calibration CC1 0xF000 0.2v fail, "
                                               "wValueCC1_1=%#x",
                                               c.found << 12)));
    } else {
      EXPECT_TRUE(host().Has(2, "MP_Ft1_CCDetect fail: Calibration CC1 fail")) << "no retry in this family";
    }
    // A failed calibration ends the run, so its summary is the last line and neither the threshold
    // test nor a total follows.
    EXPECT_TRUE(host().lines.back().text.starts_with("MP_Ft1_CCDetect fail: CCDetect Calibration fail, and Elapsed"));
  }
}

// ---- the retries ------------------------------------------------------------

const Line kSearchStart{2, "Ft1 Calibration CC fail: start value is wrong."};
const Line kSearchNever{2, "Ft1 Calibration CC fail: Cannot find Calibration value"};
const Line kCcFail{2, "MP_Ft1_CCDetect fail: Calibration CC fail"};
// Summaries are written in their masked form, as CalibrationStory returns them.
const Line kCalPass{1, "CCDetect Calibration PASS, and Elapsed #"};
const Line kCalFail{2, "MP_Ft1_CCDetect fail: CCDetect Calibration fail, and Elapsed #"};

// Holds the retry rules for each family. A higher supply moves the flip to a higher trim, so a
// step that flips at once is retried at a higher voltage and one that does not flip at a lower
// one. Golden 0 at 0.2 V becomes trim 4 at 0.22 V, while golden -8 is still out of reach there.
TEST_F(CcDetect, AFailedStepRetriesAsItsFamilyAndTheEfuseAllow) {
  struct Case {
    const char* name;
    const CcDetectPolicy* policy;
    int phy;
    int nibble;
    int golden;
    // Byte 0 of the efuse. In Quorin, 0x01 opens the retry of the 0.2 V and 0.66 V steps and the
    // second retry of the 2.6 V steps. The first retry of a 2.6 V step takes place without it.
    // Tarvo retries just the 2.6 V steps, once, whatever this byte says.
    int efuse0;
    // The complete sequence of masked lines up to level 2, from the start of the calibration to
    // its summary. Order, level and number of lines all count.
    std::vector<Line> story;
    // A passed run: the trim word of phy as read back.
    int word = -1;
  };
  const Case cases[] = {
      {"0.2v flips at once, retries allowed", &kQuorinCcDetect, 0x0109, 0xF000, 0, 0x01,
       {kSearchStart, kCcFail, {2, "MP_Ft1_CCDetect fail: Calibration CC1 0xF000 0.2v fail, wValueCC1_1=0"},
        {1, "Set VCC1 to 0.22v and retry"}, {2, "MP_Ft1_CCDetect Retest Pass: Calibration CC1 0.22v Pass"}, kCalPass},
       0x0C8C},
      {"0.2v flips at once, no retries", &kQuorinCcDetect, 0x0109, 0xF000, 0, 0x00,
       {kSearchStart, kCcFail, {2, "MP_Ft1_CCDetect fail: Calibration CC1 0xF000 0.2v fail, wValueCC1_1=0"}, kCalFail}},
      {"0.2v never flips, retries allowed", &kQuorinCcDetect, 0x0109, 0xF000, 16, 0x01,
       {kSearchNever, kCcFail, {2, "MP_Ft1_CCDetect fail: Calibration CC1 0xF000 0.2v fail, wValueCC1_1=0xf000"},
        {1, "Set VCC1 to 0.18v and retry"}, {2, "MP_Ft1_CCDetect Retest Pass: Calibration CC1 0.18v Pass"}, kCalPass},
       0xFC8C},
      {"0.22v flips at once too", &kQuorinCcDetect, 0x0109, 0xF000, -8, 0x01,
       {kSearchStart, kCcFail, {2, "MP_Ft1_CCDetect fail: Calibration CC1 0xF000 0.2v fail, wValueCC1_1=0"},
        {1, "Set VCC1 to 0.22v and retry"}, kSearchStart, kCcFail,
        {2, "MP_Ft1_CCDetect Retest fail: Calibration CC1 0.22v fail"}, kCalFail}},
      {"1.23v, no retries", &kQuorinCcDetect, 0x010C, 0xF000, 0, 0x00,
       {kSearchStart, kCcFail, {2, "MP_Ft1_CCDetect fail: Calibration CC2 0xF000 1.23v fail, wValueCC2_2=0"},
        {2, "MP_Ft1_CCDetect fail: Calibration CC2 fail"}, kCalFail}},
      {"0.66v passes at 0.68v", &kQuorinCcDetect, 0x0109, 0x00F0, 0, 0x01,
       {kSearchStart, kCcFail, {2, "MP_Ft1_CCDetect fail: Calibration CC1 0x00F0 0.66v fail, wValueCC1_1=0xc000"},
        {1, "Set VCC1 to 0.68v and retry"}, {1, "MP_Ft1_CCDetect Retest PASS: Calibration CC1 0.68v PASS"}, kCalPass},
       0xCC0C},
      {"2.6v -1 passes at 2.7v without retries", &kQuorinCcDetect, 0x010C, 0x00F0, -1, 0x00,
       {kSearchStart, kCcFail, {1, "MP_Ft1_CCDetect fail: Calibration CC2 2.6v 0x00F0 fail, wValueCC2_2=0x8c00"},
        {1, "Set VCC2 to 2.7v and retry"}, kCalPass},
       0x8C00},
      {"2.6v -2 passes at 2.73v", &kQuorinCcDetect, 0x010C, 0x00F0, -2, 0x01,
       {kSearchStart, kCcFail, {1, "MP_Ft1_CCDetect fail: Calibration CC2 2.6v 0x00F0 fail, wValueCC2_2=0x8c00"},
        {1, "Set VCC2 to 2.7v and retry"}, kSearchStart, kCcFail,
        {1, "MP_Ft1_CCDetect Retest fail: Calibration CC2 2.7V fail"}, {1, "Set VCC2 to 2.73v and retry"},
        {2, "MP_Ft1_CCDetect Retest PASS: Calibration CC2 2.73v PASS"}, kCalPass},
       0x8C00},
      {"2.6v -2 without retries", &kQuorinCcDetect, 0x010C, 0x00F0, -2, 0x00,
       {kSearchStart, kCcFail, {1, "MP_Ft1_CCDetect fail: Calibration CC2 2.6v 0x00F0 fail, wValueCC2_2=0x8c00"},
        {1, "Set VCC2 to 2.7v and retry"}, kSearchStart, kCcFail,
        {1, "MP_Ft1_CCDetect Retest fail: Calibration CC2 2.7V fail"},
        {2, "MP_Ft1_CCDetect fail: Calibration CC2 fail(include Retry to 2.7v)"}, kCalFail}},
      {"2.6v -3 fails at 2.73v", &kQuorinCcDetect, 0x010C, 0x00F0, -3, 0x01,
       {kSearchStart, kCcFail, {1, "MP_Ft1_CCDetect fail: Calibration CC2 2.6v 0x00F0 fail, wValueCC2_2=0x8c00"},
        {1, "Set VCC2 to 2.7v and retry"}, kSearchStart, kCcFail,
        {1, "MP_Ft1_CCDetect Retest fail: Calibration CC2 2.7V fail"}, {1, "Set VCC2 to 2.73v and retry"}, kSearchStart,
        kCcFail, {2, "MP_Ft1_CCDetect Retest fail: Calibration CC2 2.73v fail"}, kCalFail}},
      {"2.6v 16 passes at 2.5v without retries", &kQuorinCcDetect, 0x010C, 0x00F0, 16, 0x00,
       {kSearchNever, kCcFail, {1, "MP_Ft1_CCDetect fail: Calibration CC2 2.6v 0x00F0 fail, wValueCC2_2=0x8cf0"},
        {1, "Set VCC2 to 2.5v and retry"}, kCalPass},
       0x8CF0},
      {"2.6v 17 passes at 2.47v", &kQuorinCcDetect, 0x010C, 0x00F0, 17, 0x01,
       {kSearchNever, kCcFail, {1, "MP_Ft1_CCDetect fail: Calibration CC2 2.6v 0x00F0 fail, wValueCC2_2=0x8cf0"},
        {1, "Set VCC2 to 2.5v and retry"}, kSearchNever, kCcFail,
        {1, "MP_Ft1_CCDetect Retest fail: Calibration CC2 2.5V fail"}, {1, "Set VCC2 to 2.47v and retry"},
        {1, "MP_Ft1_CCDetect Retest PASS: Calibration CC2 2.47v PASS"}, kCalPass},
       0x8CF0},
      {"2.6v 18 fails at 2.47v", &kQuorinCcDetect, 0x010C, 0x00F0, 18, 0x01,
       {kSearchNever, kCcFail, {1, "MP_Ft1_CCDetect fail: Calibration CC2 2.6v 0x00F0 fail, wValueCC2_2=0x8cf0"},
        {1, "Set VCC2 to 2.5v and retry"}, kSearchNever, kCcFail,
        {1, "MP_Ft1_CCDetect Retest fail: Calibration CC2 2.5V fail"}, {1, "Set VCC2 to 2.47v and retry"},
        kSearchNever, kCcFail, {2, "MP_Ft1_CCDetect Retest fail: Calibration CC2 2.47v fail"}, kCalFail}},
      {"CC1's 2.6v step names no first-level failure", &kQuorinCcDetect, 0x010A, 0x00F0, -2, 0x00,
       {kSearchStart, kCcFail, {2, "MP_Ft1_CCDetect fail: Calibration CC1 2.6v 0x00F0 fail, wValueCC1_2=0x8c00"},
        {1, "Set VCC1 to 2.7v and retry"}, kSearchStart, kCcFail,
        {2, "MP_Ft1_CCDetect fail: Calibration CC1 fail(include Retry to 2.7V)"}, kCalFail}},
      {"Tarvo 0.2v: no retry", &kTarvoCcDetect, 0x0109, 0xF000, 0, 0x01,
       {kSearchStart, kCcFail, {2, "MP_Ft1_CCDetect fail: Calibration CC1 fail"}, kCalFail}},
      {"Tarvo 2.6v -1 passes at 2.7v", &kTarvoCcDetect, 0x010C, 0x00F0, -1, 0x01,
       {kSearchStart, kCcFail, {1, "Set VCC2 to 2.7v and retry"}, kCalPass}, 0x8C00},
      {"Tarvo 2.6v -2: one level only", &kTarvoCcDetect, 0x010C, 0x00F0, -2, 0x01,
       {kSearchStart, kCcFail, {1, "Set VCC2 to 2.7v and retry"}, kSearchStart, kCcFail,
        {2, "MP_Ft1_CCDetect fail: Calibration CC2 fail(include Retry to 2.7V)"}, kCalFail}},
      {"Tarvo CC1 2.6v 16 passes at 2.5v", &kTarvoCcDetect, 0x010A, 0x00F0, 16, 0x00,
       {kSearchNever, kCcFail, {1, "Set VCC1 to 2.5v and retry"}, kCalPass}, 0x8CF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The preset supplies all the other trims and efuse byte 0 is always written, so a case
    // depends on one nibble and one byte.
    ASSERT_NO_FATAL_FAILURE(Make(c.policy == &kTarvoCcDetect ? "tarvo" : "quorin",
                                 Golden(c.phy, c.nibble, c.golden) + EfuseImage({{0, c.efuse0}})));
    const int r = Run(*c.policy);
    // For a Tarvo case that passes, the story is the whole check. Its run goes on to the threshold
    // test, and the result of that is not part of this table.
    EXPECT_EQ(host().CalibrationStory(), c.story);
    // No word means the calibration must fail, which also has to leave the caller's trims alone.
    if (c.word < 0) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(trims, kUntouched);
    } else if (c.policy == &kQuorinCcDetect) {
      EXPECT_EQ(r, 1);
      // The expected word keeps the nibble of the first search, not that of the retry. With golden
      // 0 at 0.2 V the retry at 0.22 V settles on 4, yet the word is 0x0C8C. A passed retry shows
      // that the comparator works, but its trim belongs to another voltage.
      EXPECT_EQ(trims[static_cast<size_t>(c.phy - 0x0109)], c.word);
    }
  }
}

// After a passed retry the PHY still holds the retry's last trial. Quorin writes its own
// accumulated word over it before the next step, while Tarvo leaves this to the closing writes of
// the block.
TEST_F(CcDetect, APassedRetryWritesTheMainAccumulatorAtOnceInOneFamilyOnly) {
  for (const CcDetectPolicy* policy : {&kQuorinCcDetect, &kTarvoCcDetect}) {
    const bool quorin = policy == &kQuorinCcDetect;
    SCOPED_TRACE(quorin);
    // Quorin: 0.2 V at golden 0 retries at 0.22 V. Tarvo: 2.6 V on CC2 at
    // golden -1 retries at 2.7 V.
    ASSERT_NO_FATAL_FAILURE(Make(quorin ? "quorin" : "tarvo",
                                 (quorin ? Golden(0x0109, 0xF000, 0) : Golden(0x010C, 0x00F0, -1)) +
                                     EfuseImage({{0, 0x01}})));
    // The result is not checked, since this test is about the order of the PHY writes.
    Run(*policy);
    const auto searches = host().Searches();
    if (quorin) {
      ASSERT_GE(searches.size(), 2u);
      // Index 1 is the retry of step 1, as the failed first search is index 0. At 0.22 V the flip
      // sits at 4: 7 flips, 3 does not, 5 and 4 do.
      EXPECT_EQ(Nibbles(searches[1], 0xF000), (std::vector<int>{7, 3, 5, 4}));
      // The retry's level on the fixture, then its last trial and the write.
      const std::vector<std::string> level = {"W 21 B8", "W 22 01", "W 20 01", "Q 20"};
      EXPECT_NE(std::search(m_link->frames.begin(), m_link->frames.end(), level.begin(), level.end()),
                m_link->frames.end());
      // Three writes in direct succession: the retry's last trial at trim 4, the accumulated word
      // with trim 0, and the first trial of step 2 on the other PHY address.
      const std::vector<std::pair<int, WORD>> writes = {{0x0109, 0x4000}, {0x0109, 0x0000}, {0x010C, 0x7000}};
      EXPECT_NE(std::search(m_hub->phyWrites.begin(), m_hub->phyWrites.end(), writes.begin(), writes.end()),
                m_hub->phyWrites.end());
    } else {
      // Step 7's search at 2.7 V ends on trim 1, and step 8 follows at once.
      ASSERT_GE(searches.size(), 8u);
      // Steps 1 to 7 take indexes 0 to 6, so index 7 is the retry of step 7.
      EXPECT_EQ(Nibbles(searches[7], 0x00F0), (std::vector<int>{0, 1}));
      // The last trial is followed directly by the two closing writes of the block. A write of
      // 0x8C00 to 0x010C in between, as Quorin would make it, breaks the match.
      const std::vector<std::pair<int, WORD>> writes = {{0x010C, 0x8C10}, {0x0109, 0xCC8C}, {0x010C, 0x8C00}};
      EXPECT_NE(std::search(m_hub->phyWrites.begin(), m_hub->phyWrites.end(), writes.begin(), writes.end()),
                m_hub->phyWrites.end());
    }
  }
}

// ---- the threshold test -----------------------------------------------------

TEST_F(CcDetect, AMismatchOfCc1AndCc2FailsThePointUnlessTheBurnedChipPassesItsRetry) {
  // CC1's 1.6 V trim 9 against CC2's C: the mirror gives CC1 a threshold
  // of 1.696 V, above point 6's 1.67 V and below its retry's 1.70 V.
  const std::string mismatch = "cc_golden = [{ phy = 0x010A, nibble = 0x0F00, trim = 9 }, "
                               "{ phy = 0x010C, nibble = 0x0F00, trim = 12 }]\n";
  // One trim further from CC2's C than the case above, which lifts CC1's threshold beyond the 1.70
  // V of the retry as well.
  const std::string wider = Golden(0x010A, 0x0F00, 8);
  const Line burned{2, "MP_Ft1_CCDetect_Test IC with EFuse burned, by18=0x8, byte24=0x1, byte25=0, byte26=0, "
                       "byte27=0"};
  // A chip counts as burned when bit 3 of byte 18 is set and at least one of bytes 24 to 27 is not
  // 0. The cases break one condition at a time: 0xF7 has every bit but bit 3. A burned chip has
  // its failed point repeated at wider levels, and any other chip fails right away.
  const struct {
    const char* name;
    std::string keys;
    int result;
    std::vector<Line> lines;  // of the test, up to level 2, its summary masked
    // The default fits point 6, where the read value lacks bit 0x10 of the expected one. The
    // levels in the failure lines are in 0.5 mV units: 0xD0C is 3340, or 1.67 V, and the retry's
    // 0xD48 is 3400, or 1.70 V.
    const char* detail = "MP_Ft1_CCDetect_Test_VCC Fail: checkValue(0x7c) != (Read(0x6c) & mask(0xfc))";
  } cases[] = {
      {"not burned", mismatch + EfuseImage({{18, 0x08}}), 0,
       {{2, "MP_Ft1_CCDetect_Test fail: Test VCC1(0xd0c) and VCC2(0x3ac) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}}},
      {"burned", mismatch + EfuseImage({{18, 0x08}, {24, 0x01}}), 1,
       {burned, {1, "CCDetect Test PASS, and Elapsed #"}, {1, "CCDetect Total Elapsed #"}}},
      {"burned, the retry fails too", wider + EfuseImage({{18, 0x08}, {24, 0x01}}), 0,
       {burned, {2, "MP_Ft1_CCDetect_Test fail: Retry Test VCC1(0xd48) and VCC2(0x3e8) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}}},
      {"bytes 24-27 clear: not burned", mismatch + EfuseImage({{18, 0x08}, {27, 0x00}}), 0,
       {{2, "MP_Ft1_CCDetect_Test fail: Test VCC1(0xd0c) and VCC2(0x3ac) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}}},
      {"byte 18 bit 3 clear: not burned", mismatch + EfuseImage({{18, 0xF7}, {25, 0x01}}), 0,
       {{2, "MP_Ft1_CCDetect_Test fail: Test VCC1(0xd0c) and VCC2(0x3ac) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}}},
      // CC1's 0.66 V trim 14 on CC2, whose golden is 8: 0.739 V, above
      // point 4's 0.73 V on VCC2 alone.
      {"a VCC2 point", Golden(0x0109, 0x00F0, 14), 0,
       {{2, "MP_Ft1_CCDetect_Test fail: Test VCC2(0x5b4) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}},
       "MP_Ft1_CCDetect_Test_VCC Fail: checkValue(0x7c) != (Read(0x3c) & mask(0xfc))"},
  };
  static const std::regex time(R"(Elapsed \d{3}\.\d{3} s)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make("tarvo", c.keys));
    EXPECT_EQ(Run(kTarvoCcDetect), c.result);
    std::vector<Line> test;
    bool on = false;
    for (const Line& l : host().lines) {
      if (on && l.level <= 2) test.push_back({l.level, std::regex_replace(l.text, time, "Elapsed #")});
      // Set after the line was looked at, so the start marker itself is not collected.
      on = on || l.text == "Begin CCDetect Test";
    }
    EXPECT_EQ(test, c.lines);
    if (c.result == 0) {
      EXPECT_EQ(trims, kUntouched);
      // The point's detail line tells what was read.
      EXPECT_TRUE(host().Has(4, c.detail));
    } else {
      // Entry 1 keeps CC1's own trim 9 as 0x8980, although the chip holds CC2's 0x8C80 at 0x010A
      // after the mirror. The caller gets what the calibration found.
      EXPECT_EQ(trims, (Trims{0xCC8C, 0x8980, 0xCC8C, 0x8C80})) << "the words read before the mirror";
    }
  }
}

// A status that cannot be read fails its point as a wrong status does: a
// burned chip gets the point's retry, and only a failed retry ends the test.
TEST_F(CcDetect, AFailedStatusReadFailsItsPointAndABurnedChipRetriesIt) {
  const std::string burnedChip = EfuseImage({{18, 0x08}, {24, 0x01}});
  const Line burned{2, "MP_Ft1_CCDetect_Test IC with EFuse burned, by18=0x8, byte24=0x1, byte25=0, byte26=0, "
                       "byte27=0"};
  const Line readFail{2, "MP_Ft1_CCDetect_Test_VCC fail: Qk_SmBus_ReadMem from 0xc1a9 fail"};
  const struct {
    const char* name;
    // With 1 the point's retry reads its status normally again. With 2 the retry hits the fault
    // too.
    std::int32_t fails;  // status reads that fail, from the first point's on
    int result;
    std::vector<Line> lines;  // of the test, up to level 2, its summary masked
  } cases[] = {
      {"the retry reads", 1, 1,
       {burned, readFail, {1, "CCDetect Test PASS, and Elapsed #"}, {1, "CCDetect Total Elapsed #"}}},
      {"the retry fails too", 2, 0,
       {burned, readFail, readFail, {2, "MP_Ft1_CCDetect_Test fail: Retry Test VCC1(0x960) and VCC2(0xc8) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}}},
  };
  static const std::regex time(R"(Elapsed \d{3}\.\d{3} s)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make("tarvo", burnedChip));
    {
      kivbench::Session s(kivbench::Bench::Get());
      std::string error;
      // The calibration's trials read the status 158 times.
      ASSERT_TRUE(s.AddFault({.element = s.FindElement("dut"), .op = "QvHub_SmbusReadMemory", .addrLo = 0xC1A9,
                              .addrHi = 0xC1A9, .skip = 158, .count = c.fails},
                             &error))
          << error;
    }
    EXPECT_EQ(Run(kTarvoCcDetect), c.result);
    std::vector<Line> test;
    std::vector<std::string> supplies;
    bool on = false;
    for (const Line& l : host().lines) {
      if (on && l.level <= 2) test.push_back({l.level, std::regex_replace(l.text, time, "Elapsed #")});
      // Level 4 lines of the supply, gathered in order. They show that the second try used other
      // voltages and did not just repeat the read.
      if (on && l.text.starts_with("In MP_Ft1_Enable_VCC: write")) supplies.push_back(l.text);
      on = on || l.text == "Begin CCDetect Test";
    }
    EXPECT_EQ(test, c.lines);
    // Point 1 at its nominal levels, then at its retry levels.
    ASSERT_GE(supplies.size(), 4u);
    // The bytes are low, high and command. VCC1 goes from 0x0910 to 0x0960, which is 1.16 V to
    // 1.20 V, and VCC2 from 0x0104 to 0x00C8, which is 0.13 V to 0.10 V. The retry widens the gap
    // between the two.
    EXPECT_EQ(std::vector<std::string>(supplies.begin(), supplies.begin() + 4),
              (std::vector<std::string>{"In MP_Ft1_Enable_VCC: write 0x10 0x9 0x1 to port",
                                        "In MP_Ft1_Enable_VCC: write 0x4 0x1 0x3 to port",
                                        "In MP_Ft1_Enable_VCC: write 0x60 0x9 0x1 to port",
                                        "In MP_Ft1_Enable_VCC: write 0xc8 0x0 0x3 to port"}));
  }
}

// ---- failures of the accesses ---------------------------------------------------

TEST_F(CcDetect, EachFailedAccessEndsTheRunWithItsLineAndLeavesTheTrims) {
  const struct {
    const char* name;
    const CcDetectPolicy* policy;
    std::string keys;
    const char* op;
    int addr;
    // Accesses to this address that pass before the fault acts, so it picks the phase to hit.
    // Quorin makes 4 searches of 4 trials on 0x0109, so 16 leads to the closing write. Tarvo
    // writes 0x010A 31 times in trials and once at the block's end, so 32 leads to the mirror. The
    // calibration sets 14 levels, so 14 and 15 lead to the first point's VCC1 and VCC2. These
    // numbers change with the search order or the golden trims.
    std::uint32_t skip;
    FaultMode mode;
    int value;
    std::vector<Line> lines;  // at level 2 in this order, the last the run's last line
    // Needed for the last case alone, whose write to 0x0109 is not made in the plain test. Before
    // it come 48 trials and one closing write, hence its skip of 49.
    bool detail = false;
  } cases[] = {
      {"set-up write", &kQuorinCcDetect, "", "QvHub_SmbusWriteMemory", 0xDF08, 0, FaultMode::kFail, 0,
       {{2, "MP_Ft1_CCDetect_Initial fail: Qk_SmBus_WriteMem 0x88 to 0xdf08 fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Initial fail"}}},
      {"last set-up write", &kTarvoCcDetect, "", "QvHub_SmbusWriteMemory", 0xC1AE, 0, FaultMode::kFail, 0,
       {{2, "MP_Ft1_CCDetect_Initial fail: Qk_SmBus_WriteMem 0x0 to 0xc1ae fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Initial fail"}}},
      {"efuse byte 0", &kQuorinCcDetect, "", "QvHub_SmbusReadEfuse", 0, 0, FaultMode::kFail, 0,
       {{2, "MP_Ft1_CCDetect_Test fail: Qk_SmbusReadEfuse from addr(0x0) fail"}, kCalFail}},
      {"mode write", &kQuorinCcDetect, "", "QvHub_SmbusWriteMemory", 0xC1A0, 0, FaultMode::kFail, 0,
       {{2, "Ft1 Calibration CC fail: Qk_SmBus_WriteMem 0x44 to addr(0xC1A0) fail"}, kCalFail}},
      {"the search's PHY read", &kQuorinCcDetect, "", "QvHub_SmbusReadPhy", 0x0109, 0, FaultMode::kFail, 0,
       {{2, "Ft1 Calibration CC fail: Qk_SmBus_ReadPhy from 0x109 fail"}, kCcFail, kCalFail}},
      {"a trial's PHY write", &kQuorinCcDetect, "", "QvHub_SmbusWritePhy", 0x0109, 0, FaultMode::kFail, 0,
       {{2, "Ft1 Calibration CC fail: Qk_SmBus_WritePhy 0x7000 to addr(0x109) fail"}, kCcFail, kCalFail}},
      {"a trial's status read", &kTarvoCcDetect, "", "QvHub_SmbusReadMemory", 0xC1A9, 3, FaultMode::kFail, 0,
       {{2, "Ft1 Calibration CC fail: Qk_SmBus_ReadMem from addr(0xC1A9) fail"}, kCcFail, kCalFail}},
      {"block A's closing write", &kQuorinCcDetect, "", "QvHub_SmbusWritePhy", 0x0109, 16, FaultMode::kFail, 0,
       {{2, "Ft1 Calibration CC fail: Qk_SmBus_WritePhy 0xcc8c to addr(0x109) fail"}, kCalFail}},
      {"the write after a passed retry", &kQuorinCcDetect, Golden(0x0109, 0xF000, 0) + EfuseImage({{0, 0x01}}),
       "QvHub_SmbusWritePhy", 0x0109, 8, FaultMode::kFail, 0,
       {{2, "MP_Ft1_CCDetect Retest Pass: Calibration CC1 0.22v Pass"},
        {2, "Ft1 Calibration CC fail: Qk_SmBus_WritePhy 0x0 to addr(0x109) fail"}, kCalFail}},
      {"the read-back", &kQuorinCcDetect, "", "QvHub_SmbusReadPhy", 0x010C, 3, FaultMode::kFail, 0,
       {{2, "Ft1 Calibration CC fail: Qk_SmBus_ReadPhy from addr(0x10c) fail"}, kCalFail}},
      {"the mirror", &kTarvoCcDetect, "", "QvHub_SmbusWritePhy", 0x010A, 32, FaultMode::kFail, 0,
       {{2, "Ft1 Calibration CC fail: Qk_SmBus_WritePhy value(0x8c80) to addr(0x10a) fail"}, kCalFail}},
      {"VCC status busy", &kQuorinCcDetect, "", "fixture.answer", 0x20, 0, FaultMode::kValue, 0x01,
       {{2, "MP_Ft1_Enable_VCC Fail: polling 0x0 value timeout"}, {2, "MP_Ft1_CCDetect fail: Enable VCC fail"},
        kCalFail}},
      {"VCC silent", &kTarvoCcDetect, "", "fixture.answer", 0x20, 5, FaultMode::kNever, 0,
       {{2, "MP_Ft1_Enable_VCC Fail: polling 0x0 value timeout"}, {2, "MP_Ft1_CCDetect fail: Enable VCC fail"},
        kCalFail}},
      {"efuse byte 18", &kTarvoCcDetect, "", "QvHub_SmbusReadEfuse", 18, 0, FaultMode::kFail, 0,
       {{2, "MP_Ft1_CCDetect_Test fail: Qk_SmbusReadEfuse from addr(0x12) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}}},
      {"efuse bytes 24-27", &kTarvoCcDetect, "", "QvHub_SmbusReadEfuse", 24, 0, FaultMode::kFail, 0,
       {{2, "MP_Ft1_CCDetect_Test fail: Qk_SmbusReadEfuse from addr(0x18) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}}},
      {"the test's mode write", &kTarvoCcDetect, "", "QvHub_SmbusWriteMemory", 0xC1A0, 8, FaultMode::kFail, 0,
       {{2, "MP_Ft1_CCDetect_Test fail: Qk_SmBus_WriteMem 0x0 to addr(0xC1A0) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}}},
      // The first point's status read: the point fails with its own line.
      {"a point's status read", &kTarvoCcDetect, "", "QvHub_SmbusReadMemory", 0xC1A9, 158, FaultMode::kFail, 0,
       {{2, "MP_Ft1_CCDetect_Test_VCC fail: Qk_SmBus_ReadMem from 0xc1a9 fail"},
        {2, "MP_Ft1_CCDetect_Test fail: Test VCC1(0x910) and VCC2(0x104) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}}},
      {"a point's VCC1", &kTarvoCcDetect, "", "fixture.answer", 0x20, 14, FaultMode::kValue, 0x01,
       {{2, "MP_Ft1_Enable_VCC Fail: polling 0x0 value timeout"},
        {2, "MP_Ft1_CCDetect_Test_VCC fail: Enable VCC1 fail"},
        {2, "MP_Ft1_CCDetect_Test fail: Test VCC1(0x910) and VCC2(0x104) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}}},
      {"a point's VCC2", &kTarvoCcDetect, "", "fixture.answer", 0x20, 15, FaultMode::kValue, 0x01,
       {{2, "MP_Ft1_Enable_VCC Fail: polling 0x0 value timeout"},
        {2, "MP_Ft1_CCDetect_Test_VCC fail: Enable VCC2 fail"},
        {2, "MP_Ft1_CCDetect_Test fail: Test VCC1(0x910) and VCC2(0x104) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}}},
      {"the detailed part's trims", &kTarvoCcDetect, "", "QvHub_SmbusWritePhy", 0x0109, 49, FaultMode::kFail, 0,
       {{2, "MP_Ft1_CCDetect_Test fail: Qk_SmBus_WritePhy value(0xcc8c) to addr(0x109) fail"},
        {2, "MP_Ft1_CCDetect fail: CCDetect Test fail, and Elapsed #"}},
       true},
  };
  static const std::regex time(R"(Elapsed \d{3}\.\d{3} s)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.policy == &kTarvoCcDetect ? "tarvo" : "quorin", c.keys));
    {
      kivbench::Session s(kivbench::Bench::Get());
      const bool fixture = std::string(c.op).starts_with("fixture.");
      std::string error;
      // Faults of the chip are tied to its element, while those of the fixture use -1 in its
      // place. Equal low and high addresses limit the fault to one address. A single bad fixture
      // answer is enough, because the engine sends one query for a level and then polls its
      // answer.
      ASSERT_TRUE(s.AddFault({.element = fixture ? -1 : s.FindElement("dut"), .op = c.op, .mode = c.mode,
                              .value = c.value, .addrLo = c.addr, .addrHi = c.addr, .skip = c.skip,
                              .count = fixture ? 1 : -1},
                             &error))
          << error;
    }
    EXPECT_EQ(Run(*c.policy, {.detailTest = c.detail}), 0);
    EXPECT_EQ(trims, kUntouched);
    std::vector<Line> failures;
    // Collects just the lines the case names, so other lines, such as those of a failed first
    // search before its retry, are tolerated. A named line that is missing, doubled or out of
    // order still fails the comparison.
    for (const Line& l : host().lines) {
      const Line masked{l.level, std::regex_replace(l.text, time, "Elapsed #")};
      if (std::find(c.lines.begin(), c.lines.end(), masked) != c.lines.end()) failures.push_back(masked);
    }
    EXPECT_EQ(failures, c.lines);
    // Checked separately because the filter above would not notice a line printed after the final
    // failure.
    EXPECT_EQ(Line({host().lines.back().level, std::regex_replace(host().lines.back().text, time, "Elapsed #")}),
              c.lines.back());
  }
}

TEST_F(CcDetect, AStopEndsTheRunBeforeItsNextTrialOrPoint) {
  const struct {
    const CcDetectPolicy* policy;
    // 5 falls after the first trial of Quorin's second search. 30 falls inside Tarvo's third
    // search, as the first two take 13 and 9 trials. 158 is the end of the calibration, so the
    // stop is seen in the threshold test before its first point.
    int afterTrials;
    const char* last;
  } cases[] = {
      {&kQuorinCcDetect, 5, "MP_Ft1_CCDetect_Calibration_CC Elapsed "},
      {&kTarvoCcDetect, 30, "MP_Ft1_CCDetect_Calibration_CC Elapsed "},
      {&kTarvoCcDetect, 158, "Begin CCDetect Test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.afterTrials);
    ASSERT_NO_FATAL_FAILURE(Make(c.policy == &kTarvoCcDetect ? "tarvo" : "quorin"));
    host().stopAfterTrials = c.afterTrials;
    EXPECT_EQ(Run(*c.policy), 0);
    EXPECT_EQ(trims, kUntouched);
    // An exact count: the stop is noticed before another trial is made, not at the end of the
    // search.
    EXPECT_EQ(host().Trials(), c.afterTrials);
    // A stopped search still prints its elapsed line, and nothing comes after it.
    EXPECT_TRUE(host().lines.back().text.starts_with(c.last)) << host().lines.back();
    EXPECT_FALSE(std::any_of(host().lines.begin(), host().lines.end(), [](const Line& l) {
      return l.text.starts_with("MP_Ft1_CCDetect_Test_VCC:");
    })) << "no point after the stop";
    // The run a stop cut short is cancelled, not failed: no failure line.
    EXPECT_FALSE(std::any_of(host().lines.begin(), host().lines.end(), [](const Line& l) {
      return l.text.find(" fail") != std::string::npos;
    })) << "a failure line after the stop";
  }
}

// ---- the fixture's VCC source -------------------------------------------------

TEST_F(CcDetect, TheVccSourceIsPolledEvery100msForASecondAfterItsQuery) {
  const std::vector<int> busy10(10, 0x01);
  const struct {
    // Reads fall at 50 ms after the query and then every 100 ms up to 1050 ms, 11 in all. A supply
    // that settles at 1040 ms is caught by the last read. One that settles at 1060 ms is missed,
    // and the routine gives up another 100 ms later, at 1150 ms.
    DWORD settleMs;  // the board's supply answers busy, then done this late
    int result;
    std::vector<int> polls;
    DWORD elapsed;
  } cases[] = {
      {0, 1, {0x00}, 50},
      {250, 1, {0x01, 0x01, 0x00}, 250},
      {1040, 1, [&] { auto p = busy10; p.push_back(0x00); return p; }(), 1050},  // the last read, 1000 ms on
      {1060, 0, [&] { auto p = busy10; p.push_back(0x01); return p; }(), 1150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settleMs);
    const unsigned settle = c.settleMs;
    ASSERT_NO_FATAL_FAILURE(Make("quorin", kiv::StrFormat("[[fixture]]\ncom = 7\nvcc_settle_ms = %u\n", settle)));
    // Taken here rather than from m_start, so just the one call is timed.
    const DWORD start = kiv::TickCount();
    // Calls the routine directly, without the engine. The arguments are low byte, high byte,
    // command, expected status and mask, so it waits for bit 0 to clear.
    EXPECT_EQ(kiv::ft2::EnableVccOnFixture(*m_link, host(), 0x90, 0x01, 0x01, 0x00, 0x01), c.result);
    EXPECT_EQ(kiv::TickCount() - start, c.elapsed);
    // The same four frames in every case: polling reads the answer to one query again and sends
    // nothing more, however long the supply takes.
    EXPECT_EQ(m_link->frames, (std::vector<std::string>{"W 21 90", "W 22 01", "W 20 01", "Q 20"}));
    std::vector<Line> expected = {{4, "In MP_Ft1_Enable_VCC: write 0x90 0x1 0x1 to port"}};
    for (const int p : c.polls) expected.push_back({4, kiv::StrFormat("MP_Ft1_Enable_VCC: polling value is 0x%x", p)});
    if (c.result == 0) expected.push_back({2, "MP_Ft1_Enable_VCC Fail: polling 0x0 value timeout"});
    // The whole log is compared, so the number of polls is checked along with their values, and
    // the timeout line may appear in the failing case alone.
    EXPECT_EQ(host().lines, expected);
  }
}

}  // namespace
