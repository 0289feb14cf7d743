#pragma once
// The error types that failing FT2 steps pass to UpdateErrCnt. The slot thread
// stops a slot when one type repeats too often in succession; 0 is what a
// pass leaves (no error), and no step passes it.

namespace Ft2ErrType {

inline constexpr int kNone = 0;
inline constexpr int kBillBoard = 1;         // billboard device not found or not opened in time
inline constexpr int kICInfo = 2;            // IC information
inline constexpr int kOperationCurrent = 3;  // operation current
// FT1 or Type-C pattern n (1..15) fails with type n + 3: 4 to 18.
inline constexpr int kFirstPattern = 4;
inline constexpr int kLastPattern = 18;
inline constexpr int kEfuse = 19;
inline constexpr int kPDMessage = 20;
inline constexpr int kPDIdleCurrent = 21;
inline constexpr int k10GMux = 22;
inline constexpr int kAuxMux = 23;
inline constexpr int kHighSpeedMux = 24;
inline constexpr int kMCMFlashID = 25;
inline constexpr int kCCLogic = 26;
inline constexpr int kHPD = 27;
// The hub under test is missing: not present in time at the start of a cycle,
// or the Type-C power-on or start-test step failed.
inline constexpr int kHubMissing = 28;
inline constexpr int kHubPowerOn = 29;
inline constexpr int kRxCalibration = 30;
inline constexpr int kUspUsbLane = 31;
inline constexpr int kDspUsbLaneReverse = 32;
inline constexpr int kDspUsbLaneFront = 33;

inline constexpr int kPatternCount = 15;

// The type of pattern n, 1..15.
constexpr int Pattern(int n) { return n + 3; }

}  // namespace Ft2ErrType
