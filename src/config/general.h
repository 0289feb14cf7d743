#pragma once
// Common helpers of the configuration layer: files and paths, text
// conversions, digits and the local time. Text is UTF-8 std::string
// throughout; the single-byte forms are only for what a device stores one byte
// per character.
#include <string>
#include <string_view>

#include "platform/types.h"

// Paths. The program's directory ends with '/'. A stored path is absolute when
// it starts with '/' or holds the Windows form ":\" of an old config.ini (kept
// as written); anything else is relative to the program's directory. A
// Windows path with a drive ("C:\x", "C:x") is kept as stored but never
// loads: FindExistingFile refuses it.
void GetExeDir(std::string& dir);
std::string GetExeDir();
BOOL FindExistingFile(std::string& path);
BOOL NormalizeFilePath(std::string& path);
std::string MakeRelativePath(const std::string& path);
std::string MakeAbsolutePath(const std::string& path);
bool IsAbsoluteSettingPath(const std::string& path);
bool IsWindowsDrivePath(const std::string& path);

// Files are regular files only (platform/files.h): the length of anything
// else is 0, and it is neither read nor written. ReadFileToBuffer reads the
// first size bytes, FALSE on a shorter file. The writes replace the file whole
// through a temporary file; FALSE (and *error, when given, the reason) unless
// all bytes reached it.
DWORD GetFileLength(const std::string& path);
BOOL ReadFileToBuffer(const std::string& path, BYTE* buf, DWORD size);
BOOL WriteBufferToFile(const std::string& path, const BYTE* buf, DWORD size, std::string* error = nullptr);
BOOL WriteHexDumpFile(const std::string& path, const BYTE* data, DWORD size);
BOOL IsBinFileName(const std::string& name);
BOOL IsIniFileName(const std::string& name);
BOOL CreateDirectoryPath(const std::string& path);
// Why the file at path cannot be read as an image of at most maxBytes bytes,
// for the operator: "<path>: missing" and the like, no line end; empty when
// it can be.
std::string ImageFileProblem(const std::string& path, DWORD maxBytes);
// ImageFileProblem for a hub firmware file, and what keeps its bytes from
// being firmware ("<path>: not a firmware image: ..."); empty when the flows
// can write it.
std::string FirmwareFileProblem(const std::string& path);

// Text. Settings, paths, logs and the console are UTF-8 end to end, so these
// two convert whole texts unchanged, of any length.
std::string CStringToAnsi(const std::string& text);
std::string AnsiToCString(const std::string& text);

// One byte per character for device string tables: code points up to U+00FF
// map to that byte, anything else to '?'.
std::string ToSingleByte(std::string_view utf8);
std::string FromSingleByte(std::string_view bytes);
// Number of characters (code points) of a UTF-8 text, and its first n.
std::size_t CharCount(std::string_view utf8);
std::string FirstChars(std::string_view utf8, std::size_t n);

BOOL CopyStringToBuffer8(const std::string& text, char* out);
WORD HexTextToWord(const std::string& text);
BYTE DecDigitValue(char c);
BYTE HexDigitValue(char c);
char DecDigitToWChar(int value);
char HexDigitToWChar(int value);
char HexDigitToChar(int value);
char DecDigitToChar(int value);
BYTE HexPairToByte(char high, char low);
BOOL IsDecDigit(char c);
BOOL IsHexDigit(char c);
BYTE LowestSetBit(BYTE mask);
BYTE CountSetBits(BYTE value);
unsigned SwapBytes32(BYTE* buf, unsigned len);
unsigned SwapBytes16(BYTE* buf, unsigned len);
DWORD ByteSwap32(DWORD value);
WORD ByteSwap16(WORD value);

// Local time as "%04d-%02d-%02d %02d:%02d:%02d".
std::string GetLocalTimeText();
