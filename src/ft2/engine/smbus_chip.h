#pragma once
// A PD controller reached as the SMBus slave at m_bySlaveAddr behind the hub
// under test, where the billboard families reach it through the billboard
// device: its IC status judged on identity rows. A model gives the rows; the
// steps are these.
#include <span>
#include <string>

#include "ft2/engine/pd_flow.h"
#include "platform/types.h"

namespace kiv::ft2 {

// ---- IC information ----

// A setting that names this wanted text (letter case ignored) asks the
// status bytes (low, then high; -1: a single byte) for the value; a setting
// with any other text skips its test. "Check IC Info Fail: <what> is 0x..,
// not Match to <label>".
struct IdentityRow {
  std::string CUserIni::*setting;
  const char* wanted;
  int low;
  int high;
  unsigned value;
  const char* what;
  const char* label;
};

// The IC status read over SMBus and each row that applies judged; 1 when
// all of them match.
int CheckSmbusIdentity(PdFlow& flow, std::span<const IdentityRow> rows);

}  // namespace kiv::ft2
