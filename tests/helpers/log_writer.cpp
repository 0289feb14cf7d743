// Helper process of the text-log tests:
//   kiv_test_logwriter append <dir> <tag> <count>  appends count numbered lines
//   kiv_test_logwriter hold <dir>                  takes the log lock, prints
//                                                  "locked", waits to be killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/logger.h"
#include "config/user_ini.h"
#include "log_line.h"

namespace {

int Append(const std::string& tag, int count) {
  GetUserIni()->m_iWrite2Log = 1;
  for (int i = 0; i < count; ++i) WriteLogFile(kiv::test::LogLine(tag, i).c_str());
  return 0;
}

[[noreturn]] void Hold() {
  LockLogger();
  const char msg[] = "locked\n";
  (void)!::write(STDOUT_FILENO, msg, sizeof msg - 1);
  for (;;) ::pause();
}

int Usage() {
  std::fputs("usage: kiv_test_logwriter append <dir> <tag> <count> | hold <dir>\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  if (::chdir(argv[2]) != 0) {
    std::perror("chdir");
    return 3;
  }
  if (mode == "append" && argc == 5) return Append(argv[3], std::atoi(argv[4]));
  if (mode == "hold" && argc == 3) Hold();
  return Usage();
}
