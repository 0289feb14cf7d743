#pragma once
// A PD under test on the in-memory bench, as the PD bench tests share it: the
// virtual clock, the stand-in hub library loaded as the program loads it, a
// bench made from preset text with its fixture on COM7 and its "dut" element,
// the fixture board fed frame by frame, and the host hub opened with vendor
// commands on. PdBillboardFixture adds the billboard's library, closed at each
// new bench and at the end so that no billboard of an earlier bench stays
// selected.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "maker_libs.h"
#include "model/bench.h"
#include "model/fixture_ops.h"
#include "platform/clock.h"
#include "platform/maker_abi.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace kiv::test {

class PdBenchFixture : public ::testing::Test {
 protected:
  using Bytes = std::vector<std::uint8_t>;

  static constexpr DWORD kAttachMs = 300;  // [bench] defaults of the presets
  static constexpr DWORD kDetachMs = 100;

  // The fixture's frames: write of one register, query of one register.
  static Bytes Write(std::uint8_t reg, std::uint8_t value) { return {0x00, 0x00, 0x00, 0xA0, reg, 0x00, value}; }
  static Bytes Query(std::uint8_t reg) { return {0x00, 0x00, 0x00, 0xA1, reg, 0x00}; }

  void SetUp() override {
    kiv::clock::UseVirtual();
    ASSERT_TRUE(hub.Loaded()) << hub.Error();
  }
  void TearDown() override {
    m_board.reset();
    CloseBillboard();
    if (h != 0) hub.QvHub_Close(h);
    kiv::clock::UseReal();
  }

  // The bench of a whole preset text; the DUT stays unpowered. Callers that
  // go on after it wrap it in ASSERT_NO_FATAL_FAILURE.
  void MakeBench(const std::string& text) {
    m_board.reset();
    if (h != 0) hub.QvHub_Close(h);
    h = 0;
    std::string error;
    ASSERT_TRUE(kivbench::Bench::UseMemory(text, &error)) << error;
    CloseBillboard();
    {
      kivbench::Session s(kivbench::Bench::Get());
      m_fixture = kivbench::FindFixture(s, 7);
      m_dut = s.FindElement("dut");
      m_slave = m_dut >= 0 ? s.E(m_dut).pd.slave : 0;
    }
    ASSERT_GE(m_fixture, 0);
    ASSERT_GE(m_dut, 0);
    m_board = std::make_unique<kivbench::FixtureBoard>(kivbench::Bench::Get(), m_fixture);
    int index = 0;
    h = hub.QvHub_Open(&index);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(hub.QvHub_VdCmdEnable(h, 1), 0);
  }
  static std::string BaseLine(const std::string& preset) { return "base = \"" + preset + "\"\n"; }
  // The base line and the [[pd]] "dut" table opened for keys of its own.
  static std::string DutText(const std::string& preset) { return BaseLine(preset) + "[[pd]]\nname = \"dut\"\n"; }

  Bytes Feed(const Bytes& bytes) { return m_board->Feed(bytes.data(), bytes.size()); }
  void W(std::uint8_t reg, std::uint8_t value) { EXPECT_TRUE(Feed(Write(reg, value)).empty()); }
  // The one byte the board answers; -1 when it stays silent.
  int Q(std::uint8_t reg) {
    const Bytes answer = Feed(Query(reg));
    EXPECT_LE(answer.size(), 1u);
    return answer.size() == 1 ? answer[0] : -1;
  }
  // The flows' power-on, and the attach latency after it.
  void PowerOn() {
    W(0x01, 0x01);
    kiv::clock::Advance(kAttachMs);
  }

  // The DUT's memory and PHY over the host hub's SMBus; -1 (false) when the
  // call fails.
  bool WriteMem(int addr, BYTE value) { return hub.QvHub_SmbusWriteMemory(h, addr, &value, 1, m_slave) == 0; }
  int ReadMem(int addr) {
    BYTE b = 0;
    return hub.QvHub_SmbusReadMemory(h, addr, &b, 1, m_slave) == 0 ? b : -1;
  }
  int ReadPhy(int reg) {
    BYTE b[2] = {};
    return hub.QvHub_SmbusReadPhy(h, reg, b, 2, m_slave) == 0 ? b[0] | b[1] << 8 : -1;
  }
  // The host hub's own memory.
  int HubByte(int addr) {
    BYTE b = 0xEE;
    return hub.QvHub_ReadMem(h, addr, &b, 1) == 0 ? b : -1;
  }

  kivbench::FixtureState Fixture() {
    kivbench::Session s(kivbench::Bench::Get());
    return s.H().fixtures[m_fixture];
  }
  std::string Show() {
    kivbench::Session s(kivbench::Bench::Get());
    return s.Describe();
  }

  virtual void CloseBillboard() {}

  kiv::test::ScopedExeDir m_exe{std::string(KIV_BIN_DIR) + "/"};  // the shipped presets
  kiv::test::HubLibrary hub{KIV_BIN_DIR + "/QkHubLib.dll"};
  std::unique_ptr<kivbench::FixtureBoard> m_board;
  DWORD h = 0;
  int m_fixture = -1;
  int m_dut = -1;
  BYTE m_slave = 0;
};

class PdBillboardFixture : public PdBenchFixture {
 protected:
  void SetUp() override {
    PdBenchFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dummy.Loaded()) << dummy.Error();
  }
  void CloseBillboard() override { dummy.QvDummy_Close(); }

  kiv::test::DummyLibrary dummy{KIV_BIN_DIR + "/QvDummy.dll"};
};

}  // namespace kiv::test
