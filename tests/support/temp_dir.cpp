/*
 * Creates and removes a test's directory, and switches the current or program directory for a
 * scope. The current directory belongs to the whole process, so ScopedCwd affects every thread and
 * its scopes must nest.
 */
#include "support/temp_dir.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/files.h"

namespace kiv::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kivtest.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = std::string(name.data()) + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // With ec a failed removal is ignored; an exception leaving the destructor would end the
  // process.
  std::filesystem::remove_all(m_path, ec);
}

void TempDir::Write(const std::string& name, std::string_view bytes) const {
  std::string error;
  if (!WriteFileInPlace(File(name), bytes, &error)) throw std::runtime_error("write " + name + ": " + error);
}

std::string TempDir::Read(const std::string& name) const {
  auto bytes = ReadWholeFile(File(name));
  if (!bytes) throw std::runtime_error("read " + name);
  return *bytes;
}

bool TempDir::Exists(const std::string& name) const { return PathExists(File(name)); }

ScopedCwd::ScopedCwd(const std::string& dir) {
  char buf[PATH_MAX];
  // If getcwd fails, m_old stays empty and the destructor changes nothing back.
  if (::getcwd(buf, sizeof buf) != nullptr) m_old = buf;
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
}

ScopedCwd::~ScopedCwd() {
  if (!m_old.empty()) (void)::chdir(m_old.c_str());
}

ScopedExeDir::ScopedExeDir(const std::string& dir) { SetExeDirForTest(dir); }
ScopedExeDir::~ScopedExeDir() { SetExeDirForTest(std::string()); }

}  // namespace kiv::test
