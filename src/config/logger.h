#pragma once
// The two output channels every subsystem shares.
//
// The text log: with "Write2Log" on, each text is appended unchanged to
// KIV.log in the current directory, under the "Mutex_Logger" lock that keeps
// threads and other instances of the program from interleaving.
//
// The console writer: in the command-line mode ConsolePrint writes to the
// bound console (stdout), in colour, optionally rewriting a progress line in
// place. Red lines set the exit code to 1; every coloured line replaces the
// content of KIV.log with that line. With no console bound it does nothing,
// so the flows call it unconditionally.
#include <atomic>
#include <string>

#include "platform/console.h"
#include "platform/types.h"

// The console's file descriptor; -1 while there is none (the window modes).
// ConsolePrint follows this value, so assigning it binds the console too.
extern std::atomic<int> g_hConsoleOut;
// While FALSE, ConsolePrint does nothing at all.
extern std::atomic<BOOL> g_bConsoleOutput;
// Exit code of the command-line mode: 0 success, 1 failure.
extern std::atomic<int> g_nExitCode;

void LogMessage(const std::string& text);
void LogMessageA(const char* text);
// Appends the bytes to KIV.log under the lock; a file that cannot be opened
// drops the text silently.
void WriteLogFile(const char* text);

// The "Mutex_Logger" lock: waits without time-out. The owning thread may take
// it again; every LockLogger needs its UnlockLogger.
void LockLogger();
void UnlockLogger();

// nColor: 0 the current colour, 1 red (also logs the line and sets the exit
// code to 1), 2 green and 3 cyan (also log the line); other codes as 0.
// Returns the characters written, -1 while g_bConsoleOutput is FALSE, 0 when
// there is no console.
int ConsolePrint(const std::string& text, BOOL bInPlace = FALSE, int nColor = 0);
inline int ConsolePrint(const std::string& text, BOOL bInPlace, kiv::ConsoleColor color) {
  return ConsolePrint(text, bInPlace, static_cast<int>(color));
}

// Replaces the whole content of KIV.log with the text, whatever "Write2Log"
// says.
void WriteConsoleLogFile(const std::string& text);

// Command-line mode: binds the console to fd (-1 unbinds) and sets
// g_hConsoleOut.
void BindConsoleOutput(int fd);
// Writes out a progress text held back on a pipe or file; also done at exit.
void FlushConsole();
