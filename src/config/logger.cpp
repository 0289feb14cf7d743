/*
 * Sends text to the two outputs, the shared log file and the bound console. Log appends pass
 * through WriteLogFile, which tests the settings switch, while a coloured console line goes
 * through WriteConsoleLogFile, which ignores that switch. The log and sink objects are built on
 * first use.
 */
#include "config/logger.h"

#include <cstdlib>

#include "config/general.h"
#include "config/process_lived.h"
#include "config/user_ini.h"
#include "platform/console.h"
#include "platform/log_file.h"
#include "platform/trace.h"

std::atomic<int> g_hConsoleOut{-1};
std::atomic<BOOL> g_bConsoleOutput{TRUE};
std::atomic<int> g_nExitCode{0};

namespace {

// Both never destroyed: threads and exit handlers may log until the very end.
kiv::SharedLogFile& LogFile() {
  static kiv::ProcessLived<kiv::SharedLogFile> file("KIV.log");
  return file.value;
}

kiv::ConsoleSink& Console() {
  static kiv::ProcessLived<kiv::ConsoleSink> sink;
  // Registered with the first use of the sink, so the held-back progress text is flushed at a
  // normal exit.
  static const bool flushAtExit = std::atexit(FlushConsole) == 0;
  (void)flushAtExit;
  return sink.value;
}

bool Write2LogOn() { return GetUserIni()->m_iWrite2Log != 0; }

kiv::ConsoleColor ColorOf(int nColor) {
  switch (nColor) {
    case 1:
      return kiv::ConsoleColor::kRed;
    case 2:
      return kiv::ConsoleColor::kGreen;
    case 3:
      return kiv::ConsoleColor::kCyan;
    default:
      return kiv::ConsoleColor::kCurrent;
  }
}

}  // namespace

void LogMessage(const std::string& text) {
  // Tested here as well as in WriteLogFile, so that no conversion is done while logging is off.
  if (!Write2LogOn()) return;
  const std::string ansi = CStringToAnsi(text);
  LogMessageA(ansi.c_str());
}

void LogMessageA(const char* text) {
  if (!Write2LogOn()) return;
  WriteLogFile(text);
}

void WriteLogFile(const char* text) {
  if (!Write2LogOn() || text == nullptr) return;
  LogFile().AppendLocked(text);
}

void LockLogger() { LogFile().Lock(); }

void UnlockLogger() { LogFile().Unlock(); }

void WriteConsoleLogFile(const std::string& text) {
  // Under the same lock as the appends: another instance appending while the
  // file is cut would otherwise leave a torn line.
  LogFile().ReplaceLocked(CStringToAnsi(text));
}

int ConsolePrint(const std::string& text, BOOL bInPlace, int nColor) {
  if (!g_bConsoleOutput) return -1;
  // Read once, so the test and the Bind use the same descriptor even if another thread rebinds in
  // between.
  const int fd = g_hConsoleOut.load();
  if (fd < 0) return 0;
  kiv::ConsoleSink& sink = Console();
  sink.Bind(fd);  // nothing changes while fd stays the same

  const kiv::ConsoleColor color = ColorOf(nColor);
  if (color != kiv::ConsoleColor::kCurrent) {
    WriteConsoleLogFile(text);
    // Nothing here sets the code back: a green line after a red one leaves it at 1.
    if (nColor == 1) g_nExitCode = 1;
  }
  const int written = sink.Write(text, bInPlace != FALSE, color);
  const kiv::ConsoleSize size = sink.Size();
  kiv::Trace("size.x=%d,size.y=%d \r\n", size.x, size.y);
  return written;
}

void BindConsoleOutput(int fd) {
  g_hConsoleOut = fd;
  Console().Bind(fd);
}

void FlushConsole() { Console().Flush(); }
