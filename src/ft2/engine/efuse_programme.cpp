/*
 * Burns a new chip's calibration image into efuse, or judges a chip programmed earlier against
 * this run's values. Update drives the step: it obtains the image, runs the layout's pre-checks,
 * classifies the chip with StateOf, then writes or judges. The fill and judge functions of the two
 * models are reached through the layout's pointers and call back into the programme for values,
 * settings and WriteAndVerify. PreChecks must run before a fill or a completion, because it
 * decides m_writeCcDet. The caller's efuse buffer follows the chip, taking in what is read back.
 */
#include "ft2/engine/efuse_programme.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/clock.h"
#include "platform/str_format.h"
#include "programming/zelthread.h"

namespace kiv::ft2 {

namespace {

constexpr BYTE kValid = 0x01;       // byte 0
constexpr BYTE kLdoValid = 0x02;    // byte 0
constexpr BYTE kAdcValid = 0x40;    // byte 0
constexpr BYTE kCcValid03 = 0x04;   // byte 1
constexpr BYTE kCcValid12 = 0x10;   // byte 1
constexpr BYTE kOcpValid = 0x01;    // byte 2
constexpr BYTE kTestResult = 0x80;  // byte 2
constexpr BYTE kOcpThreshold = 0x13;  // byte 27 bits 4:0

// Stores the low byte first: 0x1234 at 14 puts 0x34 in byte 14 and 0x12 in byte 15. Both bytes are
// replaced, not ORed.
void Put(std::span<BYTE> image, size_t at, WORD value) {
  image[at] = static_cast<BYTE>(value & 0xFF);
  image[at + 1] = static_cast<BYTE>(value >> 8);
}
WORD Get(std::span<const BYTE> image, size_t at) { return static_cast<WORD>(image[at] | image[at + 1] << 8); }

}  // namespace

bool SignedMagnitudeWithin(BYTE storedSign, BYTE storedMagnitude, BYTE newSign, BYTE newMagnitude, int tol) {
  // Opposite signs are measured through zero: plus 2 against minus 3 is 5 apart, which a tolerance
  // of 4 rejects. A zero magnitude gives the same distance under either sign.
  const int d = storedSign == newSign ? std::abs(storedMagnitude - newMagnitude) : storedMagnitude + newMagnitude;
  return d <= tol;
}

bool NibblesWithin(WORD stored, WORD now, int tol) {
  for (int shift = 0; shift < 16; shift += 4) {
    // Digits are compared one by one with no carry, so 0x0010 and 0x000F fail a tolerance of 4:
    // their last digits are 15 apart.
    if (std::abs(((stored >> shift) & 0xF) - ((now >> shift) & 0xF)) > tol) return false;
  }
  return true;
}

int ReadEfuseImage(PdLink& pd, CalibrationHost& host, std::span<BYTE> image, std::string_view prefix, bool read) {
  const std::string p(prefix);
  // With read false the device is not touched, but the pass lines and the dump are still logged
  // for the image as given.
  if (read && !pd.ReadEfuse(0, image.data(), static_cast<int>(image.size()))) {
    host.Line(2, p + "Read Efuse fail");
    return 0;
  }
  host.Line(4, p + "Read Efuse pass");
  host.Line(4, p + "Initial Efuse is:");
  host.Dump(4, image);
  host.Line(4, StrFormat("eFuse Valid bit setting = 0x%02x", image[0]));
  return 1;
}

EfuseState StateOf(std::span<const BYTE> image) {
  const bool valid = (image[0] & kValid) != 0;
  const bool done = (image[2] & kTestResult) != 0;
  if (valid) return done ? EfuseState::kRetest : EfuseState::kWrittenUnfinished;
  // Both fills set the valid bit and the mark is burned after them, so a mark without a valid bit
  // cannot come from a completed programme. Byte 0 = 0x31 with byte 2 = 0x01 is written but
  // unfinished; with byte 2 = 0x81 it is a retest.
  return done ? EfuseState::kDamaged : EfuseState::kNew;
}

int EfuseProgramme::Fail(const char* text) {
  m_host.Line(2, text);
  return 0;
}

int EfuseProgramme::PreChecks(std::span<const BYTE> efuse) {
  const unsigned ocpValid = efuse[2] & kOcpValid;
  const unsigned ocp = efuse[27] & 0x1F;
  m_host.Line(4, StrFormat("EFuse OCP Threshold Valid=%#x, Value=%#x\r\n", ocpValid, ocp));
  m_host.Line(4, StrFormat("EFuse LDO3V3 Valid=%#x, Value=%#x\r\n", efuse[0] & kLdoValid, efuse[4] & 0x0F));
  // The threshold must be exactly 0x13 when flagged and zero when not. Stray bits cannot be
  // cleared: a leftover 0x04 would turn a later 0x13 into 0x17.
  if (ocp != (ocpValid != 0 ? kOcpThreshold : 0u)) return Fail("EFuse OCP Threshold FAIL, return directly\r\n");
  const bool ccValid = (efuse[1] & kCcValid12) != 0;
  m_host.Line(4, StrFormat("EFuse CC Det Valid1=%#x, Value[0x21]=%#x, Value[0x22]=%#x, Value[0x23]=%#x, "
                           "Value[0x24]=%#x\r\n",
                           ccValid ? 1u : 0u, efuse[33], efuse[34], efuse[35], efuse[36]));
  const bool ccEmpty = std::all_of(efuse.begin() + 33, efuse.begin() + 37, [](BYTE b) { return b == 0; });
  // Flag and data must agree. Equal booleans mean either a flag over four zero bytes or data
  // without its flag.
  if (ccValid == ccEmpty) return Fail("CC Det FAIL, return directly\r\n");
  m_writeCcDet = !ccValid;
  // Only an unflagged level is rejected here. The completion later ORs the level into byte 4 and
  // relies on these bits being zero.
  if ((efuse[0] & kLdoValid) == 0 && (efuse[4] & 0x0F) != 0) return Fail("LDO3V3 FAIL, return directly\r\n");
  return 1;
}

int EfuseProgramme::WriteAndVerify(std::span<const BYTE> image, std::span<BYTE> readBack, const char* writeFail,
                                   const char* writePass, const char* readPass) {
  // The write gets its own copy, so the caller's image stays the reference for the compare below.
  std::vector<BYTE> out(image.begin(), image.end());
  if (!m_pd.WriteEfuse(0, out.data(), static_cast<int>(out.size()))) return Fail(writeFail);
  m_host.Line(4, writePass);
  // A stop in a long wait ends the programme there, unfinished: the mark
  // that would finish it comes only after a read-back that had its time.
  if (!SettleUnlessStopped(Delay())) return 0;
  // Clearing keeps old contents from passing as a read-back. For the same reason readBack must not
  // overlap image, which is still needed for the compare.
  std::fill(readBack.begin(), readBack.end(), BYTE{0});
  if (!m_pd.ReadEfuse(0, readBack.data(), static_cast<int>(readBack.size()))) return Fail("Read Efuse fail");
  m_host.Line(4, readPass);
  m_host.Line(4, "new Efuse is:");
  m_host.Dump(4, readBack);
  if (!std::equal(image.begin(), image.end(), readBack.begin(), readBack.end())) return Fail("eFuse R/W Compare fail!");
  m_host.Line(4, "eFuse R/W Compare pass!");
  return 1;
}

int EfuseProgramme::Update(std::span<BYTE> efuse) {
  const std::string name = std::string(m_layout.className) + "::MP_Ft1_Update_Efuse";
  m_host.Line(1, StrFormat("-> %s", name.c_str()));
  // Each later exit goes through this lambda, so the entry line in the log gets its matching exit
  // line with the result.
  const auto done = [&](int r) {
    m_host.Line(1, StrFormat("<- %s, ret = 0x%x", name.c_str(), static_cast<unsigned>(r)));
    return r;
  };
  const auto size = static_cast<size_t>(m_layout.size);
  // A stopped run programmes nothing: its values may come from steps that
  // never finished.
  if (m_host.Stopped() || efuse.size() < size) return done(0);
  // From here on the span has exactly the layout's length, which sets how much is read, dumped and
  // compared.
  efuse = efuse.first(size);
  if (m_layout.readInStep) std::fill(efuse.begin(), efuse.end(), BYTE{0});
  if (ReadEfuseImage(m_pd, m_host, efuse, "", m_layout.readInStep) == 0) return done(0);
  m_host.Line(4, StrFormat("eFuse Test Result bit setting = 0x%02x", efuse[2]));
  // Runs before the state is known, so new chips and retests must both pass it.
  if (m_layout.preChecks && PreChecks(efuse) == 0) return done(0);

  switch (StateOf(efuse)) {
    case EfuseState::kWrittenUnfinished:
      return done(Fail("eFuse Data Writed before & eFuse R/W Compare fail!"));
    case EfuseState::kDamaged:
      return done(Fail("Bad eFuse!"));
    case EfuseState::kNew: {
      // The buffer must start zeroed, because the fills OR into some bytes and leave others alone.
      std::vector<BYTE> image(size, 0);
      Fill(image);
      if (WriteAndVerify(image, efuse, "Write Efuse fail", "Write Efuse pass", "Read Efuse pass") == 0) return done(0);
      // The test-result mark last and alone: a chip whose image did not
      // compare never carries it.
      BYTE mark = static_cast<BYTE>(image[2] | kTestResult);
      // The mark carries the other bits of byte 2 along: QuorinB's 0x01 becomes 0x81, SelvikD's
      // 0x00 becomes 0x80.
      if (!m_pd.WriteEfuse(2, &mark, 1)) return done(Fail("write efuse valid bit fail!"));
      // A mark burned other than written leaves the chip written but never
      // finished, or its byte 2 spoilt: read it back as the image was. After a
      // stop the burned mark is left for the next run's read to judge.
      if (!WaitUnlessStopped(Delay())) return done(0);
      BYTE burned = 0;
      const bool read = m_pd.ReadEfuse(2, &burned, 1);
      // Stored even when it differs from the mark, so the caller's image shows what the chip
      // holds.
      if (read) efuse[2] = burned;
      if (!read || burned != mark) return done(Fail("write efuse valid bit fail!"));
      m_host.Line(4, "write efuse valid bit pass!");
      return done(1);
    }
    case EfuseState::kRetest:
      break;
  }
  m_host.Line(4, "IC Re-test, Tolerance judge!\n");
  // Without readInStep the image dates from the start of the run, so it is read afresh before
  // judging. Otherwise it was read a moment ago.
  if (!m_layout.readInStep) {
    std::fill(efuse.begin(), efuse.end(), BYTE{0});
    if (!m_pd.ReadEfuse(0, efuse.data(), m_layout.size)) return done(Fail("Read Efuse fail"));
  }
  if (Judge(efuse) == 0) return done(Fail("eFuse Tolerance judge fail!"));
  m_host.Line(4, "eFuse Tolerance judge pass!");
  if (!m_layout.completion) return done(1);

  // The flags are taken after Judge, which may have replaced efuse with a new read-back.
  const bool ocpValid = (efuse[2] & kOcpValid) != 0;
  const bool ldoValid = (efuse[0] & kLdoValid) != 0;
  // A layout with completion needs preChecks too: without them m_writeCcDet stays false and
  // missing CC-detect values would go unnoticed.
  if (ocpValid && ldoValid && !m_writeCcDet) return done(1);
  // Starts from the chip's own contents, so the bytes not completed here are written back
  // unchanged and compare equal.
  std::vector<BYTE> image(efuse.begin(), efuse.end());
  if (!ocpValid) {
    image[2] |= kOcpValid;
    // Keeps bits 7:5 and replaces the threshold: 0xE0 becomes 0xF3.
    image[27] = static_cast<BYTE>((image[27] & 0xE0) | kOcpThreshold);
  }
  if (m_writeCcDet) {
    // The indexes run against the addresses: ccDetVref[2] lies at 33 and ccDetVref[1] at 35. The
    // fill and the judge use the same pairing, so a change must reach all three.
    Put(image, 33, m_v.ccDetVref[2]);
    Put(image, 35, m_v.ccDetVref[1]);
    image[1] |= kCcValid12;
  }
  if (!ldoValid) {
    image[0] |= m_v.ldoValidBit;
    image[4] |= m_v.ldoLevel;
  }
  return done(WriteAndVerify(image, efuse, "Write Efuse OCP and CC Det fail", "Write Efuse OCP and CC Det pass",
                             "Read Efuse OCP and CC Det pass"));
}

void FillQuorinBEfuse(const EfuseProgramme& p, std::span<BYTE> image) {
  const CalibrationValues& v = p.Values();
  const bool beforeE = VersionSortsBeforeE(p.Settings().icVersion);
  // Sign in bit 5, offset below it: sign 1 with offset 3 gives 0x23. An offset above 31 would
  // spill into the sign bit.
  image[11] = static_cast<BYTE>(v.rp12kSign << 5 | v.rp12kOffset);
  image[13] = static_cast<BYTE>(v.rdSign << 5 | v.rdOffset);
  if (beforeE) {
    // Stored at two thirds of the measured ratio, truncated: 1200 becomes 800, and 1000 becomes
    // 666. The judge scales back by three halves when byte 39 is nonzero, giving 1200 and 999.
    const WORD ratio = static_cast<WORD>(v.ratioA * 2u / 3u);
    Put(image, 14, ratio);
    p.Host().Trace(StrFormat("---===---EFUSE_SETTING_OFF_ADC_RATIO_A = %d\n", ratio));
    image[16] = 0;
    p.Host().Trace(StrFormat("---===---EFUSE_SETTING_OFF_ADC_RATIO_B = %d\n", 0));
  }
  Put(image, 23, v.ccDetVref[0]);
  Put(image, 25, v.ccDetVref[3]);
  // 0x31 contains the valid bit that StateOf looks for. A version before E adds the ADC flag,
  // giving 0x71 before the LDO bit is ORed in.
  image[0] = static_cast<BYTE>(0x31 | (beforeE ? kAdcValid : 0) | v.ldoValidBit);
  image[1] = kCcValid03;
  image[4] |= v.ldoLevel;
  image[2] |= kOcpValid;
  image[27] = static_cast<BYTE>((image[27] & 0xE0) | kOcpThreshold);
  // With these two values present, byte 1 goes from 0x04 to 0x14.
  if (p.WriteCcDet()) {
    Put(image, 33, v.ccDetVref[2]);
    Put(image, 35, v.ccDetVref[1]);
    image[1] |= kCcValid12;
  }
  if (!beforeE) image[37] = static_cast<BYTE>((image[37] & 0xFC) | 0x01);
  // The judge reads this byte as its bNewADCAlg switch, so the package number also decides whether
  // the stored ratio is scaled back.
  image[39] = p.Settings().apPackageNumber;
}

// Needs at least 27 bytes, since the last Put reaches byte 26. Unlike the QuorinB fill it stores
// ratioA unscaled and sets no LDO, OCP or second CC-detect fields.
void FillSelvikDEfuse(const EfuseProgramme& p, std::span<BYTE> image) {
  const CalibrationValues& v = p.Values();
  image[0] = 0x71;
  image[1] = 0x04;
  image[11] = static_cast<BYTE>(v.rp12kSign << 5 | v.rp12kOffset);
  image[13] = static_cast<BYTE>(v.rdSign << 5 | v.rdOffset);
  Put(image, 14, v.ratioA);
  // Sign in bit 7, magnitude below: sign 1 with 5 gives 0x85.
  image[16] = static_cast<BYTE>(v.ratioBSign << 7 | v.ratioB);
  Put(image, 23, v.ccDetVref[0]);
  // Holds ccDetVref[1] here, where QuorinB keeps ccDetVref[3] at the same address.
  Put(image, 25, v.ccDetVref[1]);
}

namespace {

// Rp (byte 11) and Rd (byte 13): sign bit 5, offset bits 4:0.
int JudgeTrims(EfuseProgramme& p, std::span<const BYTE> image) {
  const CalibrationValues& v = p.Values();
  const EfuseTolerances& t = p.Settings().tolerances;
  const auto within = [](BYTE stored, BYTE sign, BYTE offset, int tol) {
    // A stored 0x23 unpacks to sign 1, offset 3. Against a new sign 0, offset 2 the distance is 5,
    // over the default rp tolerance of 4.
    return SignedMagnitudeWithin(static_cast<BYTE>(stored >> 5 & 1), static_cast<BYTE>(stored & 0x1F), sign, offset,
                                 tol);
  };
  if (!within(image[11], v.rp12kSign, v.rp12kOffset, t.rp)) {
    p.Host().Line(2, "Rp Tolerance judge fail!");
    return 0;
  }
  if (!within(image[13], v.rdSign, v.rdOffset, t.rd)) {
    p.Host().Line(2, "Rd Tolerance judge fail!");
    return 0;
  }
  return 1;
}

}  // namespace

// Trims are judged on each call; the ADC, CC-detect and LDO fields only when their valid bits are
// set, so a field still empty does not fail the chip and is left to the completion.
int JudgeQuorinBEfuse(EfuseProgramme& p, std::span<BYTE> image) {
  CalibrationHost& host = p.Host();
  const CalibrationValues& v = p.Values();
  const EfuseSettings& set = p.Settings();
  const auto fail = [&](const std::string& text) {
    host.Line(2, text);
    return 0;
  };
  const bool adcValid = (image[0] & kAdcValid) != 0;
  const bool newAdcAlg = image[39] != 0;
  host.Line(1, StrFormat("Sys_Efuse_Data_Tolerance_Judge bADCValid=%d\n", adcValid ? 1 : 0));
  host.Line(1, StrFormat("Sys_Efuse_Data_Tolerance_Judge bNewADCAlg=%d\n", newAdcAlg ? 1 : 0));
  if (!VersionSortsBeforeE(set.icVersion) && adcValid)
    return fail(StrFormat("ZEL%s E ADC judge fail!", std::string(p.Layout().modelName).c_str()));
  if (JudgeTrims(p, image) == 0) return 0;
  host.Trace(StrFormat("---===---ADC Tolerance judge for IC version %s, bADCValid=%d\n", set.icVersion.c_str(),
                       adcValid ? 1 : 0));
  if (adcValid) {
    int a0 = Get(image, 14);
    const int sign0 = image[16] >> 7;
    const int b0 = image[16] & 0x7F;
    // A set sign bit is tolerated only with a zero magnitude.
    if (sign0 != 0 && b0 != 0) {
      host.Trace(StrFormat("---===---RatioB=%d, Reverse SignBit, return fail directly\n", image[16]));
      return fail(StrFormat("RatioB=%d, Reverse SignBit, return fail directly\n", image[16]));
    }
    // The fill writes zero to byte 16, so under the new algorithm a nonzero B is refused.
    if (newAdcAlg && b0 != 0) return fail(StrFormat("ADC Ratio B Ivalid value %d!", b0));
    if (newAdcAlg) a0 = (a0 * 3) >> 1;
    host.Trace(StrFormat("---===---RatioA=%d \n", a0));
    if (b0 > 10) {
      host.Trace(StrFormat("---===---ax+b=%d, (x=0, res>10) return fail directly\n", b0));
      return fail(StrFormat("ax+b=%d, (x=0, res>10) return fail directly\n", b0));
    }
    // Evaluates the line at x = 1023 with A in thousandths: A = 1200 and B = 0 give 1227 after
    // truncation, inside 1050 to 1300. The check at x = 0 above is B alone.
    const int value = a0 * 1023 / 1000 + (sign0 != 0 ? -b0 : b0);
    if (value < 1050 || value > 1300) {
      host.Trace(StrFormat("---===---ax+b=%d, (x=0x3FF, res < 1050 || res > 1300) return fail directly\n", value));
      return fail(StrFormat("ax+b=%d, (x=0x3FF, res < 1050 || res > 1300) return fail directly\n", value));
    }
    host.Trace(StrFormat("---===---ax+b=%d\n", value));
    // This run's ratios are only logged. The verdict on the ADC rests on the stored line's
    // plausibility, not on a tolerance between the two.
    host.Trace(StrFormat("---===---a0 = %d, b0 =%d, a1=%d, a2=%d\n", a0, sign0 * 128 + b0, v.ratioA,
                         v.ratioBSign * 128 + v.ratioB));
  }
  const int tol = set.tolerances.ccDet;
  host.Line(1, StrFormat("CC Det Tolerance = %d", tol));
  if ((image[1] & kCcValid03) != 0) {
    if (!NibblesWithin(Get(image, 23), v.ccDetVref[0], tol)) return fail("CC 1 Det Tolerance judge fail!");
    if (!NibblesWithin(Get(image, 25), v.ccDetVref[3], tol)) return fail("CC 4 Det Tolerance judge fail!");
  }
  if ((image[1] & kCcValid12) != 0) {
    if (!NibblesWithin(Get(image, 35), v.ccDetVref[1], tol)) return fail("CC 2 Det Tolerance judge fail!");
    if (!NibblesWithin(Get(image, 33), v.ccDetVref[2], tol)) return fail("CC 3 Det Tolerance judge fail!");
  }
  if ((image[0] & kLdoValid) != 0) {
    const int stored = image[4] & 0x03;
    if (std::abs(stored - v.ldoLevel) > set.tolerances.ldo) {
      // Only a stored zero can be rewritten, since set bits cannot be cleared. With the default
      // tolerance of 1, a stored 0 passes against level 1, while levels 2 and 3 lead here.
      if (!set.ldoRewrite || stored != 0) return fail("LDO 3V3 Tolerance judge fail!");
      host.Trace(StrFormat("---===---Rewrite LDO3V3 to correct value %d instead of %d\n", v.ldoLevel, stored));
      std::vector<BYTE> copy(image.begin(), image.end());
      if (copy.size() > 4) copy[4] = static_cast<BYTE>(v.ldoLevel & 3);
      // A separate buffer leaves image untouched if the rewrite fails.
      std::vector<BYTE> readBack(image.size(), 0);
      if (p.WriteAndVerify(copy, readBack, "ReWrite LDO3V3 to Efuse fail", "ReWrite LDO3V3 to Efuse pass",
                           "Read efuse pass") == 0)
        return 0;
      // What the chip now holds, for the completion that may follow.
      std::copy(readBack.begin(), readBack.end(), image.begin());
    }
  }
  return 1;
}

// Looks at no valid bits, because the SelvikD fill writes each field judged here.
int JudgeSelvikDEfuse(EfuseProgramme& p, std::span<BYTE> image) {
  CalibrationHost& host = p.Host();
  const CalibrationValues& v = p.Values();
  const EfuseTolerances& t = p.Settings().tolerances;
  if (JudgeTrims(p, image) == 0) return 0;
  // Both sides are unscaled, so they compare directly, at most 10 apart by default.
  if (std::abs(Get(image, 14) - v.ratioA) > t.adcA) {
    host.Line(2, "ADC Ratio A Tolerance judge fail!");
    return 0;
  }
  // Plus 2 against minus 2 is 4 apart and passes the default tolerance of 5.
  if (!SignedMagnitudeWithin(static_cast<BYTE>(image[16] >> 7), static_cast<BYTE>(image[16] & 0x7F), v.ratioBSign,
                             v.ratioB, t.adcB)) {
    host.Line(2, "ADC Ratio B Tolerance judge fail!");
    return 0;
  }
  if (!NibblesWithin(Get(image, 23), v.ccDetVref[0], t.ccDet) ||
      !NibblesWithin(Get(image, 25), v.ccDetVref[1], t.ccDet)) {
    host.Line(2, "CC Det Tolerance judge fail!");
    return 0;
  }
  return 1;
}

}  // namespace kiv::ft2
