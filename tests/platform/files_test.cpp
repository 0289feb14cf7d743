/*
 * Checks the file helpers: text-mode conversion, bounded reads of regular files, in-place and
 * atomic writes, and write protection by mode, followed by ExeDir, StrFormat and trace capture.
 * The file tests work in temporary directories of their own. The atomic write gets the closest
 * look: it goes through a temporary named after the target plus ".tmp" and six characters, follows
 * links, keeps the target's mode, and clears stale temporaries without touching those in use.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/str_format.h"
#include "platform/trace.h"
#include "support/non_regular_files.h"
#include "support/temp_dir.h"

namespace {

using kiv::test::TempDir;

TEST(TextMode, WriteTurnsEveryLfIntoCrLf) {
  EXPECT_EQ(kiv::TextModeEncode("abc\n"), "abc\r\n");
  // A CR already in front of the LF is not recognised, so encoding a text twice adds a second CR.
  EXPECT_EQ(kiv::TextModeEncode("a\r\nb"), "a\r\r\nb");  // as the old run time did
  EXPECT_EQ(kiv::TextModeEncode(""), "");
}

TEST(TextMode, ReadTurnsCrLfIntoLfAndStopsAtCtrlZ) {
  EXPECT_EQ(kiv::TextModeDecode("a\r\nb\rc\n"), "a\nb\rc\n");
  // The Ctrl-Z byte and what follows it are dropped. The literal is split because "d" is a hex
  // digit and would otherwise be read as part of the escape.
  EXPECT_EQ(kiv::TextModeDecode("keep\x1a" "dropped"), "keep");
  // A CR as the last byte has no successor to look at and stays as it is.
  EXPECT_EQ(kiv::TextModeDecode("\r"), "\r");
}

TEST(AtomicWrite, ReplacesThroughSymlinkAndLeavesNoTemporaryFiles) {
  TempDir dir;
  dir.Write("real.ini", "old");
  ASSERT_EQ(::symlink(dir.File("real.ini").c_str(), dir.File("link.ini").c_str()), 0);
  std::string error;
  ASSERT_TRUE(kiv::WriteFileAtomic(dir.File("link.ini"), "new", &error)) << error;
  EXPECT_EQ(dir.Read("real.ini"), "new");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.File("link.ini").c_str(), &st), 0);
  // lstat looks at the link itself: renaming the new file over link.ini would have left a regular
  // file there and real.ini unchanged.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  auto listing = kiv::FindFirstMatch(dir.path() + "*.tmp*");
  EXPECT_FALSE(listing.has_value());
}

TEST(RegularFiles, ReadsAreBoundedAndNameWhatStandsInstead) {
  TempDir dir;
  dir.Write("ten.bin", "0123456789");
  kiv::FileError why;
  EXPECT_EQ(kiv::ReadRegularFile(dir.File("ten.bin"), 10, &why), "0123456789");
  EXPECT_EQ(why.kind, kiv::FileErrorKind::kNone);
  // The limit is inclusive, so ten bytes fit a limit of 10. One byte too many refuses the whole
  // file instead of returning a shortened text.
  EXPECT_FALSE(kiv::ReadRegularFile(dir.File("ten.bin"), 9, &why).has_value());
  EXPECT_EQ(why.kind, kiv::FileErrorKind::kTooLarge);
  EXPECT_EQ(why.text, "larger than 9 bytes");
  EXPECT_FALSE(kiv::ReadRegularFile(dir.File("none.bin"), 10, &why).has_value());
  EXPECT_EQ(why.kind, kiv::FileErrorKind::kMissing);
  // A file whose size the system does not tell is read to its end.
  const auto self = kiv::ReadRegularFile("/proc/self/stat", 4096, &why);
  ASSERT_TRUE(self.has_value()) << why.text;
  // Files under /proc report a size of 0, so a reader that relied on the reported size would
  // return nothing here.
  EXPECT_FALSE(self->empty());

  for (const kiv::test::Plant& p : kiv::test::NonRegularPlants()) {
    SCOPED_TRACE(p.name);
    TempDir d;
    const std::string path = d.File("f");
    const std::string node = kiv::test::MakePlant(path, p);
    std::optional<std::string> bytes;
    ASSERT_TRUE(kiv::test::FinishesWithoutBlocking(
        [&] { bytes = kiv::ReadRegularFile(path, 1 << 20, &why); }, {node}));
    EXPECT_FALSE(bytes.has_value());
    EXPECT_EQ(why.kind, kiv::FileErrorKind::kNotRegular) << why.text;
    // When the path is a link, the reason must name the node it leads to, since the link's own
    // name would not tell the user what is in the way.
    if (p.viaLink) {
      EXPECT_NE(why.text.find(node), std::string::npos) << why.text;
    }
  }
}

TEST(RegularFiles, WritesNeverEnterOrReplaceAnythingElse) {
  using Write = bool (*)(const std::string&, std::string_view, std::string*);
  // Both writers share one signature, so the same cases run against each of them.
  const std::pair<const char*, Write> writes[] = {{"in place", kiv::WriteFileInPlace},
                                                  {"atomic", kiv::WriteFileAtomic}};
  for (const auto& [how, write] : writes) {
    for (const kiv::test::Plant& p : kiv::test::NonRegularPlants()) {
      SCOPED_TRACE(std::string(how) + ", " + p.name);
      TempDir d;
      const std::string path = d.File("f");
      const std::string node = kiv::test::MakePlant(path, p);
      const kiv::test::NodeState before = kiv::test::StateOf(path, node);
      // Starting from true makes sure that the false below was really returned by the call.
      bool ok = true;
      std::string error;
      ASSERT_TRUE(kiv::test::FinishesWithoutBlocking([&] { ok = write(path, "x", &error); }, {node}));
      EXPECT_FALSE(ok);
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(kiv::test::StateOf(path, node), before);
    }
    // Through a link to a regular file: the target gets the bytes, the link stays.
    TempDir d;
    d.Write("real", "old");
    ASSERT_EQ(::symlink(d.File("real").c_str(), d.File("link").c_str()), 0);
    std::string error;
    ASSERT_TRUE(write(d.File("link"), "new", &error)) << error;
    EXPECT_EQ(d.Read("real"), "new");
    // The pair holds the type of the path itself and of the node behind it: still a link, still
    // leading to a regular file.
    EXPECT_EQ(kiv::test::StateOf(d.File("link"), d.File("real")), (kiv::test::NodeState{S_IFLNK, S_IFREG}));
  }
}

// The rewrite makes a new file: it takes the old one's mode, and a file
// without any write bit (a site's protection, which root's rename would
// ignore) is not replaced at all.
TEST(AtomicWrite, KeepsTheModeAndLeavesAFileNobodyMayWrite) {
  const struct {
    mode_t mode;
    bool replaced;
  } cases[] = {{0644, true}, {0640, true}, {0600, true}, {0664, true}, {0222, true},
               {0444, false}, {0400, false}, {0000, false}, {0555, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("mode %04o", static_cast<unsigned>(c.mode)));
    TempDir dir;
    dir.Write("c.ini", "old");
    ASSERT_EQ(::chmod(dir.File("c.ini").c_str(), c.mode), 0);
    std::string error;
    EXPECT_EQ(kiv::WriteFileAtomic(dir.File("c.ini"), "new", &error), c.replaced) << error;
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("c.ini").c_str(), &st), 0);
    // The mask strips the file type from st_mode. This check has to come before the chmod below,
    // which overwrites the mode under test.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Modes such as 0222 or 0000 would keep an ordinary user from reading the content back.
    ASSERT_EQ(::chmod(dir.File("c.ini").c_str(), 0644), 0);
    EXPECT_EQ(dir.Read("c.ini"), c.replaced ? "new" : "old");
    if (!c.replaced) {
      EXPECT_EQ(error, kiv::StrFormat("read-only (mode %04o): it is left as it is", static_cast<unsigned>(c.mode)));
    }
    EXPECT_FALSE(kiv::FindFirstMatch(dir.path() + "c.ini.tmp*").has_value());
  }
}

// What a site's write protection of a file is, asked before a save: the
// modes the atomic write leaves alone, and nothing for what it would write.
TEST(WriteProtection, NamesAFileWithoutAnyWriteBitAndNothingElse) {
  const struct {
    mode_t mode;
    std::optional<std::string> protection;
  } cases[] = {{0644, std::nullopt}, {0222, std::nullopt}, {0200, std::nullopt},
               {0444, "read-only (mode 0444)"}, {0400, "read-only (mode 0400)"}, {0555, "read-only (mode 0555)"},
               {0000, "read-only (mode 0000)"}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(kiv::StrFormat("mode %04o", static_cast<unsigned>(c.mode)));
    dir.Write("c.ini", "old");
    ASSERT_EQ(::chmod(dir.File("c.ini").c_str(), c.mode), 0);
    EXPECT_EQ(kiv::WriteProtection(dir.File("c.ini")), c.protection);
    // Write permission is restored so that the next round can write c.ini again.
    ASSERT_EQ(::chmod(dir.File("c.ini").c_str(), 0644), 0);
  }
  // A missing file has no mode that could protect it, so the answer is the same as for a writable
  // one.
  EXPECT_EQ(kiv::WriteProtection(dir.File("missing.ini")), std::nullopt);
  EXPECT_EQ(kiv::WriteProtection(dir.path()), std::nullopt) << "a directory is refused by the save itself";
}

TEST(AtomicWrite, RemovesOnlyItsOwnStaleTemporaries) {
  TempDir dir;
  dir.Write("c.ini", "old");
  // The names miss the pattern in one point each: five or seven characters instead of six, a "-"
  // among them, another file's name, or no dot before "tmp". The last one, Held01, fits the
  // pattern and is spared because of its lock.
  const std::vector<std::string> kept = {
      "c.ini.tmpAb12C",    "c.ini.tmpAb12Cde", "c.ini.tmp-b12Cd", "d.ini.tmpAb12Cd",
      "c.ini.bak.tmpAb12Cd", "x.c.ini.tmpAb12Cd", "c.initmpAb12Cd", "c.ini.tmpHeld01",
  };
  for (const std::string& name : kept) dir.Write(name, "other");
  // The directory, the FIFO and the link below have well-formed names too; they stay because they
  // are not regular files.
  ASSERT_EQ(::mkdir(dir.File("c.ini.tmpDir001").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.File("c.ini.tmpFifo01").c_str(), 0644), 0);
  dir.Write("target", "kept");
  ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("c.ini.tmpLink01").c_str()), 0);
  dir.Write("c.ini.tmpAb12Cd", "stale");
  dir.Write("c.ini.tmp000000", "stale too");
  // A writer that is alive holds its temporary locked.
  const int held = ::open(dir.File("c.ini.tmpHeld01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock locks belong to the open file, so a second open conflicts with this one even in the same
  // process, which lets one process play both writers.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::string error;
  // The write has to run while the lock is held; closing the descriptor first would make Held01
  // look stale.
  ASSERT_TRUE(kiv::WriteFileAtomic(dir.File("c.ini"), "new", &error)) << error;
  ::close(held);
  EXPECT_EQ(dir.Read("c.ini"), "new");
  EXPECT_FALSE(dir.Exists("c.ini.tmpAb12Cd"));
  EXPECT_FALSE(dir.Exists("c.ini.tmp000000"));
  for (const std::string& name : kept) EXPECT_EQ(dir.Read(name), "other") << name;
  EXPECT_TRUE(kiv::IsDirectory(dir.File("c.ini.tmpDir001")));
  EXPECT_TRUE(dir.Exists("c.ini.tmpFifo01"));
  EXPECT_TRUE(dir.Exists("c.ini.tmpLink01"));
  // The target's content shows that the cleanup did not reach through the link either.
  EXPECT_EQ(dir.Read("target"), "kept");
}

TEST(AtomicWrite, RefusesADirectoryWithAReason) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("d").c_str(), 0755), 0);
  std::string error;
  EXPECT_FALSE(kiv::WriteFileAtomic(dir.File("d"), "x", &error));
  EXPECT_FALSE(error.empty());
}

TEST(ExeDir, EndsWithSlashAndHonoursTheTestOverride) {
  // The real directory is read before the override, so that the last check can compare against it.
  const std::string real = kiv::ExeDir();
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real.back(), '/');
  kiv::SetExeDirForTest("/tmp/somewhere");
  // The override was given without a trailing slash; ExeDir adds it, so callers can append a file
  // name directly.
  EXPECT_EQ(kiv::ExeDir(), "/tmp/somewhere/");
  kiv::SetExeDirForTest("");
  EXPECT_EQ(kiv::ExeDir(), real);
}

TEST(StrFormat, FormatsLongTexts) {
  const std::string longText(1000, 'y');
  // The result is 1002 characters long, so a small fixed buffer would cut it short.
  EXPECT_EQ(kiv::StrFormat("%s-%d", longText.c_str(), 7), longText + "-7");
  EXPECT_EQ(kiv::StrFormat("%%"), "%");
}

TEST(Trace, CaptureSeesFormattedTraces) {
  // The capture has to exist before the trace is written for the text to end up in it.
  kiv::TraceCapture capture;
  kiv::Trace("---===---value %d\n", 5);
  EXPECT_EQ(capture.Text(), "---===---value 5\n");
  capture.Clear();
  EXPECT_EQ(capture.Text(), "");
}

}  // namespace
