#pragma once
// A fresh directory per test, removed with everything in it afterwards.
#include <string>
#include <string_view>

namespace kiv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Directory path, ending with '/'.
  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + name; }

  void Write(const std::string& name, std::string_view bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string m_path;
};

// Runs the body with the current directory changed to dir, and back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string m_old;
};

// Points the program's directory at dir for the scope.
class ScopedExeDir {
 public:
  explicit ScopedExeDir(const std::string& dir);
  ~ScopedExeDir();
  ScopedExeDir(const ScopedExeDir&) = delete;
  ScopedExeDir& operator=(const ScopedExeDir&) = delete;
};

}  // namespace kiv::test
