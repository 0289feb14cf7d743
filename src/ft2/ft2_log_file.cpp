/*
 * Appends log bytes to files that several flows of the process may share. Opening a name looks it
 * up by absolute path in a registry, so flows that name the same file get the same writer, with
 * one descriptor and one lock. The registry holds weak references, so the file closes when the
 * last flow lets go. A write takes the writer's mutex, then flock. A caller that must check the
 * length before it writes takes the mutex first through Hold, which is why it is recursive.
 */
#include "ft2/ft2_log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/files.h"

namespace kiv::ft2 {

class LogWriter {
 public:
  explicit LogWriter(int fd) : m_fd(fd) {}
  ~LogWriter() { ::close(m_fd); }
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  bool Write(std::string_view bytes) {
    // flock belongs to the open file, so threads that share m_fd do not exclude each other with
    // it; the mutex does that.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Another instance of the program may log to the same file.
    ::flock(m_fd, LOCK_EX);
    const bool ok = kiv::WriteAllBytes(m_fd, bytes);
    ::flock(m_fd, LOCK_UN);
    return ok;
  }

  std::optional<std::uint64_t> Length() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

  std::recursive_mutex& Lock() { return m_lock; }

 private:
  const int m_fd;
  std::recursive_mutex m_lock;
};

namespace {

// The writers of the files some flow has open, by absolute path.
std::mutex g_registryLock;
std::map<std::string, std::weak_ptr<LogWriter>>& Registry() {
  static std::map<std::string, std::weak_ptr<LogWriter>> registry;
  return registry;
}

std::shared_ptr<LogWriter> WriterFor(const std::string& name) {
  const std::string path = kiv::AbsolutePath(name);
  std::lock_guard<std::mutex> g(g_registryLock);
  auto& registry = Registry();
  if (auto it = registry.find(path); it != registry.end()) {
    // The entry can outlive its writer: once the last holder lets go, lock() gives null, and the
    // code below opens the file again and replaces the entry.
    if (auto writer = it->second.lock()) return writer;
  }
  const int fd = kiv::OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return nullptr;
  auto writer = std::make_shared<LogWriter>(fd);
  registry[path] = writer;
  // Forget the writers nobody holds any more.
  for (auto it = registry.begin(); it != registry.end();) {
    it = it->second.expired() ? registry.erase(it) : std::next(it);
  }
  return writer;
}

}  // namespace

bool Ft2LogFile::Open(const std::string& name) {
  if (m_writer != nullptr) return true;
  m_writer = WriterFor(name);
  return m_writer != nullptr;
}

void Ft2LogFile::Close() { m_writer.reset(); }

bool Ft2LogFile::Write(std::string_view bytes) { return m_writer != nullptr && m_writer->Write(bytes); }

std::optional<std::uint64_t> Ft2LogFile::Length() const {
  if (m_writer == nullptr) return std::nullopt;
  return m_writer->Length();
}

std::unique_lock<std::recursive_mutex> Ft2LogFile::Hold() {
  if (m_writer == nullptr) return {};
  return std::unique_lock<std::recursive_mutex>(m_writer->Lock());
}

std::string LogNamePart(std::string_view text) {
  std::string part(text);
  for (char& c : part) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (!kept) c = '_';
  }
  return part;
}

}  // namespace kiv::ft2
