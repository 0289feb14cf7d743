#pragma once
// The fixture board's registers as the FT2 and FT3 flows use them. A write
// frame sets one register, a query frame asks for one and is answered with
// one byte (FixtureWriteFrame, FixtureQueryFrame). What the line and relay
// registers 05 to 0C switch is the board's own business; the flows write the
// values their steps name.
#include "platform/types.h"

namespace Ft2Fixture {

// 00: the link check. The request written, a present fixture answers with
// the answer byte.
inline constexpr BYTE kRegLink = 0x00;
inline constexpr BYTE kLinkRequest = 0xAA;
inline constexpr BYTE kLinkAnswer = 0x55;

// 01: written, device power and the verdict handshake; queried, bit 4 is the
// ready signal (the operator pressed the platform button).
inline constexpr BYTE kRegHandshake = 0x01;
inline constexpr BYTE kDutPowerOff = 0x00;  // the PD families; the Velmar family uses 09 and 0A
inline constexpr BYTE kDutPowerOn = 0x01;
inline constexpr BYTE kVerdictFail = 0x02;
inline constexpr BYTE kVerdictPass = 0x06;
inline constexpr BYTE kReadyBit = 0x10;

// Line and relay ports. 05 also takes the Tarvo family's error code, low
// byte first.
inline constexpr BYTE kRegPort05 = 0x05;
inline constexpr BYTE kRegPort06 = 0x06;
inline constexpr BYTE kRegPort07 = 0x07;  // queried: pattern result bits
inline constexpr BYTE kRegPort08 = 0x08;
inline constexpr BYTE kRegPort09 = 0x09;
inline constexpr BYTE kRegPort0A = 0x0A;
inline constexpr BYTE kRegPort0B = 0x0B;
inline constexpr BYTE kRegPort0C = 0x0C;

// Current measurement: 03 written to 10 starts it, 10 is polled for the
// expected value, 11 and 12 hold the result's low and high byte.
inline constexpr BYTE kRegCurrent = 0x10;
inline constexpr BYTE kRegCurrentLow = 0x11;
inline constexpr BYTE kRegCurrentHigh = 0x12;
inline constexpr BYTE kCurrentStart = 0x03;
// The current monitor.
inline constexpr BYTE kRegMonitorStatus = 0x14;
inline constexpr BYTE kRegMonitorSetup = 0x15;

// The FT1 pattern handshake, its parameter and its selector.
inline constexpr BYTE kRegFt1Handshake = 0x20;
inline constexpr BYTE kRegFt1Parameter = 0x21;
inline constexpr BYTE kRegFt1Selector = 0x22;

// The fixture ADC: a channel written to 50 starts a conversion, 50 is polled
// until done, 53 and 54 hold the result's low and high byte.
inline constexpr BYTE kRegAdc = 0x50;
inline constexpr BYTE kRegRpRdSetup = 0x51;
inline constexpr BYTE kRegAdcLow = 0x53;
inline constexpr BYTE kRegAdcHigh = 0x54;

// The pause after a write frame unless a step names another.
inline constexpr DWORD kAfterWriteMs = 50;

}  // namespace Ft2Fixture
