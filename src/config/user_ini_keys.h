#pragma once
// The key tables of the configuration object: one row per key of config.ini,
// in the order the write pass writes them, which is the order in which a
// missing key is added to its section. Read and write passes are driven by
// these rows; only the few rules that no row can express are code.
#include <limits>
#include <span>

#include "config/user_ini.h"

namespace userini {

enum class Kind {
  kInt,      // signed decimal both ways
  kByte,     // low 8 bits read, unsigned decimal written
  kFlag,     // read as GetBool, written as the integer held
  kFlag01,   // read as GetBool, written as 0 or 1
  kText,     // text as written
  kTextOne,  // text whose empty value reads as "1"
  kPath,     // text made absolute on reading and relative on writing
  kHex,      // hexadecimal text, written "0x%04x"
  kPassword, // stored as a one-way hash
};

enum class Access { kReadWrite, kReadOnly, kWriteOnly };

struct Key {
  const char* section;
  const char* name;
  Kind kind;
  int CUserIni::*intMember = nullptr;
  BYTE CUserIni::*byteMember = nullptr;
  std::string CUserIni::*textMember = nullptr;
  int def = 0;               // value read when the key is missing
  const char* textDef = "";  // the same for texts
  int start = 0;             // constructor's value, kept while the section is not read
  Access access = Access::kReadWrite;
  // The values the flows can use. Checked for the rows of [KIV FT2] and
  // [KIV FT3] and their two switches: a present value that does not parse as
  // its kind, or lies outside [min, max], is refused and kept as typed.
  int min = std::numeric_limits<int>::min();
  int max = std::numeric_limits<int>::max();
};

// Two keys of one section whose values bound one window of the flows: the
// lower may not lie above the upper.
struct Window {
  const char* section;
  const char* lower;
  const char* upper;
};

inline constexpr const char* kConfig = "KIV Config";
inline constexpr const char* kLog = "KIV Log";
inline constexpr const char* kRs232 = "RS232 Config";
inline constexpr const char* kFt2 = "KIV FT2";
inline constexpr const char* kFt3 = "KIV FT3";

// [KIV Config] and [KIV Log], read and written by the full passes.
std::span<const Key> MainKeys();
// [RS232 Config] after "Enable RS232", while it is not 0.
std::span<const Key> Rs232Keys();
// [KIV FT2] after "FT2", while FT2 is on and FT3 off.
std::span<const Key> Ft2Keys();
// [KIV FT3] after "FT3", while FT3 is on.
std::span<const Key> Ft3Keys();
// The windows of [KIV FT2]: limits a measurement must lie between.
std::span<const Window> Ft2Windows();
// The row of a key of [KIV FT2] or [KIV FT3] (the switches included); null
// for any other.
const Key* FindFtKey(const char* section, const char* name);
// The switches "Enable RS232", "FT2" and "FT3".
const Key& EnableRs232Key();
const Key& Ft2SwitchKey();
const Key& Ft3SwitchKey();

}  // namespace userini
