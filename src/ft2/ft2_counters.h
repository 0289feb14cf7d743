#pragma once
// The failure counters of a flow. They live for the whole program, as the
// flow does, and the statistics lines print them after every cycle. Each
// family's lines are a table of {text, Counter}; a counter is named, never
// numbered.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace kiv::ft2 {

enum class Counter {
  kZelHub,     // cycles whose hub did not come in time
  kFt1,
  kICInfo,
  k10GMux,
  kAuxMux,
  kHSMux,
  kMCMID,
  kCCLogic,
  kHPD,
  kFt1ZelHub,  // the Type-C half found no chip of its model
  // One per pattern of "Check FT1 Pattern Mode", 1 to 15 in order.
  kPattern1,
  kPattern2,
  kPattern3,
  kPattern4,
  kPattern5,
  kPattern6,
  kPattern7,
  kPattern8,
  kPattern9,
  kPattern10,
  kPattern11,
  kPattern12,
  kPattern13,
  kPattern14,
  kPattern15,
  // The Velmar hub half's steps.
  kFt2Init,
  kFt2PowerOn,
  kFt2Efuse,
  kFt2BillBoard,
  kFt2RxCalibration,
  kFt2PDMsgFront,
  kFt2PDMsgReverse,
  kFt2UspUsb,
  kFt2DspUsbFront,
  kFt2DspUsbReverse,
  kFt2LinkErrCount,
  kCount
};

inline constexpr std::size_t kCounterCount = static_cast<std::size_t>(Counter::kCount);
inline constexpr int kPatternCounters = 15;

constexpr std::size_t CounterIndex(Counter counter) { return static_cast<std::size_t>(counter); }

// The counter of pattern n (1 to 15).
constexpr Counter PatternCounter(int n) {
  return static_cast<Counter>(static_cast<int>(Counter::kPattern1) + n - 1);
}
static_assert(PatternCounter(kPatternCounters) == Counter::kPattern15);

struct CounterName {
  Counter counter;
  std::string_view name;
};

// Every counter's name, in the enum's order; the dump and the tests' messages use them.
inline constexpr std::array<CounterName, kCounterCount> kCounterNames = {{
    {.counter = Counter::kZelHub, .name = "Zel Hub"},
    {.counter = Counter::kFt1, .name = "FT1"},
    {.counter = Counter::kICInfo, .name = "IC Info"},
    {.counter = Counter::k10GMux, .name = "10G Mux"},
    {.counter = Counter::kAuxMux, .name = "Aux Mux"},
    {.counter = Counter::kHSMux, .name = "HS Mux"},
    {.counter = Counter::kMCMID, .name = "MCM ID"},
    {.counter = Counter::kCCLogic, .name = "CC Logic"},
    {.counter = Counter::kHPD, .name = "HPD"},
    {.counter = Counter::kFt1ZelHub, .name = "FT1 Zel Hub"},
    {.counter = Counter::kPattern1, .name = "Pattern 1"},
    {.counter = Counter::kPattern2, .name = "Pattern 2"},
    {.counter = Counter::kPattern3, .name = "Pattern 3"},
    {.counter = Counter::kPattern4, .name = "Pattern 4"},
    {.counter = Counter::kPattern5, .name = "Pattern 5"},
    {.counter = Counter::kPattern6, .name = "Pattern 6"},
    {.counter = Counter::kPattern7, .name = "Pattern 7"},
    {.counter = Counter::kPattern8, .name = "Pattern 8"},
    {.counter = Counter::kPattern9, .name = "Pattern 9"},
    {.counter = Counter::kPattern10, .name = "Pattern 10"},
    {.counter = Counter::kPattern11, .name = "Pattern 11"},
    {.counter = Counter::kPattern12, .name = "Pattern 12"},
    {.counter = Counter::kPattern13, .name = "Pattern 13"},
    {.counter = Counter::kPattern14, .name = "Pattern 14"},
    {.counter = Counter::kPattern15, .name = "Pattern 15"},
    {.counter = Counter::kFt2Init, .name = "FT2 Init"},
    {.counter = Counter::kFt2PowerOn, .name = "FT2 Power on"},
    {.counter = Counter::kFt2Efuse, .name = "FT2 Efuse"},
    {.counter = Counter::kFt2BillBoard, .name = "FT2 BillBoard"},
    {.counter = Counter::kFt2RxCalibration, .name = "FT2 Rx Calibration"},
    {.counter = Counter::kFt2PDMsgFront, .name = "FT2 PD Msg Front"},
    {.counter = Counter::kFt2PDMsgReverse, .name = "FT2 PD Msg Reverse"},
    {.counter = Counter::kFt2UspUsb, .name = "FT2 USP USB"},
    {.counter = Counter::kFt2DspUsbFront, .name = "FT2 DSP USB Front"},
    {.counter = Counter::kFt2DspUsbReverse, .name = "FT2 DSP USB Reverse"},
    {.counter = Counter::kFt2LinkErrCount, .name = "FT2 Link Err Count"},
}};

constexpr bool CounterNamesInOrder() {
  for (std::size_t i = 0; i < kCounterNames.size(); ++i) {
    if (CounterIndex(kCounterNames[i].counter) != i || kCounterNames[i].name.empty()) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kCounterNames[j].name == kCounterNames[i].name) return false;
    }
  }
  return true;
}
static_assert(CounterNamesInOrder(), "one name per counter, in the enum's order, no two alike");

constexpr std::string_view CounterNameOf(Counter counter) { return kCounterNames[CounterIndex(counter)].name; }

// The counts of one flow.
class Counters {
 public:
  int& operator[](Counter counter) { return m_counts[CounterIndex(counter)]; }
  int operator[](Counter counter) const { return m_counts[CounterIndex(counter)]; }
  std::span<const int> All() const { return m_counts; }

 private:
  std::array<int, kCounterCount> m_counts{};
};

// One line of a family's statistics: "<text> %d" with the counter's count.
struct StatisticsLine {
  const char* text;  // the line before the count
  Counter counter;
};

}  // namespace kiv::ft2
