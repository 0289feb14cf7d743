/*
 * Holds the CRC-32 and byte-sum routines against fixed results and against slow bitwise versions
 * kept here. Two result forms are compared: CalcCrc32Bytes gives the register without a final
 * inversion, least significant byte first, while CalcCrc32Table gives the inverted value, most
 * significant byte first. RefNextCrc32D8 feeds RefCalcCrcWord, which feeds RefCrc32Bytes;
 * RefCrc32Table shares no code with them and so checks the second form on its own. The random
 * tests use fixed seeds and so repeat exactly.
 */
#include "config/crc32.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "support/temp_dir.h"

namespace {

// The definitions bit for bit, to hold the table-driven code against.
DWORD RefNextCrc32D8(DWORD crc, BYTE data) {
  for (int i = 0; i < 8; ++i) {
    // The register shifts left while the data bits enter lowest first, so bit i of the byte meets
    // the register's top bit in round i. The top bit has to be read before the shift, which
    // discards it.
    const DWORD feedback = ((crc >> 31) ^ (static_cast<DWORD>(data) >> i)) & 1u;
    crc <<= 1;
    if (feedback) crc ^= 0x04C11DB7u;
  }
  return crc;
}

// Starts from all ones and applies no final inversion, so empty data gives 0xFFFFFFFF.
DWORD RefCalcCrcWord(const std::vector<BYTE>& data) {
  DWORD crc = 0xFFFFFFFFu;
  for (BYTE b : data) crc = RefNextCrc32D8(crc, b);
  return crc;
}

// Bit i moves to bit 7 - i: 0x9B (10011011) becomes 0xD9 (11011001).
BYTE Reverse8(BYTE b) {
  BYTE r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<BYTE>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

// The left-shifting register is the mirror image of the right-shifting one, so its highest byte,
// bit-reversed, is the lowest byte of the usual value. For 123456789 the word 0x9B63D02C splits
// into 9B 63 D0 2C and reverses to D9 C6 0B 34.
std::array<BYTE, 4> RefCrc32Bytes(const std::vector<BYTE>& data) {
  const DWORD w = RefCalcCrcWord(data);
  return {Reverse8(static_cast<BYTE>(w >> 24)), Reverse8(static_cast<BYTE>(w >> 16)),
          Reverse8(static_cast<BYTE>(w >> 8)), Reverse8(static_cast<BYTE>(w))};
}

// The right-shifting form: 0xEDB88320 is 0x04C11DB7 with its 32 bits reversed, so no byte needs
// reversing at the end.
std::array<BYTE, 4> RefCrc32Table(const std::vector<BYTE>& data) {
  DWORD r = 0xFFFFFFFFu;
  for (BYTE b : data) {
    r ^= b;
    for (int k = 0; k < 8; ++k) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  }
  r ^= 0xFFFFFFFFu;
  return {static_cast<BYTE>(r >> 24), static_cast<BYTE>(r >> 16), static_cast<BYTE>(r >> 8), static_cast<BYTE>(r)};
}

std::vector<BYTE> BytesOf(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

std::array<BYTE, 4> Jam(const std::vector<BYTE>& data) {
  std::array<BYTE, 4> out{};
  CalcCrc32Bytes(data.data(), static_cast<int>(data.size()), out.data());
  return out;
}

std::array<BYTE, 4> Common(const std::vector<BYTE>& data) {
  std::array<BYTE, 4> out{};
  CalcCrc32Table(data.data(), static_cast<int>(data.size()), out.data());
  return out;
}

using Quad = std::array<BYTE, 4>;

struct CrcVector {
  const char* name;
  std::vector<BYTE> data;
  Quad jam;     // CalcCrc32Bytes
  Quad common;  // CalcCrc32Table
};

// The empty row pins the start value and the final inversion: all ones in one form, zeros in the
// other.
TEST(Crc32, KnownVectors) {
  const CrcVector cases[] = {
      {"check digits", BytesOf("123456789"), {0xD9, 0xC6, 0x0B, 0x34}, {0xCB, 0xF4, 0x39, 0x26}},
      {"empty", {}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0x00}},
      {"one byte", BytesOf("a"), {0xBC, 0x41, 0x48, 0x17}, {0xE8, 0xB7, 0xBE, 0x43}},
      {"32 zero bytes", std::vector<BYTE>(32, 0), {0x52, 0xAA, 0xF5, 0xE6}, {0x19, 0x0A, 0x55, 0xAD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Jam(c.data), c.jam);
    EXPECT_EQ(Common(c.data), c.common);
  }
}

TEST(Crc32, CalcCrcWordIsTheRawRegister) {
  const auto digits = BytesOf("123456789");
  // JAMCRC 0x340BC6D9 bit-reversed as a whole word.
  EXPECT_EQ(CalcCrcWord(digits.data(), 9), 0x9B63D02Cu);
  // With no bytes to take, or a negative length, the starting value comes back.
  EXPECT_EQ(CalcCrcWord(digits.data(), 0), 0xFFFFFFFFu);
  EXPECT_EQ(CalcCrcWord(digits.data(), -3), 0xFFFFFFFFu);
}

TEST(Crc32, NextCrc32D8MatchesBitwiseForEveryByte) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 64; ++round) {
    // Rounds 0 and 1 pin the two extreme registers; the other 62 take pseudo-random ones.
    const DWORD crc = round == 0 ? 0u : round == 1 ? 0xFFFFFFFFu : static_cast<DWORD>(rng());
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(NextCrc32D8(crc, static_cast<BYTE>(b)), RefNextCrc32D8(crc, static_cast<BYTE>(b)))
          << std::hex << "crc " << crc << " byte " << b;
    }
  }
}

// Lengths around the 8-byte slices and odd starting addresses, where a sliced
// loop goes wrong first.
TEST(Crc32, AllRoutinesMatchBitwiseOverRandomData) {
  std::mt19937 rng(42);
  // Room for the largest start plus the longest length: 7 + 4096 = 4103 bytes.
  std::vector<BYTE> pool(4200);
  for (auto& b : pool) b = static_cast<BYTE>(rng());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (std::size_t n : {63u, 64u, 65u, 255u, 256u, 257u, 1023u, 4096u}) lengths.push_back(n);
  for (std::size_t start : {0u, 1u, 3u, 7u}) {
    for (std::size_t n : lengths) {
      SCOPED_TRACE(testing::Message() << "start " << start << " length " << n);
      // The reference versions take a vector and get a copy; the routines under test read the pool
      // itself, which keeps the odd address.
      const std::vector<BYTE> data(pool.begin() + static_cast<long>(start),
                                   pool.begin() + static_cast<long>(start + n));
      const BYTE* p = pool.data() + start;
      const int len = static_cast<int>(n);
      ASSERT_EQ(CalcCrcWord(p, len), RefCalcCrcWord(data));
      Quad out{};
      CalcCrc32Bytes(p, len, out.data());
      ASSERT_EQ(out, RefCrc32Bytes(data));
      CalcCrc32Table(p, len, out.data());
      ASSERT_EQ(out, RefCrc32Table(data));
    }
  }
}

// Both forms come from the same register, so only the inversion and the byte order separate them.
// For 123456789, jam[0] is 0xD9 and common[3] is 0x26, its complement.
TEST(Crc32, SealIsTheComplementOfTheCommonCrc) {
  std::mt19937 rng(7);
  std::vector<BYTE> data(1000);
  for (auto& b : data) b = static_cast<BYTE>(rng());
  const Quad jam = Jam(data);
  const Quad common = Common(data);
  // jam is least significant byte first, common most significant first.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(jam[i], static_cast<BYTE>(~common[3 - i]));
}

TEST(Crc32, SealLineGoesToTheTraceNotToStdout) {
  const auto digits = BytesOf("123456789");
  // Both captures have to be in place before the call. The line prints hex without padding, so
  // 0x0B reads as b.
  kiv::TraceCapture trace;
  testing::internal::CaptureStdout();
  Quad out{};
  EXPECT_EQ(CalcCrc32Bytes(digits.data(), 9, out.data()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(trace.Text(), "the last crc_word value is: d9 c6 b 34\n");
}

TEST(ByteSum, SumsUnsignedBytes) {
  // Bytes taken as signed would add up to -2 here.
  const BYTE ff[] = {0xFF, 0xFF};
  EXPECT_EQ(ByteSum(ff, 2), 510);
  EXPECT_EQ(ByteSum(ff, 0), 0);
  EXPECT_EQ(ByteSum(ff, -1), 0);
}

// 255 * 16843010 = 2^32 + 254: a signed accumulator would overflow long before
// (the sanitizer build catches that).
TEST(ByteSum, WrapsAtThirtyTwoBits) {
  const std::vector<BYTE> data(16843010, 0xFF);
  // The cast compares the 32 bits whatever the sign of the int result.
  EXPECT_EQ(static_cast<std::uint32_t>(ByteSum(data.data(), static_cast<int>(data.size()))), 254u);
  // Past 2^31 the sum reads as a negative int, still the same 32 bits.
  const std::vector<BYTE> half(8421505, 0xFF);  // 255 * 8421505 = 0x8000007F
  EXPECT_EQ(static_cast<std::uint32_t>(ByteSum(half.data(), static_cast<int>(half.size()))), 0x8000007Fu);
}

TEST(FileByteSum, SumsTheWholeFileOrGivesZero) {
  kiv::test::TempDir dir;
  dir.Write("data.bin", std::string("\x01\x02\xFF\x80", 4));
  dir.Write("empty.bin", "");
  EXPECT_EQ(FileByteSum(dir.File("data.bin")), 1 + 2 + 255 + 128);
  // A result of 0 does not tell an empty file from one that cannot be read.
  EXPECT_EQ(FileByteSum(dir.File("empty.bin")), 0);
  EXPECT_EQ(FileByteSum(dir.File("missing.bin")), 0);
  EXPECT_EQ(FileByteSum(dir.path()), 0);  // a directory reads as nothing
  EXPECT_EQ(FileByteSum(""), 0);
}

}  // namespace
