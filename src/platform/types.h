#pragma once
// The integer vocabulary of the device interfaces: results are BOOL-like
// (TRUE success, FALSE failure), sizes and addresses are fixed-width.
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
