/*
 * Writes text to one bound descriptor, with escape sequences on a terminal and as plain bytes
 * elsewhere. Write filters the text, then holds it back or wraps it in cursor and colour
 * sequences, and hands WriteAll a single buffer. The mutex stays held during the write, so texts
 * of different threads do not mix, but a full terminal also delays the other callers. Call Flush
 * before rebinding or ending, or a held in-place text is lost.
 */
#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace kiv {
namespace {

// Split literals: a hex escape takes every hex digit that follows, so "\x1b7" would be read as one
// character.
constexpr const char* kSaveCursor = "\x1b" "7";
constexpr const char* kRestoreCursor = "\x1b" "8";
constexpr const char* kEraseToEndOfLine = "\x1b[K";
constexpr const char* kResetColor = "\x1b[0m";
// Writing to a full non-blocking terminal waits this long for room, then the
// rest is dropped.
constexpr int kWriteWaitMs = 2000;

const char* ColorSequence(ConsoleColor color) {
  switch (color) {
    case ConsoleColor::kRed:
      return "\x1b[91m";
    case ConsoleColor::kGreen:
      return "\x1b[92m";
    case ConsoleColor::kCyan:
      return "\x1b[96m";
    case ConsoleColor::kCurrent:
      break;
  }
  // No sequence for the current colour; Write then leaves out the reset as well.
  return nullptr;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence of a non-ASCII lead byte at text[i], or
// 0 (overlong forms, surrogates and code points past U+10FFFF are invalid).
size_t Utf8Length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t len = 0;
  // Only the second byte's range depends on the lead. E0 80 AF, an overlong slash, fails because
  // 0x80 is below 0xA0; the upper limits for ED and F4 shut out surrogates and values past
  // U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off at the end of the text is invalid; testing this first keeps the reads below
  // in bounds.
  if (i + len > text.size()) return 0;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if (second < lo || second > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) return 0;
  }
  return len;
}

// Counts code points, not columns: a double-width character counts as one.
int CharCount(std::string_view utf8) {
  int n = 0;
  for (const char c : utf8) {
    if (!IsContinuation(static_cast<unsigned char>(c))) ++n;
  }
  return n;
}

// Goes on after partial writes and interrupted calls. False can therefore mean that part of the
// bytes went out.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // The time limit applies to each stall: once there is room the write goes on, and a later
      // stall waits afresh.
      if (::poll(&p, 1, kWriteWaitMs) > 0) continue;
    }
    return false;  // EPIPE and the like: the reader is gone, nothing more to do
  }
  return true;
}

}  // namespace

std::string FilterConsoleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
      out += control ? '?' : static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t len = Utf8Length(text, i);
    if (len == 0) {
      out += '?';
      ++i;
      continue;
    }
    // U+0080..U+009F: the C1 controls, CSI among them.
    if (len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += '?';
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool IsEscapeTerminal(int fd) {
  if (fd < 0 || ::isatty(fd) == 0) return false;
  const char* term = std::getenv("TERM");
  // An unset TERM counts as capable; only "dumb" rules a terminal out.
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

void ConsoleSink::Bind(int fd) {
  std::lock_guard<std::mutex> g(m_lock);
  if (fd == m_fd) return;
  // This changes the signal for the whole process, and unbinding does not restore it. A write to a
  // closed pipe then fails with EPIPE, which WriteAll turns into false.
  if (fd >= 0) std::signal(SIGPIPE, SIG_IGN);
  m_fd = fd;
  m_tty = IsEscapeTerminal(fd);
  m_cursorSaved = false;
  m_hasPending = false;
  m_pending.clear();
}

int ConsoleSink::Fd() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_fd;
}

bool ConsoleSink::IsTty() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_tty;
}

int ConsoleSink::Write(std::string_view text, bool inPlace, ConsoleColor color) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_fd < 0) return 0;
  const std::string clean = FilterConsoleText(text);
  // Counted before the escape sequences are added, so they do not show in the result.
  const int chars = CharCount(clean);

  if (!m_tty) {
    if (inPlace) {
      m_pending = clean;
      m_hasPending = true;
      return chars;
    }
    std::string bytes;
    // In-place "10%" and "20%" followed by a plain "done" come out as "20%done". The held text is
    // given up even if the write fails.
    if (m_hasPending) bytes.swap(m_pending);
    m_hasPending = false;
    bytes += clean;
    return WriteAll(m_fd, bytes) ? chars : 0;
  }

  const char* colorSeq = ColorSequence(color);
  std::string bytes;
  if (inPlace) {
    // Before any plain write the in-place texts start where the cursor is.
    if (!m_cursorSaved) bytes += kSaveCursor;
    m_cursorSaved = true;
    bytes += kRestoreCursor;
  }
  // The colour goes after ESC 8, which restores the attributes saved with the
  // position.
  if (colorSeq != nullptr) bytes += colorSeq;
  bytes += clean;
  // Clears the tail of a longer predecessor: "5%" written over "100%" would otherwise leave "0%"
  // behind.
  if (inPlace) bytes += kEraseToEndOfLine;
  if (colorSeq != nullptr) bytes += kResetColor;
  if (!inPlace) {
    // Saved after the colour reset, so a later ESC 8 brings back the position without this text's
    // colour.
    bytes += kSaveCursor;
    m_cursorSaved = true;
  }
  return WriteAll(m_fd, bytes) ? chars : 0;
}

void ConsoleSink::Flush() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_fd < 0 || !m_hasPending) return;
  std::string bytes;
  bytes.swap(m_pending);
  m_hasPending = false;
  (void)WriteAll(m_fd, bytes);
}

ConsoleSize ConsoleSink::Size() const {
  std::lock_guard<std::mutex> g(m_lock);
  ConsoleSize size;
  winsize ws{};
  // Asks isatty rather than m_tty, so a "dumb" terminal still reports its size.
  if (m_fd >= 0 && ::isatty(m_fd) != 0 && ::ioctl(m_fd, TIOCGWINSZ, &ws) == 0) {
    size.x = ws.ws_col;
    size.y = ws.ws_row;
  }
  return size;
}

}  // namespace kiv
