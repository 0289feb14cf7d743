#include "config/user_ini.h"

#include <sodium.h>

#include <cassert>
#include <cstring>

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

CIniFile* Document(CIniFile* ini) {
  CIniFile* doc = ini != nullptr ? ini : g_pConfigIni;
  assert(doc != nullptr && "settings pass without a config.ini document");
  return doc;
}

void EnsureSodium() {
  static const int ready = sodium_init();
  (void)ready;
}

bool IsPasswordHash(const std::string& value) {
  if (value.rfind(crypto_pwhash_STRPREFIX, 0) != 0) return false;
  EnsureSodium();
  return crypto_pwhash_str_needs_rehash(value.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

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
  std::uint32_t value = 0;
  for (; i < text.size() && IsHexDigit(text[i]); ++i) value = value * 16 + HexDigitValue(text[i]);
  return static_cast<int>(value);
}

void ReadKey(CUserIni& u, const CIniFile& doc, const Key& k) {
  if (k.access == Access::kWriteOnly) return;
  switch (k.kind) {
    case Kind::kInt:
      u.*k.intMember = doc.GetInt(k.section, k.name, k.def);
      break;
    case Kind::kFlag:
    case Kind::kFlag01:
      u.*k.intMember = doc.GetBool(k.section, k.name, k.def != 0);
      break;
    case Kind::kByte:
      u.*k.byteMember = static_cast<BYTE>(doc.GetInt(k.section, k.name, k.def) & 0xFF);
      break;
    case Kind::kText:
    case Kind::kPassword:
      u.*k.textMember = AnsiToCString(doc.GetString(k.section, k.name, k.textDef));
      break;
    case Kind::kTextOne: {
      std::string text = doc.GetString(k.section, k.name, k.textDef);
      if (text.empty()) text.assign(1, '1');  // assign(const char*) trips a false -Wrestrict in g++ 12
      u.*k.textMember = AnsiToCString(text);
      break;
    }
    case Kind::kPath:
      u.*k.textMember = MakeAbsolutePath(AnsiToCString(doc.GetString(k.section, k.name, k.textDef)));
      break;
    case Kind::kHex:
      u.*k.intMember = ReadHexText(doc.GetString(k.section, k.name, std::string()));
      break;
  }
}

void WriteKey(CUserIni& u, CIniFile& doc, const Key& k) {
  if (k.access == Access::kReadOnly) return;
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
      u.*k.textMember = MakeRelativePath(u.*k.textMember);
      doc.SetString(k.section, k.name, CStringToAnsi(u.*k.textMember), true);
      break;
    case Kind::kHex:
      doc.SetString(k.section, k.name, kiv::StrFormat("0x%04x", static_cast<unsigned>(u.*k.intMember)), true);
      break;
    case Kind::kPassword: {
      std::string& stored = u.*k.textMember;
      if (!stored.empty() && !IsPasswordHash(stored)) stored = HashPassword(stored);
      doc.SetString(k.section, k.name, stored, true);
      break;
    }
  }
}

void SetStart(CUserIni& u, const Key& k) {
  if (k.intMember != nullptr) u.*k.intMember = k.start;
  if (k.byteMember != nullptr) u.*k.byteMember = static_cast<BYTE>(k.start);
  if (k.textMember != nullptr) (u.*k.textMember).clear();
}

constexpr const char kSerialKey[] = "FLASH Serial Number1";

// The serial number a document holds, as the read pass would take it.
std::optional<std::string> StoredSerial(const CIniFile& doc) {
  const int section = doc.FindSection(userini::kConfig);
  if (section < 0 || doc.FindKey(section, kSerialKey) < 0) return std::nullopt;
  return AnsiToCString(doc.GetStringIn(section, kSerialKey, std::string()));
}

// "View Num" sizes the eight slot tables: anything above 8, negative values
// included (compared without sign), becomes 8.
int ClampViewNum(int value) { return static_cast<unsigned>(value) > 8u ? 8 : value; }

}  // namespace

CUserIni::CUserIni() : CIniFile(std::string()) {
  for (const auto& table : {userini::MainKeys(), userini::Rs232Keys(), userini::Ft2Keys(), userini::Ft3Keys()}) {
    for (const Key& k : table) SetStart(*this, k);
  }
  SetStart(*this, userini::EnableRs232Key());
  SetStart(*this, userini::Ft2SwitchKey());
  SetStart(*this, userini::Ft3SwitchKey());
  m_bFT2CheckHubMCMFlashID = 0;
}

CUserIni::~CUserIni() = default;

void CUserIni::ReadAll(CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const Key& k : userini::MainKeys()) ReadKey(*this, doc, k);
  iViewNum = ClampViewNum(iViewNum);
  m_serialInFile = StoredSerial(doc);

  ReadKey(*this, doc, userini::EnableRs232Key());
  if (m_iEnableRS232 != 0) ReadRs232Config(&doc);

  ReadKey(*this, doc, userini::Ft2SwitchKey());
  ReadKey(*this, doc, userini::Ft3SwitchKey());
  if (m_bFT3 != 0) {
    ReadFt3Config(&doc);
  } else if (m_bFT2 != 0) {
    ReadFt2Config(&doc);
  }

  LogMessage(kiv::StrFormat(
      "Config Detail:\n\tHubNumberInGroup:%s;\n\tiViewNum:%d;\n\tbCheckFW:%d;\n\tbCheckAllPorts:%d;"
      "\n\tbCheckCertainDSPNumberU3U2:%d;\n\tbyNeedPortNumU3:%d;\n\tbyNeedPortNumU2:%d;"
      "\n\t;byNeedPortNumU3Plus:%d;\n\t",
      HubNumberInGroup.c_str(), iViewNum, bCheckFW, bCheckAllPorts, bCheckCertainDSPNumberU3U2, byNeedPortNumU3,
      byNeedPortNumU2, byNeedPortNumU3Plus));
}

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

void CUserIni::ReadFt2Config(CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const Key& k : userini::Ft2Keys()) ReadKey(*this, doc, k);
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
  for (const Key& k : userini::Ft3Keys()) ReadKey(*this, doc, k);
  if (m_bFT3 != 0) iViewNum = ClampViewNum(m_iFT3TestNumber);
  m_iFT2LogLevel = m_iFT3LogLevel;
}

void CUserIni::WriteFt3Config(CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (const Key& k : userini::Ft3Keys()) WriteKey(*this, doc, k);
}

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
  CIniFile file(path);
  if (!file.Load()) {
    // Saving what a stopped load read would drop the rest of the file.
    if (file.LoadStoppedEarly()) {
      *error = path + " holds a line that cannot be read";
      return false;
    }
    if (!file.LastError().empty() && kiv::PathExists(path)) {
      *error = path + " " + file.LastError();
      return false;
    }
  }
  std::string next = m_strFLASHSerialNumber1;
  const std::optional<std::string> stored = StoredSerial(file);
  if (stored && stored != m_serialInFile) next = *stored;
  advance(next);
  file.SetString(userini::kConfig, kSerialKey, CStringToAnsi(next), true);
  if (!file.Save()) {
    *error = "cannot save " + path + ": " + file.LastError();
    return false;
  }
  m_strFLASHSerialNumber1 = next;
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
    CIniFile file(path);
    file.Load();
    const std::optional<std::string> stored = StoredSerial(file);
    if (stored && stored != m_serialInFile) m_strFLASHSerialNumber1 = *stored;
  }
  WriteAll(&doc);
  const bool saved = save();
  if (saved) m_serialInFile = m_strFLASHSerialNumber1;
  return saved;
}

BOOL CUserIni::ReadResetPatch(int* value, CIniFile* ini) {
  CIniFile& doc = *Document(ini);
  *value = doc.GetIntIn(doc.FindSection("Vendor Info M1"), "HUB ResetPatch", 0);
  return TRUE;
}

void CUserIni::SetPassword(const std::string& text) {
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
    stored = m_strPassword;
  }
  if (IsPasswordHash(stored)) return crypto_pwhash_str_verify(stored.c_str(), text.data(), text.size()) == 0;
  // A clear text from an older file: compare digests, so the time taken says
  // nothing about where the texts differ.
  EnsureSodium();
  unsigned char a[crypto_generichash_BYTES];
  unsigned char b[crypto_generichash_BYTES];
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  return sodium_memcmp(a, b, sizeof a) == 0;
}

CUserIni* GetUserIni() {
  // Never destroyed: log calls from other threads and exit handlers read it
  // until the process ends.
  static kiv::ProcessLived<CUserIni> instance;
  return &instance.value;
}
