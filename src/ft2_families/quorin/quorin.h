#pragma once
// The FT2 flow of the Quorin PD controllers, on the PD base
// (ft2/engine/pd_flow.h), and the base of QuorinB. A cycle (DEV_MPTest)
// opens the hub under test and runs the model's items: the fixture's
// handshake lines reset, the DUT powered, the billboard waited for and
// opened, IC information, the operation current, the Ft1 step (the patterns
// chosen by "Check FT1 Pattern Mode", acknowledged through the billboard's
// pattern register), the PD message test, the PD idle current and the
// model's Ft2 items (10G, Aux and HighSpeed mux with their card readers, MCM
// flash ID, CC logic, HPD), then the billboard closed.
//
// The steps are the base's; the family is its row (kQuorinFamily) and the
// models are rows (QuorinModel).
#include <span>

#include "ft2/engine/item_runner.h"
#include "ft2/engine/pd_flow.h"
#include "platform/types.h"

namespace kiv::ft2::quorin {

// What a model is: the "IC Name" it accepts, the name in its banner and
// texts, its class, its items and its Ft2 items in order, its SMBus
// slave-address search (none: no model item runs it), and the family row it
// runs on (nullptr: the family's).
struct QuorinModel {
  const char* icName;     // "QuorinE"
  const char* name;       // "QuorinF": the banner and the item texts
  const char* className;  // "CFt2_QuorinF"
  std::span<const ItemRow<PdFlow>> items;
  std::span<const ItemRow<PdFlow>> ft2Items;
  SmbusSearchRow search = {};
  const PdFamily& (*family)() = nullptr;
};

// The family's row (quorin_tables.cpp).
extern const PdFamily kQuorinFamily;

}  // namespace kiv::ft2::quorin

class CFt2_Quorin : public kiv::ft2::PdFlow {
 public:
  // The billboard's pattern register of the Quorin models.
  static constexpr WORD kPatternNumAddr = 0xDF32;

  explicit CFt2_Quorin(const kiv::ft2::quorin::QuorinModel& model);
  ~CFt2_Quorin() override;

  const kiv::ft2::quorin::QuorinModel& Model() const { return m_model; }

 private:
  const kiv::ft2::quorin::QuorinModel& m_model;
};
