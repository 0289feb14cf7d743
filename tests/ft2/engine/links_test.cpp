/*
 * Checks that the link wrappers send each call down the right path and report a failure without
 * going further. A recording HubLink stands under PdLink and turns each PD call into one line of
 * text, so a test can compare the calls, their order and their arguments with a list. The fixture
 * test drives the base Query over a scripted fixture on a virtual clock, and the missing-library
 * test clears the global loaders while it runs.
 */
#include "ft2/engine/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/crlibexternaluse.h"
#include "access/hublibexternaluse.h"
#include "platform/str_format.h"
#include "support/virtual_clock.h"
#include "ft2/engine/scripted_fixture.h"

namespace {

using kiv::ft2::HubLink;
using kiv::ft2::PdLink;

// Records the PD calls that reach the hub library, "name h addr len slave";
// the call at failAt (0-based) fails.
class RecordingHub : public HubLink {
 public:
  // The default of -1 matches no call index, so nothing fails.
  explicit RecordingHub(int failAt = -1) : m_failAt(failAt) {}
  std::vector<std::string> calls;

  BOOL Qk_SmbusWriteEfuse(DWORD h, int addr, BYTE* buf, int len, BYTE slave) override {
    return Note("SmbusWriteEfuse", h, addr, len, slave, buf);
  }
  BOOL Qk_SmbusReadMem(DWORD h, int addr, BYTE* buf, int len, BYTE slave) override {
    return Note("SmbusReadMem", h, addr, len, slave, buf);
  }
  BOOL Qk_SmbusWritePhy(DWORD h, int addr, BYTE* buf, int len, BYTE slave) override {
    return Note("SmbusWritePhy", h, addr, len, slave, buf);
  }
  BOOL QK_SmbusGetICStatus2(DWORD h, BYTE* buf, int len, BYTE slave) override {
    return Note("SmbusGetICStatus2", h, 0, len, slave, buf);
  }
  BOOL QK_SmbusVdCmdEnable2(DWORD h, WORD on, BYTE slave) override {
    return Note("SmbusVdCmdEnable2", h, on, 0, slave, nullptr);
  }
  // These calls take neither a handle nor a slave, so both are noted as 0. Besides the name, that
  // sets a billboard entry apart from an SMBus one.
  int QK_Dummy_ReadMem(int addr, BYTE* buf, int len) override { return Note("Dummy_ReadMem", 0, addr, len, 0, buf); }
  int QK_Dummy_GetICStatus(BYTE* buf, WORD len) override { return Note("Dummy_GetICStatus", 0, 0, len, 0, buf); }
  int QK_Dummy_VdCmdEnable(WORD on) override { return Note("Dummy_VdCmdEnable", 0, on, 0, 0, nullptr); }

 private:
  BOOL Note(const char* name, DWORD h, int addr, int len, BYTE slave, const BYTE* buf) {
    // Taken before the push, so the first call is 0 and a failAt of 1 fails the second.
    const int index = static_cast<int>(calls.size());
    // The buffer's first byte shows which part of the caller's data a call was given. It is read
    // only when there is a buffer and a positive length; otherwise 00 is noted.
    calls.push_back(kiv::StrFormat("%s %X %X %d %02X first=%02X", name, static_cast<unsigned>(h), addr, len, slave,
                                   buf != nullptr && len > 0 ? buf[0] : 0));
    // By now the call has been noted, so one that is made to fail still appears in the trace.
    return index == m_failAt ? FALSE : TRUE;
  }
  int m_failAt;
};

TEST(Links, EachNamesWhereAFailureHappened) {
  RecordingHub hub;
  EXPECT_EQ(PdLink::Smbus(hub, 0x1234, 0xD4).Where(), "SMBus 0xD4 behind hub 0x1234");
  EXPECT_EQ(PdLink::Smbus(hub, 0xAB, 0x1A).Where(), "SMBus 0x1A behind hub 0xAB");
  EXPECT_EQ(PdLink::Billboard(hub).Where(), "billboard");
  EXPECT_EQ(kiv::ft2::FixtureLink().Where(), "fixture");
}

TEST(Links, AnEfuseWriteGoesInCallsOfAtMost28BytesAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    int length;
    int failAt;
    bool written;
    std::vector<std::string> calls;
  };
  // 60 bytes split as 28 + 28 + 4: the addresses go 0x10, 0x2C, 0x48 and the data offsets 0, 0x1C,
  // 0x38, both moving by 28. When the second call fails, the last 4 bytes are not sent. A length
  // of 0 counts as written without a call.
  const Case cases[] = {
      {"nothing", 0, -1, true, {}},
      {"one call", 28, -1, true, {"SmbusWriteEfuse 1234 10 28 D4 first=00"}},
      {"a remainder",
       29,
       -1,
       true,
       {"SmbusWriteEfuse 1234 10 28 D4 first=00", "SmbusWriteEfuse 1234 2C 1 D4 first=1C"}},
      {"three calls",
       60,
       -1,
       true,
       {"SmbusWriteEfuse 1234 10 28 D4 first=00", "SmbusWriteEfuse 1234 2C 28 D4 first=1C",
        "SmbusWriteEfuse 1234 48 4 D4 first=38"}},
      {"the second fails",
       60,
       1,
       false,
       {"SmbusWriteEfuse 1234 10 28 D4 first=00", "SmbusWriteEfuse 1234 2C 28 D4 first=1C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHub hub(c.failAt);
    // One byte more than the length, so that data() points at a real byte even for length 0.
    std::vector<BYTE> image(static_cast<size_t>(c.length) + 1);
    // Each byte holds its own index, so "first=" in the trace gives the offset at which a chunk
    // starts.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(i);
    EXPECT_EQ(PdLink::Smbus(hub, 0x1234, 0xD4).WriteEfuse(0x10, image.data(), c.length), c.written);
    EXPECT_EQ(hub.calls, c.calls);
  }
  // The billboard device takes no efuse write.
  RecordingHub hub;
  BYTE byte = 0;
  EXPECT_FALSE(PdLink::Billboard(hub).WriteEfuse(0, &byte, 1));
  // The refusal comes from PdLink itself, before the hub library is reached.
  EXPECT_TRUE(hub.calls.empty());
}

TEST(Links, APdLinkTakesItsRouteTheSmbusSlaveBehindItsHubOrTheBillboard) {
  RecordingHub hub;
  PdLink smbus = PdLink::Smbus(hub, 0x77, 0x1A);
  PdLink billboard = PdLink::Billboard(hub);
  BYTE buf[20] = {0x5A};
  EXPECT_TRUE(smbus.ReadMem(0xDF3C, buf, 1));
  EXPECT_TRUE(billboard.ReadMem(0xDA50, buf, 2));
  EXPECT_TRUE(smbus.ICStatus(buf, 20));
  EXPECT_TRUE(billboard.ICStatus(buf, 20));
  EXPECT_TRUE(smbus.VdCmdEnable(true));
  EXPECT_TRUE(billboard.VdCmdEnable(false));
  EXPECT_TRUE(smbus.WritePhy(0x109, buf, 2));
  EXPECT_FALSE(billboard.WritePhy(0x109, buf, 2));  // the billboard has no PHY write
  // Seven entries for eight calls, as the refused billboard write leaves none. The 5A shows that
  // the caller's own buffer is handed through.
  EXPECT_EQ(hub.calls, (std::vector<std::string>{
                           "SmbusReadMem 77 DF3C 1 1A first=5A", "Dummy_ReadMem 0 DA50 2 00 first=5A",
                           "SmbusGetICStatus2 77 0 20 1A first=5A", "Dummy_GetICStatus 0 0 20 00 first=5A",
                           "SmbusVdCmdEnable2 77 1 0 1A first=00", "Dummy_VdCmdEnable 0 0 0 00 first=00",
                           "SmbusWritePhy 77 109 2 1A first=5A"}));
}

TEST(Links, WithoutALibraryEveryHubAndDiskCallFailsAsAMissingExportDoes) {
  // The loader is a global that outlives this test, so it is saved here and put back below. The
  // checks in between are EXPECT and not ASSERT, which would return before the restore.
  CHubLibLoader* const hubLib = g_pHubLib;
  g_pHubLib = nullptr;
  HubLink hub;
  int index = 0;
  BYTE buf[4] = {};
  EXPECT_FALSE(hub.Present());
  EXPECT_EQ(hub.QK_Open(&index), 0u);
  EXPECT_EQ(hub.QK_ReadMem(0x1234, 0xDF44, buf, 1), FALSE);
  EXPECT_EQ(hub.QK_Dummy_Open(&index), 0);
  // There is no result to check; the call has to return with no library behind it.
  hub.QK_Close(0x1234);
  g_pHubLib = hubLib;

  kiv::ft2::DiskLink disk(nullptr);
  CCrLibLoader* const crLib = g_pCrLib;
  g_pCrLib = nullptr;
  EXPECT_FALSE(disk.Present());
  EXPECT_EQ(disk.CR_Open(&index), 0u);
  g_pCrLib = crLib;
}

TEST(Links, AFixtureQueryIsOneExchangeOfItsFrameAndItsPolledAnswer) {
  kiv::test::ScopedVirtualClock clock;
  kiv::test::ScriptedFixture fixture;
  // The answer is there at tick 30. The query goes out at 0 and the reads come 10 ms apart, so two
  // find nothing and the third finds it.
  fixture.Arrive(30, 0x10);
  // The base class's Query over the scripted frame, read and lock.
  BYTE answer = 0;
  EXPECT_EQ(fixture.FixtureLink::Query(0x01, &answer), 1);
  EXPECT_EQ(answer, 0x10);
  EXPECT_EQ(fixture.events, (std::vector<std::string>{"Q 01@0", "R -@10", "R -@20", "R 10@30"}));
  // A read made outside the lock would raise this count.
  EXPECT_EQ(fixture.unlockedReads, 0);

  // The clock stands at 30 here. With nothing arriving, the reads go on 10 ms apart to 1030, so an
  // unanswered query costs 1000 ms. The 1 in the count is the query event itself.
  fixture.events.clear();
  EXPECT_EQ(fixture.FixtureLink::Query(0x07, &answer), 0);
  EXPECT_EQ(fixture.events.size(), 1u + kiv::ft2::FixtureLink::kAnswerPolls);
  EXPECT_EQ(fixture.events.back(), "R -@1030");
}

}  // namespace
