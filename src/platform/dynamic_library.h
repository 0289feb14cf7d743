#pragma once
// Run-time loading of a shared object, in place of LoadLibrary /
// GetProcAddress / FreeLibrary. Only an absolute path is accepted: the
// libraries are never looked up through a search path, so nothing outside the
// program's own directory can stand in for them.
#include <string>

namespace kiv {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

  // Frees what this object held, then loads the file (RTLD_NOW | RTLD_LOCAL).
  // False when the path is not absolute or the loader refuses the file;
  // LastError() then tells why.
  bool Load(const std::string& absolutePath);
  void Free();
  bool IsLoaded() const { return m_handle != nullptr; }

  // Address of an exported symbol; nullptr when absent or nothing is loaded.
  void* Symbol(const char* name) const;

  // Why the last failing Load of the calling thread failed.
  static std::string LastError();

 private:
  void* m_handle = nullptr;
};

}  // namespace kiv
