#pragma once
// The FT2 flow of the Selvik PD controllers, on the PD base
// (ft2/engine/pd_flow.h), a sibling of the Quorin family: the same steps on
// the Selvik row (the billboard wait with its second register, the Selvik
// IC-information tables, the MCM flash ID after the SMBus slave-address
// search, patterns 1-8 with Selvik frames and levels, the data log) and the
// models' rows. Every Selvik model shares one test entry, which accepts any
// of the five Selvik names.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "ft2/engine/item_runner.h"
#include "ft2/engine/pd_flow.h"
#include "platform/types.h"

namespace kiv::ft2::selvik {

// What a Selvik model is: the "IC Name" it accepts, the name in its texts,
// its class, its items and Ft2 items, its slave-address candidates in the
// order they are tried (once, without waits), its slave address at
// construction (nullopt: "Slave Addr"), its pattern register, and the class
// whose address search it runs as that search's lines name it (nullptr:
// its own), and the family row it runs on (nullptr: the family's).
struct SelvikModel {
  const char* icName;
  const char* name;
  const char* className;
  std::span<const ItemRow<PdFlow>> items;
  std::span<const ItemRow<PdFlow>> ft2Items;
  std::span<const BYTE> candidates;
  std::optional<BYTE> slave;
  WORD patternNumAddr = 0xDF33;
  const char* searchClass = nullptr;
  const PdFamily& (*family)() = nullptr;
};

// SelvikA's slave-address search, which SelvikD runs as it stands.
inline constexpr std::array<BYTE, 4> kSelvikACandidates = {0xAC, 0xAE, 0xB0, 0xB2};
inline constexpr const char* kSelvikAClass = "CFt2_SelvikA";

// The family's row (selvik_tables.cpp).
extern const PdFamily kSelvikFamily;

// Patterns 1-15 of the family (pattern n in row n - 1): the billboard
// families' with the Selvik frames of 3 and levels of 7 and 8. The pattern
// loop runs patterns 1-8 only.
const PdPattern<PdFlow>& SelvikPattern(int number);
std::span<const PatternCheck<PdFlow, int>> SelvikPatternChecks();

// The names the shared entry accepts, tried in this order.
inline constexpr std::string_view kSelvikNames[] = {"SelvikA", "SelvikB", "SelvikC", "SelvikD", "SelvikE"};

}  // namespace kiv::ft2::selvik

class CFt2_Selvik : public kiv::ft2::PdFlow {
 public:
  explicit CFt2_Selvik(const kiv::ft2::selvik::SelvikModel& model);
  ~CFt2_Selvik() override;

  const kiv::ft2::selvik::SelvikModel& SelvikModel() const { return m_selvik; }

 private:
  const kiv::ft2::selvik::SelvikModel& m_selvik;
};
