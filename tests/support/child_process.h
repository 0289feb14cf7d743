#pragma once
// Runs a program as a child process (posix_spawn, safe in a threaded test
// process) and collects its output and exit code, bounded in time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace kiv::test {

struct ToolResult {
  int exitCode = -1;  // -1: killed, did not finish in time, or did not start
  std::string out;
  std::string err;
};

// This process's environment with the given variables set; an empty value
// removes the variable.
inline std::vector<std::string> OverlayEnvironment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (env.count(entry.substr(0, entry.find('='))) == 0) out.push_back(entry);
  }
  for (const auto& [key, value] : env) {
    if (!value.empty()) out.push_back(key + "=" + value);
  }
  return out;
}

// Starts program with args and leaves it running (the caller waits for or
// kills it); its stdout goes to stdoutFd when that is set. -1 when it did not
// start.
inline pid_t SpawnChild(const std::string& program, const std::vector<std::string>& args, int stdoutFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

struct ChildOptions {
  std::vector<std::string> environment = OverlayEnvironment({});
  std::string cwd;             // empty: this process's
  int stdoutFd = -1;           // stdout goes here instead of into ToolResult::out
  std::chrono::milliseconds limit = std::chrono::seconds(30);
  // Once stdout holds this text, the child gets this signal (once): for a
  // program that runs until it is told to close.
  std::string signalWhenOut;
  // Or once this file exists and is not empty (for a program that writes
  // nothing on its pipes, such as the window).
  std::string signalWhenFile;
  int signal = SIGTERM;
};

inline ToolResult RunChild(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& options) {
  ToolResult result;
  std::vector<std::string> argText = {program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = options.environment;
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  if (options.stdoutFd < 0 && ::pipe2(outPipe, O_CLOEXEC) != 0) {
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, options.stdoutFd >= 0 ? options.stdoutFd : outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(errPipe[1]);
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  if (spawned != 0) {
    ::close(errPipe[0]);
    if (outPipe[0] >= 0) ::close(outPipe[0]);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {outPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.err, &result.out};
  int open = outPipe[0] >= 0 ? 2 : 1;
  bool killed = false;
  bool signalled = false;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    const bool watchFile = !signalled && !options.signalWhenFile.empty();
    const int wait = watchFile ? std::min<int>(static_cast<int>(left.count()), 20) : static_cast<int>(left.count());
    if (::poll(fds, 2, wait) < 0) continue;
    if (watchFile) {
      struct stat st {};
      if (::stat(options.signalWhenFile.c_str(), &st) == 0 && st.st_size > 0) {
        ::kill(pid, options.signal);
        signalled = true;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
        if (!signalled && !options.signalWhenOut.empty() && result.out.find(options.signalWhenOut) != std::string::npos) {
          ::kill(pid, options.signal);
          signalled = true;
        }
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// kiv-bench, kiv-fixture and the like: env overlays this process's
// environment (an empty value removes a variable).
inline ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  ChildOptions options;
  options.environment = OverlayEnvironment(env);
  options.limit = limit;
  return RunChild(program, args, options);
}

// The environment of the bench tool where it sets up and reads a test's bench.
// Under AddressSanitizer the leak check at its exit is half its run time, and
// a suite runs it thousands of times, so these runs leave it out: the tool's
// own suite runs it with the check, and so does a fixture it starts.
inline std::map<std::string, std::string> ScaffoldingEnvironment(const std::string& words,
                                                                 std::map<std::string, std::string> env) {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  if (words.rfind("fixture start", 0) != 0 && env.count("ASAN_OPTIONS") == 0) {
    env["ASAN_OPTIONS"] = std::string(options != nullptr ? options : "") + ":detect_leaks=0";
  }
#else
  (void)words;
#endif
  return env;
}

// The bench tool (its path given) on a bench directory, with words split at
// blanks; its exit code, with what it printed (stdout, then stderr) in *out.
inline int RunBenchWords(const std::string& tool, const std::string& benchDir, const std::string& words,
                         std::string* out = nullptr, const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> args = {"--bench", benchDir};
  for (std::size_t at = 0; at < words.size();) {
    const std::size_t end = std::min(words.find(' ', at), words.size());
    if (end > at) args.push_back(words.substr(at, end - at));
    at = end + 1;
  }
  const ToolResult r = RunTool(tool, args, ScaffoldingEnvironment(words, env));
  if (out != nullptr) *out = r.out + r.err;
  return r.exitCode;
}

}  // namespace kiv::test
