#include "ft2/engine/smbus_chip.h"

#include <strings.h>

#include "config/user_ini.h"

namespace kiv::ft2 {

namespace {

constexpr int kICStatusBytes = 20;
constexpr int kFail = CFt2Flow::kLevelFailDetail;
constexpr int kDetail = CFt2Flow::kLevelDetail;

}  // namespace

// ---- IC information ----

int CheckSmbusIdentity(PdFlow& flow, std::span<const IdentityRow> rows) {
  BYTE status[kICStatusBytes] = {};
  PdLink pd = flow.Pd();
  if (!pd.ICStatus(status, kICStatusBytes)) {
    flow.PrintMessage(kFail, "%s", "Check IC Info Fail: Get IC Status Fail");
    return 0;
  }
  flow.PrintMessage(kDetail, "Check IC Info: IC Status[2] is 0x%x, Status[7] is 0x%x", status[2], status[7]);
  for (const IdentityRow& row : rows) {
    if (strcasecmp(flow.Setting(row.setting).c_str(), row.wanted) != 0) continue;
    unsigned value = status[row.low];
    if (row.high >= 0) value |= static_cast<unsigned>(status[row.high]) << 8;
    if (value != row.value) {
      flow.PrintMessage(kFail, "Check IC Info Fail: %s is 0x%x, not Match to %s", row.what, value, row.label);
      return 0;
    }
  }
  return 1;
}

}  // namespace kiv::ft2
