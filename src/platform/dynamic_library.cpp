/*
 * Wraps one dlopen handle with a single owner: a move empties its source, and the destructor, Load
 * and move assignment all go through Free, so a handle is closed once, while a failing Load leaves
 * its reason in a per-thread string.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace kiv {
namespace {

thread_local std::string t_lastError;

}  // namespace

DynamicLibrary::~DynamicLibrary() { Free(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Free();
    m_handle = std::exchange(other.m_handle, nullptr);
  }
  return *this;
}

bool DynamicLibrary::Load(const std::string& absolutePath) {
  // The old library is gone even when the new path is then refused.
  Free();
  if (absolutePath.empty() || absolutePath[0] != '/') {
    t_lastError = "not an absolute path: " + absolutePath;
    return false;
  }
  ::dlerror();  // drop a stale message
  m_handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    const char* why = ::dlerror();
    // dlerror's text belongs to the loader, so it is copied here.
    t_lastError = why != nullptr ? why : "cannot load " + absolutePath;
    return false;
  }
  return true;
}

void DynamicLibrary::Free() {
  if (m_handle != nullptr) {
    ::dlclose(m_handle);
    m_handle = nullptr;
  }
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (m_handle == nullptr || name == nullptr) return nullptr;
  return ::dlsym(m_handle, name);
}

std::string DynamicLibrary::LastError() { return t_lastError; }

}  // namespace kiv
