/*
 * Checks the code that reads and edits the configuration area of an EEPROM image, from single bit
 * fields up to a whole edit. The search functions locate a header from the end of the image,
 * CDataInfo reads and writes numbers at offsets from it, and CStringInfo moves strings between
 * memory and a 35-byte table at a fixed distance after it. Strings are UTF-8 in memory and one
 * Latin-1 byte per character in the table. The last test runs the steps in their working order:
 * find, unpack, change the serial number, pack in place, then find and unpack again.
 */
#include "config/eeprom_config.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "support/scoped_local_time.h"

namespace {

using kiv::test::ScopedLocalTime;

using Bytes = std::vector<BYTE>;

// ---------------------------------------------------------------------------
// Byte-field accessors

TEST(DataInfo, GetBitsShiftsDownToTheMask) {
  // The field is masked out and moved down to bit 0: 0xB4 & 0x0C is 0x04, which shifted by two
  // gives 0x01. An empty mask has no lowest bit to shift to and gives 0.
  struct Case {
    BYTE value, mask, expected;
  };
  const Case cases[] = {
      {0xB4, 0x0C, 0x01}, {0xB4, 0xF0, 0x0B}, {0x80, 0x80, 0x01}, {0xB4, 0xFF, 0xB4}, {0xFF, 0x00, 0x00},
  };
  for (const auto& c : cases) {
    // The value sits at index 1 behind a zero, so reading the wrong offset shows in the cases that
    // expect a nonzero result.
    const BYTE buf[] = {0x00, c.value};
    EXPECT_EQ(CDataInfo::GetBits(buf, 1, c.mask), c.expected) << std::hex << int(c.value) << "/" << int(c.mask);
  }
}

// The value is moved up to the mask's lowest bit and cut to the mask: 0x0F with mask 0x0C becomes
// 0x3C, of which 0x0C is stored.
TEST(DataInfo, SetBitsTouchesOnlyTheMask) {
  struct Case {
    BYTE before, mask, value, after;
  };
  const Case cases[] = {
      {0xFF, 0x0C, 0x00, 0xF3},  // clears the field
      {0x00, 0x0C, 0x03, 0x0C},
      {0x00, 0x0C, 0x0F, 0x0C},  // value bits beyond the field are dropped
      {0x00, 0x80, 0x01, 0x80},
      {0xA5, 0x00, 0xFF, 0xA5},  // an empty mask changes nothing
  };
  for (const auto& c : cases) {
    // The 0x5A on both sides shows a write that strays to a neighbouring byte.
    BYTE buf[] = {0x5A, c.before, 0x5A};
    CDataInfo::SetBits(buf, 1, c.mask, c.value);
    EXPECT_EQ(buf[1], c.after) << std::hex << int(c.before) << "/" << int(c.mask) << "/" << int(c.value);
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(buf[2], 0x5A);
  }
  CDataInfo::SetBits(nullptr, 1, 0xFF, 0xFF);  // must not crash
}

TEST(DataInfo, MultiByteFieldsUseTheirByteOrder) {
  const BYTE buf[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(CDataInfo::GetByte(buf, 5), 0x55);
  EXPECT_EQ(CDataInfo::GetLE16(buf, 1), 0x2211);
  EXPECT_EQ(CDataInfo::GetBE16(buf, 1), 0x1122);
  EXPECT_EQ(CDataInfo::GetLE32(buf, 1), 0x44332211u);
  EXPECT_EQ(CDataInfo::GetBE32(buf, 1), 0x11223344u);
  EXPECT_EQ(CDataInfo::GetBE32(buf, 2), 0x22334455u);  // high bit clear; next one sets it
  // Top bytes above 0x7F at either end check that the 32-bit result stays unsigned in both byte
  // orders.
  const BYTE high[] = {0xF0, 0x01, 0x02, 0x83};
  EXPECT_EQ(CDataInfo::GetBE32(high, 0), 0xF0010283u);
  EXPECT_EQ(CDataInfo::GetLE32(high, 0), 0x830201F0u);

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; it lets
    // setters with different value types share one table.
    void (*set)(BYTE*);
    Bytes expected;
  };
  const Case sets[] = {
      {"SetByte", [](BYTE* b) { CDataInfo::SetByte(b, 1, 0xAB); }, {0xEE, 0xAB, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"SetLE16", [](BYTE* b) { CDataInfo::SetLE16(b, 1, 0x1234); }, {0xEE, 0x34, 0x12, 0xEE, 0xEE, 0xEE}},
      {"SetBE16", [](BYTE* b) { CDataInfo::SetBE16(b, 1, 0x1234); }, {0xEE, 0x12, 0x34, 0xEE, 0xEE, 0xEE}},
      {"SetLE32", [](BYTE* b) { CDataInfo::SetLE32(b, 1, 0x89ABCDEFu); }, {0xEE, 0xEF, 0xCD, 0xAB, 0x89, 0xEE}},
      {"SetBE32", [](BYTE* b) { CDataInfo::SetBE32(b, 1, 0x89ABCDEFu); }, {0xEE, 0x89, 0xAB, 0xCD, 0xEF, 0xEE}},
  };
  for (const auto& c : sets) {
    // Six bytes leave one filler byte before the widest field and one after it, so a write of the
    // wrong width shows.
    Bytes b(6, 0xEE);
    c.set(b.data());
    EXPECT_EQ(b, c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// String table

// One table entry: length byte, descriptor type, the bytes.
Bytes Entry(BYTE lengthByte, const std::string& bytes) {
  // The low five bits of the length byte count the whole entry, these two bytes included; in an
  // indexed entry the top three bits are the index. 0xA4 is 101 00100: index 5, length 4, so two
  // characters. The caller supplies the byte, which lets the unpack cases state lengths that do
  // not match the text.
  Bytes e = {lengthByte, 0x03};
  e.insert(e.end(), bytes.begin(), bytes.end());
  return e;
}

// Entries follow each other with no separator; a reader finds the next one only through the length
// byte.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Text for one CStringInfo, in UTF-8. fixed[2] is the serial number, and an index missing from the
// map stands for an empty string.
struct Strings {
  std::string fixed[3];
  std::map<int, std::string> indexed;
};

// Indexes missing from the map are not touched, so an object that already holds strings keeps them
// there.
void Load(CStringInfo& info, const Strings& s) {
  info.SetFixedString0(s.fixed[0]);
  info.SetFixedString1(s.fixed[1]);
  info.SetSerialNumber(s.fixed[2]);
  for (const auto& [index, text] : s.indexed) info.SetIndexedString(static_cast<BYTE>(index), text);
}

// Looks at all eight indexes, not just the expected ones, so a string left over from earlier
// contents fails the test.
void ExpectStrings(const CStringInfo& info, const Strings& s) {
  EXPECT_EQ(info.GetFixedString0(), s.fixed[0]);
  EXPECT_EQ(info.GetFixedString1(), s.fixed[1]);
  EXPECT_EQ(info.GetSerialNumber(), s.fixed[2]);
  for (int i = 0; i < 8; ++i) {
    const auto it = s.indexed.find(i);
    EXPECT_EQ(info.GetIndexedString(static_cast<BYTE>(i)), it == s.indexed.end() ? "" : it->second)
        << "indexed " << i;
  }
}

// A header followed by the table area, with filler around the 35-byte window
// so that any write or read outside it shows.
constexpr int kWindow = CStringInfo::kTableOffset;
constexpr int kAreaEnd = kWindow + CStringInfo::kAreaSize;
constexpr BYTE kFiller = 0xEE;

// The 40 bytes after the window keep a small overrun inside the buffer, where the comparison can
// report it.
Bytes Area() { return Bytes(kAreaEnd + 40, kFiller); }

TEST(StringInfo, PackTable) {
  struct Case {
    const char* name;
    Strings strings;
    BOOL ok;
    Bytes table;  // leading bytes of the window; the rest is zero
  };
  const std::string e9 = "\xC3\xA9";  // U+00E9, one byte in the table
  // The limit is worked out in table bytes, two per entry plus the characters. The full case takes
  // 11 + 11 + 13 = 35, and one more character makes 36 and is refused; with an indexed string, 11
  // + 11 + 10 + 4 = 36 is refused too. In the Latin-1 cases 30 characters give 32 + 3 = 35, and 31
  // give 36. Trailing fixed strings may be empty as long as nothing comes after them.
  const Case cases[] = {
      {"two fixed strings and a serial number",
       {{"A", "B", "123"}, {}},
       TRUE,
       Cat({Entry(3, "A"), Entry(3, "B"), Entry(5, "123")})},
      {"indexed string after the fixed ones",
       {{"A", "B", "C"}, {{5, "xy"}}},
       TRUE,
       Cat({Entry(3, "A"), Entry(3, "B"), Entry(3, "C"), Entry(0xA4, "xy")})},
      {"indexed strings go in index order",
       {{"A", "B", "C"}, {{7, "q"}, {0, "p"}}},
       TRUE,
       Cat({Entry(3, "A"), Entry(3, "B"), Entry(3, "C"), Entry(0x03, "p"), Entry(0xE3, "q")})},
      {"fixed string 0 alone", {{"Maker", "", ""}, {}}, TRUE, Entry(7, "Maker")},
      {"all empty", {}, TRUE, {}},
      {"exactly 35 bytes",
       {{"123456789", "abcdefghi", "SN000000001"}, {}},
       TRUE,
       Cat({Entry(11, "123456789"), Entry(11, "abcdefghi"), Entry(13, "SN000000001")})},
      {"36 bytes", {{"123456789", "abcdefghi", "SN0000000012"}, {}}, FALSE, {}},
      {"36 bytes with an indexed string", {{"123456789", "abcdefghi", "SN000000"}, {{1, "xy"}}}, FALSE, {}},
      // The fit test counts table bytes: 30 characters of two UTF-8 bytes each
      // take 30 bytes of the table.
      {"Latin-1 text counts one byte per character",
       {{Repeat(e9, 30), "B", ""}, {}},
       TRUE,
       Cat({Entry(32, Repeat("\xE9", 30)), Entry(3, "B")})},
      {"Latin-1 text one byte too long", {{Repeat(e9, 31), "B", ""}, {}}, FALSE, {}},
      {"character outside Latin-1 becomes ?", {{"\xE2\x82\xAC", "", ""}, {}}, TRUE, Entry(3, "?")},
      // An empty fixed string ends the table: refuse rather than drop what follows.
      {"fixed string 0 empty with a serial number", {{"", "B", "123"}, {}}, FALSE, {}},
      {"fixed string 0 empty with an indexed string", {{"", "", ""}, {{0, "x"}}}, FALSE, {}},
      {"fixed string 1 empty with a serial number", {{"A", "", "123"}, {}}, FALSE, {}},
      {"serial number empty with an indexed string", {{"A", "B", ""}, {{3, "x"}}}, FALSE, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CStringInfo info;
    Load(info, c.strings);
    Bytes area = Area();
    ASSERT_EQ(info.Pack(area.data()), c.ok);
    // After a refusal this stays all filler: Pack has to decide before it writes the first byte,
    // so that a failed call leaves the image as it was.
    Bytes expected = Area();
    if (c.ok) {
      ASSERT_LE(c.table.size(), 35u);
      // A successful Pack also zeroes the rest of the window. The zero ends the table for Unpack,
      // and no tail of an older, longer table survives.
      std::fill(expected.begin() + kWindow, expected.begin() + kAreaEnd, 0);
      std::copy(c.table.begin(), c.table.end(), expected.begin() + kWindow);
    }
    EXPECT_EQ(area, expected);
  }
}

// The object holds a string, so the refusal comes from the null header and not from an empty
// table.
TEST(StringInfo, PackRefusesNullHeader) {
  CStringInfo info;
  info.SetFixedString0("A");
  EXPECT_EQ(info.Pack(nullptr), FALSE);
}

TEST(StringInfo, PackedLengthCountsTableBytes) {
  CStringInfo info;
  EXPECT_EQ(info.GetPackedLength(), 0);
  EXPECT_EQ(info.GetAreaSize(nullptr), 35);
  // Pack refuses this combination, a serial number after an empty string 1, but its length is
  // still counted: 3 for "A", nothing for the empty string, 5 for the serial number and 4 for two
  // characters that take four bytes in UTF-8.
  Load(info, {{"A", "", "123"}, {{6, "\xC3\xA9\xC3\xBC"}}});
  EXPECT_EQ(info.GetPackedLength(), 3 + 5 + 4);
  info.Clear();
  EXPECT_EQ(info.GetPackedLength(), 0);
  EXPECT_EQ(info.GetIndexedString(6), "");
}

// The index has three bits in the length byte, so 7 is the highest that can be stored. Setting 8
// is dropped without an error, and reading it gives an empty string.
TEST(StringInfo, IndexOutsideTheTableIsIgnored) {
  CStringInfo info;
  info.SetIndexedString(8, "x");
  EXPECT_EQ(info.GetIndexedString(8), "");
  EXPECT_EQ(info.GetPackedLength(), 0);
}

TEST(StringInfo, UnpackTable) {
  struct Case {
    const char* name;
    Bytes table;  // leading bytes of the window; the rest of the window is zero
    // With 'Z' here, an entry that runs past the window would find believable text there, so
    // reading too far shows up as a wrong string.
    BYTE after;   // the bytes after the window
    Strings expected;
  };
  // Unpack keeps what it has read up to the first entry it cannot accept. The fixed entry of 33
  // starts at byte 3 and would end at 36, one past the window. The indexed entry 0x20 | 26 starts
  // at byte 9 and ends exactly at 35, so it is kept, while 0x3F has length 31 and would end at 40.
  // A fixed length of 35 is refused although it would just fill the window. Lengths 0 and 1 cannot
  // cover the entry's own two leading bytes and end the table.
  const Case cases[] = {
      {"fixed strings and an indexed one",
       Cat({Entry(3, "A"), Entry(3, "B"), Entry(5, "123"), Entry(0xA4, "xy")}),
       kFiller,
       {{"A", "B", "123"}, {{5, "xy"}}}},
      {"table ending after fixed string 1", Cat({Entry(3, "A"), Entry(3, "B")}), kFiller, {{"A", "B", ""}, {}}},
      {"length byte 1 stops", Cat({Entry(3, "A"), Entry(1, "B")}), kFiller, {{"A", "", ""}, {}}},
      {"all zero", {}, kFiller, {}},
      {"fixed length of 35 stops", Entry(35, Repeat("Z", 33)), 'Z', {}},
      {"fixed entry running past the window stops",
       Cat({Entry(3, "A"), Entry(33, Repeat("Z", 30))}),
       'Z',
       {{"A", "", ""}, {}}},
      {"indexed entry ending on the last byte",
       Cat({Entry(3, "A"), Entry(3, "B"), Entry(3, "C"), Entry(0x20 | 26, Repeat("z", 24))}),
       'Z',
       {{"A", "B", "C"}, {{1, Repeat("z", 24)}}}},
      {"indexed entry running past the window stops",
       Cat({Entry(3, "A"), Entry(3, "B"), Entry(3, "C"), Entry(0x3F, Repeat("z", 24))}),
       'Z',
       {{"A", "B", "C"}, {}}},
      {"indexed length below 2 stops whatever the index",
       Cat({Entry(3, "A"), Entry(3, "B"), Entry(3, "C"), Entry(0xE1, "q")}),
       kFiller,
       {{"A", "B", "C"}, {}}},
      {"later entry with the same index replaces",
       Cat({Entry(3, "A"), Entry(3, "B"), Entry(3, "C"), Entry(0x24, "xy"), Entry(0x23, "z")}),
       kFiller,
       {{"A", "B", "C"}, {{1, "z"}}}},
      {"zero byte ends the text, not the entry",
       Cat({Entry(5, std::string("a\0b", 3)), Entry(3, "B")}),
       kFiller,
       {{"a", "B", ""}, {}}},
      {"bytes read as Latin-1", Entry(4, "\xE9\xFC"), kFiller, {{"\xC3\xA9\xC3\xBC", "", ""}, {}}},
      {"descriptor type is not checked", Bytes{3, 0x00, 'A'}, kFiller, {{"A", "", ""}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.table.size(), 35u);
    Bytes area = Area();
    std::fill(area.begin() + kWindow, area.begin() + kAreaEnd, 0);
    std::copy(c.table.begin(), c.table.end(), area.begin() + kWindow);
    std::fill(area.begin() + kAreaEnd, area.end(), c.after);
    CStringInfo info;
    // The old strings have to be gone afterwards even where the table ends early or is all zero.
    Load(info, {{"old0", "old1", "old2"}, {{0, "o"}, {5, "o"}}});  // Unpack starts afresh
    info.Unpack(area.data());
    ExpectStrings(info, c.expected);
  }
}

// The entries take 7 + 5 + 8 + 3 + 5 + 3 = 31 bytes, so the table fits. The accented text checks
// that UTF-8 to Latin-1 and back loses nothing.
TEST(StringInfo, PackThenUnpackGivesTheStringsBack) {
  const Strings s{{"Maker", "Hub", "SN0001"}, {{0, "x"}, {3, "\xC3\xA9t\xC3\xA9"}, {7, "w"}}};
  CStringInfo packer;
  Load(packer, s);
  Bytes area = Area();
  ASSERT_EQ(packer.Pack(area.data()), TRUE);
  CStringInfo reader;
  reader.Unpack(area.data());
  ExpectStrings(reader, s);
}

// ---------------------------------------------------------------------------
// Serial-number text operations

TEST(SerialNumber, IncrementDecimal) {
  // Counting starts at the last character and carries left: in A19 the 9 becomes 0 and the 1
  // becomes 2. The carry is dropped at the first non-digit or at the start, so A-99 gives A-00 and
  // the length never grows. A text that does not end in a decimal digit stays as it is. The
  // literals with \xA9 are split because the hex escape would otherwise swallow the 9 after it.
  const std::pair<std::string, std::string> cases[] = {
      {"A19", "A20"}, {"999", "000"}, {"12X", "12X"}, {"12Ff", "12Ff"}, {"SN0041", "SN0042"},
      {"9", "0"},     {"", ""},       {"A-99", "A-00"}, {"\xC3\xA9" "9", "\xC3\xA9" "0"},
  };
  for (const auto& [in, out] : cases) {
    std::string sn = in;
    CStringInfo::IncSerialNumberDec(sn);
    EXPECT_EQ(sn, out) << in;
  }
}

TEST(SerialNumber, IncrementHexadecimal) {
  // Digits that change are written in upper case and the others keep their case: in abF the F
  // wraps to 0, the b becomes C and the a is left alone. Letters beyond F stop the carry as in the
  // decimal version, so G9 gives GA and 1fz does not change.
  const std::pair<std::string, std::string> cases[] = {
      {"0a", "0B"}, {"ff", "00"}, {"12Ff", "1300"}, {"19", "1A"}, {"G9", "GA"},
      {"1fz", "1fz"}, {"abF", "aC0"}, {"", ""},
  };
  for (const auto& [in, out] : cases) {
    std::string sn = in;
    CStringInfo::IncSerialNumberHex(sn);
    EXPECT_EQ(sn, out) << in;
  }
}


TEST(SerialNumber, StampReplacesTheLastFourteenCharacters) {
  // The stamp is made from the local time, so the time is fixed first. One-digit fields check the
  // zero padding: year, month, day, hour, minute and second take 4 + 2 + 2 + 2 + 2 + 2 = 14
  // characters.
  const ScopedLocalTime at(2041, 2, 3, 4, 5, 6);
  const std::string stamp = "20410203040506";
  const std::pair<std::string, std::string> cases[] = {
      {"ABCD12345678901234", "ABCD" + stamp},  // 18 characters keep 4
      {"1234567890", stamp},                   // shorter than the stamp
      {"", stamp},
      {"12345678901234", stamp},
      {"X12345678901234", "X" + stamp},
      {"\xC3\xA9" "ABC12345678901234", "\xC3\xA9" "ABC" + stamp},  // counted in characters
  };
  for (const auto& [in, out] : cases) {
    std::string sn = in;
    CStringInfo::StampSerialNumber(sn);
    EXPECT_EQ(sn, out) << in;
  }
}

// ---------------------------------------------------------------------------
// Searches

struct Mark {
  // Two bytes to plant in the image, at offset and offset + 1.
  DWORD offset;
  BYTE first, second;
};

// Not 0, because 0 is a real result: a tag can lie at the very start of the image.
constexpr long kNone = -1;

// Turns a found pointer into an offset, so a failure prints a position that can be compared with
// the case table.
long OffsetOf(const BYTE* found, const Bytes& image) {
  return found == nullptr ? kNone : static_cast<long>(found - image.data());
}

// Candidates lie at len - 0x100, len - 0x200 and so on, and the first match from the end wins. The
// vendor search wants 55 AA 16 bytes before the candidate; the block is then looked for 32 bytes
// after that header first, and at the candidate second. The tag search looks only at the
// candidate, for AA 55 or 55 AA, and its header is simply the place 16 bytes before, whatever is
// stored there.
TEST(EepromConfigInfo, Searches) {
  struct Case {
    const char* name;
    DWORD len;
    std::vector<Mark> marks;
    long block, header, tag, tagHeader;
  };
  // In the case where a tag needs no header, 0xF00 has no 55 AA at 0xEF0, so the vendor search
  // goes on to 0xE00 while the tag search stops at 0xF00. With length 0x1010 the first candidate
  // is 0xF10, so markers at 0xEF0 and 0xF00 are missed. With 0x110 the only candidate is 0x10,
  // which leaves exactly the 16 bytes the header needs; with 0xFF there is no candidate.
  const Case cases[] = {
      {"header, then AA 55 block", 0x1000, {{0xEF0, 0x55, 0xAA}, {0xF00, 0xAA, 0x55}}, 0xF00, 0xEF0, 0xF00, 0xEF0},
      {"header, then 3C C3 block (not a tag)",
       0x1000,
       {{0xEF0, 0x55, 0xAA}, {0xF00, 0x3C, 0xC3}},
       0xF00,
       0xEF0,
       kNone,
       kNone},
      {"header, then 55 AA block", 0x1000, {{0xEF0, 0x55, 0xAA}, {0xF00, 0x55, 0xAA}}, 0xF00, 0xEF0, 0xF00, 0xEF0},
      {"block 32 bytes after the header",
       0x1000,
       {{0xEF0, 0x55, 0xAA}, {0xF00, 0x12, 0x34}, {0xF10, 0x55, 0xAA}},
       0xF10,
       0xEF0,
       kNone,
       kNone},
      {"block after the header wins over a block at the candidate",
       0x1000,
       {{0xEF0, 0x55, 0xAA}, {0xF00, 0xAA, 0x55}, {0xF10, 0x55, 0xAA}},
       0xF10,
       0xEF0,
       0xF00,
       0xEF0},
      {"block without a header is passed over; a tag needs none",
       0x1000,
       {{0xF00, 0xAA, 0x55}, {0xDF0, 0x55, 0xAA}, {0xE00, 0xAA, 0x55}},
       0xE00,
       0xDF0,
       0xF00,
       0xEF0},
      {"the area nearest the end wins",
       0x1000,
       {{0xDF0, 0x55, 0xAA}, {0xE00, 0xAA, 0x55}, {0xEF0, 0x55, 0xAA}, {0xF00, 0x3C, 0xC3}},
       0xF00,
       0xEF0,
       0xE00,
       0xDF0},
      {"markers off the 256-byte steps", 0x1000, {{0xEF1, 0x55, 0xAA}, {0xF01, 0xAA, 0x55}}, kNone, kNone, kNone, kNone},
      {"reversed marker bytes", 0x1000, {{0xEF0, 0xAA, 0x55}, {0xF00, 0xC3, 0x3C}}, kNone, kNone, kNone, kNone},
      {"no markers", 0x1000, {}, kNone, kNone, kNone, kNone},
      {"steps count from the end, not the start",
       0x1010,
       {{0xEF0, 0x55, 0xAA}, {0xF00, 0xAA, 0x55}},
       kNone,
       kNone,
       kNone,
       kNone},
      {"unaligned length", 0x1010, {{0xF00, 0x55, 0xAA}, {0xF10, 0xAA, 0x55}}, 0xF10, 0xF00, 0xF10, 0xF00},
      {"shorter than one step", 0xFF, {{0x00, 0x55, 0xAA}}, kNone, kNone, kNone, kNone},
      // The only candidate is the image start: no room for the 16 bytes before.
      {"tag at the image start", 0x100, {{0x00, 0x55, 0xAA}}, kNone, kNone, 0x00, kNone},
      {"area at the very start", 0x110, {{0x00, 0x55, 0xAA}, {0x10, 0xAA, 0x55}}, 0x10, 0x00, 0x10, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero filling matches none of the marker pairs, so only the planted marks can be found.
    Bytes image(c.len, 0x00);
    for (const auto& m : c.marks) {
      image[m.offset] = m.first;
      image[m.offset + 1] = m.second;
    }
    // The const view selects the read-only overloads.
    const Bytes& view = image;
    EXPECT_EQ(OffsetOf(CEepromConfigInfo::FindVendorInfo(view.data(), c.len), image), c.block);
    EXPECT_EQ(OffsetOf(CEepromConfigInfo::FindVendorInfoHeader(view.data(), c.len), image), c.header);
    EXPECT_EQ(OffsetOf(CEepromConfigInfo::FindTag(view.data(), c.len), image), c.tag);
    EXPECT_EQ(OffsetOf(CEepromConfigInfo::FindTagHeader(view.data(), c.len), image), c.tagHeader);
    // The writable overloads find the same places.
    EXPECT_EQ(OffsetOf(CEepromConfigInfo::FindVendorInfo(image.data(), c.len), image), c.block);
    EXPECT_EQ(OffsetOf(CEepromConfigInfo::FindVendorInfoHeader(image.data(), c.len), image), c.header);
    EXPECT_EQ(OffsetOf(CEepromConfigInfo::FindTag(image.data(), c.len), image), c.tag);
    EXPECT_EQ(OffsetOf(CEepromConfigInfo::FindTagHeader(image.data(), c.len), image), c.tagHeader);
  }
}

// A nonzero length goes with the null pointer, so the pointer itself has to be checked before the
// first candidate is read.
TEST(EepromConfigInfo, NullImageFindsNothing) {
  const BYTE* none = nullptr;
  EXPECT_EQ(CEepromConfigInfo::FindVendorInfo(none, 0x1000), nullptr);
  EXPECT_EQ(CEepromConfigInfo::FindVendorInfoHeader(none, 0x1000), nullptr);
  EXPECT_EQ(CEepromConfigInfo::FindTag(none, 0x1000), nullptr);
  EXPECT_EQ(CEepromConfigInfo::FindTagHeader(none, 0x1000), nullptr);
}

// What image preparation does: find the header, read the version and the
// serial number, write a new one back into the image.
TEST(EepromConfigInfo, SerialNumberRoundTripThroughAnImage) {
  Bytes image(0x1000, 0xFF);
  // The first candidate of a 0x1000-byte image is 0xF00, and the header lies 16 bytes before it.
  const DWORD header = 0xEF0;
  image[header] = 0x55;
  image[header + 1] = 0xAA;
  // The version is two bytes with the high one first, read back below through GetBE16 at offset 9.
  image[header + 9] = 0x12;
  image[header + 10] = 0x34;
  image[0xF00] = 0xAA;
  image[0xF01] = 0x55;
  const Bytes table = Cat({Entry(6, "Kivo"), Entry(5, "Hub"), Entry(8, "SN0099")});
  // The table takes 6 + 5 + 8 = 19 bytes. The other 16 have to be zero as Pack leaves them, or
  // they would count as changed bytes at the end.
  std::fill(image.begin() + header + 59, image.begin() + header + 59 + 35, 0);
  std::copy(table.begin(), table.end(), image.begin() + header + 59);
  const Bytes before = image;

  CEepromConfigInfo info;
  BYTE* h = CEepromConfigInfo::FindVendorInfoHeader(image.data(), static_cast<DWORD>(image.size()));
  ASSERT_EQ(h, image.data() + header);
  EXPECT_EQ(CDataInfo::GetBE16(h, 9), 0x1234);
  // Unpack has to come before Pack, because Pack rewrites the whole window from the object.
  // Strings that were not read first would be lost, and a serial number alone would be refused.
  info.Unpack(h);
  EXPECT_EQ(info.GetSerialNumber(), "SN0099");

  std::string sn = info.GetSerialNumber();
  CStringInfo::IncSerialNumberDec(sn);
  info.SetSerialNumber(sn);
  // h points into the image, so this changes the image itself.
  ASSERT_EQ(info.Pack(h), TRUE);

  CEepromConfigInfo again;
  // Searching again shows that the markers outlived the write.
  again.Unpack(CEepromConfigInfo::FindVendorInfoHeader(image.data(), static_cast<DWORD>(image.size())));
  EXPECT_EQ(again.GetFixedString0(), "Kivo");
  EXPECT_EQ(again.GetFixedString1(), "Hub");
  EXPECT_EQ(again.GetSerialNumber(), "SN0100");
  // Only the serial number's digits changed.
  std::size_t changed = 0;
  for (std::size_t i = 0; i < image.size(); ++i) changed += image[i] != before[i];
  // 0099 becomes 0100: the first digit stays and the other three differ.
  EXPECT_EQ(changed, 3u);
}

}  // namespace
