/*
 * Computes the image seal, the common CRC-32 and plain byte sums over memory or a whole file. The
 * CRC entry points feed one table-driven engine that keeps its register reflected; they differ in
 * the final inversion and in the bit and byte order of the result. The tables are constants built
 * at compile time, so calls share no changing state.
 */
#include "config/crc32.h"

#include <cstddef>
#include <new>
#include <vector>

#include "config/general.h"
#include "platform/trace.h"

namespace {

// The register of the image seal runs towards bit 31 with the data entering
// least significant bit first. Mirrored bit for bit, that is exactly the
// reflected register of the common CRC-32, so both routines share one
// slicing-by-8 engine over the reflected polynomial.
constexpr DWORD kReflectedPoly = 0xEDB88320u;

struct CrcTables {
  DWORD t[8][256];
};

constexpr CrcTables MakeTables() {
  CrcTables tables{};
  for (DWORD n = 0; n < 256; ++n) {
    DWORD c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ kReflectedPoly : c >> 1;
    tables.t[0][n] = c;
  }
  // Row s holds the effect of byte n followed by s zero bytes. Each row pushes the one before it
  // through one more zero byte, so t[0] has to be complete first.
  for (DWORD n = 0; n < 256; ++n) {
    for (int s = 1; s < 8; ++s) {
      const DWORD prev = tables.t[s - 1][n];
      tables.t[s][n] = (prev >> 8) ^ tables.t[0][prev & 0xFFu];
    }
  }
  return tables;
}

constexpr CrcTables kTables = MakeTables();

DWORD Load32(const BYTE* p) {
  // Widened before shifting: a byte of 0x80 or more, promoted to signed int, would overflow at <<
  // 24.
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

DWORD UpdateReflected(DWORD r, const BYTE* p, std::size_t n) {
  const auto& t = kTables.t;
  // The first byte of a block still has seven behind it and so uses t[7]; the last uses t[0]. The
  // old register mixes with the first four bytes only.
  for (; n >= 8; n -= 8, p += 8) {
    const DWORD lo = r ^ Load32(p);
    const DWORD hi = Load32(p + 4);
    r = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
  }
  for (; n > 0; --n, ++p) r = (r >> 8) ^ t[0][(r ^ *p) & 0xFFu];
  return r;
}

DWORD Reflect32(DWORD v) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  return (v >> 16) | (v << 16);
}

// Keeps a negative length from turning into a huge size_t.
std::size_t Length(const BYTE* data, int len) { return (data == nullptr || len <= 0) ? 0 : static_cast<std::size_t>(len); }

DWORD Sum(const BYTE* data, std::size_t n) {
  DWORD sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += data[i];
  return sum;
}

}  // namespace

DWORD NextCrc32D8(DWORD crc, BYTE data) { return Reflect32(UpdateReflected(Reflect32(crc), &data, 1)); }

// The nine ASCII bytes "123456789" leave the engine at 0x340BC6D9, which is mirrored here to
// 0x9B63D02C.
DWORD CalcCrcWord(const BYTE* data, int len) {
  return Reflect32(UpdateReflected(0xFFFFFFFFu, data, Length(data, len)));
}

int CalcCrc32Bytes(const BYTE* data, int len, BYTE out[4]) {
  // Each byte of the register, most significant first and bit-reversed, is the
  // reflected register stored least significant byte first.
  const DWORD r = UpdateReflected(0xFFFFFFFFu, data, Length(data, len));
  // For "123456789" this stores D9 C6 0B 34.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(r >> (8 * i));
  kiv::Trace("the last crc_word value is: %x %x %x %x\n", static_cast<unsigned>(out[0]),
             static_cast<unsigned>(out[1]), static_cast<unsigned>(out[2]), static_cast<unsigned>(out[3]));
  return 0;
}

int CalcCrc32Table(const BYTE* data, int len, BYTE out[4]) {
  // The inversion is the final XOR of the common CRC-32; "123456789" gives CB F4 39 26.
  const DWORD r = ~UpdateReflected(0xFFFFFFFFu, data, Length(data, len));
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(r >> (24 - 8 * i));
  return 0;
}

int ByteSum(const BYTE* data, int len) { return static_cast<int>(Sum(data, Length(data, len))); }

int FileByteSum(const std::string& path) {
  const DWORD n = GetFileLength(path);
  if (n == 0) return 0;
  std::vector<BYTE> buf;
  try {
    buf.resize(n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!ReadFileToBuffer(path, buf.data(), n)) return 0;
  return static_cast<int>(Sum(buf.data(), buf.size()));
}
