// The widget tests' main: a QApplication on the offscreen platform, so the
// tests need no display, and a private runtime directory for Qt.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <csignal>
#include <string>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string runtime = "/tmp/kiv-qt-XXXXXX";
  if (mkdtemp(runtime.data()) != nullptr) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("KIV_Tool"));
  const int rc = RUN_ALL_TESTS();
  rmdir(runtime.c_str());
  return rc;
}
