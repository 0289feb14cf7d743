#pragma once
// The fixture board of the bench: what arrives on its serial link goes in as
// bytes, answers come out as bytes. The program sends 7-byte write frames
// `00 00 00 A0 rr 00 vv` and 6-byte query frames `00 00 00 A1 rr 00`; the
// board answers queries only, with one byte. Registers live in the bench's
// FixtureState, so every process sees them and power acts on the simulated
// devices:
//   00  written AA arms the link check; a query then answers 55
//       (fault "fixture.link": value answers that byte, never stays silent)
//   01  a query answers bit 4 = ready (by the fixture's ready mode), the other
//       bits as last written; writes 06 and 02 are the pass and fail verdicts,
//       counted in FixtureState (a PD DUT is swapped for the next chip, see
//       pd_dut.h); with power mode "reg01" 01 powers the DUT (a chip or a PD
//       controller) on and 00 powers it off; other writes are handshakes
//   05  the latest two writes form the 16-bit error code a flow sets (low
//       byte first, then high byte)
//   06  with 05, the line relays: 06 = 99 with 05 = 60 disconnects the test
//       hubs on a Velmar DUT's downstream ports (62 and 64 connect them, as
//       any other pair does); see velmar::DownstreamHold
//   07  with 08 = E3, 00 (high-speed path) or 08 (Aux path, with the DUT's
//       Type-C PHY 0x100 = {08, 00}) selects the mux reader of this COM port
//   08  E3 engages the mux, which takes the DUT's downstream lines from its
//       test hubs
//   09  with power mode "velmar" (the default) 01 powers the DUT chip on while
//       0A holds FE (otherwise it stays off), 00 powers it off whatever 0A
//       holds
//   any other register stores its value and answers it, but for a PD DUT the
//   board's engines of pd_dut.h answer 07 (Tarvo), 10-12 and 20, and 06, 09
//   and 0A hold its PD message path.
// Fault "fixture.answer" (address = register) acts on the answer: never drops
// it, value replaces the byte, late sends it value ms later, and the answers
// after it wait behind it, as a stalled board would send them.
// Every frame is recorded with a time stamp for the fixture's log.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "model/state.h"

namespace kivbench {

class Bench;
class Session;

inline constexpr std::uint8_t kFrameWrite = 0xA0;
inline constexpr std::uint8_t kFrameQuery = 0xA1;
inline constexpr std::size_t kWriteFrameBytes = 7;
inline constexpr std::size_t kQueryFrameBytes = 6;

inline constexpr std::uint8_t kRegLink = 0x00;
inline constexpr std::uint8_t kRegHandshake = 0x01;
inline constexpr std::uint8_t kRegErrorCode = 0x05;
inline constexpr std::uint8_t kRegLineRelays = 0x06;
inline constexpr std::uint8_t kRegMuxPath = 0x07;
inline constexpr std::uint8_t kRegMuxSelect = 0x08;
inline constexpr std::uint8_t kRegPower = 0x09;
inline constexpr std::uint8_t kRegPowerArm = 0x0A;
inline constexpr std::uint8_t kPowerArmed = 0xFE;

inline constexpr std::uint8_t kLinkRequest = 0xAA;
inline constexpr std::uint8_t kLinkAnswer = 0x55;
inline constexpr std::uint8_t kReadyBit = 0x10;
inline constexpr std::uint8_t kVerdictPass = 0x06;
inline constexpr std::uint8_t kVerdictFail = 0x02;

// FixtureState::readyMode. kEvery: the button presses itself readyEverySec
// seconds of the platform clock after the last verdict (or the board's start),
// as an operator starting each cycle would.
enum class ReadyMode : std::uint8_t { kNeverReady = 0, kAlwaysReady = 1, kAfterQueries = 2, kButton = 3, kEvery = 4 };
inline constexpr std::uint8_t kLastReadyMode = 4;
// FixtureState::powerMode: which register switches the DUT chip.
enum class PowerMode : std::uint8_t { kVelmar = 0, kReg01 = 1 };
inline constexpr std::uint8_t kLastPowerMode = 1;

// The fixture serving COM<comPort>; -1 when the bench has none there.
int FindFixture(Session& s, int comPort);
// The first fixture of the bench; -1 when it has none.
int FirstFixture(Session& s);
// The operator's button: ready until the next verdict is written to 01.
void PressReadyButton(FixtureState& fixture);

struct FixtureLogEntry {
  std::uint64_t timeMs = 0;  // platform clock, since the board was made
  bool answer = false;       // false: received from the program; true: sent back
  std::vector<std::uint8_t> bytes;
  std::string meaning;
};
// "     120 ms  rx  00 00 00 A1 00 00        query 00 (link check)"
std::string FormatLogEntry(const FixtureLogEntry& entry);

class FixtureBoard {
 public:
  // fixture: index into Header::fixtures. The board's start begins the
  // first cycle of ready mode kEvery.
  FixtureBoard(Bench& bench, int fixture);

  // Bytes received from the program. Returns what to send back at once.
  std::vector<std::uint8_t> Feed(const std::uint8_t* data, std::size_t len);
  // Answers held back by a late fault (and those queued behind them) whose
  // time has come.
  std::vector<std::uint8_t> TakeDue();
  // Write frames refused (a fixture.write fault) since the last call. A line
  // in the program's own process fails the write that carried one, as a
  // serial port whose peer holds the line does at its time-out; over a
  // pseudo-terminal the program's write has gone out before the board sees
  // the frame, which is then only lost.
  std::size_t TakeRefused();
  // Platform milliseconds until the next held answer is due (0 when one is
  // due now); -1 when none is held.
  int MsUntilDue();

  // What its server took from the line and put on it since the last call,
  // counted in FixtureState::lineReceived and lineAnswered once the answers
  // are on the line.
  void NoteLine(std::size_t received, std::size_t answered);

  // The board stops serving: a frame left incomplete and the answers still
  // held go to the log, so nothing received or due goes unrecorded.
  void Stop();

  // The frame log since the last call.
  std::vector<FixtureLogEntry> TakeLog();

  int fixture() const { return m_fixture; }

 private:
  struct Held {
    std::uint64_t due;  // bench time, never earlier than the one before
    std::uint8_t value;
    std::string meaning;
  };

  void Parse(Session& s, std::vector<std::uint8_t>* out);
  void Write(Session& s, std::uint8_t reg, std::uint8_t value, const std::uint8_t* frame);
  void Query(Session& s, std::uint8_t reg, const std::uint8_t* frame, std::vector<std::uint8_t>* out);
  void Garbage(std::size_t from, std::size_t count);
  void Log(bool answer, const std::uint8_t* bytes, std::size_t len, std::string meaning);

  Bench& m_bench;
  int m_fixture;
  std::uint64_t m_start;
  bool m_cycleStarted = false;  // FixtureState::cycleStart holds this board's start
  std::vector<std::uint8_t> m_pending;  // bytes of a frame not yet complete
  std::deque<Held> m_held;              // answers not yet sent, in order
  bool m_vccSettling = false;          // the next query of 20 sees the supply busy (vcc_settle_ms)
  std::size_t m_refused = 0;           // write frames refused since TakeRefused
  std::vector<FixtureLogEntry> m_log;
};

}  // namespace kivbench
