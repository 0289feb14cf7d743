/*
 * Moves settings between a config.ini document and the members of CUserIni, driven by tables of
 * Key rows that name section, key, kind and member. ReadAll fills the members and collects refused
 * FT values; WriteAll puts back the members or the refused text, and both choose one FT section by
 * the switches. Serial numbers also go through a lock file, with m_serialInFile remembering what
 * this process last saw in config.ini. ReadAll has to come before WriteAll, which would otherwise
 * store the constructor's start values.
 */
#include "config/user_ini.h"

#include <sodium.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "config/config_ini.h"
#include "config/general.h"
#include "config/logger.h"
#include "config/process_lived.h"
#include "config/user_ini_keys.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "platform/trace.h"

using userini::Access;
using userini::Key;
using userini::Kind;

namespace {

// A null argument means the global document. One of the two must exist, because the callers
// dereference the result at once.
CIniFile* Document(CIniFile* ini) {
  CIniFile* doc = ini != nullptr ? ini : g_pConfigIni;
  assert(doc != nullptr && "settings pass without a config.ini document");
  return doc;
}

void EnsureSodium() {
  // The function-local static runs sodium_init once, even when several threads arrive together;
  // later calls only pass the guard.
  static const int ready = sodium_init();
  (void)ready;
}

// The prefix alone does not decide, since a typed password could begin with it. The rehash test
// gives -1 for a malformed string, while 0 and 1 both mean a real hash, so one made with other
// cost limits still counts.
bool IsPasswordHash(const std::string& value) {
  if (value.rfind(crypto_pwhash_STRPREFIX, 0) != 0) return false;
  EnsureSodium();
  return crypto_pwhash_str_needs_rehash(value.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

// Each call draws a new salt, so hashing the same text twice gives different strings. Check a text
// with crypto_pwhash_str_verify, not by hashing again and comparing.
std::string HashPassword(const std::string& text) {
  EnsureSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, text.data(), text.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return std::string();  // out of memory: better no stored password than a clear one
  }
  return out;
}

// Hexadecimal text with an optional "0x", read up to the first other character.
int ReadHexText(const std::string& text) {
  size_t i = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
  // Unsigned, so longer input wraps instead of overflowing: "0x123456789" keeps its last eight
  // digits, 0x23456789. Text without a leading hexadecimal digit gives 0.
  std::uint32_t value = 0;
  for (; i < text.size() && IsHexDigit(text[i]); ++i) value = value * 16 + HexDigitValue(text[i]);
  return static_cast<int>(value);
}

// Copies one row from the document into the member its pointer selects, with the row's default
// handed to the getter. It refuses nothing: CheckKey judges the typed text separately, so a member
// can hold a reading of a refused value.
void ReadKey(CUserIni& u, const CIniFile& doc, const Key& k) {
  if (k.access == Access::kWriteOnly) return;
  switch (k.kind) {
    case Kind::kInt:
      u.*k.intMember = doc.GetInt(k.section, k.name, k.def);
      break;
    case Kind::kFlag:
    // Both flag kinds read alike and differ in WriteKey: kFlag writes the member's integer,
    // kFlag01 goes through SetBool.
    case Kind::kFlag01:
      u.*k.intMember = doc.GetBool(k.section, k.name, k.def != 0);
      break;
    case Kind::kByte:
      // Keeps the low eight bits: 468 is 0x1D4 and becomes 0xD4, that is 212. In the FT sections
      // CheckKey compares the unmasked number with the row's range.
      u.*k.byteMember = static_cast<BYTE>(doc.GetInt(k.section, k.name, k.def) & 0xFF);
      break;
    case Kind::kText:
    case Kind::kPassword:
      u.*k.textMember = AnsiToCString(doc.GetString(k.section, k.name, k.textDef));
      break;
    case Kind::kTextOne: {
      std::string text = doc.GetString(k.section, k.name, k.textDef);
      // An empty result becomes "1" whatever textDef is, so this kind never leaves its member
      // empty after a read.
      if (text.empty()) text.assign(1, '1');  // assign(const char*) trips a false -Wrestrict in g++ 12
      u.*k.textMember = AnsiToCString(text);
      break;
    }
    case Kind::kPath:
      // Absolute while in memory; WriteKey turns it back into a relative path for the file.
      u.*k.textMember = MakeAbsolutePath(AnsiToCString(doc.GetString(k.section, k.name, k.textDef)));
      break;
    case Kind::kHex:
      u.*k.intMember = ReadHexText(doc.GetString(k.section, k.name, std::string()));
      break;
  }
}

// ---- the checks of [KIV FT2] and [KIV FT3] ----

int DigitValue(char c) {
  // Accepts digits of any base up to 16 and leaves the limit to ParseDigits: 'f' gives 15 here,
  // which a decimal number then refuses.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits of one base from at to the end of the text, at least one; nothing
// past 32 bits.
std::optional<long long> ParseDigits(const std::string& text, size_t at, int base) {
  // Catches a bare sign or a bare "0x", where nothing follows the prefix.
  if (at >= text.size()) return std::nullopt;
  unsigned long long magnitude = 0;
  for (size_t i = at; i < text.size(); ++i) {
    const int digit = DigitValue(text[i]);
    if (digit < 0 || digit >= base) return std::nullopt;
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Tested after each digit, so the product cannot overflow: the value before the multiplication
    // is at most 0xFFFFFFFF, and times 16 that needs only 36 bits.
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<long long>(magnitude);
}

// A whole number in the forms the integer reading knows (a sign, then "0x"
// for hexadecimal or a leading 0 for octal), but all of the text: no blank,
// nothing after the digits, and no magnitude past 32 bits.
std::optional<long long> ParseWholeNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // A lone "0" has no second character and stays decimal. "010" is octal and gives 8, while "08"
  // is refused because 8 is no octal digit.
  if (i + 1 < text.size() && text[i] == '0') {
    if (text[i + 1] == 'x' || text[i + 1] == 'X') {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  const std::optional<long long> magnitude = ParseDigits(text, i, base);
  if (!magnitude) return std::nullopt;
  // The 64-bit result holds even -4294967295, so a value outside int reaches the range test in
  // CheckKey unchanged.
  return negative ? -*magnitude : *magnitude;
}

// Hexadecimal digits with an optional "0x", all of the text.
std::optional<long long> ParseHexNumber(const std::string& text) {
  // No sign is taken: in "-1" the '-' is not a digit, so ParseDigits refuses the text.
  const size_t at = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
  return ParseDigits(text, at, 16);
}

// True for a row that sets no limits of its own. It only chooses the wording in RangeReason;
// CheckKey still applies the int limits.
bool FullRange(const Key& k) {
  return k.min == std::numeric_limits<int>::min() && k.max == std::numeric_limits<int>::max();
}

std::string RangeReason(const Key& k) {
  if (k.kind == Kind::kHex) return kiv::StrFormat("is not a hexadecimal number from 0x%04X to 0x%04X", k.min, k.max);
  // Has to come before the test of max alone: a full-range row also has the largest int as max and
  // would be reported with the smallest int as its lower limit.
  if (FullRange(k)) {
    return k.kind == Kind::kFlag || k.kind == Kind::kFlag01 ? "is not a whole number (0 is off, any other number on)"
                                                              : "is not a whole number";
  }
  if (k.max == std::numeric_limits<int>::max()) return kiv::StrFormat("is not a whole number of %d or more", k.min);
  return kiv::StrFormat("is not a whole number from %d to %d", k.min, k.max);
}

// Text, path and password kinds have no number to parse, and a write-only row is never read, so
// neither can be refused.
bool IsChecked(const Key& k) {
  return k.access != Access::kWriteOnly && k.kind != Kind::kText && k.kind != Kind::kTextOne &&
         k.kind != Kind::kPath && k.kind != Kind::kPassword;
}

bool Present(const CIniFile& doc, const Key& k) {
  const int section = doc.FindSection(k.section);
  return section >= 0 && doc.FindKey(section, k.name) >= 0;
}

// What refuses a present value of a checked key, if anything does.
std::optional<CUserIni::SettingProblem> CheckKey(const CIniFile& doc, const Key& k) {
  // A missing key is no problem, as the member then takes the row's default. A key that is present
  // but empty is one, since no digits follow.
  if (!IsChecked(k) || !Present(doc, k)) return std::nullopt;
  const std::string text = doc.GetString(k.section, k.name, std::string());
  const std::optional<long long> value = k.kind == Kind::kHex ? ParseHexNumber(text) : ParseWholeNumber(text);
  // Compared as 64-bit numbers: 4294967295 is refused as too large and never turns into -1 on the
  // way.
  if (value && *value >= k.min && *value <= k.max) return std::nullopt;
  return CUserIni::SettingProblem{.section = k.section, .key = k.name, .text = text, .reason = RangeReason(k)};
}

// Stores one member in the document, in the form ReadKey expects back. The lookup of refused text
// takes m_lock again, which works under the lock of WriteAll because the mutex is recursive.
void WriteKey(CUserIni& u, CIniFile& doc, const Key& k) {
  if (k.access == Access::kReadOnly) return;
  // A refused value stays as the operator typed it: what the program made
  // of it is no value anybody chose.
  if (const std::optional<std::string> typed = u.RefusedText(k.section, k.name)) {
    doc.SetString(k.section, k.name, *typed, true);
    return;
  }
  switch (k.kind) {
    case Kind::kInt:
    case Kind::kFlag:
      doc.SetInt(k.section, k.name, u.*k.intMember, true);
      break;
    case Kind::kFlag01:
      doc.SetBool(k.section, k.name, u.*k.intMember != 0, true);
      break;
    case Kind::kByte:
      doc.SetInt(k.section, k.name, u.*k.byteMember, true);
      break;
    case Kind::kText:
    case Kind::kTextOne:
      doc.SetString(k.section, k.name, CStringToAnsi(u.*k.textMember), true);
      break;
    case Kind::kPath:
      // The member changes too: after a write pass it holds the relative path, not the absolute
      // one ReadKey made.
      u.*k.textMember = MakeRelativePath(u.*k.textMember);
      doc.SetString(k.section, k.name, CStringToAnsi(u.*k.textMember), true);
      break;
    case Kind::kHex:
      // At least four digits: 26 becomes "0x001a", and larger values simply print longer.
      doc.SetString(k.section, k.name, kiv::StrFormat("0x%04x", static_cast<unsigned>(u.*k.intMember)), true);
      break;
    case Kind::kPassword: {
      std::string& stored = u.*k.textMember;
      // The hash test keeps a second write pass from hashing the hash, after which the password
      // would no longer match. An empty member stays empty and means that no password is set.
      if (!stored.empty() && !IsPasswordHash(stored)) stored = HashPassword(stored);
      doc.SetString(k.section, k.name, stored, true);
      break;
    }
  }
}

// Pointers a row does not use are null, so the tests find the member without looking at the kind.
// Text members start empty, not with textDef.
void SetStart(CUserIni& u, const Key& k) {
  if (k.intMember != nullptr) u.*k.intMember = k.start;
  if (k.byteMember != nullptr) u.*k.byteMember = static_cast<BYTE>(k.start);
  if (k.textMember != nullptr) (u.*k.textMember).clear();
}

constexpr const char kSerialKey[] = "FLASH Serial Number1";

// The serial number a document holds, as the read pass would take it.
std::optional<std::string> StoredSerial(const CIniFile& doc) {
  // Nothing means that the key is missing, which differs from a key with empty text. The
  // conversion matches the one in ReadKey, so the result can be compared with m_serialInFile and
  // the member.
  const int section = doc.FindSection(userini::kConfig);
  if (section < 0 || doc.FindKey(section, kSerialKey) < 0) return std::nullopt;
  return AnsiToCString(doc.GetStringIn(section, kSerialKey, std::string()));
}

// "View Num" sizes the eight slot tables: anything above 8, negative values
// included (compared without sign), becomes 8.
int ClampViewNum(int value) { return static_cast<unsigned>(value) > 8u ? 8 : value; }

}  // namespace

CUserIni::CUserIni() : CIniFile(std::string()) {
  // The switches are not taken from these tables here, so they are set one by one below.
  for (const auto& table : {userini::MainKeys(), userini::Rs232Keys(), userini::Ft2Keys(), userini::Ft3Keys()}) {
    for (const Key& k : table) SetStart(*this, k);
  }
  SetStart(*this, userini::EnableRs232Key());
  SetStart(*this, userini::Ft2SwitchKey());
  SetStart(*this, userini::Ft3SwitchKey());
  m_bFT2CheckHubMCMFlashID = 0;
}

CUserIni::~CUserIni() = default;

// Reads in dependency order: the main keys, then the switches, then just the sections those turn
// on. A section that is off leaves its members as they were.
void CUserIni::ReadAll(CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Emptied before the switches are checked, since their refusals are added ahead of those from
  // the FT section.
  m_settingProblems.clear();
  for (const Key& k : userini::MainKeys()) ReadKey(*this, doc, k);
  // As an unsigned number -1 is far above 8, so it becomes 8; 12 also becomes 8, while 0 stays 0.
  iViewNum = ClampViewNum(iViewNum);
  // The baseline for TakeSerialNumber and WriteBack: a different number found in the file later
  // counts as stored by another process.
  m_serialInFile = StoredSerial(doc);

  ReadKey(*this, doc, userini::EnableRs232Key());
  if (m_iEnableRS232 != 0) ReadRs232Config(&doc);

  for (const Key* k : {&userini::Ft2SwitchKey(), &userini::Ft3SwitchKey()}) {
    ReadKey(*this, doc, *k);
    if (std::optional<SettingProblem> refused = CheckKey(doc, *k)) m_settingProblems.push_back(std::move(*refused));
  }
  // FT3 wins when both switches are on, and the FT2 section is then not read.
  if (m_bFT3 != 0) {
    ReadFt3Config(&doc);
  } else if (m_bFT2 != 0) {
    ReadFt2Config(&doc);
  }

  // Logged last, so iViewNum already shows the slot count of an FT section that replaced the pane
  // count.
  LogMessage(kiv::StrFormat(
      "Config Detail:\n\tHubNumberInGroup:%s;\n\tiViewNum:%d;\n\tbCheckFW:%d;\n\tbCheckAllPorts:%d;"
      "\n\tbCheckCertainDSPNumberU3U2:%d;\n\tbyNeedPortNumU3:%d;\n\tbyNeedPortNumU2:%d;"
      "\n\t;byNeedPortNumU3Plus:%d;\n\t",
      HubNumberInGroup.c_str(), iViewNum, bCheckFW, bCheckAllPorts, bCheckCertainDSPNumberU3U2, byNeedPortNumU3,
      byNeedPortNumU2, byNeedPortNumU3Plus));
}

// Changes only the document in memory; saving is left to the caller, as in WriteBack. The sections
// are chosen as in ReadAll, so with unchanged switches a section that was not read is not filled
// with start values.
void CUserIni::WriteAll(CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const Key& k : userini::MainKeys()) WriteKey(*this, doc, k);

  WriteKey(*this, doc, userini::EnableRs232Key());
  if (m_iEnableRS232 != 0) WriteRs232Config(&doc);

  WriteKey(*this, doc, userini::Ft2SwitchKey());
  WriteKey(*this, doc, userini::Ft3SwitchKey());
  if (m_bFT3 != 0) {
    WriteFt3Config(&doc);
  } else if (m_bFT2 != 0) {
    WriteFt2Config(&doc);
  }
}

void CUserIni::ReadRs232Config(CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  for (const Key& k : userini::Rs232Keys()) ReadKey(*this, doc, k);
}

void CUserIni::WriteRs232Config(CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  for (const Key& k : userini::Rs232Keys()) WriteKey(*this, doc, k);
}

// Reads one FT section and records what is refused; callers hold m_lock. Each row is read first
// and checked second, so the member is set even when its text is refused.
void CUserIni::ReadFtKeys(const CIniFile& doc, const char* section) {
  const bool ft2 = std::string_view(section) == userini::kFt2;
  const std::span<const Key> rows = ft2 ? userini::Ft2Keys() : userini::Ft3Keys();
  // A second read of the section replaces what the first refused there.
  std::erase_if(m_settingProblems, [&](const SettingProblem& p) {
    // Both section and key must match, so a refusal of a key outside this table stays in the list.
    return p.section == section &&
           std::any_of(rows.begin(), rows.end(), [&p](const Key& k) { return p.key == k.name; });
  });
  for (const Key& k : rows) {
    ReadKey(*this, doc, k);
    if (std::optional<SettingProblem> refused = CheckKey(doc, k)) m_settingProblems.push_back(std::move(*refused));
  }
  if (!ft2) return;
  // A lower limit above its upper one passes no chip: refused at the key the
  // file names (the lower one when it names both).
  const auto textOf = [&](const Key& k) {
    // Shows the typed text, or the number in use when the file has no such key.
    return Present(doc, k) ? doc.GetString(k.section, k.name, std::string()) : kiv::StrFormat("%d", this->*k.intMember);
  };
  for (const userini::Window& w : userini::Ft2Windows()) {
    // Dereferenced without a test: each name in a window must be a key of the FT tables.
    const Key& lower = *userini::FindFtKey(w.section, w.lower);
    const Key& upper = *userini::FindFtKey(w.section, w.upper);
    // A limit already refused on its own is not compared as well, since its member holds no value
    // anybody chose.
    if (RefusedText(w.section, w.lower) || RefusedText(w.section, w.upper)) continue;
    // Equal limits pass, as a window of exactly one value.
    if (this->*lower.intMember <= this->*upper.intMember) continue;
    // Suppose the file names only the upper limit, as 40, and the lower default is 50. The problem
    // is then put at the upper key, with the reason that it is below the lower key's "=50".
    const bool atLower = Present(doc, lower);
    const Key& at = atLower ? lower : upper;
    const Key& other = atLower ? upper : lower;
    m_settingProblems.push_back(
        SettingProblem{.section = w.section,
                       .key = at.name,
                       .text = textOf(at),
                       .reason = kiv::StrFormat("is %s \"%s=%s\"", atLower ? "above" : "below", other.name,
                                                textOf(other).c_str())});
  }
}

void CUserIni::ReadFt2Config(CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  // ReadAll already holds this lock when it calls here; the recursive mutex allows that as well as
  // a direct call.
  std::lock_guard<std::recursive_mutex> g(m_lock);
  ReadFtKeys(doc, userini::kFt2);
  // The FT2 slots take the place of the panes; the tables behind them are
  // eight long, so the copy gets the same clamp as "View Num".
  if (m_bFT2 != 0) iViewNum = ClampViewNum(m_iFT2TestNumber);
  kiv::Trace("---===---m_bFt2FailStop = %d\n", m_bFt2FailStop);
}

void CUserIni::WriteFt2Config(CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const Key& k : userini::Ft2Keys()) WriteKey(*this, doc, k);
}

void CUserIni::ReadFt3Config(CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  ReadFtKeys(doc, userini::kFt3);
  if (m_bFT3 != 0) iViewNum = ClampViewNum(m_iFT3TestNumber);
  // Code that reads the FT2 level follows the FT3 setting this way. WriteAll writes only the FT3
  // section while FT3 is on, so the copy does not reach the FT2 key there.
  m_iFT2LogLevel = m_iFT3LogLevel;
}

void CUserIni::WriteFt3Config(CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const Key& k : userini::Ft3Keys()) WriteKey(*this, doc, k);
}

std::string CUserIni::SettingProblem::Describe() const {
  return "\"" + key + "=" + text + "\" in [" + section + "] " + reason;
}

// Returns a copy, so the caller can go through it after the lock is released, even if another read
// pass changes the list.
std::vector<CUserIni::SettingProblem> CUserIni::SettingProblems() const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_settingProblems;
}

std::optional<std::string> CUserIni::RefusedText(const std::string& section, const std::string& key) const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const SettingProblem& p : m_settingProblems) {
    if (p.section == section && p.key == key) return p.text;
  }
  return std::nullopt;
}

std::optional<std::string> CUserIni::SerialStoreProblem(const std::string& iniPath) const {
  // The mode is copied under the lock and the lock released before the file is looked at, so no
  // thread waits on that file access.
  int mode = 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    mode = m_iFFSNMode1;
  }
  if (mode < 1 || mode > 3 || iniPath.empty()) return std::nullopt;
  const std::optional<std::string> protection = kiv::WriteProtection(iniPath);
  if (!protection) return std::nullopt;
  return kiv::StrFormat("%s is %s, and \"FF SNMode1\" %d stores each serial number it hands out there\n"
                        "Make the file writable, or set the serial number format (SN0 Format) to Fixed.",
                        iniPath.c_str(), protection->c_str(), mode);
}

// Takes the settings lock first and the file lock second, the same order as WriteBack, so the two
// cannot block each other. The file lock spans load, advance and save; without it two processes
// could hand out the same number.
bool CUserIni::TakeSerialNumber(void (*advance)(std::string&), std::string* sn, std::string* error) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const std::string path = g_pConfigIni != nullptr ? g_pConfigIni->GetPath() : std::string();
  if (path.empty()) {
    advance(m_strFLASHSerialNumber1);
    *sn = m_strFLASHSerialNumber1;
    return true;
  }
  kiv::FileLock lock;
  if (!lock.Lock(LockFileOf(path), true, error)) return false;
  // A fresh copy of the file, not the global document, so changes still pending in memory are not
  // saved along with the number.
  CIniFile file(path);
  if (!file.Load()) {
    // Saving what a stopped load read would drop the rest of the file.
    if (file.LoadStoppedEarly()) {
      *error = path + " holds a line that cannot be read";
      return false;
    }
    // A path that does not exist is no error here: the save below then starts from a document
    // without the old keys.
    if (!file.LastError().empty() && kiv::PathExists(path)) {
      *error = path + " " + file.LastError();
      return false;
    }
  }
  std::string next = m_strFLASHSerialNumber1;
  const std::optional<std::string> stored = StoredSerial(file);
  // If this process last saw 100 and the file now holds 105, another process stored it and 105 is
  // the base. If the file still holds 100 but the setting was changed to 200, the base is 200.
  if (stored && stored != m_serialInFile) next = *stored;
  advance(next);
  file.SetString(userini::kConfig, kSerialKey, CStringToAnsi(next), true);
  // The members change only after a successful save, so a failed one leaves the setting and the
  // baseline as they were.
  if (!file.Save()) {
    *error = "cannot save " + path + ": " + file.LastError();
    return false;
  }
  m_strFLASHSerialNumber1 = next;
  // Without this, the number just saved would look like another process's at the next call.
  m_serialInFile = next;
  *sn = next;
  return true;
}

bool CUserIni::WriteBack(CIniFile* ini, const std::function<bool()>& save) {
  CIniFile& doc = *Document(ini);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  kiv::FileLock lock;
  const std::string path = doc.GetPath();
  if (!path.empty()) {
    std::string error;
    // Without the lock the settings are still saved; only a serial number
    // stored at this very moment could be lost.
    if (!lock.Lock(LockFileOf(path), true, &error)) kiv::Trace("---===---%s\n", error.c_str());
    // Loaded anew because doc may still hold the number from the start of the run.
    CIniFile file(path);
    file.Load();
    const std::optional<std::string> stored = StoredSerial(file);
    if (stored && stored != m_serialInFile) m_strFLASHSerialNumber1 = *stored;
  }
  // Has to follow the serial number check, since it copies that member into doc. The save callback
  // then runs with the settings lock held, and with the file lock if it was obtained.
  WriteAll(&doc);
  const bool saved = save();
  // The baseline moves only when the file really holds the number; after a failed save the old one
  // stays valid.
  if (saved) m_serialInFile = m_strFLASHSerialNumber1;
  return saved;
}

// The result goes to the caller's variable, not to a member. TRUE comes back whatever the document
// holds, so it does not tell whether the key was there.
BOOL CUserIni::ReadResetPatch(int* value, CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  *value = doc.GetIntIn(doc.FindSection("Vendor Info M1"), "HUB ResetPatch", 0);
  return TRUE;
}

void CUserIni::SetPassword(const std::string& text) {
  // Hashed before the lock is taken: password hashing is slow by design and would hold up each
  // thread that needs a setting. An empty text clears the password.
  std::string stored = text.empty() ? std::string() : HashPassword(text);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_strPassword = std::move(stored);
}

bool CUserIni::HasPassword() const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return !m_strPassword.empty();
}

bool CUserIni::CheckPassword(const std::string& text) const {
  std::string stored;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Copied out so that the slow verification runs without the lock.
    stored = m_strPassword;
  }
  if (IsPasswordHash(stored)) return crypto_pwhash_str_verify(stored.c_str(), text.data(), text.size()) == 0;
  // A clear text from an older file: compare digests, so the time taken says
  // nothing about where the texts differ.
  EnsureSodium();
  unsigned char a[crypto_generichash_BYTES];
  unsigned char b[crypto_generichash_BYTES];
  // Both digests have the same length, so texts of different lengths can be compared with one
  // fixed-size call. With no password stored, an empty text matches.
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  return sodium_memcmp(a, b, sizeof a) == 0;
}

// The object is built on the first call, thread-safely. Its constructor must not log: LogMessage
// asks for this same object, and entering the static again during its initialisation is undefined.
CUserIni* GetUserIni() {
  // Never destroyed: log calls from other threads and exit handlers read it
  // until the process ends.
  static kiv::ProcessLived<CUserIni> instance;
  return &instance.value;
}
