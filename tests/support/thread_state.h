#pragma once
// Test helper: whether another thread of this process is asleep in a given
// system call, read from /proc. A test that must show a thread is blocked
// (in a lock, say) waits for this instead of hoping the thread has run.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kiv::test {

// The kernel's id of the calling thread.
inline pid_t ThisThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// A small file of /proc, whose size stat() does not tell.
inline std::string ProcText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[512];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Whether thread tid of this process sleeps inside system call number call
// (SYS_futex for a mutex, SYS_fcntl for a waiting record lock).
inline bool SleepsInSystemCall(pid_t tid, long call) {
  if (tid == 0) return false;
  const std::string task = "/proc/self/task/" + std::to_string(tid) + "/";
  const std::string stat = ProcText(task + "stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
  return std::strtol(ProcText(task + "syscall").c_str(), nullptr, 10) == call;
}

}  // namespace kiv::test
