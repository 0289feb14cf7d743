// The lock keys on X11, from the keyboard's named indicators on the display
// the application runs on. Compiled alone: Xlib's macros (Bool, None, Status)
// would break the Qt headers of any file after it.
#include <QGuiApplication>

#include "app/ui/status_indicators.h"

#include <X11/XKBlib.h>

namespace kiv::ui {

namespace {

class NoLockKeyReader : public LockKeyReader {
 public:
  std::optional<LockKeys> Read() override { return std::nullopt; }
};

class X11LockKeyReader : public LockKeyReader {
 public:
  explicit X11LockKeyReader(Display* display)
      : m_display(display),
        m_caps(XInternAtom(display, "Caps Lock", False)),
        m_num(XInternAtom(display, "Num Lock", False)),
        m_scroll(XInternAtom(display, "Scroll Lock", False)) {}

  std::optional<LockKeys> Read() override {
    LockKeys keys;
    bool answered = false;
    keys.caps = Indicator(m_caps, &answered);
    keys.num = Indicator(m_num, &answered);
    keys.scroll = Indicator(m_scroll, &answered);
    if (!answered) return std::nullopt;
    return keys;
  }

 private:
  // A keyboard without the indicator has it off.
  bool Indicator(Atom name, bool* answered) {
    Bool on = False;
    if (XkbGetNamedIndicator(m_display, name, nullptr, &on, nullptr, nullptr) == False) return false;
    *answered = true;
    return on != False;
  }

  Display* m_display;
  Atom m_caps;
  Atom m_num;
  Atom m_scroll;
};

}  // namespace

std::unique_ptr<LockKeyReader> MakePlatformLockKeyReader() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 != nullptr ? x11->display() : nullptr;
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (display == nullptr || !XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
    return std::make_unique<NoLockKeyReader>();
  }
  return std::make_unique<X11LockKeyReader>(display);
}

}  // namespace kiv::ui
