#include "ft2/engine/cc_detect.h"

namespace kiv::ft2 {

// Placeholder until the engine lands: every calibration fails.
struct CcDetectPolicy {
  int unused = 0;
};
const CcDetectPolicy kTarvoCcDetect{};
const CcDetectPolicy kQuorinCcDetect{};

int EnableVccOnFixture(FixtureLink& /*fixture*/, CcDetectHost& /*host*/, BYTE /*levelLow*/, BYTE /*levelHigh*/,
                       BYTE /*command*/, BYTE /*expected*/, BYTE /*mask*/) {
  return 0;
}

int RunCcDetect(const CcDetectPolicy& /*policy*/, PdLink& /*pd*/, CcDetectHost& host, std::array<WORD, 4>& /*trims*/,
                const CcDetectOptions& /*options*/) {
  host.Line(2, "CC detect is not built");
  return 0;
}

}  // namespace kiv::ft2
