#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/str_format.h"
#include "platform/trace.h"
#include "support/temp_dir.h"

namespace {

using kiv::test::TempDir;

TEST(TextMode, WriteTurnsEveryLfIntoCrLf) {
  EXPECT_EQ(kiv::TextModeEncode("abc\n"), "abc\r\n");
  EXPECT_EQ(kiv::TextModeEncode("a\r\nb"), "a\r\r\nb");  // as the old run time did
  EXPECT_EQ(kiv::TextModeEncode(""), "");
}

TEST(TextMode, ReadTurnsCrLfIntoLfAndStopsAtCtrlZ) {
  EXPECT_EQ(kiv::TextModeDecode("a\r\nb\rc\n"), "a\nb\rc\n");
  EXPECT_EQ(kiv::TextModeDecode("keep\x1a" "dropped"), "keep");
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
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  auto listing = kiv::FindFirstMatch(dir.path() + "*.tmp*");
  EXPECT_FALSE(listing.has_value());
}

TEST(AtomicWrite, RefusesADirectoryWithAReason) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("d").c_str(), 0755), 0);
  std::string error;
  EXPECT_FALSE(kiv::WriteFileAtomic(dir.File("d"), "x", &error));
  EXPECT_FALSE(error.empty());
}

TEST(ExeDir, EndsWithSlashAndHonoursTheTestOverride) {
  const std::string real = kiv::ExeDir();
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real.back(), '/');
  kiv::SetExeDirForTest("/tmp/somewhere");
  EXPECT_EQ(kiv::ExeDir(), "/tmp/somewhere/");
  kiv::SetExeDirForTest("");
  EXPECT_EQ(kiv::ExeDir(), real);
}

TEST(StrFormat, FormatsLongTexts) {
  const std::string longText(1000, 'y');
  EXPECT_EQ(kiv::StrFormat("%s-%d", longText.c_str(), 7), longText + "-7");
  EXPECT_EQ(kiv::StrFormat("%%"), "%");
}

TEST(Trace, CaptureSeesFormattedTraces) {
  kiv::TraceCapture capture;
  kiv::Trace("---===---value %d\n", 5);
  EXPECT_EQ(capture.Text(), "---===---value 5\n");
  capture.Clear();
  EXPECT_EQ(capture.Text(), "");
}

}  // namespace
