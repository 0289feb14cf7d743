#pragma once
// The status bar's four fields: the message field, then Caps Lock, Num Lock
// and Scroll Lock, each showing its text while its lock is on and blank while
// it is off or when no platform answers. The keyboard state is read through
// LockKeyReader, on a timer, so that a test can give a fake one.
#include <QObject>
#include <memory>
#include <optional>

class QLabel;
class QStatusBar;
class QTimer;

namespace kiv::ui {

struct LockKeys {
  bool caps = false;
  bool num = false;
  bool scroll = false;
};

class LockKeyReader {
 public:
  virtual ~LockKeyReader() = default;
  // The locks now; nullopt when the platform cannot say.
  virtual std::optional<LockKeys> Read() = 0;
};

// The keyboard's indicators on X11 (the running application's display); on
// any other platform (offscreen, Wayland) a reader that never answers.
std::unique_ptr<LockKeyReader> MakePlatformLockKeyReader();

class StatusIndicators : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 250;

  StatusIndicators(QStatusBar& bar, std::unique_ptr<LockKeyReader> reader);
  ~StatusIndicators() override;

  void SetReader(std::unique_ptr<LockKeyReader> reader);
  // Reads the locks and shows them (the timer calls it).
  void Refresh();

  QLabel* MessageField() const { return m_message; }
  QLabel* CapsField() const { return m_caps; }
  QLabel* NumField() const { return m_num; }
  QLabel* ScrollField() const { return m_scroll; }

 private:
  std::unique_ptr<LockKeyReader> m_reader;
  QLabel* m_message;
  QLabel* m_caps;
  QLabel* m_num;
  QLabel* m_scroll;
  QTimer* m_timer;
};

}  // namespace kiv::ui
