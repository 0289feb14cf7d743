/*
 * Feeds byte strings to CIniFile and compares what Serialize, the getters and LastError return
 * with exact expected values; the disk tests do the same through Load and Save on files in a
 * temporary directory. The in-memory tests need no setup because a document starts empty, and the
 * table-driven ones name each row with SCOPED_TRACE so a failure points at its case. On disk, the
 * outcome of Load decides what a later Save may do: replace the file, keep a backup first, or
 * refuse. Two tests reach further: one goes through the global g_pConfigIni and a replaced problem
 * sink, the other kills a helper process in the middle of a save.
 */
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/config_ini.h"
#include "helpers/console_io.h"
#include "platform/files.h"
#include "platform/report.h"
#include "platform/trace.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/non_regular_files.h"
#include "support/temp_dir.h"

namespace {

using kiv::test::FinishesWithoutBlocking;
using kiv::test::MakePlant;
using kiv::test::NodeKind;
using kiv::test::NodeState;
using kiv::test::Pipe;
using kiv::test::Plant;
using kiv::test::ScopedExeDir;
using kiv::test::StateOf;
using kiv::test::TempDir;

// The words a refusal names for each kind of node.
const std::map<NodeKind, std::string> kKindWords = {
    {NodeKind::kNullDevice, "character device"}, {NodeKind::kZeroDevice, "character device"},
    {NodeKind::kFifo, "FIFO"},                   {NodeKind::kDirectory, "directory"},
    {NodeKind::kSocket, "socket"},               {NodeKind::kNothing, "does not exist"},
};

// The helper program takes its mode as the first argument, and what it prints arrives at stdoutFd,
// so a test can wait for a line that marks how far the child has come.
pid_t SpawnIniWriter(const std::vector<std::string>& args, int stdoutFd) {
  return kiv::test::SpawnChild(KIV_LOG_WRITER, args, stdoutFd);
}

// The first line the helper prints, within a bound only a fault reaches.
std::string FirstLine(Pipe& out) {
  // On a timeout no newline is found, and substr with npos returns all that has arrived, so the
  // caller's failing assertion can show it. Text after the first newline is dropped.
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    said += out.Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return said.substr(0, said.find('\n'));
}

// Directory iteration has no fixed order, so the names are sorted before they are compared with a
// list.
std::vector<std::string> Listing(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Drops the result of Parse, so a load that stopped early looks like a shorter document here.
// Tests about stopped loads call Parse themselves.
CIniFile Parsed(const std::string& bytes) {
  CIniFile ini;
  ini.Parse(bytes);
  return ini;
}

// The saved form of a section is its header, its comments, its keys and then an empty line, with
// CRLF after each, whatever the order and line ends of the input.
TEST(IniFileFormat, LoadAndSaveNormaliseLayoutButKeepContent) {
  struct Case {
    const char* name;
    const char* input;
    const char* saved;
  };
  // In the duplicate header row, [a] matches [A] without regard to case, so m=2 lands under [A]
  // after k=1, yet [a] itself stays in the document as an empty third section. In "\x1aj" the hex
  // escape ends before j, which is no hex digit.
  const Case cases[] = {
      {"empty document saves zero bytes", "", ""},
      {"one empty section", "[S]\n", "[S]\r\n\r\n"},
      {"crlf and lf both read", "[a]\r\nk=v\nx=1\r\n", "[a]\r\nk=v\r\nx=1\r\n\r\n"},
      {"hash comment saved with semicolon, moved under header", "[a]\nk=v\n#note\n", "[a]\r\n;note\r\nk=v\r\n\r\n"},
      {"header comments first, then an empty line", ";top\n[a]\n", ";top\r\n\r\n[a]\r\n\r\n"},
      {"blanks around = belong to name and value", "[a]\nKey = Value\n", "[a]\r\nKey = Value\r\n\r\n"},
      {"value keeps a semicolon", "[a]\nk=v;w\n", "[a]\r\nk=v;w\r\n\r\n"},
      {"x;note is a comment, x is lost", "[a]\nx;note\n", "[a]\r\n;note\r\n\r\n"},
      {"line of blanks is a bare key", "[a]\n   \n", "[a]\r\n   \r\n\r\n"},
      {"bare key and empty value both saved as name", "[a]\nbare\nempty=\n", "[a]\r\nbare\r\nempty\r\n\r\n"},
      {"a line of only = keeps its key without a name", "[a]\n=\nk=1\n", "[a]\r\n=\r\nk=1\r\n\r\n"},
      {"key before first section goes under []", "k=1\n;c\n[a]\n", "[]\r\n;c\r\nk=1\r\n\r\n[a]\r\n\r\n"},
      {"header without ] is ignored", "[a]\n[broken\nk=1\n", "[a]\r\nk=1\r\n\r\n"},
      {"x[abc] opens abc", "x[abc]\nk=1\n", "[abc]\r\nk=1\r\n\r\n"},
      {"[a]=b opens a", "[a]=b\n", "[a]\r\n\r\n"},
      {"duplicate header: keys go to the first", "[A]\nk=1\n[B]\n[a]\nm=2\n", "[A]\r\nk=1\r\nm=2\r\n\r\n[B]\r\n\r\n[a]\r\n\r\n"},
      {"repeated key keeps first place, last value", "[a]\nk=1\nj=0\nk=2\n", "[a]\r\nk=2\r\nj=0\r\n\r\n"},
      {"0x1A ends the text", "[a]\nk=1\n\x1aj=2\n", "[a]\r\nk=1\r\n\r\n"},
      {"last line without LF", "[a]\nk=1", "[a]\r\nk=1\r\n\r\n"},
      {"stray CR at line end removed", "[a]\nk=1\r\r\n", "[a]\r\nk=1\r\n\r\n"},
      {"UTF-8 byte-order mark skipped", "\xEF\xBB\xBF[a]\nk=1\n", "[a]\r\nk=1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Inputs in this table are C strings and end at the first NUL; inputs that contain one need
    // std::string and have their own test.
    EXPECT_EQ(Parsed(c.input).Serialize(), c.saved);
  }
}

TEST(IniFileFormat, NonPrintableFirstByteStopsTheLoadAndKeepsEarlierLines) {
  struct Case {
    const char* name;
    std::string input;
    // The trace prints the byte as a signed char: 0xC3 is 195, which becomes 195 - 256 = -61.
    int expectTraceByte;
  };
  const Case cases[] = {
      {"tab-indented line", "[a]\nk=1\n\tj=2\nm=3\n", 9},
      {"high byte", "[a]\nk=1\n\xC3j=2\n", -61},
      {"control byte", std::string("[a]\nk=1\n\x01j\n"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must exist before Parse runs, since it collects the trace text that Parse emits.
    kiv::TraceCapture trace;
    CIniFile ini;
    EXPECT_FALSE(ini.Parse(c.input));
    EXPECT_TRUE(ini.LoadStoppedEarly());
    EXPECT_EQ(ini.GetString("a", "k", "-"), "1");
    EXPECT_EQ(ini.GetString("a", "j", "-"), "-");
    // In the tab row m=3 is a valid line after the bad one. Its absence shows that the load ends
    // at the bad line instead of skipping it.
    EXPECT_EQ(ini.GetString("a", "m", "-"), "-");
    EXPECT_TRUE(trace.Contains("Failing on char " + std::to_string(c.expectTraceByte) + "\n")) << trace.Text();
    EXPECT_FALSE(ini.LastError().empty());
  }
}

// A save drops NUL and CR inside a line, so such a line would come back as
// another key or value than the one read: the load stops there instead.
TEST(IniFileFormat, NulOrCrInsideALineStopsTheLoadSoASaveReadsBackAsRead) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string input;
    const char* error;
  };
  // The s suffix keeps the text after an embedded NUL. In "1\0002" the octal escape takes three
  // digits at most, so it is a NUL followed by the character 2.
  const Case cases[] = {
      {"NUL in a key", "[a]\nk=1\nSN Mo\0de=1\nm=3\n"s, "line 3 holds the byte 0x00"},
      {"NUL in a value", "[a]\nk=1\nj=1\0002\n"s, "line 3 holds the byte 0x00"},
      {"CR in a value", "[a]\nk=1\nj=1\r2\n", "line 3 holds the byte 0x0D"},
      {"CR in a section name", "[a]\nk=1\n[b\rc]\nj=2\n", "line 3 holds the byte 0x0D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CIniFile ini;
    EXPECT_FALSE(ini.Parse(c.input));
    EXPECT_TRUE(ini.LoadStoppedEarly());
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(ini.LastError().rfind(c.error, 0), 0u) << ini.LastError();
    EXPECT_EQ(ini.GetString("a", "k", "-"), "1");
    EXPECT_EQ(ini.GetString("a", "j", "-"), "-");
    // The offending line must leave no trace: neither a key cut off at the bad byte nor, in the
    // last row, a section with a shortened name.
    EXPECT_EQ(ini.GetKeyCount("a"), 1);
    EXPECT_EQ(ini.GetSectionCount(), 1);
    CIniFile back;
    back.Parse(ini.Serialize());
    EXPECT_EQ(back.Serialize(), ini.Serialize());
  }
}

// In UTF-8 the two section names are an upper and a lower case A with diaeresis. Their last bytes,
// 0x84 and 0xA4, differ by 0x20 just as ASCII letters do, so folding by that bit alone would
// wrongly match them.
TEST(IniFileLookup, NamesIgnoreCaseOfAsciiLettersOnly) {
  CIniFile ini = Parsed("[kiv config]\nView Num=3\n[\xC3\x84]\nk=1\n");
  EXPECT_EQ(ini.GetString("KIV Config", "VIEW NUM", ""), "3");
  EXPECT_EQ(ini.GetSectionName(0), "kiv config");  // stored as first written
  EXPECT_EQ(ini.FindSection("\xC3\xA4"), -1);      // no case folding outside A-Z
  EXPECT_EQ(ini.GetString("a", "missing", "def"), "def");
}

TEST(IniFileLookup, KeyWithTrailingBlankIsADifferentKey) {
  CIniFile ini = Parsed("[a]\nKey = Value\n");
  // The stored name is "Key " with its blank and the value is " Value", so a lookup of "Key" falls
  // back to the default, and setting it adds a second key.
  EXPECT_EQ(ini.GetString("a", "Key", "def"), "def");
  EXPECT_TRUE(ini.SetString("a", "Key", "x", true));
  EXPECT_EQ(ini.Serialize(), "[a]\r\nKey = Value\r\nKey=x\r\n\r\n");
}

TEST(IniFileLookup, SetStringWithoutCreateChangesNothing) {
  CIniFile ini = Parsed("[a]\nk=1\n");
  EXPECT_FALSE(ini.SetString("b", "k", "2", false));
  EXPECT_FALSE(ini.SetString("a", "j", "2", false));
  // K finds the existing k. The new value is stored while the name keeps its first spelling, as
  // the saved text shows.
  EXPECT_TRUE(ini.SetString("a", "K", "3", false));
  EXPECT_EQ(ini.Serialize(), "[a]\r\nk=3\r\n\r\n");
}

// A prefix picks the base: 0x means 16, a leading 0 means 8. Reading stops at the first character
// that is no digit of that base, so "08" gives 0 and "12abc" gives 12.
TEST(IniFileValues, IntegerReadingWithAutomaticBase) {
  struct Case {
    const char* text;
    int value;
  };
  // Values are taken as 32 unsigned bits and then read as signed: 4294967295 is all ones, hence
  // -1. A larger number is clamped, not wrapped: 99999999999 also gives -1, whereas its low 32
  // bits would give 1215752191.
  const Case cases[] = {
      {"0x10", 16},   {"010", 8},   {"08", 0},          {"12abc", 12},        {"", 0},
      {"  42", 42},   {"+7", 7},    {"-1", -1},         {"4294967295", -1},   {"0xFFFFFFFF", -1},
      {"99999999999", -1},          {"-0x10", -16},     {"2147483648", INT32_MIN}, {"abc", 0},
      {"0x", 0},      {"\t9", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CIniFile ini;
    ini.SetString("s", "k", c.text, true);
    // No row expects the default 77, so the rows that expect 0 prove that a key with empty or
    // non-numeric text reads as 0 and does not count as missing.
    EXPECT_EQ(ini.GetInt("s", "k", 77), c.value);
  }
  CIniFile ini;
  EXPECT_EQ(ini.GetInt("s", "missing", -5), -5);
  EXPECT_EQ(ini.GetBool("s", "missing", true), 1);
  ini.SetString("s", "two", "2", true);
  EXPECT_EQ(ini.GetBool("s", "two", false), 2);  // not reduced to 0 or 1
}

// 1.5 and -2.25 are exact in binary, so the expected digits hold without rounding. SetDouble
// writes 16 places after the point, SetDoubleShort writes six.
TEST(IniFileValues, DoublesAreLocaleIndependent) {
  CIniFile ini;
  ini.SetDouble("s", "d", 1.5, true);
  EXPECT_EQ(ini.GetString("s", "d", ""), "1.5000000000000000");
  ini.SetDoubleShort("s", "e", -2.25, true);
  EXPECT_EQ(ini.GetString("s", "e", ""), "-2.250000");
  EXPECT_DOUBLE_EQ(ini.GetDouble("s", "e", 0), -2.25);
  EXPECT_DOUBLE_EQ(ini.GetDouble("s", "none", 3.5), 3.5);
  ini.SetString("s", "bad", "x1", true);
  // As with integers, the default serves only a missing key; text that is no number reads as 0.0.
  EXPECT_DOUBLE_EQ(ini.GetDouble("s", "bad", 3.5), 0.0);
}

TEST(IniFileValues, LineBreaksAndNulNeverReachTheFile) {
  CIniFile ini;
  ini.SetString("a", "Container ID", "{1234}\n", true);
  // The length 20 covers the embedded NUL and the z after it; without it the string would end at
  // the NUL. The line breaks try to smuggle in a section header of their own.
  ini.SetString("a", "inject", std::string("x\r\n[KIV FT2]\nFT2=1\0z", 20), true);
  const std::string saved = ini.Serialize();
  EXPECT_EQ(saved, "[a]\r\nContainer ID={1234}\r\ninject=x[KIV FT2]FT2=1z\r\n\r\n");
  // With the breaks dropped, the bracketed text stays part of the value of inject, so reading the
  // saved file back finds no such section.
  EXPECT_EQ(Parsed(saved).FindSection("KIV FT2"), -1);
}

TEST(IniFileValues, FormattedAccess) {
  CIniFile ini;
  ini.SetFormatted("s", "k", "%d-%s", 5, "x");
  EXPECT_EQ(ini.GetString("s", "k", ""), "5-x");
  int a = 0;
  char b[8] = {};
  // %7s leaves the eighth byte of b for the terminating NUL. The result is the number of fields
  // converted, and 0 when the key is missing.
  EXPECT_EQ(ini.GetFormatted("s", "k", "%d-%7s", &a, b), 2);
  EXPECT_EQ(a, 5);
  EXPECT_STREQ(b, "x");
  EXPECT_EQ(ini.GetFormatted("s", "missing", "%d", &a), 0);
}

// Positions count from 0 in document order: section 0 is [a], and its key 1 is j.
TEST(IniFileEditing, PositionalAccessAndDeletion) {
  CIniFile ini = Parsed(";h1\n;h2\n[a]\n;c\nk=1\nj=2\n[b]\nm=3\n");
  EXPECT_EQ(ini.GetKeyCount("a"), 2);
  EXPECT_EQ(ini.GetKeyName(0, 1), "j");
  EXPECT_EQ(ini.GetStringAt(1, 0, "d"), "3");
  EXPECT_EQ(ini.GetStringAt(5, 0, "d"), "d");
  EXPECT_EQ(ini.GetIntIn(ini.FindSection("b"), "m", 0), 3);
  // -1 is what FindSection returns for an unknown name, so its result can be passed on unchecked
  // and yields the default.
  EXPECT_EQ(ini.GetIntIn(-1, "m", 9), 9);
  EXPECT_TRUE(ini.DeleteKey("a", "k"));
  EXPECT_FALSE(ini.DeleteKey("a", "k"));
  // Removes only ;h1. The remaining ;h2 still gets its empty line before the first section.
  EXPECT_TRUE(ini.DeleteHeaderComment(0));
  EXPECT_TRUE(ini.DeleteSectionComments("a"));
  EXPECT_TRUE(ini.DeleteSection("b"));
  EXPECT_FALSE(ini.DeleteSection("b"));
  EXPECT_EQ(ini.Serialize(), ";h2\r\n\r\n[a]\r\nj=2\r\n\r\n");
  ini.Clear();
  EXPECT_EQ(ini.Serialize(), "");
}

TEST(IniFileDisk, MissingFileLeavesTheDocumentUnchanged) {
  TempDir dir;
  CIniFile ini(dir.File("none.ini"));
  // Set before Load so the test can tell a document left alone from one that was emptied.
  ini.SetString("a", "k", "1", true);
  EXPECT_FALSE(ini.Load());
  EXPECT_EQ(ini.GetString("a", "k", ""), "1");
}

TEST(IniFileDisk, SaveIsAtomicAndKeepsTheMode) {
  TempDir dir;
  dir.Write("c.ini", "[a]\nk=1\n");
  // 0640 differs from the 0644 that a new file gets under the common umask 022, so a save that
  // lost the mode would show.
  ASSERT_EQ(::chmod(dir.File("c.ini").c_str(), 0640), 0);
  CIniFile ini(dir.File("c.ini"));
  ASSERT_TRUE(ini.Load());
  ini.SetString("a", "k", "2", true);
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(dir.Read("c.ini"), "[a]\r\nk=2\r\n\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("c.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A load that read the whole file loses nothing on saving, so no backup is made.
  EXPECT_FALSE(dir.Exists("c.ini.bak"));
}

TEST(IniFileDisk, FailedSaveIsReportedAndLosesNothing) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("c.ini").c_str(), 0755), 0);  // a directory cannot be replaced by the file
  CIniFile ini(dir.File("c.ini"));
  ini.SetString("a", "k", "1", true);
  EXPECT_FALSE(ini.Save());
  EXPECT_FALSE(ini.LastError().empty());
  // Missing parent directories are not created; the save fails instead.
  CIniFile nowhere(dir.File("no/such/dir/c.ini"));
  EXPECT_FALSE(nowhere.Save());
}

TEST(IniFileDisk, StoppedLoadKeepsTheOriginalAsBackupBeforeTheFirstSave) {
  TempDir dir;
  const std::string original = "[a]\nk=1\n\tbad=line\n[b]\nsecret=kept\n";
  dir.Write("c.ini", original);
  CIniFile ini(dir.File("c.ini"));
  EXPECT_FALSE(ini.Load());
  ini.SetString("a", "k", "2", true);
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(dir.Read("c.ini.bak"), original);
  EXPECT_EQ(dir.Read("c.ini"), "[a]\r\nk=2\r\n\r\n");
  // Only the first save backs up: the second must not replace the backup with
  // the already-shortened file.
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(dir.Read("c.ini.bak"), original);
}

TEST(IniFileDisk, HostileInputsGiveAClearOutcome) {
  TempDir dir;
  std::string garbage;
  // The low byte of 7919 is odd, so every run of 256 steps yields each byte value once. The bytes
  // are the same on each run and begin with 0x00.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
  const std::string longLine = "[a]\nk=" + std::string(1 << 20, 'x') + "\nj=2\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  };
  const Case cases[] = {
      {"binary garbage", garbage, false},
      {"1 MB line", longLine, true},
      {"only a byte-order mark", "\xEF\xBB\xBF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("c.ini", c.bytes);
    CIniFile ini(dir.File("c.ini"));
    EXPECT_EQ(ini.Load(), c.loads);
    // Even after a failed load the save goes through, because the path is a regular file whose
    // content was read, not one that was refused.
    EXPECT_TRUE(ini.Save());
  }
  CIniFile ini(dir.File("c.ini"));
  dir.Write("c.ini", longLine);
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.GetString("a", "k", "").size(), size_t{1} << 20);
  EXPECT_EQ(ini.GetString("a", "j", ""), "2");
}

TEST(IniFileDisk, OnlyARegularFileLoadsAndNothingElseIsEverOverwritten) {
  for (const Plant& p : kiv::test::NonRegularPlants()) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    const std::string path = dir.File("c.ini");
    // For a plant behind a link, node is the path of the link's target; both ends are recorded so
    // a change to either is noticed.
    const std::string node = MakePlant(path, p);
    const NodeState before = StateOf(path, node);

    CIniFile ini(path);
    ini.SetString("a", "k", "default", true);
    // Starts as true so that only a Load that ran and returned false passes the check below. The
    // same holds for saved.
    bool loaded = true;
    ASSERT_TRUE(FinishesWithoutBlocking([&] { loaded = ini.Load(); }, {node}));
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(ini.LoadRefused());
    EXPECT_NE(ini.LastError().find(kKindWords.at(p.kind)), std::string::npos) << ini.LastError();
    // A refused load leaves the values set beforehand in place, so a program can go on with its
    // defaults.
    EXPECT_EQ(ini.GetString("a", "k", ""), "default");
    bool saved = true;
    ASSERT_TRUE(FinishesWithoutBlocking([&] { saved = ini.Save(); }, {node}));
    EXPECT_FALSE(saved);
    EXPECT_NE(ini.LastError().find(kKindWords.at(p.kind)), std::string::npos) << ini.LastError();

    // A document that never read the name refuses it on its own.
    CIniFile fresh(path);
    fresh.SetString("a", "k", "new", true);
    ASSERT_TRUE(FinishesWithoutBlocking([&] { saved = fresh.Save(); }, {node}));
    EXPECT_FALSE(saved);
    EXPECT_NE(fresh.LastError().find(kKindWords.at(p.kind)), std::string::npos) << fresh.LastError();
    EXPECT_EQ(StateOf(path, node), before);
    // Behind a link the message must also name the target, since the path given does not show what
    // the link leads to.
    if (p.viaLink) {
      EXPECT_NE(fresh.LastError().find(node), std::string::npos) << fresh.LastError();
    }
  }
}

TEST(IniFileDisk, AFileLargerThanTheBoundIsNeitherLoadedNorOverwritten) {
  TempDir dir;
  // The text around the value takes 7 bytes, 6 before it and the newline after it, so this file is
  // 7 bytes over the bound.
  const std::string big = "[a]\nk=" + std::string(CIniFile::kMaxFileBytes, 'x') + "\n";
  dir.Write("c.ini", big);
  CIniFile ini(dir.File("c.ini"));
  ini.SetString("a", "k", "default", true);
  EXPECT_FALSE(ini.Load());
  EXPECT_TRUE(ini.LoadRefused());
  EXPECT_NE(ini.LastError().find("larger than 4 MiB"), std::string::npos) << ini.LastError();
  EXPECT_EQ(ini.GetString("a", "k", ""), "default");
  // The refusal outlasts Load: saving now would replace a file whose content the document never
  // held.
  EXPECT_FALSE(ini.Save());
  EXPECT_NE(ini.LastError().find("not loaded"), std::string::npos) << ini.LastError();
  EXPECT_EQ(dir.Read("c.ini"), big);

  // At the bound it is a settings file.
  const std::string full = "[a]\nk=" + std::string(CIniFile::kMaxFileBytes - 7, 'y') + "\n";
  // 6 + (kMaxFileBytes - 7) + 1 is exactly the bound, which still loads.
  ASSERT_EQ(full.size(), CIniFile::kMaxFileBytes);
  dir.Write("c.ini", full);
  ASSERT_TRUE(ini.Load());
  // A later successful load on the same object lifts the refusal, and saving works again.
  EXPECT_FALSE(ini.LoadRefused());
  EXPECT_TRUE(ini.Save());
}

TEST(IniFileDisk, ConfigIniThatIsNoSettingsFileIsReportedAndItsCloseFails) {
  TempDir dir;
  // OpenConfigIni takes no path; it looks for config.ini in the program's directory, which this
  // points at the temporary one.
  const ScopedExeDir exe(dir.path());
  const std::string path = dir.File("config.ini");
  const std::string node = MakePlant(path, {"link to a null device", NodeKind::kNullDevice, true});
  ASSERT_EQ(::chmod(node.c_str(), 0444), 0);  // the start makes only a settings file writable
  std::vector<std::string> problems;
  // The sink refers to the local vector, so the old sink has to be put back before the vector goes
  // out of scope.
  const auto oldSink = kiv::SetProblemSink([&](const std::string& text) { problems.push_back(text); });
  CConfigIni::OpenConfigIni();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind(path + " is not loaded: it links to " + node + ", a character device", 0), 0u)
      << problems[0];
  // Closing reports the failed save through its result and the sink, yet still releases the
  // object: g_pConfigIni is null afterwards.
  EXPECT_FALSE(CConfigIni::CloseConfigIni());
  kiv::SetProblemSink(oldSink);
  EXPECT_EQ(g_pConfigIni, nullptr);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[1].rfind("cannot save " + path + ": ", 0), 0u) << problems[1];
  // The link must still be a link and its target still a device; a save by rename would have
  // turned the link into a regular file.
  EXPECT_EQ(StateOf(path, node), (NodeState{S_IFLNK, S_IFCHR}));
  struct stat st {};
  ASSERT_EQ(::stat(node.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(IniFileDisk, ASaverKilledBeforeItsRenameLeavesTheOldFileAndTheNextSaveRemovesItsTemporary) {
  TempDir dir;
  dir.Write("c.ini", "[a]\r\nk=old\r\n\r\n");
  Pipe out;
  // The child writes k=child to its temporary, prints that file's path and stays there without
  // renaming, which gives the test a fixed point at which to kill it.
  const pid_t child = SpawnIniWriter({"save", dir.path(), dir.File("c.ini"), "child"}, out.writeEnd());
  ASSERT_GT(child, 0);
  const std::string said = FirstLine(out);
  ASSERT_EQ(said.rfind("temp " + dir.File("c.ini.tmp"), 0), 0u) << said;
  // Skips the five characters of "temp ".
  const std::string temp = said.substr(5);
  EXPECT_EQ(dir.Read("c.ini"), "[a]\r\nk=old\r\n\r\n");

  // A saver that is still alive keeps its temporary.
  CIniFile ini(dir.File("c.ini"));
  ASSERT_TRUE(ini.Load());
  ini.SetString("a", "k", "mine", true);
  ASSERT_TRUE(ini.Save());
  // Two savers may overlap, so a temporary is removed only once its owner is gone; deleting a live
  // one would break that saver's rename.
  EXPECT_TRUE(kiv::PathExists(temp));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(dir.Read("c.ini"), "[a]\r\nk=mine\r\n\r\n");
  // The temporary already held the complete new text, so only the missing rename kept it from
  // becoming c.ini.
  EXPECT_EQ(kiv::ReadWholeFile(temp), "[a]\r\nk=child\r\n\r\n");
  // The owner is dead by now and reaped by waitpid, so this save clears its leftover and the
  // directory holds c.ini alone.
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"c.ini"});
}

}  // namespace
