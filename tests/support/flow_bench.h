#pragma once
// Test support of the programming flows on an in-memory bench: the stand-in
// hub library, the user settings that a test changes, the slot record of the
// hub under test and a discovery pass, preset and fault text, the slot pane's
// writes and a console bound to a file.
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "access/devfind.h"
#include "access/devfindusbhub.h"
#include "config/user_ini.h"
#include "programming/zelthread.h"
#include "support/memory_bench.h"
#include "support/virtual_clock.h"
#include "views/slot_pane.h"

class CCrLibLoader;

namespace kiv::test {

// Loads the stand-in hub library into g_pHubLib from the program directory,
// as the program does at its start; once per process.
void EnsureHubLibLoaded();
// The process's card-reader library, loaded once from the program directory;
// the loader, which a test points g_pCrLib at for as long as it needs it.
CCrLibLoader& CrLibLoaded();

// Sets members of the user settings for a test and puts every one back, in
// reverse order, at scope end. A fixture keeps it as a member.
class SettingsGuard {
 public:
  SettingsGuard() = default;
  ~SettingsGuard() {
    for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it) (*it)();
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

  template <typename T>
  void Set(T CUserIni::*member, std::type_identity_t<T> value) {
    Keep(member);
    GetUserIni()->*member = std::move(value);
  }
  // Only remembers a member, one that the code under test changes.
  template <typename T>
  void Keep(T CUserIni::*member) {
    CUserIni* ini = GetUserIni();
    m_undo.push_back([ini, member, old = ini->*member]() { ini->*member = old; });
  }

 private:
  std::vector<std::function<void()>> m_undo;
};

// The hub as discovery records it: the chip's USB 2 half, its parent and its
// port there.
HubDev HubOf(const std::string& chip);

// Points the slot record at a hub: its device instance, its parent's and its
// port there.
void PointSlotAt(CZelThread& slot, const HubDev& hub);

// Points the slot record at the chip's USB 2 half as the coordinator would;
// fails the test when the chip is not present.
void SelectHub(CZelThread& slot, const std::string& chip);

// A discovery pass over the bench's device tree, published for readers as the
// coordinator publishes it, and the slot given the top hub whose USB 2 half is
// the chip's, as the allocation gives it; fails the test when there is none.
void Discover(CDevFind& find, CZelThread& slot, const std::string& chip);

// A preset: the bench's name, a root hub "pc" of `ports` connectors whose
// SuperSpeed halves follow at that offset, then the body.
std::string PresetOnPc(const std::string& benchName, const std::string& body, int ports = 8);

// A [[fault]] table of a preset: its target and op, then the given lines
// (mode, count, addresses...).
std::string FaultTable(const std::string& target, const std::string& op, const std::string& lines);
// A [[fault]] table with its mode, then more lines.
std::string Fault(const std::string& target, const std::string& op, const std::string& mode,
                  const std::string& more = "");

// A slot pane that keeps every text write it receives, in order and with its
// kind, and hands each to onWrite when that is set. A SetTee of the test's
// own takes the place of the recording.
class PaneRecorder : public CRightView {
 public:
  PaneRecorder();

  using CRightView::Text;
  // The texts of the writes, in order.
  std::vector<std::string> Texts() const;
  // The texts of the writes of one kind, joined.
  std::string Text(kiv::LineKind kind) const;
  // The texts of all writes, joined.
  std::string Written() const;
  bool Shown(kiv::LineKind kind, const std::string& text) const;
  bool Shown(const std::string& text) const;  // of any kind
  bool ShownFail() const;

  std::vector<kiv::PaneWrite> writes;
  std::function<void(const kiv::PaneWrite&)> onWrite;
};

// A file, made empty, that the console output can be bound to. At scope end
// the console is unbound and the file closed, unless Close did so before.
class ConsoleFile {
 public:
  explicit ConsoleFile(const std::string& path);
  ~ConsoleFile();
  ConsoleFile(const ConsoleFile&) = delete;
  ConsoleFile& operator=(const ConsoleFile&) = delete;

  int fd() const { return m_fd; }  // -1 when the file could not be made
  void Bind() const;
  void Close();

 private:
  int m_fd = -1;
};

}  // namespace kiv::test
