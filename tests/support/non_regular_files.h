#pragma once
// Everything but a regular file, planted under a name in a test's own
// directory: device nodes are copies made there with mknod (the tests run as
// root), never the system's own devices; a link points at a node made beside
// the name.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kiv::test {

enum class NodeKind { kNullDevice, kZeroDevice, kFifo, kDirectory, kSocket, kNothing };

struct Plant {
  const char* name;
  NodeKind kind;
  bool viaLink;  // the name is a symbolic link to the node, which lies at <name>.node
};

// One row per kind, and the links that lead to them (to nothing included).
inline const std::vector<Plant>& NonRegularPlants() {
  static const std::vector<Plant> plants = {
      {"null device", NodeKind::kNullDevice, false},  {"link to a null device", NodeKind::kNullDevice, true},
      {"link to an endless device", NodeKind::kZeroDevice, true},
      {"FIFO", NodeKind::kFifo, false},               {"link to a FIFO", NodeKind::kFifo, true},
      {"directory", NodeKind::kDirectory, false},     {"link to a directory", NodeKind::kDirectory, true},
      {"socket", NodeKind::kSocket, false},           {"dangling link", NodeKind::kNothing, true},
  };
  return plants;
}

inline void MakeNode(const std::string& path, NodeKind kind) {
  int rc = 0;
  switch (kind) {
    case NodeKind::kNullDevice:
      rc = ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3));
      break;
    case NodeKind::kZeroDevice:
      rc = ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 5));
      break;
    case NodeKind::kFifo:
      rc = ::mkfifo(path.c_str(), 0666);
      break;
    case NodeKind::kDirectory:
      rc = ::mkdir(path.c_str(), 0755);
      break;
    case NodeKind::kSocket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      rc = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
      if (fd >= 0) ::close(fd);  // the socket file stays
      break;
    }
    case NodeKind::kNothing:
      break;
  }
  if (rc != 0) throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
}

// Plants p under path; returns the node's own path (path itself, or the link's target).
inline std::string MakePlant(const std::string& path, const Plant& p) {
  const std::string node = p.viaLink ? path + ".node" : path;
  MakeNode(node, p.kind);
  if (p.viaLink && ::symlink(node.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot link " + path);
  return node;
}

// The type bits under the name (not following a link) and of the node it
// leads to; 0 for nothing there.
struct NodeState {
  mode_t name = 0;
  mode_t node = 0;
  bool operator==(const NodeState&) const = default;
};

inline NodeState StateOf(const std::string& path, const std::string& node) {
  NodeState s;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) s.name = st.st_mode & S_IFMT;
  if (::lstat(node.c_str(), &st) == 0) s.node = st.st_mode & S_IFMT;
  return s;
}

// Runs fn on its own thread and gives whether it finished within the bound.
// When it did not, every FIFO in fifos is opened at both ends, which lets an
// open blocked on it return, so the thread can usually still be joined.
inline bool FinishesWithoutBlocking(std::function<void()> fn, const std::vector<std::string>& fifos,
                                    std::chrono::seconds bound = std::chrono::seconds(20)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread t([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  if (finished.wait_for(bound) == std::future_status::ready) {
    t.join();
    return true;
  }
  // A blocked open returns once the other end has been opened, even if it is
  // closed again at once; the read or write after it then ends at once too.
  for (const std::string& f : fifos) {
    const int fd = ::open(f.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  if (finished.wait_for(bound) == std::future_status::ready) {
    t.join();
  } else {
    t.detach();
  }
  return false;
}

}  // namespace kiv::test
