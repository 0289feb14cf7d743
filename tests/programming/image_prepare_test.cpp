// Image preparation on images made by the bench's own writer: the serial
// number by mode and family, the container ID, the CRC, the bank kind, and
// short or foreign images. The fields are read back with a parser of the
// test's own, never the program's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config_ini.h"
#include "config/ini_file.h"
#include "config/user_ini.h"
#include "model/image_writer.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "programming/devflow.h"
#include "support/flow_bench.h"
#include "support/image_fields.h"
#include "support/scoped_local_time.h"
#include "support/temp_dir.h"
#include "views/slot_pane.h"

namespace {

using Bytes = std::vector<BYTE>;
using kiv::test::GuidBytes;
using kiv::test::kOmbrelKContainer;
using kiv::test::kOmbrelKTable;
using kiv::test::kOmbrelTable;
using kiv::test::kVelmarBContainer;
using kiv::test::kVelmarBEntry;
using kiv::test::SerialOf;
using kiv::test::TableAt;
using kiv::test::VelmarBSerial;

// 0x0123 is 291, one above the 290 that VelmarB asks for, so images made with the default version
// are accepted by every family step.
constexpr WORD kVersion = 0x0123;

// Failure to build is recorded with EXPECT because ASSERT cannot be used in a function that
// returns a value. The caller then goes on with an empty image, so the first message in the log is
// the one that matters.
Bytes FirmwareToPrepare(const std::string& family, const std::string& serial = "ZZ0001",
                        std::uint16_t version = kVersion, std::uint32_t size = 0x8000) {
  std::string error;
  Bytes image = kivbench::MakeFirmware({.size = size, .version = version, .family = family, .serial = serial}, &error);
  EXPECT_FALSE(image.empty()) << error;
  return image;
}

// Offsets where two images differ.
std::vector<DWORD> Diff(const Bytes& a, const Bytes& b) {
  std::vector<DWORD> out;
  // Stops at the shorter length, so a difference in size alone is not reported. The callers
  // compare an image with its own copy, changed in place, where both lengths are equal.
  for (DWORD i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

// Runs the flow without a real window: its lines go to the recorder m_pane, and the settings it
// uses are set in SetUp. Tests call the flow's steps directly and then compare the image, the
// settings and the recorded lines.
class ImagePrepare : public ::testing::Test {
 protected:
  void SetUp() override {
    m_settings.Set(&CUserIni::m_iFFSNMode1, 1);
    m_settings.Set(&CUserIni::m_strFLASHSerialNumber1, "AB0999");
    // AddContainerId stores its new GUID in this setting, so the guard is told about it too,
    // although no starting value is needed.
    m_settings.Keep(&CUserIni::m_strContainerID);
    m_flow._pRightView = &m_pane;
  }
  static std::string Setting() { return GetUserIni()->m_strFLASHSerialNumber1; }
  // Writes the global settings directly. It touches just the two members that SetUp has already
  // handed to the guard; a further setting changed here would have to be handed over as well.
  static void SetSerial(int mode, const std::string& sn) {
    GetUserIni()->m_iFFSNMode1 = mode;
    GetUserIni()->m_strFLASHSerialNumber1 = sn;
  }

  // Declared before m_flow, and so destroyed after it, because the flow holds a plain pointer to
  // this recorder.
  kiv::test::PaneRecorder m_pane;
  CDevFlow m_flow;
  kiv::test::SettingsGuard m_settings;
};

TEST_F(ImagePrepare, EachSerialModeAdvancesTheSettingBeforeInserting) {
  struct Row {
    int mode;
    const char* start;
    const char* inserted;  // in the image afterwards
    const char* setting;   // left in the settings
  };
  // Mode 1 counts in decimal and mode 2 in hexadecimal: 0999 + 1 gives 1000, while 09FF + 1 gives
  // 0A00. The image receives the number after the step, not the one the setting held before.
  // ZZ0001 in the first row is what FirmwareToPrepare puts into a new image.
  const Row rows[] = {
      {0, "AB0999", "ZZ0001", "AB0999"},  // fixed: nothing changes
      {1, "AB0999", "AB1000", "AB1000"},
      {2, "AB09FF", "AB0A00", "AB0A00"},
      {4, "AB0999", "AB0999", "AB0999"},  // SN_CONFIG: the setting as it is
      {7, "AB0999", "AB0999", "AB0999"},  // any other value likewise
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(kiv::StrFormat("mode %d, %s", r.mode, r.start));
    SetSerial(r.mode, r.start);
    Bytes image = FirmwareToPrepare("ombrel");
    const Bytes before = image;
    EXPECT_TRUE(m_flow.AddSerialNumber(image.data(), static_cast<DWORD>(image.size())));
    EXPECT_EQ(SerialOf(image, "ombrel"), r.inserted);
    EXPECT_EQ(Setting(), r.setting);
    if (r.mode == 0) {
      EXPECT_EQ(image, before);
    }
    // The other strings of the table stay as they were.
    const std::vector<std::string> table = TableAt(image, kOmbrelTable);
    // Has to be an ASSERT: the lines below index the table, which would be undefined on a shorter
    // one.
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0], "KIV");
    EXPECT_EQ(table[1], "HUB");
  }
}

TEST_F(ImagePrepare, StampModePutsTheLocalTimeIntoTheSerialNumber) {
  // Fixes the local time for the rest of the test. Each field is padded with zeros, so 2024-5-6
  // 7:08:09 becomes the 14 digits 20240506070809; the old setting AB0999 plays no part in the
  // result.
  kiv::test::ScopedLocalTime at(2024, 5, 6, 7, 8, 9);
  SetSerial(3, "AB0999");
  Bytes image = FirmwareToPrepare("ombrelk");
  EXPECT_TRUE(m_flow.AddSerialNumber(image.data(), static_cast<DWORD>(image.size())));
  EXPECT_EQ(Setting(), "20240506070809");
  EXPECT_EQ(SerialOf(image, "ombrelk"), "20240506070809");
}

TEST_F(ImagePrepare, EachFamilyTakesTheSerialNumberAtItsOwnPlaceOnly) {
  struct Row {
    const char* family;
    const char* line;
    DWORD from;
    DWORD to;  // the only bytes that may change
  };
  const Row rows[] = {
      {"ombrel", "add Serial Number for Ombrel\n", kOmbrelTable, kOmbrelTable + 35},
      {"ombrelk", "add Serial Number for OmbrelK\n", kOmbrelKTable, kOmbrelKTable + 35},
      {"velmarb", "add Serial Number for VelmarB\n", kVelmarBEntry, kVelmarBContainer},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.family);
    Bytes image = FirmwareToPrepare(r.family);
    const Bytes before = image;
    // Calls the insertion directly, so the serial mode and the setting are not involved. SN12345
    // is one character longer than the ZZ0001 it replaces, so the entry has to grow within its
    // place.
    EXPECT_TRUE(m_flow.InsertSerialNumber(image.data(), static_cast<DWORD>(image.size()), "SN12345"));
    EXPECT_EQ(SerialOf(image, r.family), "SN12345");
    // The range is half open: `to` is the first offset that must stay unchanged. For VelmarB that
    // is the start of the container ID.
    for (DWORD at : Diff(before, image)) {
      EXPECT_GE(at, r.from);
      EXPECT_LT(at, r.to);
    }
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, r.line));
    EXPECT_FALSE(m_pane.ShownFail());
  }
}

TEST_F(ImagePrepare, VelmarBNeedsVersion290ForSerialNumberAndContainerId) {
  // 289 is the last version refused and 290, used below, the first accepted, so the pair pins the
  // limit from both sides.
  Bytes old = FirmwareToPrepare("velmarb", "ZZ0001", 289);
  const Bytes before = old;
  EXPECT_FALSE(m_flow.InsertSerialNumber(old.data(), static_cast<DWORD>(old.size()), "AB1000"));
  EXPECT_FALSE(m_flow.AddContainerId(old.data(), static_cast<DWORD>(old.size())));
  EXPECT_EQ(old, before);
  // Both refusals return FALSE but are shown as plain lines, unlike the kFail lines that other
  // refusals give.
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, "add Serial Number for VelmarB fail: version not support\n"));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, "add Container ID for VelmarB fail: version not support\n"));

  Bytes current = FirmwareToPrepare("velmarb", "ZZ0001", 290);
  EXPECT_TRUE(m_flow.InsertSerialNumber(current.data(), static_cast<DWORD>(current.size()), "AB1000"));
  EXPECT_TRUE(m_flow.AddContainerId(current.data(), static_cast<DWORD>(current.size())));
  EXPECT_EQ(VelmarBSerial(current), "AB1000");
  // The GUID is random, so the expected bytes can't be written down here; they are computed from
  // the text that the step left in the settings.
  const Bytes place(current.begin() + kVelmarBContainer, current.begin() + kVelmarBContainer + 16);
  EXPECT_EQ(place, GuidBytes(GetUserIni()->m_strContainerID));
}

TEST_F(ImagePrepare, VelmarBTakesSixteenCharactersAndRefusesMore) {
  Bytes image = FirmwareToPrepare("velmarb");
  // The container ID starts right behind the sixteenth character. Filling it with a known byte
  // shows whether a serial number of full length, or a terminator after it, spills into it.
  std::fill(image.begin() + kVelmarBContainer, image.begin() + kVelmarBContainer + 16, 0x5A);
  const std::string sixteen = "ABCDEFGH12345678";
  EXPECT_TRUE(m_flow.InsertSerialNumber(image.data(), static_cast<DWORD>(image.size()), sixteen));
  // The first byte of the entry is its length: 16 characters plus 2 further bytes make 18.
  EXPECT_EQ(image[kVelmarBEntry], 18);
  EXPECT_EQ(std::string(image.begin() + 0x7F7B, image.begin() + 0x7F8B), sixteen);
  EXPECT_TRUE(std::all_of(image.begin() + kVelmarBContainer, image.begin() + kVelmarBContainer + 16,
                          [](BYTE b) { return b == 0x5A; }));

  // Taken after the first insertion, so the refused 17 characters must leave the accepted 16 in
  // place, not merely the original number.
  const Bytes before = image;
  EXPECT_FALSE(m_flow.InsertSerialNumber(image.data(), static_cast<DWORD>(image.size()), sixteen + "9"));
  EXPECT_EQ(image, before);
  EXPECT_TRUE(
      m_pane.Shown(kiv::LineKind::kFail, "add Serial Number for VelmarB fail: serial number over 16 characters\n"));
}

TEST_F(ImagePrepare, ASerialNumberThatDoesNotFitTheTableFailsAndLeavesItAlone) {
  for (const char* family : {"ombrel", "ombrelk"}) {
    SCOPED_TRACE(family);
    Bytes image = FirmwareToPrepare(family);
    const Bytes before = image;
    // "KIV" and "HUB" take 10 of the 35 bytes; 24 characters need 26.
    EXPECT_FALSE(m_flow.InsertSerialNumber(image.data(), static_cast<DWORD>(image.size()), std::string(24, 'S')));
    EXPECT_EQ(image, before);
    EXPECT_TRUE(m_pane.ShownFail());
    // Without this, the failure line of the first family would still be recorded in the second
    // pass and satisfy its ShownFail check.
    m_pane.writes.clear();
    // 23 characters fill the table exactly.
    EXPECT_TRUE(m_flow.InsertSerialNumber(image.data(), static_cast<DWORD>(image.size()), std::string(23, 'S')));
    EXPECT_EQ(SerialOf(image, family), std::string(23, 'S'));
  }
}

TEST_F(ImagePrepare, OmbrelWithoutHeaderAcceptsOnlyAnEmptySerialNumber) {
  Bytes image = FirmwareToPrepare("ombrel");
  image[0x7EF0] = 0x00;  // no header marker: the search finds nothing
  const Bytes before = image;
  // With no place to write to, an empty number counts as done and a real one as refused. The
  // refusal is reported by the return value, with no kFail line, so a caller has to look at the
  // result.
  EXPECT_TRUE(m_flow.InsertSerialNumber(image.data(), static_cast<DWORD>(image.size()), ""));
  EXPECT_FALSE(m_flow.InsertSerialNumber(image.data(), static_cast<DWORD>(image.size()), "AB1000"));
  EXPECT_EQ(image, before);
  EXPECT_FALSE(m_pane.ShownFail());
}

TEST_F(ImagePrepare, AnUnknownFamilyGetsNeitherSerialNumberNorContainerId) {
  Bytes image = FirmwareToPrepare("other");
  const Bytes before = image;
  EXPECT_FALSE(m_flow.InsertSerialNumber(image.data(), static_cast<DWORD>(image.size()), "AB1000"));
  // The container ID step runs although the serial number step failed: each looks for the family
  // itself and shows its own line.
  EXPECT_FALSE(m_flow.AddContainerId(image.data(), static_cast<DWORD>(image.size())));
  EXPECT_EQ(image, before);
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Can not found bin file VendorInfo\n"));
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kFail, "Can not found ContainerID addr for xxxx\n"));
}

TEST_F(ImagePrepare, ContainerIdIsARandomGuidShownStoredAndWrittenInItsLayout) {
  // The form of a version 4 GUID: the third group starts with 4 and the fourth with 8, 9, A or B.
  // Letters in the three digits after that 4 must be lower case, and all others upper case.
  // regex_match needs the whole text to match, so the closing line end is part of the stored
  // setting.
  const std::regex format(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9a-f]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}\n)");
  std::set<std::string> seen;
  for (const char* family : {"ombrelk", "velmarb"}) {
    SCOPED_TRACE(family);
    Bytes image = FirmwareToPrepare(family);
    const Bytes before = image;
    m_pane.writes.clear();
    ASSERT_TRUE(m_flow.AddContainerId(image.data(), static_cast<DWORD>(image.size())));
    const std::string text = GetUserIni()->m_strContainerID;
    EXPECT_TRUE(std::regex_match(text, format)) << text;
    seen.insert(text);
    ASSERT_FALSE(m_pane.writes.empty());
    EXPECT_EQ(m_pane.writes.front().text, text);  // shown first, line end included
    // The two families keep the ID at different offsets; the loop below checks that nothing
    // outside these 16 bytes has changed.
    const DWORD at = std::string(family) == "ombrelk" ? kOmbrelKContainer : kVelmarBContainer;
    EXPECT_EQ(Bytes(image.begin() + at, image.begin() + at + 16), GuidBytes(text));
    for (DWORD d : Diff(before, image)) {
      EXPECT_GE(d, at);
      EXPECT_LT(d, at + 16);
    }
  }
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, "add Container ID for VelmarB\n"));
  // A set drops duplicates, so two entries mean that the second image got a new ID instead of the
  // first one again.
  EXPECT_EQ(seen.size(), 2u);

  Bytes ombrel = FirmwareToPrepare("ombrel");
  const Bytes before = ombrel;
  // Ombrel has no container ID. The step still returns TRUE, so that callers don't treat the
  // family as failed, and leaves the image as it was.
  EXPECT_TRUE(m_flow.AddContainerId(ombrel.data(), static_cast<DWORD>(ombrel.size())));
  EXPECT_EQ(ombrel, before);
  EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, "Gen Container ID for Ombrel not support\n"));
}

TEST_F(ImagePrepare, CrcCoversAllButTheLast26BytesAndIsStoredThere) {
  struct Row {
    std::uint32_t size;
    DWORD at;
  };
  // The position is the size less 26: 0x8000 - 0x1A = 0x7FE6 and 0x20000 - 0x1A = 0x1FFE6. The
  // second size shows that it follows the length given and is not a fixed offset.
  for (const Row& r : {Row{0x8000, 0x7FE6}, Row{0x20000, 0x1FFE6}}) {
    SCOPED_TRACE(r.size);
    Bytes image = FirmwareToPrepare("ombrel", "ZZ0001", kVersion, r.size);
    const Bytes before = image;
    m_pane.writes.clear();
    ASSERT_TRUE(m_flow.InsertCrc(image.data(), r.size));
    // Computed over the image as it was before the step, up to but not including the place of the
    // CRC, so the stored value never enters its own sum.
    const std::uint32_t crc = kivbench::Jamcrc(before.data(), r.at);
    // Stored with the low byte first: a CRC of 0x12345678 lies in the image as 78 56 34 12. The
    // other 22 of the last 26 bytes stay unchanged.
    EXPECT_EQ(Bytes(image.begin() + r.at, image.begin() + r.at + 4),
              (Bytes{BYTE(crc), BYTE(crc >> 8), BYTE(crc >> 16), BYTE(crc >> 24)}));
    for (DWORD d : Diff(before, image)) {
      EXPECT_GE(d, r.at);
      EXPECT_LT(d, r.at + 4);
    }
    // Each byte in address order, without leading zeros.
    const std::string line = kiv::StrFormat("byCRC32:0x%X%X%X%X\n", BYTE(crc), BYTE(crc >> 8), BYTE(crc >> 16),
                                            BYTE(crc >> 24));
    EXPECT_TRUE(m_pane.Shown(kiv::LineKind::kPlain, line));
  }
}

TEST_F(ImagePrepare, CrcOfAnImageTooShortFails) {
  // data() of an empty vector may be null, so the length has to be judged before the pointer is
  // used.
  Bytes none;
  EXPECT_FALSE(m_flow.InsertCrc(none.data(), 0));
  EXPECT_TRUE(m_pane.writes.empty());  // length 0: no line

  // One byte less than the 26 that the CRC position is counted back from; subtracting without a
  // check would wrap around in an unsigned length.
  Bytes tiny(25, 0x11);
  EXPECT_FALSE(m_flow.InsertCrc(tiny.data(), 25));
  EXPECT_EQ(tiny, Bytes(25, 0x11));
  EXPECT_TRUE(m_pane.ShownFail());

  // The smallest length accepted: 26 - 26 = 0, so the sum covers nothing and is stored at offset
  // 0. JAMCRC starts from all ones and has no final inversion, which leaves FF FF FF FF.
  Bytes least(26, 0x11);
  EXPECT_TRUE(m_flow.InsertCrc(least.data(), 26));
  EXPECT_EQ(Bytes(least.begin(), least.begin() + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));  // CRC of no bytes
}

TEST_F(ImagePrepare, BankByteMarksDualBankImages) {
  struct Row {
    BYTE bank;
    BOOL dual;
  };
  // The values sit on both sides of the range 0x80 to 0x8F: the low four bits don't matter, and a
  // set top bit alone, as in 0x90, is not enough.
  for (const Row& r : {Row{0x80, TRUE}, Row{0x8F, TRUE}, Row{0x90, FALSE}, Row{0x7F, FALSE}, Row{0x00, FALSE}}) {
    Bytes image(0x8000, 0);
    image[0x7EF3] = r.bank;
    EXPECT_EQ(m_flow.IsDualBank(image.data(), 0x8000), r.dual) << std::hex << int(r.bank);
  }
  // Filled with 0x80, so a read of any byte inside the buffer in place of the missing one would
  // wrongly report a dual bank.
  Bytes shortImage(0x7EF3, 0x80);  // the bank byte lies just past the end
  EXPECT_FALSE(m_flow.IsDualBank(shortImage.data(), 0x7EF3));
}

// Each image is cut to an exact-size buffer, so a read or write past the end
// is caught by the address sanitizer as well as by the checks below.
TEST_F(ImagePrepare, ShortImagesFailTheirStepWithoutTouchingOutsideThem) {
  struct Row {
    const char* family;
    DWORD length;
    BOOL serial;
    BOOL container;
    bool failLine;
  };
  // The whole field has to lie within the image, not just the characters in use: AB1000 is short,
  // yet 0x7F5D and 0x7F8A are refused. The container ID then needs 16 bytes more, hence 0x7F5E +
  // 0x10 = 0x7F6E and 0x7F8B + 0x10 = 0x7F9B.
  const Row rows[] = {
      {"ombrelk", 0x7EFC, FALSE, FALSE, true},  // the family code is cut: unknown family
      {"ombrelk", 0x7F5D, FALSE, FALSE, true},  // one byte short of the string table
      {"ombrelk", 0x7F5E, TRUE, FALSE, true},   // the table fits, the container ID does not
      {"ombrelk", 0x7F6E, TRUE, TRUE, false},
      {"velmarb", 0x7F8A, FALSE, FALSE, true},
      {"velmarb", 0x7F8B, TRUE, FALSE, true},
      {"velmarb", 0x7F9B, TRUE, TRUE, false},
      {"ombrel", 0x7F40, FALSE, TRUE, false},   // no header within the image, and no container ID place
      {"ombrel", 0, FALSE, FALSE, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(kiv::StrFormat("%s cut to %#x", r.family, r.length));
    const Bytes full = FirmwareToPrepare(r.family);
    Bytes image(full.begin(), full.begin() + r.length);
    const Bytes before = image;
    m_pane.writes.clear();
    EXPECT_EQ(m_flow.InsertSerialNumber(image.data(), r.length, "AB1000"), r.serial);
    EXPECT_EQ(m_flow.AddContainerId(image.data(), r.length), r.container);
    // Where one of the steps succeeds it may have changed the image, so the comparison applies
    // only when both were refused.
    if (!r.serial && !r.container) {
      EXPECT_EQ(image, before);
    }
    EXPECT_EQ(m_pane.ShownFail(), r.failLine);
  }
}

// The advance and the insertion are one step under the settings lock: slots
// that program at once never share a number.
TEST(ImagePrepareThreads, ConcurrentSlotsNeverGetTheSameSerialNumber) {
  // A plain TEST without the fixture, so the two settings are saved here and put back by hand at
  // the end. The checks after the threads are EXPECTs, which let the test run on to that point.
  CUserIni* ini = GetUserIni();
  const int savedMode = ini->m_iFFSNMode1;
  const std::string savedSerial = ini->m_strFLASHSerialNumber1;
  {
    // The inner block releases the lock before the threads start. Held until the join, it would
    // leave the workers waiting for it forever.
    std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
    ini->m_iFFSNMode1 = 1;
    ini->m_strFLASHSerialNumber1 = "AB0000";
  }
  constexpr int kThreads = 4;
  constexpr int kHubs = 50;
  const Bytes loaded = FirmwareToPrepare("ombrelk");
  // Sized before the threads start, and each thread appends to its own list, so the results need
  // no lock.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CDevFlow flow;
      for (int i = 0; i < kHubs; ++i) {
        Bytes image = loaded;
        if (flow.AddSerialNumber(image.data(), static_cast<DWORD>(image.size())))
          got[t].push_back(SerialOf(image, "ombrelk"));
      }
    });
  }
  for (std::thread& th : threads) th.join();

  std::set<std::string> all;
  for (const auto& list : got) all.insert(list.begin(), list.end());
  // 4 threads with 50 hubs each make 200 numbers. A number handed out twice, or a failed
  // insertion, would leave fewer in the set.
  EXPECT_EQ(all.size(), size_t{kThreads * kHubs});
  // The digits have a fixed width, so text order is number order. 200 different numbers from
  // AB0001 to AB0200 also mean that none was skipped.
  EXPECT_EQ(*all.begin(), "AB0001");
  EXPECT_EQ(*all.rbegin(), "AB0200");
  {
    std::lock_guard<std::recursive_mutex> lock(ini->SettingsLock());
    EXPECT_EQ(ini->m_strFLASHSerialNumber1, "AB0200");
    ini->m_iFFSNMode1 = savedMode;
    ini->m_strFLASHSerialNumber1 = savedSerial;
  }
}

// The serial number across processes: config.ini holds the last number
// handed out, stored the moment it is taken, and another process's newer
// number is never overwritten by an older one.
class SerialNumberFile : public ImagePrepare {
 protected:
  void SetUp() override {
    ImagePrepare::SetUp();
    // The global pointer is turned to this test's own document, whose path lies in the temporary
    // directory. No file exists there yet; a test that needs one calls Store.
    m_saved = g_pConfigIni;
    g_pConfigIni = &m_doc;
    m_doc.SetPath(Path());
  }
  // Must run before the members are destroyed, or the global pointer would be left on a dead
  // document.
  void TearDown() override { g_pConfigIni = m_saved; }
  std::string Path() const { return m_dir.File("config.ini"); }
  // What another process saved: the file as its CIniFile writes it.
  void Store(const std::string& text) const {
    // Goes through a separate document, so m_doc does not learn of the change, just as with a save
    // by another process.
    CIniFile other(Path());
    ASSERT_TRUE(other.Parse(text));
    ASSERT_TRUE(other.Save());
  }
  std::string Stored() const {
    CIniFile now(Path());
    // Reads the file afresh, not m_doc, so the answer is what is really on disk. A missing file or
    // key shows up as `<missing>`.
    now.Load();
    return now.GetString("KIV Config", "FLASH Serial Number1", "<missing>");
  }

  kiv::test::TempDir m_dir;
  CIniFile m_doc;
  CIniFile* m_saved = nullptr;
};

TEST_F(SerialNumberFile, TheNextNumberFollowsTheFileAndIsStoredAtOnceAlone) {
  // Another process took numbers up to AB1005 after this one read AB0999.
  const std::string file = "[KIV Config]\nView Num=3\nFLASH Serial Number1=AB1005\n\n[Other]\n;kept\nx=1\n";
  Store(file);
  Bytes image = FirmwareToPrepare("ombrelk");
  ASSERT_TRUE(m_flow.AddSerialNumber(image.data(), static_cast<DWORD>(image.size()))) << m_pane.Written();
  EXPECT_EQ(SerialOf(image, "ombrelk"), "AB1006");
  EXPECT_EQ(Setting(), "AB1006");
  // Only the key changed; the rest of the file is as the other process left it.
  CIniFile expected;
  // The expected file is built from the same text with one key replaced, so a lost comment,
  // section or other key would show as a difference.
  expected.Parse(file);
  expected.SetString("KIV Config", "FLASH Serial Number1", "AB1006", true);
  EXPECT_EQ(kiv::ReadWholeFile(Path()).value_or(""), expected.Serialize());
  EXPECT_TRUE(kiv::IsRegularFile(Path() + ".lock"));

  // Next time the file holds what this process stored: the setting goes on.
  image = FirmwareToPrepare("ombrelk");
  ASSERT_TRUE(m_flow.AddSerialNumber(image.data(), static_cast<DWORD>(image.size())));
  EXPECT_EQ(Stored(), "AB1007");

  // Without a file (a fresh program directory) the setting is the base.
  ASSERT_EQ(::unlink(Path().c_str()), 0);
  // The file last held AB1007. A different text and the hexadecimal mode make the source plain:
  // 00FF + 1 = 0100 can only come from the setting.
  SetSerial(2, "AB00FF");
  image = FirmwareToPrepare("ombrelk");
  ASSERT_TRUE(m_flow.AddSerialNumber(image.data(), static_cast<DWORD>(image.size())));
  EXPECT_EQ(SerialOf(image, "ombrelk"), "AB0100");
  EXPECT_EQ(Stored(), "AB0100");
}

TEST_F(SerialNumberFile, ANumberThatCannotBeStoredIsNotHandedOut) {
  struct Row {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
  } rows[] = {
      {"a file in a directory that is gone",
       [this](const std::string&) { m_doc.SetPath(m_dir.File("gone/config.ini")); }, "gone/config.ini"},
      {"a link to a file in a directory that is gone",
       [this](const std::string&) {
         // The link's relative target is resolved from the link's own directory, where `gone` does
         // not exist, so the link is there but leads nowhere.
         ASSERT_EQ(::symlink("gone/config.ini", Path().c_str()), 0);
       },
       "config.ini"},
      {"a line the load cannot read",
       [](const std::string& path) {
         std::string error;
         // Written as raw bytes, not through CIniFile, to get the bad third line into the file.
         // The serial number above it is readable, yet the number must still be refused.
         ASSERT_TRUE(kiv::WriteFileInPlace(path, "[KIV Config]\r\nFLASH Serial Number1=AB1005\r\n\tbad\r\n", &error));
       },
       " holds a line that cannot be read"},
      {"a directory in place of the file", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); },
       "config.ini"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The first row points the document elsewhere, so each row starts again from the usual path
    // with whatever the previous row left there removed.
    m_doc.SetPath(Path());
    std::filesystem::remove_all(Path());
    ::unlink(Path().c_str());
    r.make(Path());
    m_pane.writes.clear();
    SetSerial(1, "AB0999");
    Bytes image = FirmwareToPrepare("ombrelk");
    const Bytes before = image;
    EXPECT_FALSE(m_flow.AddSerialNumber(image.data(), static_cast<DWORD>(image.size())));
    // Neither the image nor the setting may have moved on: a number that was not stored could be
    // handed out again by another process.
    EXPECT_EQ(image, before);
    EXPECT_EQ(Setting(), "AB0999");
    const std::string fail = m_pane.Text(kiv::LineKind::kFail);
    EXPECT_EQ(fail.rfind("add Serial Number fail: ", 0), 0u) << fail;
    EXPECT_NE(fail.find(r.reason), std::string::npos) << fail;
  }
}

// The end-of-run write-back of a process that read AB0999 at its start.
TEST_F(SerialNumberFile, TheWriteBackKeepsANewerNumberOfAnotherProcess) {
  Store("[KIV Config]\nFLASH Serial Number1=AB0999\n");
  CUserIni settings;
  ASSERT_TRUE(m_doc.Load());
  // From here on this process knows AB0999 as the number in the file; the Store below changes the
  // file behind its back.
  settings.ReadAll(&m_doc);
  ASSERT_EQ(settings.m_strFLASHSerialNumber1, "AB0999");

  Store("[KIV Config]\nFLASH Serial Number1=AB1003\n");
  // m_doc still holds AB0999, so simply saving it would bring the older number back. The newer one
  // must win in the file and also be taken into the settings.
  EXPECT_TRUE(settings.WriteBack(&m_doc, [this] { return m_doc.Save(); }));
  EXPECT_EQ(Stored(), "AB1003");
  EXPECT_EQ(settings.m_strFLASHSerialNumber1, "AB1003");

  // Nobody changed it since: the setting as this process has it (the
  // operator's own text) is written.
  settings.m_strFLASHSerialNumber1 = "CD0001";
  // After the first write-back the file's AB1003 is known to this process, so CD0001 counts as its
  // own change and replaces it.
  EXPECT_TRUE(settings.WriteBack(&m_doc, [this] { return m_doc.Save(); }));
  EXPECT_EQ(Stored(), "CD0001");

  // A save that fails is the write-back's result.
  EXPECT_FALSE(settings.WriteBack(&m_doc, [] { return false; }));
}

}  // namespace
