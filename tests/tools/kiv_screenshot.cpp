// kiv-screenshot: pictures of the real window for review. Runs its words in
// order on the X display of $DISPLAY (an Xvfb session in scripts):
//   wait MS        pause
//   key NAME       press and release a key; "alt+a" holds Alt (X key names:
//                  Return, Escape, Down, Tab, F10, a, ...)
//   click X,Y      move the pointer there and click the left button
//   rclick X,Y     the same with the right button
//   drag X,Y:X,Y   press the left button at the first place, move to the
//                  second in steps and release it there
//   altdrag X,Y:X,Y  the same with Alt held
//   shot FILE.png  the whole screen into a PNG
// Keys go through the X test extension (libXtst, loaded at run time); without
// it "key" fails and "shot" still works.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

// After Qt: Xlib's macros (Bool, Status, ...) would break Qt's headers.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using FakeKey = int (*)(Display*, unsigned int, int, unsigned long);
using FakeButton = int (*)(Display*, unsigned int, int, unsigned long);
using FakeMotion = int (*)(Display*, int, int, int, unsigned long);

bool ParsePoint(const std::string& text, int* x, int* y) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  *x = std::stoi(text.substr(0, comma));
  *y = std::stoi(text.substr(comma + 1));
  return true;
}

bool PressKey(Display* display, FakeKey fake, const std::string& name) {
  std::vector<std::string> parts;
  std::string rest = name;
  for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
    parts.push_back(rest.substr(0, plus));
    rest = rest.substr(plus + 1);
  }
  parts.push_back(rest);
  std::vector<unsigned int> codes;
  for (const std::string& p : parts) {
    const std::string key = p == "alt" ? "Alt_L" : p == "ctrl" ? "Control_L" : p == "shift" ? "Shift_L" : p;
    const KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol) {
      std::fprintf(stderr, "kiv-screenshot: unknown key %s\n", key.c_str());
      return false;
    }
    codes.push_back(XKeysymToKeycode(display, sym));
  }
  for (unsigned int code : codes) fake(display, code, True, 0);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake(display, *it, False, 0);
  XFlush(display);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  Display* display = XOpenDisplay(nullptr);
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  auto fake = xtst != nullptr ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
  auto button = xtst != nullptr ? reinterpret_cast<FakeButton>(dlsym(xtst, "XTestFakeButtonEvent")) : nullptr;
  auto motion = xtst != nullptr ? reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent")) : nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string word = argv[i];
    const std::string value = argv[i + 1];
    if (word == "wait") {
      QThread::msleep(std::stoul(value));
    } else if (word == "key") {
      if (display == nullptr || fake == nullptr || !PressKey(display, fake, value)) {
        std::fprintf(stderr, "kiv-screenshot: cannot press %s\n", value.c_str());
        return 1;
      }
    } else if (word == "click" || word == "rclick") {
      int x = 0, y = 0;
      if (display == nullptr || button == nullptr || motion == nullptr || !ParsePoint(value, &x, &y)) {
        std::fprintf(stderr, "kiv-screenshot: cannot click %s\n", value.c_str());
        return 1;
      }
      const unsigned int which = word == "click" ? 1 : 3;
      motion(display, -1, x, y, 0);
      button(display, which, True, 0);
      button(display, which, False, 0);
      XFlush(display);
    } else if (word == "drag" || word == "altdrag") {
      const size_t colon = value.find(':');
      int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      if (display == nullptr || button == nullptr || motion == nullptr || fake == nullptr ||
          colon == std::string::npos || !ParsePoint(value.substr(0, colon), &x1, &y1) ||
          !ParsePoint(value.substr(colon + 1), &x2, &y2)) {
        std::fprintf(stderr, "kiv-screenshot: cannot drag %s\n", value.c_str());
        return 1;
      }
      const unsigned int alt = XKeysymToKeycode(display, XStringToKeysym("Alt_L"));
      if (word == "altdrag") fake(display, alt, True, 0);
      motion(display, -1, x1, y1, 0);
      button(display, 1, True, 0);
      XFlush(display);
      constexpr int kSteps = 10;
      for (int step = 1; step <= kSteps; ++step) {
        QThread::msleep(30);
        motion(display, -1, x1 + (x2 - x1) * step / kSteps, y1 + (y2 - y1) * step / kSteps, 0);
        XFlush(display);
      }
      QThread::msleep(100);
      button(display, 1, False, 0);
      if (word == "altdrag") fake(display, alt, False, 0);
      XFlush(display);
    } else if (word == "shot") {
      QScreen* screen = QGuiApplication::primaryScreen();
      if (screen == nullptr || !screen->grabWindow(0).save(QString::fromStdString(value), "PNG")) {
        std::fprintf(stderr, "kiv-screenshot: cannot save %s\n", value.c_str());
        return 1;
      }
    } else {
      std::fprintf(stderr, "kiv-screenshot: unknown word %s\n", word.c_str());
      return 2;
    }
  }
  if (display != nullptr) XCloseDisplay(display);
  return 0;
}
