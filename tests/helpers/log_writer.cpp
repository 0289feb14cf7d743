// Helper process of the text-log and settings-file tests:
//   kiv_test_logwriter append <dir> <tag> <count>  appends count numbered lines
//   kiv_test_logwriter hold <dir>                  takes the log lock, prints
//                                                  "locked", waits to be killed
//   kiv_test_logwriter replace <dir> <text>        rewrites KIV.log with the text
//   kiv_test_logwriter save <dir> <file> <value>   sets [a] k=value in the
//                                                  settings file and saves it
// replace and save stop once the new content waits in its temporary file,
// print "temp <name>" and wait to be killed there.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/ini_file.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "log_line.h"
#include "platform/files.h"

namespace {

void StopBeforeReplace(const char* tempPath) {
  const std::string msg = std::string("temp ") + tempPath + "\n";
  (void)!::write(STDOUT_FILENO, msg.data(), msg.size());
  for (;;) ::pause();
}

int Replace(const std::string& text) {
  kiv::SetBeforeReplaceHookForTest(StopBeforeReplace);
  WriteConsoleLogFile(text);
  return 4;  // not reached while the hook stops the process
}

int Save(const std::string& file, const std::string& value) {
  CIniFile ini(file);
  ini.Load();
  ini.SetString("a", "k", value, true);
  kiv::SetBeforeReplaceHookForTest(StopBeforeReplace);
  ini.Save();
  return 4;
}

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
  std::fputs("usage: kiv_test_logwriter append <dir> <tag> <count> | hold <dir> | replace <dir> <text> |"
             " save <dir> <file> <value>\n",
             stderr);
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
  if (mode == "replace" && argc == 4) return Replace(argv[3]);
  if (mode == "save" && argc == 5) return Save(argv[3], argv[4]);
  return Usage();
}
