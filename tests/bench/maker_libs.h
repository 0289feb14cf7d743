/*
 * Loads a shared library from a path and turns its exported names into typed, callable members.
 * MakerLibrary owns the loaded library and looks up symbols; the three derived structs fill one
 * function pointer per entry point in their constructors, from lists that also declare the
 * members. A test should check Loaded() before calling anything, because after a failed load all
 * these pointers are null. AddFault works beside them on the bench of the same process, so that a
 * library call meets a planted fault.
 */
#pragma once
// The three stand-in libraries loaded the way the program loads them: dlopen
// by absolute path from the binary directory, entry points by name.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "model/bench.h"
#include "platform/maker_abi.h"

namespace kiv::test {

class MakerLibrary {
 public:
  // RTLD_NOW makes a library with unresolved symbols fail here rather than at some later call, and
  // RTLD_LOCAL keeps the names of the libraries apart.
  explicit MakerLibrary(const std::string& path) : m_handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (m_handle == nullptr) m_error = ::dlerror();
  }
  // Function pointers taken from this object must not be called after it is destroyed.
  ~MakerLibrary() {
    if (m_handle != nullptr) ::dlclose(m_handle);
  }
  // A copy would close the same library handle a second time.
  MakerLibrary(const MakerLibrary&) = delete;
  MakerLibrary& operator=(const MakerLibrary&) = delete;

  bool Loaded() const { return m_handle != nullptr; }
  const std::string& Error() const { return m_error; }
  // Gives null both for a name that is not exported and for a library that did not load.
  void* Symbol(const char* name) const { return m_handle != nullptr ? ::dlsym(m_handle, name) : nullptr; }
  template <typename Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

 private:
  void* m_handle;
  std::string m_error;
};

// Each list is written once and expanded twice, with KIV_TEST_FIELD to declare the pointers and
// with KIV_TEST_RESOLVE to look them up. A new entry point needs a matching PFN_ type.
#define KIV_TEST_HUB_ENTRIES(X)                                                                                   \
  X(QvHub_SwitchAllHubSS) X(QvHub_Open) X(QvMultiHub_Open) X(QvHub_Close) X(QvHub_SendUrb) X(QvHub_SetFlashMode) \
  X(QvHub_ISPValidation2) X(QvHub_SWReset) X(QvHub_FWReset) X(QvHub_ResetCode) X(QvHub_WriteFlash2)             \
  X(QvHub_ReadFlash2) X(QvHub_EraseFlash2) X(QvHub_VdCmdEnable) X(QvHub_Status) X(QvHub_SetLed2) X(QvHub_Speed) \
  X(QvHub_ReadMem) X(QvHub_WriteMem) X(QvHub_WriteEfuse) X(QvHub_ReadEfuse) X(QvHub_GetLocation)               \
  X(QvHub_TpcPhyRead) X(QvHub_TpcPhyWrite) X(QvHub_PhyRead) X(QvHub_TPCSortingEnable) X(QvHub_TPCSortingDisable) X(QvHub_TPCConnection) \
  X(QvHub_VDMGetICStatus) X(QvHub_CtlPipeOut) X(QvHub_CtlPipeNoDataOut) X(QvHub_CtlPipeIn)                      \
  X(QvHub_SmbusEraseFlash2) X(QvHub_SmbusGetICStatus2) X(QvHub_SmbusVdCmdEnable2) X(QvHub_SmbusReadMemory)      \
  X(QvHub_SmbusWriteMemory) X(QvHub_SmbusReadPhy) X(QvHub_SmbusWritePhy) X(QvHub_SmbusReadEfuse)                \
  X(QvHub_SmbusWriteEfuse) X(QvHub_SmbusWriteFlash2) X(QvHub_SmbusReadFlash2) X(QvHub_SmbusReset2Flash2)        \
  X(QvHub_SmbusCheckCodeCRCValid) X(QvHub_CheckI2CMaster)

#define KIV_TEST_DUMMY_ENTRIES(X)                                                                     \
  X(QvDummy_Open) X(QvDummy_Close) X(QvDummy_VdCmdEnable) X(QvDummy_Status) X(QvDummy_GetICStatus) \
  X(QvDummy_ReadMem) X(QvDummy_WriteMem) X(QvDummy_ReadEfuse) X(QvDummy_ReadPhy)

#define KIV_TEST_DISK_ENTRIES(X)                                                                           \
  X(QVOpenUsbDisk) X(QVOpenZelUsbStor) X(QVClose) X(QVPpStatus) X(QVGetUsbLocation) X(QVGetLocation) \
  X(QVGetHandleInst) X(QVPpWrite10) X(QVPpRead10)

#define KIV_TEST_FIELD(name) PFN_##name name = nullptr;
#define KIV_TEST_RESOLVE(name) name = Get<PFN_##name>(#name);

// Entry points resolved once; a missing one stays null.
struct HubLibrary : MakerLibrary {
  // The pointers get their null initialisers before this body runs, so the values looked up here
  // remain.
  explicit HubLibrary(const std::string& path) : MakerLibrary(path) { KIV_TEST_HUB_ENTRIES(KIV_TEST_RESOLVE) }
  KIV_TEST_HUB_ENTRIES(KIV_TEST_FIELD)
};

struct DummyLibrary : MakerLibrary {
  explicit DummyLibrary(const std::string& path) : MakerLibrary(path) { KIV_TEST_DUMMY_ENTRIES(KIV_TEST_RESOLVE) }
  KIV_TEST_DUMMY_ENTRIES(KIV_TEST_FIELD)
};

struct DiskLibrary : MakerLibrary {
  explicit DiskLibrary(const std::string& path) : MakerLibrary(path) { KIV_TEST_DISK_ENTRIES(KIV_TEST_RESOLVE) }
  KIV_TEST_DISK_ENTRIES(KIV_TEST_FIELD)
};

#undef KIV_TEST_FIELD
#undef KIV_TEST_RESOLVE

// Injects a fault into the process's bench as `kiv-bench fault add` would:
// target is an element name or "*"; no address filter.
inline bool AddFault(const char* target, const char* op, kivbench::FaultMode mode, int value = 0, int count = -1,
                     unsigned skip = 0) {
  kivbench::Session s(kivbench::Bench::Get());
  // -1 stands for any element, but FindElement also gives a negative number for an unknown name.
  // The next line tells the two apart, so that a misspelt target fails instead of hitting
  // everything.
  const int element = std::strcmp(target, "*") == 0 ? -1 : s.FindElement(target);
  if (element < 0 && std::strcmp(target, "*") != 0) return false;
  std::string error;
  return s.AddFault({.element = element, .op = op, .mode = mode, .value = value, .skip = skip, .count = count},
                    &error);
}

}  // namespace kiv::test
