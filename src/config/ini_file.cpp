/*
 * Reads an INI file into memory, looks up and changes settings there, and writes the whole
 * document back. Load hands the file's bytes to Parse, which fills the document line by line
 * through the same AddSection, SetString and comment methods that callers use; Save writes what
 * Serialize builds. m_SectionNames and m_Sections run in parallel, as do keys and values within a
 * section, so an insert or erase must touch both. Lookups by name yield an index or -1, which the
 * index-based methods treat as out of range. Load leaves behind whether it refused the file or
 * stopped early, and Save consults both before it replaces anything.
 */
#include "config/ini_file.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/files.h"
#include "platform/str_format.h"
#include "platform/trace.h"

using kiv::ReadRegularFile;
using kiv::StrFormat;
using kiv::TextModeDecode;
using kiv::Trace;
using kiv::WriteFileAtomic;

namespace {

// A saved value never carries a line break or NUL: it would split the line
// and inject keys or sections into the file.
std::string Clean(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Dropped bytes leave no gap: "a", CR, LF, "b" is saved as "ab".
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  return out;
}

void AppendLine(std::string& out, const std::string& text) {
  out += text;
  out += "\r\n";
}

}  // namespace

CIniFile::CIniFile(const std::string& path) : m_strPath(path) {}

CIniFile::~CIniFile() = default;

void CIniFile::SetPath(const std::string& path) {
  m_strPath = path;
  // The refusal belongs to the file at the old path; kept, it would make Save refuse the new one.
  // The document itself stays as it is.
  m_strRefusal.clear();
}

std::string CIniFile::NormalizeCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Plain ASCII arithmetic keeps the result independent of the locale, and bytes above 0x7F pass
    // through unchanged. The result serves only for comparing; stored names keep their spelling.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The first match wins, so a later section of the same name can be reached only by its index.
int CIniFile::FindSection(const std::string& name) const {
  const std::string want = NormalizeCase(name);
  for (size_t i = 0; i < m_SectionNames.size(); ++i) {
    if (NormalizeCase(m_SectionNames[i]) == want) return static_cast<int>(i);
  }
  return -1;
}

int CIniFile::FindKey(int section, const std::string& name) const {
  // Rejecting -1 here lets callers pass the result of FindSection straight on without testing it
  // first.
  if (section < 0 || section >= GetSectionCount()) return -1;
  const std::string want = NormalizeCase(name);
  const auto& keys = m_Sections[static_cast<size_t>(section)].keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (NormalizeCase(keys[i]) == want) return static_cast<int>(i);
  }
  return -1;
}

// Makes no check for an existing name: a second call with the same name adds a second section. The
// returned index holds until an earlier section is deleted.
int CIniFile::AddSection(const std::string& name) {
  m_SectionNames.push_back(name);
  m_Sections.emplace_back();
  return GetSectionCount() - 1;
}

void CIniFile::AddHeaderComment(const std::string& text) { m_HeaderComments.push_back(text); }

bool CIniFile::AddSectionComment(const std::string& section, const std::string& text) {
  return AddSectionComment(FindSection(section), text);
}

bool CIniFile::AddSectionComment(int section, const std::string& text) {
  if (section < 0 || section >= GetSectionCount()) return false;
  m_Sections[static_cast<size_t>(section)].comments.push_back(text);
  return true;
}

// Adds to the document without clearing it: a key that is already there takes the new value and
// keeps its place. When a bad line stops the parse, what came before it stays in the document.
bool CIniFile::Parse(const std::string& bytes) {
  std::string text = TextModeDecode(bytes);
  size_t pos = 0;
  // Editors on the old platform wrote a UTF-8 byte-order mark; it is not part
  // of the first line.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;

  // Keys that come before any section header go to a section with an empty name, which SetString
  // creates on the first such key.
  std::string current;
  size_t lineNo = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // After a last line without a line feed this is one past the size, which ends the loop just
    // the same.
    pos = end + 1;
    // Counted before blank lines are skipped, so the number in an error message matches the line
    // in the file.
    ++lineNo;

    if (line.empty()) continue;
    if (line.back() == '\r') line.pop_back();
    if (line.empty()) continue;

    const auto first = static_cast<unsigned char>(line[0]);
    // Only printable ASCII may start a line, so a leading tab (0x09) or the first byte of a UTF-8
    // letter such as 0xC3 stops the load. A leading space passes and becomes part of the name.
    if (first < 0x20 || first > 0x7E) {
      Trace("Failing on char %d\n", static_cast<int>(static_cast<signed char>(line[0])));
      m_strLastError = StrFormat("line %zu starts with the byte 0x%02X; loading stopped there", lineNo,
                                 static_cast<unsigned>(first));
      m_bLoadStoppedEarly = true;
      return false;
    }

    // A save drops NUL and CR bytes inside a line; a line holding one would
    // read back as another key or value, so the load stops there as well.
    const size_t bad = line.find_first_of(std::string_view("\0\r", 2));
    if (bad != std::string::npos) {
      m_strLastError = StrFormat("line %zu holds the byte 0x%02X; loading stopped there", lineNo,
                                 static_cast<unsigned>(static_cast<unsigned char>(line[bad])));
      m_bLoadStoppedEarly = true;
      return false;
    }

    // The first of the four marks decides what the line is. "a=b;c" is the key "a" with the value
    // "b;c", while "a;b=c" is the comment "b=c" and the "a" before it is dropped.
    const size_t p = line.find_first_of(";#[=");
    if (p == std::string::npos) {
      // A line without a mark is a key with an empty value, the form in which Serialize writes
      // such a key.
      SetString(current, line, std::string(), true);
    } else if (line[p] == ';' || line[p] == '#') {
      const std::string comment = line.substr(p + 1);
      // Comments belong to the file header only until the first section exists, including the
      // unnamed one that an early key creates.
      if (m_Sections.empty()) {
        AddHeaderComment(comment);
      } else {
        AddSectionComment(current, comment);
      }
    } else if (line[p] == '=') {
      SetString(current, line.substr(0, p), line.substr(p + 1), true);
    } else {
      // Searching from the end lets a name contain a bracket: "[a]b]" gives "a]b", and text after
      // the last bracket is dropped. Without a closing bracket the line is ignored and the current
      // section stays.
      const size_t close = line.rfind(']');
      if (close != std::string::npos && close > p) {
        current = line.substr(p + 1, close - p - 1);
        AddSection(current);
      }
    }
  }
  // Tests the whole document, so sections that were there before the call count too; a text of
  // nothing but header comments gives false in an empty document.
  return !m_Sections.empty();
}

bool CIniFile::Load() {
  // Only the state of the previous load is reset, not the document: values set beforehand act as
  // defaults that the file overrides where it names them.
  m_strLastError.clear();
  m_bLoadStoppedEarly = false;
  m_strRefusal.clear();
  kiv::FileError why;
  const auto bytes = ReadRegularFile(m_strPath, kMaxFileBytes, &why);
  if (!bytes) {
    m_strLastError = why.text;
    // Only these two kinds block a later Save. After any other read failure m_strRefusal stays
    // empty, and Save may still write the path.
    if (why.kind == kiv::FileErrorKind::kNotRegular || why.kind == kiv::FileErrorKind::kTooLarge) {
      m_strRefusal = why.text;
    }
    return false;
  }
  return Parse(*bytes);
}

std::string CIniFile::Serialize() const {
  std::string out;
  for (const auto& c : m_HeaderComments) AppendLine(out, ";" + Clean(c));
  // Parse skips blank lines, so this one and those after each section do not pile up over repeated
  // loads and saves.
  if (!m_HeaderComments.empty()) AppendLine(out, std::string());
  for (size_t s = 0; s < m_Sections.size(); ++s) {
    const Section& sec = m_Sections[s];
    AppendLine(out, "[" + Clean(m_SectionNames[s]) + "]");
    for (const auto& c : sec.comments) AppendLine(out, ";" + Clean(c));
    for (size_t k = 0; k < sec.keys.size(); ++k) {
      // Cleaned before the test for emptiness below, so a value made up only of line breaks is
      // written as a bare key.
      const std::string value = Clean(sec.values[k]);
      const std::string key = Clean(sec.keys[k]);
      // A key with neither name nor value still needs its "=", or it would
      // read back as an empty line.
      AppendLine(out, value.empty() && !key.empty() ? key : key + "=" + value);
    }
    AppendLine(out, std::string());
  }
  return out;
}

// The order matters: the refusal is checked first, then the copy is made, and only then is the
// file replaced. A copy that cannot be written ends the save with the original untouched.
bool CIniFile::Save() {
  m_strLastError.clear();
  // What the load refused is not this document's file: saving would replace
  // it with defaults, or write into a device.
  if (!m_strRefusal.empty()) {
    m_strLastError = "left as it is, as it was not loaded: " + m_strRefusal;
    return false;
  }
  // What a stopped load left unread exists only in the file: keep a copy
  // before the first save replaces it.
  if (m_bLoadStoppedEarly && !m_bBackupDone) {
    if (const auto original = ReadRegularFile(m_strPath, kMaxFileBytes)) {
      std::string error;
      if (!WriteFileAtomic(m_strPath + ".bak", *original, &error)) {
        m_strLastError = "cannot keep the unread original as " + m_strPath + ".bak: " + error;
        return false;
      }
    }
    // From the next write on, the path holds this document's own output. Without the flag, a
    // second save would copy that over the unread original in the .bak file.
    m_bBackupDone = true;
  }
  std::string error;
  if (!WriteFileAtomic(m_strPath, Serialize(), &error)) {
    m_strLastError = error;
    return false;
  }
  return true;
}

// The default stands in only for a missing section or key. A key that exists with an empty value
// returns the empty text, so GetInt then gives 0 and not its default.
std::string CIniFile::GetString(const std::string& section, const std::string& key, const std::string& def) const {
  const int s = FindSection(section);
  if (s < 0) return def;
  const int k = FindKey(s, key);
  if (k < 0) return def;
  return m_Sections[static_cast<size_t>(s)].values[static_cast<size_t>(k)];
}

namespace {

// Skips leading white space and one sign, as strtol does; true for "-".
bool SkipSpaceAndSign(const std::string& text, size_t* at) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // Just one sign is taken: for "--5" the index stops at the second "-", where ParseInt finds no
  // digit and returns 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  *at = i;
  return negative;
}

}  // namespace

int CIniFile::ParseInt(const std::string& text) {
  // An unsigned 32-bit reading with automatic base, returned as its 32 bits:
  // -1 and 0xFFFFFFFF both read as -1, and a magnitude past 32 bits saturates.
  size_t i = 0;
  const bool negative = SkipSpaceAndSign(text, &i);
  unsigned base = 10;
  // The base follows the C prefixes: "0x1F" is 31, "010" is 8, and "08" is 0 because 8 is no octal
  // digit. The octal zero is not skipped; it is scanned as an ordinary digit.
  if (i < text.size() && text[i] == '0') {
    if (i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    // The first character that is no digit of the base ends the number without an error: "12abc"
    // reads as 12, and "yes" as 0.
    if (digit >= base) break;
    magnitude = magnitude * base + digit;
    // Pinned just past 32 bits, the next product stays far inside 64 bits, and it exceeds the
    // limit again, so a saturated value cannot fall back into range.
    if (magnitude > 0xFFFFFFFFull) magnitude = 0x100000000ull;  // saturated; keep scanning digits
  }
  // Saturation ignores the sign: both 5000000000 and -5000000000 give -1.
  if (magnitude > 0xFFFFFFFFull) return -1;
  auto bits = static_cast<std::uint32_t>(magnitude);
  // Unsigned subtraction wraps modulo 2^32, so "-5" becomes 0xFFFFFFFB and is returned as -5.
  if (negative) bits = 0u - bits;
  return static_cast<int>(bits);
}

int CIniFile::GetInt(const std::string& section, const std::string& key, int def) const {
  // The default takes the same path as a stored text. Decimal output of any int, the smallest
  // included, reads back as the same value.
  return ParseInt(GetString(section, key, StrFormat("%d", def)));
}

int CIniFile::GetBool(const std::string& section, const std::string& key, bool def) const {
  // The number is returned as it stands, not reduced to 0 or 1: "2" gives 2, and a word such as
  // "true" gives 0. Callers should test for nonzero.
  return GetInt(section, key, def ? 1 : 0);
}

double CIniFile::GetDouble(const std::string& section, const std::string& key, double def) const {
  // The default passes through six decimals, so a default of 0.0000001 comes back as 0.
  const std::string text = GetString(section, key, StrFormat("%f", def));
  size_t i = 0;
  // from_chars accepts neither leading white space nor a plus sign, so both are skipped here and
  // the minus is applied at the end.
  const bool negative = SkipSpaceAndSign(text, &i);
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  (void)ptr;
  // Text without a number and a number out of range both give 0.0, not the default; trailing text
  // after a number is ignored.
  if (ec != std::errc()) return 0.0;
  return negative ? -value : value;
}

// Without create, a missing section or key makes the call fail and leaves the document unchanged.
// The value is stored as given; line breaks are removed only when the document is serialized.
bool CIniFile::SetString(const std::string& section, const std::string& key, const std::string& value, bool create) {
  int s = FindSection(section);
  if (s < 0) {
    if (!create) return false;
    s = AddSection(section);
  }
  Section& sec = m_Sections[static_cast<size_t>(s)];
  const int k = FindKey(s, key);
  if (k < 0) {
    if (!create) return false;
    sec.keys.push_back(key);
    sec.values.push_back(value);
  } else {
    sec.values[static_cast<size_t>(k)] = value;
  }
  return true;
}

// The create argument has no effect: a missing section or key is added either way, also for
// SetBool, which goes through here.
bool CIniFile::SetInt(const std::string& section, const std::string& key, int value, bool /*create*/) {
  return SetString(section, key, StrFormat("%d", value), true);
}

bool CIniFile::SetBool(const std::string& section, const std::string& key, bool value, bool create) {
  return SetInt(section, key, value ? 1 : 0, create);
}

namespace {

std::string FixedText(double value, int precision) {
  // Locale-independent: the window mode's toolkit may change the C locale.
  char buf[512];
  // The largest double has 309 digits before the point; with a sign, the point and 16 decimals
  // that makes 327 characters, which fit the buffer.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace

bool CIniFile::SetDouble(const std::string& section, const std::string& key, double value, bool /*create*/) {
  // Sixteen decimals, not sixteen significant digits: a value below about 5e-17 is stored as zero.
  return SetString(section, key, FixedText(value, 16), true);
}

bool CIniFile::SetDoubleShort(const std::string& section, const std::string& key, double value, bool /*create*/) {
  // Six decimals: one third is stored as 0.333333.
  return SetString(section, key, FixedText(value, 6), true);
}

bool CIniFile::SetFormatted(const std::string& section, const std::string& key, const char* fmt, ...) {
  char buf[2048];
  va_list args;
  va_start(args, fmt);
  // Text beyond 2047 characters is cut off, as the buffer's last byte holds the NUL.
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return SetString(section, key, buf, true);
}

int CIniFile::GetFormatted(const std::string& section, const std::string& key, const char* fmt, ...) const {
  const std::string value = GetString(section, key, std::string());
  // Nothing is scanned for a missing or empty value, so the caller's output variables keep what
  // they held.
  if (value.empty()) return 0;
  va_list args;
  va_start(args, fmt);
  const int n = std::vsscanf(value.c_str(), fmt, args);
  va_end(args);
  // vsscanf returns EOF when the text ends before the first conversion, for example when it is all
  // blanks; callers see that as 0 fields read.
  return n < 0 ? 0 : n;
}

std::string CIniFile::GetSectionName(int index) const {
  if (index < 0 || index >= GetSectionCount()) return std::string();
  return m_SectionNames[static_cast<size_t>(index)];
}

int CIniFile::GetKeyCount(int section) const {
  // A count of 0 for a bad section index makes the key check in GetKeyName, GetStringAt and
  // SetStringAt reject that section too, so they need no check of their own.
  if (section < 0 || section >= GetSectionCount()) return 0;
  return static_cast<int>(m_Sections[static_cast<size_t>(section)].keys.size());
}

int CIniFile::GetKeyCount(const std::string& section) const { return GetKeyCount(FindSection(section)); }

std::string CIniFile::GetKeyName(int section, int key) const {
  if (key < 0 || key >= GetKeyCount(section)) return std::string();
  return m_Sections[static_cast<size_t>(section)].keys[static_cast<size_t>(key)];
}

std::string CIniFile::GetKeyName(const std::string& section, int key) const {
  return GetKeyName(FindSection(section), key);
}

std::string CIniFile::GetStringAt(int section, int key, const std::string& def) const {
  if (key < 0 || key >= GetKeyCount(section)) return def;
  return m_Sections[static_cast<size_t>(section)].values[static_cast<size_t>(key)];
}

// Taking the section by index reaches sections that share a name, where GetString would find only
// the first.
std::string CIniFile::GetStringIn(int section, const std::string& key, const std::string& def) const {
  const int k = FindKey(section, key);
  if (k < 0) return def;
  return m_Sections[static_cast<size_t>(section)].values[static_cast<size_t>(k)];
}

int CIniFile::GetIntIn(int section, const std::string& key, int def) const {
  return ParseInt(GetStringIn(section, key, StrFormat("%d", def)));
}

// Replaces the value of an existing key only; an index out of range is ignored without a report.
void CIniFile::SetStringAt(int section, int key, const std::string& value) {
  if (key < 0 || key >= GetKeyCount(section)) return;
  m_Sections[static_cast<size_t>(section)].values[static_cast<size_t>(key)] = value;
}

std::string CIniFile::GetHeaderComment(int index) const {
  if (index < 0 || index >= GetHeaderCommentCount()) return std::string();
  return m_HeaderComments[static_cast<size_t>(index)];
}

int CIniFile::GetSectionCommentCount(int section) const {
  if (section < 0 || section >= GetSectionCount()) return 0;
  return static_cast<int>(m_Sections[static_cast<size_t>(section)].comments.size());
}

int CIniFile::GetSectionCommentCount(const std::string& section) const {
  return GetSectionCommentCount(FindSection(section));
}

std::string CIniFile::GetSectionComment(int section, int index) const {
  if (index < 0 || index >= GetSectionCommentCount(section)) return std::string();
  return m_Sections[static_cast<size_t>(section)].comments[static_cast<size_t>(index)];
}

std::string CIniFile::GetSectionComment(const std::string& section, int index) const {
  return GetSectionComment(FindSection(section), index);
}

bool CIniFile::DeleteSection(const std::string& name) {
  const int s = FindSection(name);
  if (s < 0) return false;
  // Both vectors lose the same index, and the sections behind it move down by one, so indexes held
  // by a caller must be looked up again.
  m_Sections.erase(m_Sections.begin() + s);
  m_SectionNames.erase(m_SectionNames.begin() + s);
  return true;
}

bool CIniFile::DeleteKey(const std::string& section, const std::string& key) {
  const int s = FindSection(section);
  // FindKey returns -1 for a missing section as well, so the one test below covers both cases
  // before s is used as an index.
  const int k = FindKey(s, key);
  if (k < 0) return false;
  Section& sec = m_Sections[static_cast<size_t>(s)];
  sec.keys.erase(sec.keys.begin() + k);
  sec.values.erase(sec.values.begin() + k);
  return true;
}

bool CIniFile::DeleteHeaderComment(int index) {
  if (index < 0 || index >= GetHeaderCommentCount()) return false;
  m_HeaderComments.erase(m_HeaderComments.begin() + index);
  return true;
}

bool CIniFile::DeleteSectionComment(int section, int index) {
  if (index < 0 || index >= GetSectionCommentCount(section)) return false;
  auto& comments = m_Sections[static_cast<size_t>(section)].comments;
  comments.erase(comments.begin() + index);
  return true;
}

bool CIniFile::DeleteSectionComment(const std::string& section, int index) {
  return DeleteSectionComment(FindSection(section), index);
}

// Succeeds for a section that has no comments too; false means only that the index is out of
// range. The keys are not touched.
bool CIniFile::DeleteSectionComments(int section) {
  if (section < 0 || section >= GetSectionCount()) return false;
  m_Sections[static_cast<size_t>(section)].comments.clear();
  return true;
}

bool CIniFile::DeleteSectionComments(const std::string& section) {
  return DeleteSectionComments(FindSection(section));
}

// Empties the content but keeps the path and the load state, so a Save afterwards still refuses a
// refused file and still keeps a copy after a stopped load.
void CIniFile::Clear() {
  m_Sections.clear();
  m_SectionNames.clear();
  m_HeaderComments.clear();
}
