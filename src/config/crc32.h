#pragma once
// Checksums of firmware images and files.
//
// The image seal is CRC-32/JAMCRC (polynomial 0x04C11DB7, register preset to
// all ones, bytes entering least significant bit first, no final XOR), stored
// least significant byte first. The second routine is the common CRC-32,
// stored most significant byte first. Byte sums wrap at 32 bits.
#include <string>

#include "platform/types.h"

// The register after one data byte: shifted towards bit 31, the data byte
// entering least significant bit first.
DWORD NextCrc32D8(DWORD crc, BYTE data);

// The register after all bytes, starting from 0xFFFFFFFF, without final XOR;
// 0xFFFFFFFF when len is 0 or less.
DWORD CalcCrcWord(const BYTE* data, int len);

// out = the JAMCRC of the bytes, least significant byte first. Returns 0.
int CalcCrc32Bytes(const BYTE* data, int len, BYTE out[4]);

// out = the common CRC-32 of the bytes, most significant byte first. Returns 0.
int CalcCrc32Table(const BYTE* data, int len, BYTE out[4]);

// Sum of the bytes as unsigned values, wrapping at 32 bits; 0 when len is 0 or
// less.
int ByteSum(const BYTE* data, int len);

// ByteSum of the whole file; 0 when the file is empty, unreadable or shorter
// than its length said.
int FileByteSum(const std::string& path);
