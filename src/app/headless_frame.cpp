#include "app/headless_frame.h"

#include <pthread.h>
#include <signal.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "access/devfind.h"
#include "app/app_context.h"
#include "config/user_ini.h"
#include "platform/console.h"

CHeadlessFrame::CHeadlessFrame(CAppContext& context) : m_context(context) {
  for (size_t i = 0; i < m_panes.size(); ++i) m_panes[i] = std::make_unique<CRightView>(static_cast<int>(i));
}

CHeadlessFrame::~CHeadlessFrame() { Close(); }

bool CHeadlessFrame::Init() {
  if (!m_context.InitLibAndDevices()) return false;
  CKivCoordinator::Links links;
  links.devFind = g_pDevFind;
  for (size_t i = 0; i < m_panes.size(); ++i) {
    links.devFlows[i] = g_pDevFlow[i];
    links.ft2Flows[i] = g_pFt2Flow[i];
    links.panes[i] = m_panes[i].get();
  }
  links.results = &m_results;
  links.tree = &m_tree;
  m_coordinator = std::make_unique<CKivCoordinator>(links);
  g_pKivThread = m_coordinator.get();
  return m_coordinator->Start();
}

void CHeadlessFrame::ReStart() {
  if (m_coordinator != nullptr) m_coordinator->ReStart();
}

void CHeadlessFrame::Stop() {
  if (m_coordinator != nullptr) m_coordinator->Stop();
}

bool CHeadlessFrame::Close() {
  if (m_closed) return true;
  m_closed = true;
  if (m_coordinator != nullptr) {
    m_coordinator->Quit();
    m_coordinator->WaitForFinish(kiv::MsgThread::kInfinite);
    g_pKivThread = nullptr;
    m_coordinator.reset();
  }
  // The flows go before the settings are written, as the frame's release
  // order has it; then the settings, then the devices.
  const bool saved = m_context.CloseSettings(true);
  m_context.ReleaseAll();
  return saved;
}

void CHeadlessFrame::SetPaneTee(std::function<void(int slot, const kiv::PaneWrite& write)> tee) {
  for (size_t i = 0; i < m_panes.size(); ++i) {
    const int slot = static_cast<int>(i);
    m_panes[i]->SetTee([tee, slot](const kiv::PaneWrite& write) { tee(slot, write); });
  }
}

bool RunHeadlessFrame(CAppContext& context) {
  // Only this thread takes the two signals: the threads made below inherit
  // the mask, and sigwait below receives them.
  sigset_t closing;
  sigemptyset(&closing);
  sigaddset(&closing, SIGINT);
  sigaddset(&closing, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &closing, nullptr);

  CHeadlessFrame frame(context);
  // A waiting slot rewrites the same line every 200 ms; stdout shows a
  // slot's line again only when it changed.
  std::mutex out;
  std::array<std::string, CKivCoordinator::kSlots> last;
  frame.SetPaneTee([&out, &last](int slot, const kiv::PaneWrite& write) {
    if (write.op == kiv::PaneOp::kClear || write.text.empty()) return;
    if (slot >= GetUserIni()->Get(&CUserIni::iViewNum)) return;
    std::lock_guard<std::mutex> g(out);
    std::string& previous = last[static_cast<size_t>(slot)];
    if (write.text == previous) return;
    previous = write.text;
    std::printf("[slot %d] %s%s", slot + 1, kiv::FilterConsoleText(write.text).c_str(),
                write.text.back() == '\n' ? "" : "\n");
    std::fflush(stdout);
  });
  std::printf("kiv_tool: no window; the slots are shown here. Ctrl-C closes.\n");
  std::printf("kiv_tool: type restart, stop or quit and Enter for the Action menu.\n");
  std::fflush(stdout);
  if (frame.Init()) {
    // The Action menu on stdin; it never closes the frame by itself (an
    // empty or closed stdin changes nothing).
    std::atomic<bool> done{false};
    std::thread menu([&frame, &done] {
      std::string line;
      bool open = true;
      while (open && !done) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) != 1) {
          open = false;
          continue;
        }
        if (c != '\n') {
          line += c;
          continue;
        }
        if (line == "restart") frame.ReStart();
        if (line == "stop") frame.Stop();
        if (line == "quit") ::kill(::getpid(), SIGTERM);
        line.clear();
      }
    });
    int signal = 0;
    sigwait(&closing, &signal);
    done = true;
    menu.join();
  }
  return frame.Close();
}
