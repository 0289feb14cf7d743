#pragma once
// The CC-detect calibration of a PD controller's comparator trims, and the
// threshold test that one family runs after it.
//
// The chip compares each CC line with thresholds set by four-bit trims
// (nibbles) of PHY registers 0x0109-0x010C. For each of fourteen steps the
// fixture drives a known level on the line and the engine searches the
// nibble for the trim at which the comparator's status bit (memory 0xC1A9)
// flips; the nibbles gathered per register are written back at the end of
// each block and read back into the flow's four trim words. What differs
// between the families is a policy: the search (binary or linear), whether
// efuse byte 0 allows retries at neighbouring levels, the register write
// after a passed retry, and the mirror and threshold test that follow.
//
// Every access goes through the PdLink the caller gives (an SMBus slave
// behind the flow's hub); the fixture's VCC source and the lines go through
// the host, so that the engine runs alone against the bench's chip. The
// slave address is the caller's to choose when it builds that link: the
// engine talks to whatever slave the link names.
#include <array>
#include <string>

#include "ft2/engine/links.h"
#include "platform/types.h"

namespace kiv::ft2 {

// What the engine needs of the flow that runs it.
class CcDetectHost {
 public:
  virtual ~CcDetectHost() = default;
  // A line at that message level (the flow's PrintMessage).
  virtual void Line(int level, const std::string& text) = 0;
  // A line for the debugger trace only.
  virtual void Trace(const std::string& text) = 0;
  // The fixture's VCC source (MP_Ft1_Enable_VCC): level low and high byte,
  // the command; 1 when the status read (status & mask) == expected in time.
  virtual int EnableVcc(BYTE levelLow, BYTE levelHigh, BYTE command, BYTE expected, BYTE mask) = 0;
  // The operator stopped the run: the engine ends before its next step,
  // search trial or threshold point, as a failure.
  virtual bool Stopped() { return false; }
};

// MP_Ft1_Enable_VCC on a fixture link, with its lines through host.Line: the
// level and command frames, one query of register 20, 50 ms, then raw reads
// every 100 ms for up to 1000 ms with the held status starting at busy.
int EnableVccOnFixture(FixtureLink& fixture, CcDetectHost& host, BYTE levelLow, BYTE levelHigh, BYTE command,
                       BYTE expected, BYTE mask);

enum class CcSearch {
  kBinary,  // start 0, end 15, first try 7: four or five trials a nibble
  kLinear,  // 0, 1, 2 ... up to the first flip
};

// How a family calibrates.
struct CcDetectPolicy {
  CcSearch search = CcSearch::kBinary;
  // Efuse byte 0 is read first and its bit 0 allows a failed step to retry
  // at its neighbouring levels (two for the 2.6 V steps), the step's PHY
  // register then written at once with the nominal search's accumulator; a
  // failed step names itself and its accumulator first. Without: a failed
  // step fails with its line alone, but the 2.6 V steps retry once at the
  // neighbouring level.
  bool neighbourRetries = true;
  // After the read-back: 0x010A <- the word of 0x010C, 0x010B <- that of
  // 0x0109 (the threshold test then checks CC1 with CC2's trims and back).
  bool mirror = false;
  // The threshold test follows a passed calibration.
  bool thresholdTest = false;
};

// The two families' policies.
extern const CcDetectPolicy kTarvoCcDetect;
extern const CcDetectPolicy kQuorinCcDetect;

struct CcDetectOptions {
  // "CC Detail Test" == 1: the threshold test's detailed part runs too.
  bool detailTest = false;
};

// MP_Ft1_CCDetect whole: the initial set-up, the calibration and, where the
// policy has one, the threshold test. 1 when every phase passed; trims then
// holds the words read back from 0x0109, 0x010A, 0x010B, 0x010C, in that
// order. A failure leaves trims as it was.
int RunCcDetect(const CcDetectPolicy& policy, PdLink& pd, CcDetectHost& host, std::array<WORD, 4>& trims,
                const CcDetectOptions& options = {});

}  // namespace kiv::ft2
