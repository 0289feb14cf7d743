/*
 * Builds the fixtures that flow tests run on: it loads the two device libraries once, copies a
 * chip's place in the bench tree into a slot record, composes preset and fault text, and records
 * what a pane or console receives. Slot setup goes through FindHub or a full discovery pass, and
 * both report an absent chip as a test failure. The library loaders are function statics, so tests
 * in one process share them.
 */
#include "support/flow_bench.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "access/crlibexternaluse.h"
#include "access/hublibexternaluse.h"
#include "config/logger.h"
#include "model/bench.h"
#include "platform/str_format.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace kiv::test {

namespace {

// The chip's USB 2 half as discovery records it; false when it is absent.
bool FindHub(const std::string& chip, HubDev* hub) {
  kivbench::Session s(kivbench::Bench::Get());
  const int node = s.NodeOf(s.FindElement(chip), kivbench::NodeRole::kU2);
  // A negative node means the chip is absent. Leaving here keeps it from being used as an index,
  // and *hub stays untouched.
  if (node < 0) return false;
  const kivbench::Node& n = s.N(node);
  hub->devInst = n.devInst;
  hub->pntDevInst = s.N(n.parentNode).devInst;
  hub->portIndex = n.parentPort;
  return true;
}

}  // namespace

void EnsureHubLibLoaded() {
  // One loader for the process; a context of a test may point the global
  // elsewhere and clear it again, and this one is taken back.
  static CHubLibLoader lib;
  // Only a null pointer is replaced, so a loader that a test has installed stays and is itself
  // loaded below if need be.
  if (g_pHubLib == nullptr) g_pHubLib = &lib;
  if (!g_pHubLib->IsHubLibLoaded()) {
    ScopedExeDir exe(std::string(KIV_BIN_DIR) + "/");
    ASSERT_TRUE(g_pHubLib->LoadZelHubLib());
    g_pHubLib->LoadProcs();
  }
}

CCrLibLoader& CrLibLoaded() {
  static CCrLibLoader lib;
  // The initializer runs once, so a failed load is not retried: every later call reports the same
  // failure and still returns the loader.
  static const bool loaded = [] {
    ScopedExeDir exe(std::string(KIV_BIN_DIR) + "/");
    return lib.LoadLib() != FALSE && lib.LoadProcs() != FALSE;
  }();
  EXPECT_TRUE(loaded) << "the card-reader library";
  return lib;
}

HubDev HubOf(const std::string& chip) {
  HubDev hub;
  EXPECT_TRUE(FindHub(chip, &hub)) << chip << " is not present";
  return hub;
}

void PointSlotAt(CZelThread& slot, const HubDev& hub) {
  slot.m_CurDevInst = hub.devInst;
  slot.m_CurPntDevInst = hub.pntDevInst;
  slot.m_CurPortIndex = hub.portIndex;
}

void SelectHub(CZelThread& slot, const std::string& chip) {
  HubDev hub;
  // The assertion returns from this function only, with the slot unchanged; the caller runs on
  // unless it checks for a fatal failure.
  ASSERT_TRUE(FindHub(chip, &hub)) << chip << " is not present";
  PointSlotAt(slot, hub);
}

void Discover(CDevFind& find, CZelThread& slot, const std::string& chip) {
  find.DetectHubs();
  find.SetHubDevsUI(find.CopyHubDevs());
  // The global keeps pointing at the caller's object after the return, so find must outlive
  // whatever reads it.
  g_pDevFind = &find;
  const DWORD u2 = DevInstOf(chip);
  ASSERT_NE(u2, 0u) << chip << " is not present";
  for (const HubDev& h : find.GetHubDevsUI()) {
    if (h.devInst == u2) slot.m_HubDev = h;
  }
  ASSERT_EQ(slot.m_HubDev.devInst, u2) << chip << " is no top hub of the list";
}

std::string PresetOnPc(const std::string& benchName, const std::string& body, int ports) {
  // ports is used twice: 8 gives "ports = 8" and "ss_offset = 8". The body is appended outside the
  // format, so a percent sign in it stays literal.
  return kiv::StrFormat("[bench]\nname = \"%s\"\n\n[[root_hub]]\nname = \"pc\"\nports = %d\nss_offset = %d\n\n",
                        benchName.c_str(), ports, ports) +
         body;
}

std::string FaultTable(const std::string& target, const std::string& op, const std::string& lines) {
  return kiv::StrFormat("[[fault]]\ntarget = \"%s\"\nop = \"%s\"\n%s\n\n", target.c_str(), op.c_str(), lines.c_str());
}

std::string Fault(const std::string& target, const std::string& op, const std::string& mode, const std::string& more) {
  return FaultTable(target, op, "mode = \"" + mode + "\"\n" + more);
}

PaneRecorder::PaneRecorder() {
  // The lambda holds this object's address. The write is stored first, so onWrite already finds it
  // last in writes.
  SetTee([this](const kiv::PaneWrite& w) {
    writes.push_back(w);
    if (onWrite) onWrite(w);
  });
}

std::vector<std::string> PaneRecorder::Texts() const {
  std::vector<std::string> out;
  for (const kiv::PaneWrite& w : writes) out.push_back(w.text);
  return out;
}

std::string PaneRecorder::Text(kiv::LineKind kind) const {
  std::string out;
  for (const kiv::PaneWrite& w : writes)
    if (w.kind == kind) out += w.text;
  return out;
}

std::string PaneRecorder::Written() const {
  std::string out;
  for (const kiv::PaneWrite& w : writes) out += w.text;
  return out;
}

bool PaneRecorder::Shown(kiv::LineKind kind, const std::string& text) const {
  // Matches one whole write exactly; text split over two writes is found only in the joined
  // strings.
  return std::any_of(writes.begin(), writes.end(),
                     [&](const kiv::PaneWrite& w) { return w.kind == kind && w.text == text; });
}

bool PaneRecorder::Shown(const std::string& text) const {
  return std::any_of(writes.begin(), writes.end(), [&](const kiv::PaneWrite& w) { return w.text == text; });
}

bool PaneRecorder::ShownFail() const {
  return std::any_of(writes.begin(), writes.end(),
                     [](const kiv::PaneWrite& w) { return w.kind == kiv::LineKind::kFail; });
}

ConsoleFile::ConsoleFile(const std::string& path)
    : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) {}

ConsoleFile::~ConsoleFile() { Close(); }

void ConsoleFile::Bind() const { BindConsoleOutput(m_fd); }

void ConsoleFile::Close() {
  // Makes a second Close harmless, as when the destructor follows an explicit one, and covers a
  // failed open.
  if (m_fd < 0) return;
  // Unbinding comes before the close, so the console never holds a closed descriptor number that
  // the system may reuse.
  BindConsoleOutput(-1);
  ::close(m_fd);
  m_fd = -1;
}

}  // namespace kiv::test
