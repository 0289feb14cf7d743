/*
 * Checks the text form of a toolbar layout from both ends: what the formatter writes must parse
 * back equal, and text it would not write must be refused with an error that names the fault. One
 * sample layout serves every test, as the value to write, the expected result and the content that
 * a failed parse must leave alone. The last test takes the same rules to disk, where loading tells
 * a missing file from a loaded or damaged one.
 */
#include "views/toolbar_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

kiv::ToolbarLayout FullLayout() {
  kiv::ToolbarLayout layout;
  layout.statusBar = false;
  // The value holds '=' itself, so a round trip also shows that a line's key ends at the first '='
  // and the rest stays in the value.
  layout.windowState = "AAAA/wAAAAH9+/==";
  // The Standard toolbar has no name here because its section refuses a Name line. Buttons appear
  // both with -1 and with numbers from 0 up as their second value; since the text "12:-1" is
  // refused, -1 has to survive the round trip in another form.
  layout.toolbars = {
      {.id = kiv::kStandardToolbarId, .name = {}, .buttons = {{32772, -1}, {32776, -1}}},
      {.id = 59432, .name = "Line tools", .buttons = {{32772, 0}, {57664, 12}}},
      {.id = 59441, .name = "Empty one", .buttons = {}},
  };
  return layout;
}

TEST(ToolbarLayout, WhatIsWrittenReadsBackTheSameAlsoWithCrLfAndAByteOrderMark) {
  const kiv::ToolbarLayout layout = FullLayout();
  const std::string text = kiv::FormatToolbarLayout(layout);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& form : {text, crlf, "\xEF\xBB\xBF" + text}) {
    // A fresh layout for each form, so an earlier success cannot hide a field that this parse
    // failed to set.
    kiv::ToolbarLayout read;
    std::string error;
    ASSERT_TRUE(kiv::ParseToolbarLayout(form, &read, &error)) << error << "\n" << form;
    EXPECT_EQ(read, layout);
  }
}

TEST(ToolbarLayout, AnythingTheWriterWouldNotWriteIsDamageNamedByItsLine) {
  struct Case {
    const char* text;
    const char* said;  // a piece of the error
  };
  // Faults tied to one line give its number, counted from 1; a section lacking its name or button
  // list is reported by toolbar id instead. In "a\x01z" the z ends the hex escape, which a letter
  // from a to f would have extended.
  const Case cases[] = {
      {"[Window]\nStatus Bar=2\n", "line 2: Status Bar"},
      {"[Window]\nState=AA AA\n", "line 2: the window state"},
      {"[Window]\nColour=red\n", "line 2: an unknown key \"Colour\""},
      {"Status Bar=1\n", "line 1: the key \"Status Bar\" stands before any section"},
      {"[Window\n", "line 1: a section header"},
      {"[Toolbar 59431]\nName=x\nButtons=\n", "line 1: an unknown section [Toolbar 59431]"},
      {"[Toolbar 59442]\nName=x\nButtons=\n", "line 1: an unknown section"},
      {"[Toolbar 59393]\nButtons=\n", "line 1: an unknown section"},
      {"[Toolbar 59432]\nButtons=1\n", "toolbar 59432 has no name"},
      {"[Toolbar 59432]\nName=x\n", "toolbar 59432 has no button list"},
      {"[Toolbar 59432]\nName=x\nButtons=1\n[Toolbar 59432]\nName=y\nButtons=\n", "line 4: the section"},
      {"[Toolbar 59432]\nName=\nButtons=1\n", "line 2: the toolbar name"},
      {"[Toolbar 59432]\nName=a\x01z\nButtons=1\n", "line 2: the toolbar name"},
      {"[Toolbar 59432]\nName=x\nName=y\nButtons=1\n", "line 3: the key \"Name\" comes twice"},
      {"[Toolbar 59392]\nName=Mine\nButtons=1\n", "line 2: the Standard toolbar's name is its own"},
      {"[Toolbar 59392]\nButtons=32772,,1\n", "line 2: the button \"\""},
      {"[Toolbar 59392]\nButtons=0\n", "the button \"0\""},
      {"[Toolbar 59392]\nButtons=65536\n", "the button \"65536\""},
      {"[Toolbar 59392]\nButtons=12x\n", "the button \"12x\""},
      {"[Toolbar 59392]\nButtons=12:-1\n", "the button \"12:-1\""},
      {"[Toolbar 59392]\nButtons=12:\n", "the button \"12:\""},
      {"[Window]\njunk\n", "line 2: neither a section nor a key=value line"},
  };
  for (const Case& c : cases) {
    // Starts filled rather than empty, so that both a cleared and a half-written layout would show
    // up in the comparison below.
    kiv::ToolbarLayout layout = FullLayout();
    std::string error;
    EXPECT_FALSE(kiv::ParseToolbarLayout(c.text, &layout, &error)) << c.text;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.text << " said: " << error;
    EXPECT_EQ(layout, FullLayout()) << "a damaged text leaves the layout as it was: " << c.text;
  }
  // One button is already in the text, so the loop from 1 adds 63 more and reaches the limit of 64
  // exactly. That parses; one further ",1" must fail.
  std::string tooMany = "[Toolbar 59392]\nButtons=1";
  for (std::size_t i = 1; i < kiv::kToolbarButtonsMax; ++i) tooMany += ",1";
  kiv::ToolbarLayout layout;
  std::string error;
  EXPECT_TRUE(kiv::ParseToolbarLayout(tooMany + "\n", &layout, &error)) << error;
  EXPECT_FALSE(kiv::ParseToolbarLayout(tooMany + ",1\n", &layout, &error));
  EXPECT_NE(error.find("more than 64 buttons"), std::string::npos) << error;
}

TEST(ToolbarLayout, TheFileIsMissingLoadedOrDamagedAndASaveReadsBack) {
  kiv::test::TempDir dir;
  const std::string path = dir.File(kiv::kToolbarLayoutFileName);
  // Shared by all the steps below: the load after the save fills it, and the damaged loads that
  // follow must not change it, which the last check relies on.
  kiv::ToolbarLayout layout;
  std::string error;
  EXPECT_EQ(kiv::LoadToolbarLayout(path, &layout, &error), kiv::ToolbarLayoutLoad::kMissing);

  ASSERT_TRUE(kiv::SaveToolbarLayout(path, FullLayout(), &error)) << error;
  EXPECT_EQ(kiv::LoadToolbarLayout(path, &layout, &error), kiv::ToolbarLayoutLoad::kLoaded) << error;
  EXPECT_EQ(layout, FullLayout());

  dir.Write(kiv::kToolbarLayoutFileName, "[Window]\nStatus Bar=yes\n");
  EXPECT_EQ(kiv::LoadToolbarLayout(path, &layout, &error), kiv::ToolbarLayoutLoad::kDamaged);
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;

  // One byte over the limit. The content would be damaged anyway, so the check on the message is
  // what proves the size was the reason.
  dir.Write(kiv::kToolbarLayoutFileName, std::string(kiv::kToolbarLayoutFileMax + 1, ';'));
  EXPECT_EQ(kiv::LoadToolbarLayout(path, &layout, &error), kiv::ToolbarLayoutLoad::kDamaged);
  EXPECT_NE(error.find("more than 65536 bytes"), std::string::npos) << error;

  // The file has to go first, as a directory cannot be created under a name that a file still
  // holds.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(kiv::LoadToolbarLayout(path, &layout, &error), kiv::ToolbarLayoutLoad::kDamaged);
  EXPECT_NE(error.find("directory"), std::string::npos) << error;
  EXPECT_FALSE(kiv::SaveToolbarLayout(path, FullLayout(), &error)) << "a directory is never replaced";
  EXPECT_EQ(layout, FullLayout()) << "nothing damaged reached the layout";
}

}  // namespace
