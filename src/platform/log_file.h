#pragma once
// A text log shared by the threads of this process and by other instances of
// the program. Its lock stands for a named mutex: a process mutex plus flock
// on the log file's own descriptor. flock follows the open file, so a process
// that dies while holding it (even by SIGKILL) releases it, the way an
// abandoned mutex is taken over; and no lock file exists that others could
// plant or hold. Replace renames a new file over the log; a process that won
// the lock of the file it replaced opens and locks the new one, so the lock
// and the name always agree.
//
// Bytes are written in text mode (each LF as CR LF). The file is opened by the
// path given, resolved against the current directory at each lock; a symbolic
// link or anything other than a regular file is refused, and the text dropped.
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kiv {

class SharedLogFile {
 public:
  explicit SharedLogFile(std::string path);
  ~SharedLogFile();
  SharedLogFile(const SharedLogFile&) = delete;
  SharedLogFile& operator=(const SharedLogFile&) = delete;

  // Waits without time-out. Opens the file for appending (creating it) and
  // locks it against other processes; when the open fails only this process
  // is excluded. The owning thread may lock again; each Lock needs an Unlock.
  void Lock();
  // Does nothing in a thread that does not hold the lock.
  void Unlock();

  // While locked: append the text, or make it the whole content (through a
  // temporary file and a rename, so a kill leaves the old or the new content).
  // False when the file could not be opened or a write failed.
  bool Append(std::string_view text);
  bool Replace(std::string_view text);

  // Lock, Append or Replace, Unlock.
  bool AppendLocked(std::string_view text);
  bool ReplaceLocked(std::string_view text);

 private:
  bool HeldHere() const;

  const std::string m_path;
  std::recursive_mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};
  int m_depth = 0;  // guarded by m_mutex
  int m_fd = -1;    // guarded by m_mutex
};

}  // namespace kiv
