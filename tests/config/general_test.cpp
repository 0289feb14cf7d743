/*
 * Exercises the helpers for setting paths, file lookup, file reading and writing, text conversion
 * and local time, mostly by running tables of inputs against expected outputs. The path tests
 * first put a fixed program directory in place with a scoped object, because relative settings
 * resolve against it. The file tests work on real files in a TempDir and check both the returned
 * BOOL and what is left on disk. Several helpers rewrite the string they are given, so those loops
 * pass a mutable copy and then check the copy as well.
 */
#include "config/general.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "support/non_regular_files.h"
#include "support/temp_dir.h"
#include "support/scoped_local_time.h"

namespace {

using kiv::test::ScopedLocalTime;

using kiv::test::ScopedCwd;
using kiv::test::ScopedExeDir;
using kiv::test::TempDir;

// ---------------------------------------------------------------------------
// Paths

constexpr const char* kExeDir = "/opt/kiv/";

// Prefixing is purely textual: an input that starts with neither a slash nor a drive gets the
// program directory put in front, and no separator is changed. An empty setting therefore yields
// the directory itself, and a double-backslash server name is treated as relative.
TEST(GeneralPaths, MakeAbsolutePath) {
  const ScopedExeDir exe(kExeDir);
  const std::pair<std::string, std::string> cases[] = {
      {"", "/opt/kiv/"},
      {"fw/a.bin", "/opt/kiv/fw/a.bin"},
      {"fw\\a.bin", "/opt/kiv/fw\\a.bin"},  // kept as stored
      {"/data/fw/a.bin", "/data/fw/a.bin"},
      {"C:\\fw\\a.bin", "C:\\fw\\a.bin"},  // an old config.ini's absolute path
      {"\\\\server\\share\\a.bin", "/opt/kiv/\\\\server\\share\\a.bin"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MakeAbsolutePath(in), out) << in;
}

// Only an exact prefix, trailing slash included, is cut off. "/opt/kivx/a.bin" differs from
// "/opt/kiv/" at the ninth character and "/opt/kiv" is one character short, so both come back
// whole.
TEST(GeneralPaths, MakeRelativePath) {
  const ScopedExeDir exe(kExeDir);
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/kiv/fw/a.bin", "fw/a.bin"},
      {"/opt/kiv/", ""},
      {"/OPT/KIV/a.bin", "/OPT/KIV/a.bin"},  // case matters
      {"/opt/kivx/a.bin", "/opt/kivx/a.bin"},
      {"/opt/kiv", "/opt/kiv"},
      {"/data/a.bin", "/data/a.bin"},
      {"C:\\fw\\a.bin", "C:\\fw\\a.bin"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MakeRelativePath(in), out) << in;
  // Settings stored relative survive the trip through the absolute form.
  for (const char* stored : {"a.bin", "fw\\b.bin", "", "/data/c.bin"}) {
    // For example "fw\\b.bin" becomes "/opt/kiv/fw\\b.bin" and loses the same prefix again, while
    // "/data/c.bin" passes through both calls untouched.
    EXPECT_EQ(MakeRelativePath(MakeAbsolutePath(stored)), stored);
  }
}

// Unlike MakeAbsolutePath, this one also turns backslashes into slashes. That changes the result
// for a server name: it comes out starting with "//" and gets no program directory in front.
TEST(GeneralPaths, NormalizeFilePath) {
  const ScopedExeDir exe(kExeDir);
  const std::pair<std::string, std::string> cases[] = {
      {"a.bin", "/opt/kiv/a.bin"},
      {"fw\\level0\\a.bin", "/opt/kiv/fw/level0/a.bin"},
      {"fw/a.bin", "/opt/kiv/fw/a.bin"},
      {"/data/a.bin", "/data/a.bin"},
      {"C:\\fw\\a.bin", "C:/fw/a.bin"},
      {"C:a.bin", "C:a.bin"},
      {"fw:1.bin", "/opt/kiv/fw:1.bin"},  // a colon alone makes no drive
      {"\\\\server\\a.bin", "//server/a.bin"},
  };
  for (const auto& [in, out] : cases) {
    // The function edits its argument in place and the table is const, so each case works on a
    // copy.
    std::string path = in;
    EXPECT_EQ(NormalizeFilePath(path), TRUE);
    EXPECT_EQ(path, out) << in;
  }
}

// A drive is a single letter before a colon, at the start of the path or of a later component of a
// relative path. "dir/E:/a" therefore counts, but "/data/C:/e.bin" does not, since a leading slash
// already makes it native, and "fw:1.bin" has two letters before its colon.
TEST(GeneralPaths, WindowsDrivePaths) {
  for (const char* drive : {"C:\\x\\e.bin", "c:/x", "C:", "C:e.bin", "dir\\E:\\a", "dir/E:/a"}) {
    EXPECT_TRUE(IsWindowsDrivePath(drive)) << drive;
  }
  for (const char* native : {"", "/data/C:/e.bin", "a.bin", "fw:1.bin", "\\\\server\\a.bin"}) {
    EXPECT_FALSE(IsWindowsDrivePath(native)) << native;
  }
}

// This agrees with MakeAbsolutePath: the forms called absolute here are those it leaves alone, and
// the server form is refused here and prefixed there.
TEST(GeneralPaths, AbsoluteSettingPath) {
  EXPECT_TRUE(IsAbsoluteSettingPath("/a"));
  EXPECT_TRUE(IsAbsoluteSettingPath("D:\\a"));
  EXPECT_FALSE(IsAbsoluteSettingPath(""));
  EXPECT_FALSE(IsAbsoluteSettingPath("a/b"));
  EXPECT_FALSE(IsAbsoluteSettingPath("\\\\server\\a"));
}

// ---------------------------------------------------------------------------
// FindExistingFile

class GeneralFindExistingFile : public testing::Test {
 protected:
  // b.bin is written before a.bin, so a search that returned entries in creation order would fail
  // the name-order cases. The directory x0.fw sorts ahead of the file x1.fw, which sets up the
  // refusal case.
  void SetUp() override {
    dir.Write("b.bin", "b");
    dir.Write("a.bin", "a");
    dir.Write("ab.bin", "ab");
    dir.Write("c.txt", "c");
    dir.Write("empty.bin", "");
    std::filesystem::create_directory(dir.File("x0.fw"));
    dir.Write("x1.fw", "file after a directory");
    std::filesystem::create_directory(dir.File("sub"));
    dir.Write("sub/s.bin", "s");
  }
  // GoogleTest builds the fixture anew for each test, so every test starts from the files SetUp
  // writes.
  TempDir dir;
};

// "?" stands for exactly one character: "?.bin" cannot match ab.bin, and "a?.bin" passes over
// a.bin to reach ab.bin. For "*.bin" the candidates are a.bin, ab.bin, b.bin and empty.bin, and
// the first by name wins.
TEST_F(GeneralFindExistingFile, FirstMatchInNameOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"*.bin", "a.bin"},
      {"?.bin", "a.bin"},
      {"a?.bin", "ab.bin"},
      {"*.txt", "c.txt"},
      {"e*", "empty.bin"},  // zero-length files are files
      {"b.bin", "b.bin"},
      {"sub\\*.bin", "sub/s.bin"},  // backslashes read as slashes
  };
  for (const auto& [pattern, match] : cases) {
    // The pattern is appended with no separator, so this relies on dir.path() ending in a slash.
    std::string path = dir.path() + pattern;
    EXPECT_EQ(FindExistingFile(path), TRUE) << pattern;
    EXPECT_EQ(path, dir.File(match)) << pattern;
  }
}

// Taken literally, "*.*" would need a dot and give z.bin. The expected result is noext, which has
// no dot and sorts first.
TEST_F(GeneralFindExistingFile, StarDotStarMeansEveryName) {
  TempDir other;
  other.Write("noext", "x");
  other.Write("z.bin", "z");
  std::string path = other.path() + "*.*";
  ASSERT_EQ(FindExistingFile(path), TRUE);
  EXPECT_EQ(path, other.File("noext"));
}

TEST_F(GeneralFindExistingFile, RefusedWhenNothingOrNoFileMatchesFirst) {
  const std::pair<std::string, std::string> cases[] = {
      {"x*.fw", "x*.fw"},        // first match a directory, a file follows
      {"sub", "sub"},            // a directory by name
      {"*.hex", "*.hex"},        // nothing matches
      {"missing.bin", "missing.bin"},
      {"sub\\none.bin", "sub/none.bin"},  // keeps its slashes turned
  };
  for (const auto& [pattern, after] : cases) {
    std::string path = dir.path() + pattern;
    EXPECT_EQ(FindExistingFile(path), FALSE) << pattern;
    EXPECT_EQ(path, dir.path() + after) << pattern;
  }
}

TEST_F(GeneralFindExistingFile, RelativeNameGivesTheFullPath) {
  // A bare pattern is searched in the current directory, so that is pointed at the fixture's files
  // for the length of this test.
  const ScopedCwd cwd(dir.path());
  std::string path = "*.bin";
  ASSERT_EQ(FindExistingFile(path), TRUE);
  EXPECT_EQ(path.front(), '/');
  // This compares the files rather than the spelling, because the current directory may be
  // reported under another name when a symbolic link is on the way.
  EXPECT_TRUE(std::filesystem::equivalent(path, dir.File("a.bin"))) << path;
}

// ---------------------------------------------------------------------------
// Files

TEST(GeneralFiles, LengthAndReads) {
  TempDir dir;
  dir.Write("four.bin", std::string("\x01\x02\x03\x04", 4));
  dir.Write("empty.bin", "");

  EXPECT_EQ(GetFileLength(dir.File("four.bin")), 4u);
  EXPECT_EQ(GetFileLength(dir.File("empty.bin")), 0u);
  // A missing file and an empty path give 0 just like an empty file, so a caller cannot tell them
  // apart by length alone.
  EXPECT_EQ(GetFileLength(dir.File("missing.bin")), 0u);
  EXPECT_EQ(GetFileLength(""), 0u);

  BYTE buf[8] = {};
  EXPECT_EQ(ReadFileToBuffer(dir.File("four.bin"), buf, 3), TRUE);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[2], 3);
  // Three of the four bytes were asked for, so the fourth buffer slot must still hold its initial
  // 0.
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(ReadFileToBuffer(dir.File("four.bin"), buf, 4), TRUE);
  EXPECT_EQ(buf[3], 4);

  // Each row breaks one precondition of ReadFileToBuffer. Asking for 5 bytes of a 4-byte file is a
  // failure, not a shortened read, so the size must not exceed the file length.
  struct Refused {
    const char* name;
    std::string path;
    BYTE* buf;
    DWORD size;
  };
  const Refused refused[] = {
      {"short file", dir.File("four.bin"), buf, 5},
      {"zero-length file", dir.File("empty.bin"), buf, 1},
      {"missing file", dir.File("missing.bin"), buf, 1},
      {"empty path", "", buf, 1},
      {"no buffer", dir.File("four.bin"), nullptr, 1},
      {"size 0", dir.File("four.bin"), buf, 0},
  };
  for (const auto& r : refused) EXPECT_EQ(ReadFileToBuffer(r.path, r.buf, r.size), FALSE) << r.name;
}

TEST(GeneralFiles, WriteBufferReplacesTheContent) {
  TempDir dir;
  const BYTE longer[] = {1, 2, 3, 4, 5, 6};
  const BYTE shorter[] = {9, 8};
  ASSERT_EQ(WriteBufferToFile(dir.File("out.bin"), longer, 6), TRUE);
  // Writing 2 bytes over 6 must leave a 2-byte file; without truncation the old bytes 3 to 6 would
  // remain behind the new ones.
  ASSERT_EQ(WriteBufferToFile(dir.File("out.bin"), shorter, 2), TRUE);
  EXPECT_EQ(dir.Read("out.bin"), std::string("\x09\x08", 2));
  EXPECT_EQ(WriteBufferToFile(dir.File("out.bin"), shorter, 0), FALSE);
  EXPECT_EQ(WriteBufferToFile(dir.File("out.bin"), nullptr, 2), FALSE);
  EXPECT_EQ(WriteBufferToFile("", shorter, 2), FALSE);
  // Missing parent directories are not created; the write simply fails.
  EXPECT_EQ(WriteBufferToFile(dir.File("no/such/dir/out.bin"), shorter, 2), FALSE);
}

TEST(GeneralFiles, OnlyRegularFilesAreReadOrWritten) {
  const BYTE bytes[] = {1, 2, 3, 4};
  for (const kiv::test::Plant& p : kiv::test::NonRegularPlants()) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    const std::string path = dir.File("dump.bin");
    const std::string node = kiv::test::MakePlant(path, p);
    // The state is taken before any call, so the comparison at the end shows whether a refused
    // call replaced or altered the node.
    const kiv::test::NodeState before = kiv::test::StateOf(path, node);
    BYTE buf[4] = {};
    // The results start as TRUE, the opposite of what is expected, so a call that never ran cannot
    // pass for a refusal.
    BOOL read = TRUE;
    BOOL written = TRUE;
    BOOL hex = TRUE;
    std::string why;
    // An ordinary open of a FIFO waits for the other end, so a missing file-type check could hang
    // here. ASSERT ends the test on failure, before results that may not have been set are looked
    // at.
    ASSERT_TRUE(kiv::test::FinishesWithoutBlocking(
        [&] {
          read = ReadFileToBuffer(path, buf, sizeof buf);
          written = WriteBufferToFile(path, bytes, sizeof bytes, &why);
          hex = WriteHexDumpFile(path, bytes, sizeof bytes);
        },
        {node}));
    EXPECT_EQ(GetFileLength(path), 0u);
    EXPECT_EQ(read, FALSE);
    EXPECT_EQ(written, FALSE);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(hex, FALSE);
    EXPECT_EQ(kiv::test::StateOf(path, node), before);
  }
}

TEST(GeneralFiles, AFailedDumpLeavesNothingHalfWritten) {
  TempDir dir;
  const BYTE bytes[] = {7, 7};
  std::string why;
  EXPECT_EQ(WriteBufferToFile(dir.File("missing/dump.bin"), bytes, 2, &why), FALSE);
  EXPECT_FALSE(why.empty());
  // Through a link to a regular file the target is replaced and the link stays.
  dir.Write("real.bin", "old");
  // A writer that simply renamed a new file over the given path would turn link.bin into a regular
  // file and leave real.bin holding "old".
  ASSERT_EQ(::symlink(dir.File("real.bin").c_str(), dir.File("link.bin").c_str()), 0);
  ASSERT_EQ(WriteBufferToFile(dir.File("link.bin"), bytes, 2), TRUE);
  EXPECT_EQ(dir.Read("real.bin"), "\x07\x07");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.bin")));
  // Only real.bin and link.bin may remain. A leftover temporary file, or a "missing" directory
  // created by the failed write, would raise the count to 3.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

// Every byte is two uppercase digits and a space, sixteen to a line. The line break is written
// only when another byte follows, so 32 bytes contain one break and 33 bytes contain two, with
// 0xA0 + 32 = 0xC0 alone on the last line.
TEST(GeneralFiles, HexDumpLayout) {
  std::vector<BYTE> data(33);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(0xA0 + i);
  const std::string line1 = "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF ";
  const std::string line2 = "B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF ";
  const std::pair<DWORD, std::string> cases[] = {
      {1, "A0 "},
      {16, line1},  // no line end after the last line
      {17, line1 + "\r\nB0 "},
      {32, line1 + "\r\n" + line2},
      {33, line1 + "\r\n" + line2 + "\r\nC0 "},
  };
  TempDir dir;
  for (const auto& [size, text] : cases) {
    ASSERT_EQ(WriteHexDumpFile(dir.File("dump.txt"), data.data(), size), TRUE);
    EXPECT_EQ(dir.Read("dump.txt"), text) << size;
  }
  // Values below 0x10 keep their leading zero. This short dump also overwrites the 33-byte one, so
  // leftover text would show.
  const BYTE low[] = {0x00, 0x0F};
  ASSERT_EQ(WriteHexDumpFile(dir.File("dump.txt"), low, 2), TRUE);
  EXPECT_EQ(dir.Read("dump.txt"), "00 0F ");
  EXPECT_EQ(WriteHexDumpFile(dir.File("dump.txt"), low, 0), FALSE);
}

// Only the ending counts, dot included: "a.ini.bin" is a bin file and not an ini file, and plain
// "bin" is neither. The ending of a bin file matches in any letter case.
TEST(GeneralFiles, FileNameKinds) {
  struct Case {
    const char* name;
    BOOL bin, ini;
  };
  const Case cases[] = {
      {"fw.bin", TRUE, FALSE}, {"FW.BiN", TRUE, FALSE}, {"config.ini", FALSE, TRUE}, {"a.ini.bin", TRUE, FALSE},
      {"bin", FALSE, FALSE},   {"a.bins", FALSE, FALSE}, {"", FALSE, FALSE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBinFileName(c.name), c.bin) << c.name;
    EXPECT_EQ(IsIniFileName(c.name), c.ini) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Text and digits

TEST(GeneralText, SingleByteRoundTrip) {
  std::string every;
  // The loop starts at 0, so the string contains a NUL and the conversions must go by length, not
  // by terminator.
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  const std::string utf8 = FromSingleByte(every);
  // Each byte becomes one character, so 256 characters are expected although the UTF-8 text is
  // longer: bytes from 0x80 up take two bytes each.
  EXPECT_EQ(CharCount(utf8), every.size());
  EXPECT_EQ(ToSingleByte(utf8), every);
  EXPECT_EQ(FromSingleByte("\xE9"), "\xC3\xA9");
}

// One "?" stands for one character, not for one byte: the three-byte euro sign shrinks to a single
// mark. Broken sequences are marked too, instead of being dropped or stopping the conversion.
TEST(GeneralText, ToSingleByteReplacesWhatItCannotHold) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},
      {"\xC3\xBF", "\xFF"},
      {"\xC4\x80", "?"},           // U+0100, the first one past
      {"\xE2\x82\xAC" "5", "?5"},   // euro sign
      {"\xF0\x9F\x98\x80", "?"},   // outside the basic plane
      {"a\xC3", "a?"},             // cut off
      {"\x80x", "?x"},             // stray continuation byte
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ToSingleByte(in), out) << in;
}

TEST(GeneralText, CharactersCountCodePoints) {
  // Seven bytes, four characters: one, two, one and three bytes long. Taking the first 2
  // characters therefore returns 3 bytes and never splits a sequence.
  const std::string s = "a\xC3\xA9" "b\xE2\x82\xAC";
  EXPECT_EQ(CharCount(s), 4u);
  EXPECT_EQ(FirstChars(s, 2), "a\xC3\xA9");
  EXPECT_EQ(FirstChars(s, 0), "");
  EXPECT_EQ(FirstChars(s, 9), s);
  EXPECT_EQ(CStringToAnsi(std::string(300, 'x')), std::string(300, 'x'));  // whole, any length
}

// At most four characters are read, each filling one digit position, and a character that is no
// hex digit counts as 0. "0xD4" reads as 0, 0, D, 4, and the 5 of "12345" is ignored.
TEST(GeneralText, HexTextToWord) {
  const std::pair<std::string, WORD> cases[] = {
      {"0xD4", 0xD4},  // the x counts as 0
      {"12345", 0x1234},
      {"ffff", 0xFFFF},
      {"aB", 0xAB},
      {"zz", 0x00},
      {"", 0x00},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(HexTextToWord(text), value) << text;
}

// The buffer has two bytes more than the eight that may be written, so the "#" filling reveals an
// overrun. A text that is too long is refused before anything is copied.
TEST(GeneralText, CopyStringToBuffer8) {
  char out[10];
  std::fill(std::begin(out), std::end(out), '#');
  EXPECT_EQ(CopyStringToBuffer8("12345678", out), TRUE);
  // The length is given because the buffer has no terminator; building the string from the bare
  // pointer would read past the array.
  EXPECT_EQ(std::string(out, 10), "12345678##");  // no terminator
  std::fill(std::begin(out), std::end(out), '#');
  EXPECT_EQ(CopyStringToBuffer8("123456789", out), FALSE);
  EXPECT_EQ(std::string(out, 10), "##########");
}

TEST(GeneralText, Digits) {
  EXPECT_EQ(LowestSetBit(0x80), 7);
  // With no bit set the answer is 8, one past the highest bit, so a caller must check for it
  // before using the result as a bit index.
  EXPECT_EQ(LowestSetBit(0x00), 8);
  EXPECT_EQ(LowestSetBit(0x01), 0);
  EXPECT_EQ(LowestSetBit(0x0C), 2);
  EXPECT_EQ(CountSetBits(0xB5), 5);

  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('F'), 15);
  // A non-digit yields 0, the same as the digit '0', so validity has to be asked separately
  // through IsHexDigit or IsDecDigit.
  EXPECT_EQ(HexDigitValue('g'), 0);
  EXPECT_EQ(DecDigitValue('a'), 0);
  EXPECT_EQ(HexDigitToChar(10), 'A');
  EXPECT_EQ(HexDigitToChar(16), '0');
  EXPECT_EQ(DecDigitToChar(-1), '0');
  EXPECT_EQ(HexPairToByte('a', 'F'), 0xAF);
  EXPECT_EQ(IsHexDigit('G'), FALSE);
  EXPECT_EQ(IsDecDigit('/'), FALSE);
}

TEST(GeneralText, ByteOrder) {
  BYTE buf[] = {1, 2, 3, 4, 5, 6, 7};
  // The return value counts whole groups: 7 bytes hold one group of four, and the last three bytes
  // stay as they are.
  EXPECT_EQ(SwapBytes32(buf, 7), 1u);
  EXPECT_EQ(std::vector<BYTE>(buf, buf + 7), (std::vector<BYTE>{4, 3, 2, 1, 5, 6, 7}));
  // This continues from the buffer left by the 32-bit swap, so the order of the two calls matters:
  // 4 3, 2 1 and 5 6 are swapped, and the odd 7 stays.
  EXPECT_EQ(SwapBytes16(buf, 7), 3u);
  EXPECT_EQ(std::vector<BYTE>(buf, buf + 7), (std::vector<BYTE>{3, 4, 1, 2, 6, 5, 7}));
  EXPECT_EQ(ByteSwap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(ByteSwap16(0x1122), 0x2211);
}

// ---------------------------------------------------------------------------
// Local time


TEST(GeneralLocalTime, TextShape) {
  // The clock is not fixed here, so only the form can be checked; regex_match requires the whole
  // text to fit the pattern.
  EXPECT_TRUE(std::regex_match(GetLocalTimeText(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << GetLocalTimeText();
}

TEST(GeneralLocalTime, FieldsArePaddedWithZeros) {
  {
    // Each fixed time lives in its own block, so the first object is destroyed before the second
    // one is built.
    const ScopedLocalTime at(2040, 1, 1, 0, 0, 0);
    EXPECT_EQ(GetLocalTimeText(), "2040-01-01 00:00:00");
  }
  {
    const ScopedLocalTime at(2039, 12, 31, 23, 59, 59);
    EXPECT_EQ(GetLocalTimeText(), "2039-12-31 23:59:59");
  }
}

}  // namespace
