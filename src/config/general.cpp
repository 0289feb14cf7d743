/*
 * Supplies the path, file, text, digit and byte-order helpers that the rest of the configuration
 * code builds on. Path functions work on the stored text and resolve relative names against the
 * program's directory, while actual file access goes through the platform layer. File problems
 * come back as FALSE, 0 or a message for the operator, not as exceptions raised here. The text
 * helpers convert between UTF-8 and one byte per character, and count or cut by characters so that
 * multi-byte sequences stay whole.
 */
#include "config/general.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "config/hub_image.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/str_format.h"
#include "platform/trace.h"

void GetExeDir(std::string& dir) { dir = kiv::ExeDir(); }

std::string GetExeDir() { return kiv::ExeDir(); }

bool IsAbsoluteSettingPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return true;
  return path.find(":\\") != std::string::npos || path.find(":/") != std::string::npos;
}

// A leading slash rules a drive out, so "/mnt/C:/x" is an ordinary path here. "C:x" counts
// although it has no separator, which IsAbsoluteSettingPath does not recognise.
bool IsWindowsDrivePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  const char c = path[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (letter && path.size() >= 2 && path[1] == ':') return true;
  return path.find(":\\") != std::string::npos || path.find(":/") != std::string::npos;
}

// The backslashes in the caller's path are replaced even when the result is FALSE; the matched
// name is stored only on success.
BOOL FindExistingFile(std::string& path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Read here, such a path would name a folder "C:" of the current directory.
  if (IsWindowsDrivePath(path)) return FALSE;
  const auto match = kiv::FindFirstMatch(path);
  if (!match || !kiv::IsRegularFile(*match)) return FALSE;
  path = *match;
  return TRUE;
}

BOOL NormalizeFilePath(std::string& path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Both tests are needed: "C:x" is not absolute by the first one and would otherwise get the
  // program's directory put in front. A relative "img\fw.bin" becomes that directory followed by
  // "img/fw.bin". An empty path becomes the directory itself.
  if (!IsAbsoluteSettingPath(path) && !IsWindowsDrivePath(path)) path = GetExeDir() + path;
  return TRUE;
}

std::string MakeRelativePath(const std::string& path) {
  const std::string dir = GetExeDir();
  // The directory ends with '/', so with "/opt/app/" the path "/opt/app2/x" does not match and is
  // returned whole, while "/opt/app/x" becomes "x".
  if (path.compare(0, dir.size(), dir) == 0) return path.substr(dir.size());
  return path;
}

std::string MakeAbsolutePath(const std::string& path) {
  if (IsAbsoluteSettingPath(path)) return path;
  return GetExeDir() + path;
}

// 0 stands for an empty file, a failed query and a size beyond 32 bits alike, so a caller cannot
// tell these apart from the result.
DWORD GetFileLength(const std::string& path) {
  if (path.empty()) return 0;
  const auto size = kiv::FileSize(path);
  if (!size || *size > 0xFFFFFFFFull) return 0;
  return static_cast<DWORD>(*size);
}

BOOL ReadFileToBuffer(const std::string& path, BYTE* buf, DWORD size) {
  if (path.empty() || buf == nullptr || size == 0) return FALSE;
  return kiv::ReadFilePrefix(path, buf, size) ? TRUE : FALSE;
}

BOOL WriteBufferToFile(const std::string& path, const BYTE* buf, DWORD size, std::string* error) {
  std::string why;
  if (path.empty() || buf == nullptr || size == 0) {
    why = "nothing to write";
  } else if (kiv::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(buf), size), &why)) {
    return TRUE;
  }
  kiv::Trace("%s not written: %s\n", path.c_str(), why.c_str());
  // The reason is handed over on failure only; after a successful write *error keeps its old
  // content.
  if (error != nullptr) *error = why;
  return FALSE;
}

// Reads the file in full to prove that it can be read, then drops the bytes. An empty file is a
// problem too, although the read itself succeeds.
std::string ImageFileProblem(const std::string& path, DWORD maxBytes) {
  if (path.empty()) return "no file is set";
  kiv::FileError why;
  const std::optional<std::string> bytes = kiv::ReadRegularFile(path, maxBytes, &why);
  if (bytes) return bytes->empty() ? path + ": empty" : std::string();
  switch (why.kind) {
    case kiv::FileErrorKind::kMissing:
      return path + ": missing";
    case kiv::FileErrorKind::kTooLarge:
      return kiv::StrFormat("%s: larger than the %u bytes an image may have", path.c_str(), maxBytes);
    default:
      return path + ": " + why.text;
  }
}

std::string FirmwareFileProblem(const std::string& path) {
  const std::string unreadable = ImageFileProblem(path, kiv::kMaxFirmwareBytes);
  if (!unreadable.empty()) return unreadable;
  const std::optional<std::string> bytes = kiv::ReadRegularFile(path, kiv::kMaxFirmwareBytes);
  // This is a second read, and the file may have changed or gone since ImageFileProblem looked at
  // it, so success there does not settle it.
  if (!bytes) return path + ": cannot be read";
  const std::optional<std::string> bad =
      kiv::FirmwareImageProblem(reinterpret_cast<const BYTE*>(bytes->data()), static_cast<DWORD>(bytes->size()));
  return bad ? path + ": not a firmware image: " + *bad : std::string();
}

BOOL WriteHexDumpFile(const std::string& path, const BYTE* data, DWORD size) {
  if (path.empty() || data == nullptr || size == 0) return FALSE;
  std::string text;
  // Three characters per byte plus two for each 16-byte row. For 32 bytes that reserves 100, and
  // 98 are used because no line break follows the last row.
  text.reserve(size * 3 + size / 8);
  for (DWORD i = 0; i < size; ++i) {
    if (i != 0 && i % 16 == 0) text += "\r\n";
    text += kiv::StrFormat("%02X ", data[i]);
  }
  std::string error;
  return kiv::WriteFileAtomic(path, text, &error) ? TRUE : FALSE;
}

namespace {

// upperExt must include the dot and be in upper case, since only the name's letters are raised.
// The text from the last dot counts, so "fw.v2.bin" matches ".BIN".
bool HasExtension(const std::string& name, const char* upperExt) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot);
  const std::string want = upperExt;
  if (ext.size() != want.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != want[i]) return false;
  }
  return true;
}

}  // namespace

BOOL IsBinFileName(const std::string& name) { return HasExtension(name, ".BIN") ? TRUE : FALSE; }
BOOL IsIniFileName(const std::string& name) { return HasExtension(name, ".INI") ? TRUE : FALSE; }

// Creates the folders leading up to the last '/'; what follows it is taken as a file name and not
// created. For "/a/b/c.log" these are "/a" and "/a/b". Folders made before a failure remain.
BOOL CreateDirectoryPath(const std::string& path) {
  std::string full = path;
  for (char& c : full) {
    if (c == '\\') c = '/';
  }
  if (full.find(':') == std::string::npos) full = kiv::AbsolutePath(full);
  const size_t last = full.rfind('/');
  if (last == std::string::npos) return TRUE;
  // Starting at 1 skips the root slash, which would give an empty folder name.
  for (size_t pos = 1; pos <= last; ++pos) {
    if (full[pos] != '/') continue;
    const std::string dir = full.substr(0, pos);
    if (kiv::IsDirectory(dir)) continue;
    // EEXIST is accepted because the folder may have been created by someone else after the
    // IsDirectory test.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
      kiv::ReportProblem(kiv::StrFormat("Create Directory (%s) : Failed !", dir.c_str()));
      return FALSE;
    }
  }
  return TRUE;
}

std::string CStringToAnsi(const std::string& text) { return text; }
std::string AnsiToCString(const std::string& text) { return text; }

std::string ToSingleByte(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte tells the sequence length. A stray continuation byte gets length 1, stays
    // invalid and comes out as '?'.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + len > utf8.size()) len = 1;
    unsigned cp = 0;
    bool valid = len > 1;
    if (valid) {
      // The mask keeps the payload bits of the lead byte. For "é", C3 A9, it leaves 3, and (3 <<
      // 6) | 0x29 gives 0xE9. A "€" decodes to U+20AC, above 0xFF, and becomes a single '?'.
      cp = c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(utf8[i + k]);
        if ((cc & 0xC0) != 0x80) {
          valid = false;
          // Only the lead byte is skipped, so the byte that broke the sequence is read again on
          // its own: C3 41 gives "?A".
          len = 1;
          break;
        }
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    out += (valid && cp <= 0xFF) ? static_cast<char>(cp) : '?';
    i += len;
  }
  return out;
}

std::string FromSingleByte(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Values from 0x80 up need two UTF-8 bytes, so the result can be up to twice as long as the
      // input: E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::size_t CharCount(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) {
    // Continuation bytes have the form 10xxxxxx; counting the others counts each character once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string FirstChars(std::string_view utf8, std::size_t n) {
  std::size_t seen = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      // The cut falls where character n + 1 begins, so the continuation bytes of character n are
      // kept. A text with n characters or fewer is returned whole.
      if (seen == n) return std::string(utf8.substr(0, i));
      ++seen;
    }
  }
  return std::string(utf8);
}

// The limit is in bytes, not characters. No terminator or padding is written, so the rest of out
// keeps what the caller put there.
BOOL CopyStringToBuffer8(const std::string& text, char* out) {
  if (text.size() > 8) return FALSE;
  for (size_t i = 0; i < text.size(); ++i) out[i] = text[i];
  return TRUE;
}

BYTE DecDigitValue(char c) { return (c >= '0' && c <= '9') ? static_cast<BYTE>(c - '0') : 0; }

// A character that is not a hex digit also gives 0, so callers that must tell it from '0' ask
// IsHexDigit first, as IncSerialNumberHex does.
BYTE HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<BYTE>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<BYTE>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<BYTE>(c - 'A' + 10);
  return 0;
}

WORD HexTextToWord(const std::string& text) {
  WORD value = 0;
  // Four digits fill the WORD exactly, and further ones are ignored: "1A2B5" gives 0x1A2B. Shorter
  // text is not padded, so "1F" gives 0x1F.
  for (size_t i = 0; i < text.size() && i < 4; ++i) value = static_cast<WORD>(value * 16 + HexDigitValue(text[i]));
  return value;
}

char DecDigitToWChar(int value) { return (value >= 0 && value <= 9) ? static_cast<char>('0' + value) : '0'; }

char HexDigitToWChar(int value) {
  if (value >= 0 && value <= 9) return static_cast<char>('0' + value);
  if (value >= 10 && value <= 15) return static_cast<char>('A' + value - 10);
  return '0';
}

char HexDigitToChar(int value) { return HexDigitToWChar(value); }
char DecDigitToChar(int value) { return DecDigitToWChar(value); }

BYTE HexPairToByte(char high, char low) {
  return static_cast<BYTE>(16 * HexDigitValue(high) + HexDigitValue(low));
}

BOOL IsDecDigit(char c) { return (c >= '0' && c <= '9') ? TRUE : FALSE; }

BOOL IsHexDigit(char c) {
  return ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) ? TRUE : FALSE;
}

BYTE LowestSetBit(BYTE mask) {
  for (BYTE i = 0; i < 8; ++i) {
    if (mask & (1u << i)) return i;
  }
  return 8;
}

BYTE CountSetBits(BYTE value) {
  BYTE n = 0;
  // value & (value - 1) removes the lowest set bit, so the loop runs once per set bit: 0x2C, 0x28,
  // 0x20, 0 counts 3.
  for (; value != 0; value = static_cast<BYTE>(value & (value - 1))) ++n;
  return n;
}

// Reverses each whole group of four in place. Leftover bytes stay as they are: a length of 10
// swaps two groups, leaves the last two bytes alone and returns 2.
unsigned SwapBytes32(BYTE* buf, unsigned len) {
  const unsigned groups = len / 4;
  for (unsigned g = 0; g < groups; ++g) {
    BYTE* p = buf + g * 4;
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
  return groups;
}

unsigned SwapBytes16(BYTE* buf, unsigned len) {
  const unsigned groups = len / 2;
  for (unsigned g = 0; g < groups; ++g) std::swap(buf[g * 2], buf[g * 2 + 1]);
  return groups;
}

DWORD ByteSwap32(DWORD v) {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

// The shift is done in int, and the cast drops what rises above 16 bits: 0x1234 gives 0x123412,
// cut to 0x3412.
WORD ByteSwap16(WORD v) { return static_cast<WORD>((v << 8) | (v >> 8)); }

std::string GetLocalTimeText() {
  // One reading supplies all the fields, so the text cannot mix two moments, such as the old hour
  // with the new minute.
  const kiv::LocalTime t = kiv::GetLocalTime();
  return kiv::StrFormat("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}
