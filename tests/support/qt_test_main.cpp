// The widget tests' main: a QApplication on the offscreen platform, so the
// tests need no display, and a private runtime directory for Qt. The one
// screen is the smallest the window is made for, 1024x768.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <csignal>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string runtime = "/tmp/kiv-qt-XXXXXX";
  std::string screens;
  if (mkdtemp(runtime.data()) != nullptr) {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    screens = runtime + "/screens.json";
    std::ofstream(screens) << R"({"screens": [{"name": "operator", "x": 0, "y": 0, "width": 1024, "height": 768,
                                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  }
  const std::string platform = screens.empty() ? "offscreen" : "offscreen:configfile=" + screens;
  setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KIV_Tool"));
  const int rc = RUN_ALL_TESTS();
  if (!screens.empty()) unlink(screens.c_str());
  rmdir(runtime.c_str());
  return rc;
}
