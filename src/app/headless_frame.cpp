#include "app/headless_frame.h"

#include <pthread.h>
#include <signal.h>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "access/devfind.h"
#include "app/app_context.h"
#include "app/frame_objects.h"
#include "config/user_ini.h"
#include "platform/console.h"

bool RunHeadlessFrame(CAppContext& context) {
  // Only this thread takes the two signals: the threads made below inherit
  // the mask, and sigwait below receives them.
  sigset_t closing;
  sigemptyset(&closing);
  sigaddset(&closing, SIGINT);
  sigaddset(&closing, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &closing, nullptr);

  CFrameObjects frame(context);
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
  // A frame whose objects could not be made (stderr said why) is a failed
  // start, as the window's is.
  const bool started = frame.Init();
  if (started) {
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
  const bool saved = frame.Close();
  return started && saved;
}
