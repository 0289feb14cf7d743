#include "ft2/velmar.h"

#include "platform/trace.h"

// The Type-C half: re-selection, identity, test mode, the pattern loop, the
// golden pattern, the efuse read and the power-off.

namespace {

// The operation cannot do its work yet, so it fails; never a pass.
int NotBuiltYet(const char* operation) {
  kiv::Trace("---===---%s: not built yet\n", operation);
  return 0;
}

}  // namespace

int CFt2_Velmar::MP_Ft2_TypeCTest() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_Ft2_TypeCTest");
}

int CFt2_Velmar::MP_TypeC_StartTest() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_StartTest");
}

int CFt2_Velmar::MP_TypeC_PowerOn() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_PowerOn");
}

int CFt2_Velmar::MP_TypeC_Ft2Start() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_Ft2Start");
}

int CFt2_Velmar::MP_TypeC_PatternLoop() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_PatternLoop");
}

int CFt2_Velmar::MP_TypeC_PollingPattern(WORD /*reg*/, int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_PollingPattern");
}

int CFt2_Velmar::MP_TypeC_SetPatternX(WORD /*reg*/, BYTE /*pattern*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_SetPatternX");
}

int CFt2_Velmar::MP_TypeC_CheckPattern1(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern1");
}

int CFt2_Velmar::MP_TypeC_CheckPattern2(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern2");
}

int CFt2_Velmar::MP_TypeC_CheckPattern3(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern3");
}

int CFt2_Velmar::MP_TypeC_CheckPattern4(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern4");
}

int CFt2_Velmar::MP_TypeC_CheckPattern5(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern5");
}

int CFt2_Velmar::MP_TypeC_CheckPattern6(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern6");
}

int CFt2_Velmar::MP_TypeC_CheckPattern7(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern7");
}

int CFt2_Velmar::MP_TypeC_CheckPattern8(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern8");
}

int CFt2_Velmar::MP_TypeC_CheckPattern9(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern9");
}

int CFt2_Velmar::MP_TypeC_CheckPattern10(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern10");
}

int CFt2_Velmar::MP_TypeC_CheckPattern11(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern11");
}

int CFt2_Velmar::MP_TypeC_CheckPattern12(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckPattern12");
}

int CFt2_Velmar::MP_TypeC_CheckGoldenIC(int /*level*/, BYTE /*bit*/, unsigned /*timeoutMs*/) {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_CheckGoldenIC");
}

int CFt2_Velmar::MP_TypeC_PowerOff() {
  // Not built yet: fails until its increment fills it in.
  return NotBuiltYet("MP_TypeC_PowerOff");
}
