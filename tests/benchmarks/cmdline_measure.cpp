// The command line's own cost, measured from outside on one or more program
// directories side by side (A B A B ... in each round):
//  - start-up: the dynamic loader's time before main (as LD_DEBUG=statistics
//    counts it, in processor cycles), the wall time and the peak resident
//    memory of `kiv_tool -h` (whose own work is a discovery pass, KIV.log and
//    the save of config.ini), against an empty program linked against the C
//    library and the project's own libraries (kiv_empty_program, beside
//    this tool);
//  - eight at once: on the eight-hub bench, the wall time of eight flash
//    updates run at once (one per hub) divided by that of one; the waits the
//    update mandates are the same, so what is left is the runs' own cost.
// Run by hand from a Release build; not a test:
//   kiv_cmdline_measure [--rounds N] [--starts N] [--scale S] [--cpus N] DIR...
// --scale runs the updates on KIV_TIME_SCALE S (0.1: the waits a tenth, so
// the runs' own cost weighs ten times as much); --cpus N keeps every run on
// the first N processors (as on a two-core machine).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Exit {
  int code = -1;
  long maxRssKb = 0;
};

std::string g_scale;  // KIV_TIME_SCALE of the updates, empty for real time

std::vector<std::string> Environment(const std::string& benchDir) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (key == "KIV_BENCH_DIR" || key == "KIV_TIME_SCALE" || key == "KIV_TRACE" || key == "KIV_BENCH_CALLLOG" ||
        key == "DISPLAY" || key == "WAYLAND_DISPLAY" || key == "QT_QPA_PLATFORM" || key == "TERM") {
      continue;
    }
    env.push_back(entry);
  }
  if (!benchDir.empty()) env.push_back("KIV_BENCH_DIR=" + benchDir);
  return env;
}

// Starts program in cwd with its output on /dev/null; -1 when it did not start.
pid_t Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            const std::vector<std::string>& env) {
  std::vector<std::string> argText = {program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = env;
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

Exit Wait(pid_t pid) {
  Exit e;
  int status = 0;
  rusage use{};
  if (pid > 0 && ::wait4(pid, &status, 0, &use) == pid) {
    e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    e.maxRssKb = use.ru_maxrss;
  }
  return e;
}

Exit Run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
         const std::vector<std::string>& env) {
  return Wait(Start(program, args, cwd, env));
}

// The dynamic loader's start-up of one run, in cycles; 0 when it did not say.
double LoaderCycles(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    std::vector<std::string> env) {
  env.push_back("LD_DEBUG=statistics");
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  std::vector<std::string> argText = {program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (rc == 0) Wait(pid);
  const std::string key = "total startup time in dynamic loader: ";
  const std::size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Program {
  std::string from;  // the program directory measured
  std::string work;  // its copy
  std::string bench;
  std::vector<double> loaderK, emptyLoaderK, startMs, emptyMs, startRssMb, emptyRssMb, oneS, eightS;
  bool failed = false;
};

bool Prepare(Program& p, const std::string& scratch, int index) {
  p.work = scratch + "/program" + std::to_string(index);
  p.bench = p.work + "/bench";
  fs::create_directories(p.work);
  for (const auto& entry : fs::directory_iterator(p.from)) {
    const std::string name = entry.path().filename().string();
    const bool wanted = name == "kiv_tool" || name == "kiv-bench" || name.ends_with(".dll") ||
                        name.find(".so") != std::string::npos || name == "presets";
    if (wanted) fs::copy(entry.path(), p.work + "/" + name, fs::copy_options::recursive);
  }
  const std::vector<std::string> env = Environment(p.bench);
  return Run(p.work + "/kiv-bench", {"init", "eight"}, p.work, env).code == 0 &&
         Run(p.work + "/kiv-bench", {"mkimage", "firmware", p.work + "/fw.bin", "version=0x0150"}, p.work, env).code ==
             0;
}

// The flash update of the hub on PC port `port`, as a site runs it.
std::vector<std::string> Update(const Program& p, int port) {
  return {"-port", std::to_string(port), "-level", "1", "-flash", p.work + "/fw.bin"};
}

void MeasureStart(Program& p, const std::string& empty, int starts) {
  const std::vector<std::string> env = Environment(p.bench);
  double toolS = 0, emptyS = 0;
  long toolRss = 0, emptyRss = 0;
  std::vector<double> loader, emptyLoader;
  for (int i = 0; i < starts; ++i) {
    emptyLoader.push_back(LoaderCycles(empty, {}, p.work, env) / 1000);
    loader.push_back(LoaderCycles(p.work + "/kiv_tool", {"-h"}, p.work, env) / 1000);
    auto t0 = Clock::now();
    const Exit e = Run(empty, {}, p.work, env);
    emptyS += Seconds(Clock::now() - t0);
    emptyRss = std::max(emptyRss, e.maxRssKb);
    t0 = Clock::now();
    const Exit t = Run(p.work + "/kiv_tool", {"-h"}, p.work, env);
    toolS += Seconds(Clock::now() - t0);
    toolRss = std::max(toolRss, t.maxRssKb);
    if (e.code != 0 || t.code != 0) p.failed = true;
  }
  p.loaderK.push_back(Median(loader));
  p.emptyLoaderK.push_back(Median(emptyLoader));
  p.startMs.push_back(1000 * toolS / starts);
  p.emptyMs.push_back(1000 * emptyS / starts);
  p.startRssMb.push_back(static_cast<double>(toolRss) / 1024);
  p.emptyRssMb.push_back(static_cast<double>(emptyRss) / 1024);
}

void MeasureEight(Program& p) {
  std::vector<std::string> env = Environment(p.bench);
  if (!g_scale.empty()) env.push_back("KIV_TIME_SCALE=" + g_scale);
  if (Run(p.work + "/kiv-bench", {"init", "eight"}, p.work, env).code != 0) p.failed = true;
  auto t0 = Clock::now();
  if (Run(p.work + "/kiv_tool", Update(p, 1), p.work, env).code != 0) p.failed = true;
  p.oneS.push_back(Seconds(Clock::now() - t0));
  if (Run(p.work + "/kiv-bench", {"init", "eight"}, p.work, env).code != 0) p.failed = true;
  t0 = Clock::now();
  std::vector<pid_t> pids;
  for (int port = 1; port <= 8; ++port) pids.push_back(Start(p.work + "/kiv_tool", Update(p, port), p.work, env));
  for (const pid_t pid : pids) {
    if (Wait(pid).code != 0) p.failed = true;
  }
  p.eightS.push_back(Seconds(Clock::now() - t0));
}

std::string SelfDir() {
  return fs::canonical("/proc/self/exe").parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int starts = 100;
  std::vector<Program> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--starts" && i + 1 < argc) {
      starts = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--scale" && i + 1 < argc) {
      g_scale = argv[++i];
    } else if (a == "--cpus" && i + 1 < argc) {
      const int cpus = std::max(1, std::atoi(argv[++i]));
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c = 0; c < cpus; ++c) CPU_SET(c, &set);
      if (::sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
    } else {
      Program p;
      p.from = fs::absolute(a).string();
      programs.push_back(p);
    }
  }
  if (programs.empty()) {
    std::fprintf(stderr, "usage: kiv_cmdline_measure [--rounds N] [--starts N] [--scale S] [--cpus N] DIR...\n");
    return 2;
  }
  const std::string empty = SelfDir() + "/kiv_empty_program";
  char scratchTemplate[] = "/tmp/kiv-measure.XXXXXX";
  const char* scratchDir = ::mkdtemp(scratchTemplate);
  if (scratchDir == nullptr) return 2;
  const std::string scratch = scratchDir;
  for (size_t i = 0; i < programs.size(); ++i) {
    if (!Prepare(programs[i], scratch, static_cast<int>(i))) {
      std::fprintf(stderr, "cannot set up a copy of %s\n", programs[i].from.c_str());
      fs::remove_all(scratch);
      return 2;
    }
  }
  for (int r = 0; r < rounds; ++r) {
    for (Program& p : programs) {
      MeasureStart(p, empty, starts);
      MeasureEight(p);
      std::printf("round %d %s: loader %.0f kcycles (empty %.0f), -h %.2f ms (empty %.2f ms), peak RSS %.1f MB "
                  "(empty %.1f MB); 1 update %.3f s, 8 at once %.3f s, ratio %.3f\n",
                  r + 1, p.from.c_str(), p.loaderK.back(), p.emptyLoaderK.back(), p.startMs.back(), p.emptyMs.back(),
                  p.startRssMb.back(), p.emptyRssMb.back(), p.oneS.back(), p.eightS.back(),
                  p.eightS.back() / p.oneS.back());
      std::fflush(stdout);
    }
  }
  std::printf("\n%-40s %9s %9s %6s %8s %8s %6s %7s %7s %6s %7s\n", "program directory (medians)", "loader kc",
              "empty kc", "x", "-h ms", "empty ms", "x", "RSS MB", "empty MB", "x", "8 / 1");
  bool failed = false;
  for (const Program& p : programs) {
    std::vector<double> ratios;
    for (size_t i = 0; i < p.oneS.size(); ++i) ratios.push_back(p.eightS[i] / p.oneS[i]);
    std::printf("%-40s %9.0f %9.0f %6.2f %8.2f %8.2f %6.2f %7.1f %7.1f %6.2f %7.3f%s\n", p.from.c_str(),
                Median(p.loaderK), Median(p.emptyLoaderK), Median(p.loaderK) / Median(p.emptyLoaderK),
                Median(p.startMs), Median(p.emptyMs), Median(p.startMs) / Median(p.emptyMs), Median(p.startRssMb),
                Median(p.emptyRssMb), Median(p.startRssMb) / Median(p.emptyRssMb), Median(ratios),
                p.failed ? "  (a run failed)" : "");
    failed = failed || p.failed;
  }
  fs::remove_all(scratch);
  return failed ? 1 : 0;
}
