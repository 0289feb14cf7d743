#include "ft2_families/quorin/quorin.h"

// Placeholder bodies until the family's steps land.

int CFt2_Quorin::MP_Ft1_PatternLoop() { return 0; }
int CFt2_Quorin::MP_Ft1_PollingPattern(WORD /*addr*/, int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_SetPatternX(WORD /*addr*/, BYTE /*pattern*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern1(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern2(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern3(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern4(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern5(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern6(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern7(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern8(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern9(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern10(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern11(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern12(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern13(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern14(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CheckPattern15(int /*level*/, BYTE /*bit*/, int /*timeoutMs*/) { return 0; }
int CFt2_Quorin::MP_Ft1_Enable_VCC(BYTE /*value21*/, BYTE /*value22*/, BYTE /*command*/, BYTE /*expected*/, BYTE /*mask*/) { return 0; }
int CFt2_Quorin::MP_Ft1_CCDetect() { return 0; }
