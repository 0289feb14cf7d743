#pragma once
// The FT2 log files. The eight flows of a run are built in the same second and
// so name the same two files; each flow opens them for its own cycles. One
// writer per file name serves every flow of the process that has the file
// open, so no slot loses its lines to another slot's open file: each write
// goes to the file whole, at its end, at once (no buffering), under a lock
// that also keeps other processes' writes from interleaving.
//
// Files open for appending, are created when missing and never truncated;
// bytes are written as given (the lines carry their own CR LF). Only regular
// files are written (a symbolic link only to one): a FIFO, device or folder
// of that name is refused, and the log stays closed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::ft2 {

class LogWriter;

class Ft2LogFile {
 public:
  Ft2LogFile() = default;
  ~Ft2LogFile() { Close(); }
  Ft2LogFile(const Ft2LogFile&) = delete;
  Ft2LogFile& operator=(const Ft2LogFile&) = delete;

  // Opens the file of that name (relative names against the current
  // directory); false, and closed, when it cannot be opened or is no regular
  // file. An open file stays as it is.
  bool Open(const std::string& name);
  void Close();
  bool IsOpen() const { return m_writer != nullptr; }

  // Appends the bytes; false when closed or the write failed.
  bool Write(std::string_view bytes);
  // The file's length now; nullopt when closed.
  std::optional<std::uint64_t> Length() const;

  // Holds the file's writer lock, so that a length check and the write that
  // depends on it (a header for an empty file) are one step for all flows.
  // Recursive: Write may be called while it is held. Empty when closed.
  std::unique_lock<std::recursive_mutex> Hold();

 private:
  std::shared_ptr<LogWriter> m_writer;
};

// The part of a log file's name taken from a setting: every character
// outside [A-Za-z0-9._-] becomes '_', so the name stays one file in the
// current directory.
std::string LogNamePart(std::string_view text);

}  // namespace kiv::ft2
