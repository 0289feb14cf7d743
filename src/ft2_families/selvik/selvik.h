#pragma once
// The FT2 flow of the Selvik PD controllers, on the Quorin family's flow:
// SelvikA and the base of the other Selvik models. It keeps the Quorin
// steps, replaces some with Selvik versions (the billboard wait with its
// second register, the Selvik IC-information tables, the MCM flash ID after
// the SMBus slave-address search, patterns 2-4, 7 and 8 and a pattern loop
// that dispatches 1-8 only, the Ft2 items without the Ft1 gate, the data
// log), and adds the item sequence and the slave-address search, which each
// model can replace. Every Selvik model shares one test entry, which accepts
// any of the five Selvik names.
#include <array>
#include <optional>
#include <span>

#include "ft2/engine/smbus_search.h"
#include "ft2_families/quorin/quorin.h"
#include "ft2_families/quorin/quorin_measure.h"
#include "ft2_families/quorin/quorin_patterns.h"
#include "platform/clock.h"

class CFt2_SelvikA;

namespace kiv::ft2::selvik {

// What a Selvik model is: the Quorin row (name, class, items, Ft2 items), its
// slave-address candidates in the order they are tried (once, without
// waits), its slave address at construction (nullopt: "Slave Addr"), its
// pattern register, and the class whose address search it runs as that
// search's lines name it (nullptr: its own).
struct SelvikModel {
  quorin::QuorinModel quorin;
  std::span<const BYTE> candidates;
  std::optional<BYTE> slave;
  WORD patternNumAddr = 0xDF33;
  const char* searchClass = nullptr;
};

// SelvikA's slave-address search, which SelvikD runs as it stands.
inline constexpr std::array<BYTE, 4> kSelvikACandidates = {0xAC, 0xAE, 0xB0, 0xB2};
inline constexpr const char* kSelvikAClass = "CFt2_SelvikA";

// SelvikA's row (selvik_tables.cpp).
extern const SelvikModel kSelvikA;

// The Selvik patterns 2, 3, 4, 7 and 8 (selvik_tables.cpp); the others are
// the family's. The pattern loop runs patterns 1-8 only.
const quorin::QuorinPattern& SelvikPattern(int number);
std::span<const PatternCheck<CFt2_Quorin, int>> SelvikPatternChecks();

// The IC-information tables: the Selvik packages, versions a-e and PIDs.
quorin::ICInfoTables SelvikICInfo();

// The names the shared entry accepts, tried in this order.
inline constexpr const char* kSelvikNames[] = {"SelvikA", "SelvikB", "SelvikC", "SelvikD", "SelvikE"};

// The clock's seconds since start, for the steps' "Elapsed" lines.
inline double SecondsSince(DWORD start) { return (kiv::TickCount() - start) / 1000.0; }

}  // namespace kiv::ft2::selvik

class CFt2_SelvikA : public CFt2_Quorin {
 public:
  // The SelvikA model.
  CFt2_SelvikA();
  ~CFt2_SelvikA() override;

  const kiv::ft2::selvik::SelvikModel& SelvikModel() const { return m_selvik; }

  // ---- the base's operations the family sets (selvik_steps.cpp) ----
  int WriteAdcabLogHeader() override;
  BOOL DEV_MPTest() override;

  // ---- the Quorin steps SelvikA replaces (selvik_steps.cpp) ----
  // The Ft1 step, the Ft2 items (the model's row, no Ft1 gate: see the item
  // rows) and the item sequence stay the family's, run on the Selvik rows.
  int MP_Ft2_PollingBillBoard() override;
  int MP_Ft2_CheckICInfo() override;
  int MP_Ft2_CheckMCMFlashID() override;
  int MP_Ft1_PatternLoop() override;
  int MP_Ft1_CheckPattern2(int level, BYTE bit, int timeoutMs) override;
  int MP_Ft1_CheckPattern3(int level, BYTE bit, int timeoutMs) override;
  int MP_Ft1_CheckPattern4(int level, BYTE bit, int timeoutMs) override;
  int MP_Ft1_CheckPattern7(int level, BYTE bit, int timeoutMs) override;
  int MP_Ft1_CheckPattern8(int level, BYTE bit, int timeoutMs) override;
  int WriteAdcabRecord() override;

  // ---- the family's own operation ----
  // The SMBus slave-address search over the model's candidates; the
  // address found goes to m_bySlaveAddr.
  virtual int MP_Check_Smbus();

  // What the Selvik pattern rows run (selvik_steps.cpp).
  int Ft1_SelvikPattern2AfterPoll(int polled);
  int Ft1_SelvikPattern3BeforeSet();
  int Ft1_SelvikPattern4BeforeSet();
  int Ft1_SelvikPattern4AfterPoll(int polled);

 protected:
  // The other Selvik models.
  explicit CFt2_SelvikA(const kiv::ft2::selvik::SelvikModel& model);

 private:
  const kiv::ft2::selvik::SelvikModel& m_selvik;
};
