#pragma once
// The console writer's sink: a file descriptor (stdout in the command-line
// mode). Colours and in-place lines exist only on a terminal (isatty, and TERM
// not "dumb"). An in-place text returns to where the last plain write ended
// (the cursor saved with ESC 7) and erases what remained of the line.
//
// On a pipe or file no escape sequence is written: an in-place text is held
// back, replaced by the next in-place text, and written out before the next
// plain write and by Flush. Captured output is then what a terminal would end
// up showing.
//
// Texts often carry outside data (serial numbers, version strings, file
// names), so control characters are replaced before our own sequences are
// added.
#include <mutex>
#include <string>
#include <string_view>

namespace kiv {

// The values are ConsolePrint's colour codes.
enum class ConsoleColor { kCurrent = 0, kRed = 1, kGreen = 2, kCyan = 3 };

struct ConsoleSize {
  int x = 0;  // columns
  int y = 0;  // rows
};

class ConsoleSink {
 public:
  // Binds the sink to fd (-1 unbinds) and ignores SIGPIPE, so a reader that
  // goes away cannot end the process. Binding the same fd again keeps the
  // state; a held in-place text of an earlier fd is dropped, not written.
  void Bind(int fd);
  int Fd() const;
  bool IsTty() const;

  // Returns the characters of the text as written (after filtering), also for
  // an in-place text that is held back; 0 when nothing is bound or the write
  // failed.
  int Write(std::string_view text, bool inPlace, ConsoleColor color);

  // Writes out a held in-place text.
  void Flush();

  // The terminal's window size; 0,0 when the sink is no terminal.
  ConsoleSize Size() const;

 private:
  mutable std::mutex m_lock;
  int m_fd = -1;
  bool m_tty = false;
  bool m_cursorSaved = false;
  bool m_hasPending = false;
  std::string m_pending;
};

// Every C0 control other than TAB, LF and CR, DEL, the C1 controls and bytes
// that are no valid UTF-8 become '?'.
std::string FilterConsoleText(std::string_view text);

// Whether fd is a terminal that understands our escape sequences.
bool IsEscapeTerminal(int fd);

}  // namespace kiv
