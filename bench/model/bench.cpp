#include "model/bench.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "model/bench_check.h"
#include "model/derived_tree.h"
#include "model/pd_dut.h"
#include "model/pd_mux.h"
#include "model/preset.h"
#include "model/velmar_ops.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/str_format.h"
#include "platform/trace.h"

namespace kivbench {
namespace {

constexpr const char* kBenchFile = "bench.kiv";

// gettid is a system call, made on every hub open and close: once per thread
// (and again in a forked child, whose one thread has an id of its own).
thread_local unsigned long t_threadId = 0;
void ForgetThreadId() { t_threadId = 0; }

unsigned long ThreadId() {
  if (t_threadId == 0) {
    [[maybe_unused]] static const int atFork = pthread_atfork(nullptr, nullptr, ForgetThreadId);
    t_threadId = static_cast<unsigned long>(::gettid());
  }
  return t_threadId;
}

std::string StripSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

void InitLock(Header& h) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&h.lock, &attr);
  pthread_mutexattr_destroy(&attr);
}

std::uint8_t* MapAnonymous() {
  void* p = ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}

// Temporary file and rename, without the fsync of the platform's atomic write:
// bench files are scratch data, and tests make many of them.
bool WriteFileQuick(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
  const std::string temp = kiv::StrFormat("%s.%d.tmp", path.c_str(), static_cast<int>(::getpid()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot create " + temp + ": " + kiv::ErrnoText(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const int err = errno;
  ::close(fd);
  if (done != bytes.size() || ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + kiv::ErrnoText(done != bytes.size() ? err : errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Sparse files and volume directories of the disks, and the [[image]] files.
bool WriteArtifacts(const Preset& preset, const std::string& root, std::string* error) {
  std::error_code ec;
  for (const PresetElement& pe : preset.elements) {
    if (pe.element.kind != ElementKind::kDisk) continue;
    const std::string base = root + "/" + kDiskDir + "/" + pe.element.name;
    std::filesystem::create_directories(base + "/volume", ec);
    if (ec) {
      *error = "cannot create " + base + "/volume: " + ec.message();
      return false;
    }
    const std::string image = base + ".img";
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(pe.element.disk.sectors * 512)) != 0) {
      *error = "cannot create " + image + ": " + kiv::ErrnoText(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    ::close(fd);
  }
  for (const PresetImage& image : preset.images) {
    const std::vector<std::uint8_t> bytes = BuildImage(image, error);
    if (bytes.empty()) return false;
    if (!WriteFileQuick(root + "/" + image.file, bytes, error)) return false;
  }
  return true;
}

std::string MakeScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivbench.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return std::string();
  return name.data();
}

// The scratch directory of the current in-memory bench goes at exit.
std::string& ScratchToRemove() {
  static std::string* path = new std::string;
  return *path;
}

void RemoveScratchAtExit() {
  if (ScratchToRemove().empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(ScratchToRemove(), ec);
}

std::uint64_t MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::atomic<std::uint64_t> g_headerChecks{0};

std::string CountedCheck(const Header& h) {
  g_headerChecks.fetch_add(1, std::memory_order_relaxed);
  return CheckBenchFile(h);
}

// Maps a bench file whose size and header are sound. Its lock is not taken:
// the first session checks the header again under it.
std::uint8_t* MapBenchFile(const std::string& path, std::string* error, std::uint64_t* sessions) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + kiv::ErrnoText(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = "cannot open " + path + ": " + kiv::ErrnoText(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != kFileBytes) {
    ::close(fd);
    *error = kiv::StrFormat("%s is damaged: %llu bytes, a bench file has %zu", path.c_str(),
                            static_cast<unsigned long long>(st.st_size), kFileBytes);
    return nullptr;
  }
  void* p = ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    *error = "cannot map " + path + ": " + kiv::ErrnoText(errno);
    return nullptr;
  }
  // The count is read before the check: a session of another process that
  // runs meanwhile counts itself after it, and gets this one's first session
  // to check again.
  if (sessions != nullptr) {
    *sessions = std::atomic_ref<std::uint64_t>(static_cast<Header*>(p)->sessions).load(std::memory_order_acquire);
  }
  const std::string what = CountedCheck(*static_cast<const Header*>(p));
  if (!what.empty()) {
    ::munmap(p, kFileBytes);
    *error = path + " is damaged: " + what;
    return nullptr;
  }
  return static_cast<std::uint8_t*>(p);
}

// ---- Reports and the lock --------------------------------------------------

void ReportToStderr(const std::string& line) {
  // One write, so lines of threads and processes never interleave.
  const std::string text = "kiv bench: " + line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

std::atomic<Bench::Reporter> g_reporter{ReportToStderr};
std::atomic<std::int64_t> g_lockWaitMs{Bench::kLockWait.count()};

void Report(const std::string& line) {
  kiv::Trace("kivbench: %s\n", line.c_str());
  g_reporter.load()(line);
}

// A lock that already timed out once is probably still held: later calls
// wait only this long, so a run of calls fails in time instead of each one
// waiting the whole bound.
constexpr std::chrono::milliseconds kStuckWait{100};

// The bench lock within a bound of monotonic time. pthread_mutex_timedlock
// counts on the realtime clock, so it waits in short slices against a
// monotonic deadline, and a step of the realtime clock cannot stretch the
// bound.
int TimedLock(pthread_mutex_t& m, std::chrono::milliseconds bound) {
  const int first = pthread_mutex_trylock(&m);
  if (first != EBUSY) return first;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return ETIMEDOUT;
    const auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long long ns = static_cast<long long>(ts.tv_nsec) + slice.count();
    ts.tv_sec += static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    const int rc = pthread_mutex_timedlock(&m, &ts);
    if (rc != ETIMEDOUT) return rc;
  }
}

std::atomic_ref<std::int32_t> LockPid(Header& h) { return std::atomic_ref<std::int32_t>(h.lockPid); }

// getpid is a system call (no longer cached by the C library), dearer than a
// whole session: kept here, and forgotten in a forked child.
std::atomic<std::int32_t> g_pid{0};

void ForgetPid() { g_pid = 0; }

std::int32_t ProcessId() {
  std::int32_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    [[maybe_unused]] static const int atFork = pthread_atfork(nullptr, nullptr, ForgetPid);
    pid = static_cast<std::int32_t>(::getpid());
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

std::string LockedText(const std::string& path, std::int32_t pid) {
  if (pid <= 0) return path + " is locked by a process that did not record itself";
  if (::kill(pid, 0) != 0 && errno == ESRCH) {
    return kiv::StrFormat("%s is locked by process %d, which no longer runs (kiv-bench init makes a new bench)",
                          path.c_str(), static_cast<int>(pid));
  }
  return kiv::StrFormat("%s is locked by process %d", path.c_str(), static_cast<int>(pid));
}

// The empty bench of sessions that cannot have theirs: process-local, made
// on first need, never released.
Header& StandIn() {
  static Header* standIn = [] {
    std::uint8_t* base = MapAnonymous();
    if (base == nullptr) std::abort();  // no memory for even an empty bench
    std::string error;
    BuildBench(Preset{}, base, &error);
    auto* h = reinterpret_cast<Header*>(base);
    h->inMemory = 1;
    InitLock(*h);
    return h;
  }();
  return *standIn;
}

}  // namespace

// ---- Bench -----------------------------------------------------------------

Bench::Bench() = default;

Bench::~Bench() {
  if (m_base != nullptr) ::munmap(m_base, m_bytes);
}

Bench& Bench::Instance() {
  static Bench* bench = [] {
    auto* b = new Bench;  // never destroyed: threads may outlive static destruction
    std::atexit(RemoveScratchAtExit);
    return b;
  }();
  return *bench;
}

Bench& Bench::Get() {
  Bench& bench = Instance();
  // A test or tool that chose its bench first never touches the default one.
  std::call_once(bench.m_opened, [&bench] {
    if (bench.m_base == nullptr) bench.OpenDefault();
  });
  return bench;
}

Bench::Reporter Bench::SetReporter(Reporter reporter) {
  return g_reporter.exchange(reporter != nullptr ? reporter : ReportToStderr);
}

void Bench::SetLockWait(std::chrono::milliseconds wait) { g_lockWaitMs = wait.count(); }

std::uint64_t Bench::HeaderChecks() { return g_headerChecks.load(std::memory_order_relaxed); }

std::string Bench::FilePath() const { return m_dir + "/" + kBenchFile; }

void Bench::OpenDefault() {
  const char* env = std::getenv("KIV_BENCH_DIR");
  const std::string dir = StripSlash(env != nullptr && *env != '\0' ? std::string(env) : kiv::ExeDir() + "bench");
  const std::string file = kiv::AbsolutePath(dir) + "/" + kBenchFile;
  std::string error;
  std::uint64_t sessions = 0;
  if (std::uint8_t* base = MapBenchFile(file, &error, &sessions)) {
    Adopt(base, kFileBytes, kiv::AbsolutePath(dir), std::string(), sessions);
    return;
  }
  Report(error);
  std::uint8_t* base = MapAnonymous();
  if (base == nullptr) std::abort();  // no memory for even an empty bench
  BuildBench(Preset{}, base, &error);
  Header* h = reinterpret_cast<Header*>(base);
  h->inMemory = 1;
  InitLock(*h);
  Adopt(base, kFileBytes, std::string(), std::string());
}

void Bench::Adopt(std::uint8_t* base, std::size_t bytes, std::string dir, std::string scratch, std::uint64_t sessions) {
  if (m_base != nullptr) ::munmap(m_base, m_bytes);
  if (!m_scratch.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_scratch, ec);
  }
  m_base = base;
  m_bytes = bytes;
  m_header = reinterpret_cast<Header*>(base);
  m_dir = std::move(dir);
  m_scratch = std::move(scratch);
  m_refused = false;
  m_stuck = false;
  m_knownSessions = sessions;
  ++m_adoptions;
  ScratchToRemove() = m_scratch;
}

bool Bench::Enter(Header& h) {
  if (m_refused.load()) return false;
  if (m_dir.empty()) {
    // A bench of this process only: nobody else can hold or damage it.
    if (pthread_mutex_lock(&h.lock) == EOWNERDEAD) {
      pthread_mutex_consistent(&h.lock);
      h.dirty = 1;
    }
    LockPid(h).store(ProcessId(), std::memory_order_relaxed);
    return true;
  }
  const auto bound = std::chrono::milliseconds(g_lockWaitMs.load());
  const int rc = TimedLock(h.lock, m_stuck.load() ? std::min(bound, kStuckWait) : bound);
  if (rc == ETIMEDOUT) {
    if (!m_stuck.exchange(true)) Report(LockedText(FilePath(), LockPid(h).load(std::memory_order_relaxed)));
    return false;
  }
  if (rc != 0 && rc != EOWNERDEAD) {
    if (!m_refused.exchange(true)) {
      Report(FilePath() + " is damaged: its lock cannot be taken (" + kiv::ErrnoText(rc) + ")");
    }
    return false;
  }
  if (rc == EOWNERDEAD) {
    // Its holder died mid-change: the derived tree may be half made.
    pthread_mutex_consistent(&h.lock);
    h.dirty = 1;
  }
  m_stuck = false;
  // Another process may have changed anything since this one's last session,
  // and a holder that died may have left anything half written: nothing is
  // used before it is checked again. Our own sessions leave it sound.
  if ((rc == EOWNERDEAD || h.sessions != m_knownSessions) && !CheckLocked(h)) {
    pthread_mutex_unlock(&h.lock);
    return false;
  }
  LockPid(h).store(ProcessId(), std::memory_order_relaxed);
  return true;
}

bool Bench::CheckLocked(Header& h) {
  const std::string what = CountedCheck(h);
  if (!what.empty()) {
    if (!m_refused.exchange(true)) Report(FilePath() + " is damaged: " + what);
    return false;
  }
  m_knownSessions = h.sessions;
  return true;
}

void Bench::FoundDamage(Header& h) {
  if (m_dir.empty() || &h != m_header) return;
  if (CheckLocked(h)) {
    // Sound as a whole and yet unusable here: refused all the same.
    if (!m_refused.exchange(true)) Report(FilePath() + " is damaged: an index outside its table");
  }
}

bool Bench::UseMemory(const std::string& presetTextOrPath, std::string* error) {
  Bench& bench = Instance();
  Preset preset;
  if (!LoadPreset(presetTextOrPath, &preset, error)) return false;
  std::uint8_t* base = MapAnonymous();
  if (base == nullptr) {
    *error = "no memory for a bench";
    return false;
  }
  if (!BuildBench(preset, base, error)) {
    ::munmap(base, kFileBytes);
    return false;
  }
  Header* h = reinterpret_cast<Header*>(base);
  h->inMemory = 1;
  InitLock(*h);
  std::string scratch;
  bool hasDisks = !preset.images.empty();
  for (const PresetElement& pe : preset.elements) hasDisks = hasDisks || pe.element.kind == ElementKind::kDisk;
  if (hasDisks) {
    scratch = MakeScratchDir();
    if (scratch.empty() || !WriteArtifacts(preset, scratch, error)) {
      if (scratch.empty()) *error = "cannot create a scratch directory";
      std::error_code ec;
      if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
      ::munmap(base, kFileBytes);
      return false;
    }
  }
  bench.Adopt(base, kFileBytes, std::string(), scratch);
  return true;
}

bool Bench::UseDirectory(const std::string& dir, std::string* error) {
  Bench& bench = Instance();
  const std::string d = StripSlash(dir);
  std::uint64_t sessions = 0;
  std::uint8_t* base = MapBenchFile(d + "/" + kBenchFile, error, &sessions);
  if (base == nullptr) return false;
  bench.Adopt(base, kFileBytes, kiv::AbsolutePath(d), std::string(), sessions);
  return true;
}

bool Bench::Init(const std::string& presetTextOrPath, const std::string& dir, std::string* error) {
  Preset preset;
  if (!LoadPreset(presetTextOrPath, &preset, error)) return false;
  const std::string d = StripSlash(dir);
  std::error_code ec;
  std::filesystem::create_directories(d, ec);
  if (ec) {
    *error = "cannot create " + d + ": " + ec.message();
    return false;
  }
  // Built beside the old bench and renamed over it, so no process ever maps a
  // half-made bench.
  const std::string target = d + "/" + kBenchFile;
  const std::string temp = kiv::StrFormat("%s/.%s.%d.tmp", d.c_str(), kBenchFile, static_cast<int>(::getpid()));
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot create " + temp + ": " + kiv::ErrnoText(errno);
    return false;
  }
  bool ok = ::ftruncate(fd, static_cast<off_t>(kFileBytes)) == 0;
  void* p = ok ? ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (p == MAP_FAILED) {
    *error = "cannot size or map " + temp + ": " + kiv::ErrnoText(errno);
    ::unlink(temp.c_str());
    return false;
  }
  auto* base = static_cast<std::uint8_t*>(p);
  ok = BuildBench(preset, base, error);
  if (ok) {
    InitLock(*reinterpret_cast<Header*>(base));
    // The fixture simulator started on this bench runs on the same scale.
    reinterpret_cast<Header*>(base)->timeScale = kiv::clock::Scale();
  }
  ::munmap(p, kFileBytes);
  if (ok) ok = WriteArtifacts(preset, d, error);
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    *error = "cannot replace " + target + ": " + kiv::ErrnoText(errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  Bench& bench = Instance();
  if (!bench.m_dir.empty() && bench.m_dir == kiv::AbsolutePath(d)) return UseDirectory(d, error);
  return true;
}

std::string Bench::DiskImagePath(const std::string& diskName) const {
  const std::string& root = m_dir.empty() ? m_scratch : m_dir;
  if (root.empty()) return std::string();
  return root + "/" + kDiskDir + "/" + diskName + ".img";
}

std::string Bench::VolumeDir(const std::string& diskName) const {
  const std::string& root = m_dir.empty() ? m_scratch : m_dir;
  if (root.empty()) return std::string();
  return root + "/" + kDiskDir + "/" + diskName + "/volume/";
}

// ---- Session ---------------------------------------------------------------

Session::Session(Bench& bench) : m_bench(bench), m_h(bench.header()) {
  if (!bench.Enter(*m_h)) {
    m_standIn = true;
    m_h = &StandIn();
    pthread_mutex_lock(&m_h->lock);
  }
  if (m_h->dirty != 0 || Now() >= m_h->nextDeadline) Refresh();
}

Session::~Session() {
  // A change made in this session starts its latencies now, not at the next look.
  if (!m_standIn && m_h->dirty != 0) Refresh();
  if (!m_standIn) {
    LockPid(*m_h).store(0, std::memory_order_relaxed);
    // Counted, so that other processes check what this one may have written.
    if (m_h->inMemory == 0) m_bench.m_knownSessions = ++m_h->sessions;
  }
  pthread_mutex_unlock(&m_h->lock);
}

namespace {

// What a session works on when a blob slot it meets is damaged: garbage in,
// garbage out, and never a read or write outside the mapping. Threads that
// meet damage at once share it; nothing reads it for its contents.
template <typename Blob>
Blob& ScratchBlob() {
  static Blob* blob = new Blob{};
  return *blob;
}

}  // namespace

// The blobs follow the header of the bench this session works on (the
// stand-in has its own).
ChipBlob& Session::Chip(int element) {
  const std::int16_t slot = E(element).chip.chipSlot;
  if (slot < 0 || slot >= kMaxChips) {
    m_bench.FoundDamage(*m_h);
    return ScratchBlob<ChipBlob>();
  }
  auto* blobs = reinterpret_cast<ChipBlob*>(reinterpret_cast<std::uint8_t*>(m_h) + kChipBlobOffset);
  return blobs[slot];
}

const ChipBlob& Session::Chip(int element) const {
  const std::int16_t slot = m_h->elements[element].chip.chipSlot;
  if (slot < 0 || slot >= kMaxChips) {
    m_bench.FoundDamage(*m_h);
    return ScratchBlob<ChipBlob>();
  }
  const auto* blobs = reinterpret_cast<const ChipBlob*>(reinterpret_cast<const std::uint8_t*>(m_h) + kChipBlobOffset);
  return blobs[slot];
}

PdBlob& Session::Pd(int element) {
  const std::int16_t slot = E(element).pd.pdSlot;
  if (slot < 0 || slot >= kMaxPds) {
    m_bench.FoundDamage(*m_h);
    return ScratchBlob<PdBlob>();
  }
  auto* blobs = reinterpret_cast<PdBlob*>(reinterpret_cast<std::uint8_t*>(m_h) + kPdBlobOffset);
  return blobs[slot];
}

const PdBlob& Session::Pd(int element) const {
  const auto* blobs = reinterpret_cast<const PdBlob*>(reinterpret_cast<const std::uint8_t*>(m_h) + kPdBlobOffset);
  return blobs[m_h->elements[element].pd.pdSlot];
}

std::uint64_t Session::Now() const { return m_h->inMemory != 0 ? kiv::TickCount64() : MonotonicMs(); }

std::uint64_t Session::Delay(std::uint32_t ms) const {
  if (m_h->inMemory != 0) return ms;
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(ms) * kiv::clock::Scale()));
}

int Session::FindElement(const std::string& name) const {
  for (int i = 0; i < kMaxElements; ++i) {
    const Element& e = m_h->elements[i];
    if (e.used != 0 && name == e.name) return i;
  }
  return -1;
}

void Session::SetPlugged(int element, bool plugged) {
  m_h->elements[element].plugged = plugged ? 1 : 0;
  MarkDirty();
}

void Session::SetPowered(int element, bool powered) {
  Element& e = m_h->elements[element];
  if (powered && e.powered == 0) {
    if (e.kind == ElementKind::kPd) {
      e.powered = 1;  // before the power-on state: a fixture path already held completes a PD message
      pddut::PowerOn(*this, element);
    }
    if (velmar::IsVelmar(e)) {
      velmar::PowerOn(e.chip, Chip(element));
      // "power.attach": never keeps both halves away this power cycle; value 2
      // or 3 lets only that half attach.
      if (const Fault* f = Hit("power.attach", element)) {
        if (f->mode == FaultMode::kNever) e.chip.attachMask = 0;
        if (f->mode == FaultMode::kValue && f->value == 2) e.chip.attachMask = velmar::kAttachU2;
        if (f->mode == FaultMode::kValue && f->value == 3) e.chip.attachMask = velmar::kAttachU3;
      }
    }
    for (int b = 0; b < kMaxElements; ++b) {
      Element& bb = m_h->elements[b];
      if (bb.used == 0 || bb.kind != ElementKind::kBillboard || bb.billboard.follows != element) continue;
      bb.billboard.blocked = 0;
      bb.billboard.extraMs = 0;
      if (const Fault* f = Hit("billboard.attach", b)) {
        if (f->mode == FaultMode::kNever) bb.billboard.blocked = 1;
        if (f->mode == FaultMode::kLate) bb.billboard.extraMs = static_cast<std::uint32_t>(std::max(f->value, 0));
      }
    }
  }
  e.powered = powered ? 1 : 0;
  if (e.kind == ElementKind::kPd) pdmux::UpdateRoutes(*this, element);
  MarkDirty();
}

void Session::BeginAbsence(int chipElement, std::uint64_t untilBenchTime) {
  Element& e = m_h->elements[chipElement];
  if (e.kind != ElementKind::kChip) return;
  // 0 means present: a window that has already ended still counts as a
  // departure and a new arrival.
  e.chip.absentUntil = untilBenchTime == 0 ? 1 : untilBenchTime;
  MarkDirty();
}

void Session::MarkDirty() { m_h->dirty = 1; }

const Fault* Session::Hit(FaultOp op, int element, std::int64_t address) {
  return HitSpan(op, element, address, address);
}

const Fault* Session::HitSpan(FaultOp op, int element, std::int64_t first, std::int64_t last) {
  // Only the slots a fault was ever added to: most benches have none.
  const int slots = std::clamp(m_h->faultSlots, 0, kMaxFaults);
  for (int i = 0; i < slots; ++i) {
    Fault& f = m_h->faults[i];
    if (f.used == 0 || f.count == 0) continue;
    if (f.element != -1 && f.element != element) continue;
    if (std::strncmp(f.op, op.name(), kNameLen) != 0) continue;
    if (f.addrHi >= f.addrLo && (last < f.addrLo || first > f.addrHi)) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    ++f.hits;
    if (f.count > 0) --f.count;
    return &f;
  }
  return nullptr;
}

bool Session::AddFault(const FaultRecipe& recipe, std::string* error, int* slot) {
  return kivbench::AddFault(*m_h, recipe, error, slot);
}

// ---- CallLog ---------------------------------------------------------------

namespace {

struct CallLogState {
  std::mutex mutex;
  std::vector<CallRecord> records;
  std::atomic<bool> on{false};
  int fd = -1;
};

CallLogState& LogState() {
  static CallLogState* state = [] {
    auto* s = new CallLogState;
    const char* path = std::getenv("KIV_BENCH_CALLLOG");
    if (path != nullptr && *path != '\0') s->fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return s;
  }();
  return *state;
}

}  // namespace

void CallLog::Enable(bool on) { LogState().on = on; }

bool CallLog::Enabled() {
  CallLogState& s = LogState();
  return s.on.load() || s.fd >= 0;
}

void CallLog::Record(const char* entry, const std::string& args, long long result) {
  CallLogState& s = LogState();
  const bool on = s.on.load();
  if (!on && s.fd < 0) return;
  CallRecord r{entry, args, result, ThreadId(), kiv::TickCount64()};
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd >= 0) {
    // One write per line, so lines of several processes never interleave.
    const std::string line = kiv::StrFormat("%llu pid %d tid %lu %s(%s) = %lld\n",
                                            static_cast<unsigned long long>(r.timeMs), static_cast<int>(::getpid()),
                                            r.thread, entry, args.c_str(), result);
    [[maybe_unused]] const ssize_t n = ::write(s.fd, line.data(), line.size());
  }
  if (on) s.records.push_back(std::move(r));
}

std::vector<CallRecord> CallLog::Take() {
  CallLogState& s = LogState();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<CallRecord> out;
  out.swap(s.records);
  return out;
}

// ---- HandleTracker ---------------------------------------------------------

namespace {

struct HandleState {
  std::mutex mutex;
  std::map<std::pair<unsigned long, DWORD>, int> open;  // (thread, handle) -> opens
};

HandleState& Handles() {
  static HandleState* state = new HandleState;
  return *state;
}

}  // namespace

void HandleTracker::Opened(DWORD handle) {
  HandleState& s = Handles();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.open[{ThreadId(), handle}];
}

void HandleTracker::Closed(DWORD handle) {
  HandleState& s = Handles();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.open.find({ThreadId(), handle});
  // A close by a thread that never opened it leaves the others' opens alone.
  if (it == s.open.end()) return;
  if (--it->second <= 0) s.open.erase(it);
}

bool HandleTracker::IsOpenHere(DWORD handle) {
  HandleState& s = Handles();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const auto& [key, count] : s.open) {
    if (key.second == handle && count > 0) return true;
  }
  return false;
}

std::string HandleTracker::Leaks() {
  HandleState& s = Handles();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::string out;
  for (const auto& [key, count] : s.open) {
    out += kiv::StrFormat("handle %#x open %d time(s) by thread %lu\n", key.second, count, key.first);
  }
  return out;
}

}  // namespace kivbench
