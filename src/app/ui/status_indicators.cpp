#include "app/ui/status_indicators.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

namespace kiv::ui {

namespace {

struct Indicator {
  const char* text;
  bool LockKeys::*on;
};

constexpr Indicator kCaps{"CAP", &LockKeys::caps};
constexpr Indicator kNum{"NUM", &LockKeys::num};
constexpr Indicator kScroll{"SCRL", &LockKeys::scroll};

// A field as wide as its text, so that the fields keep their places while
// the locks change.
QLabel* MakeField(QStatusBar& bar, const Indicator& indicator) {
  auto* label = new QLabel(&bar);
  label->setObjectName(QLatin1String(indicator.text));
  label->setAlignment(Qt::AlignCenter);
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QLatin1String(indicator.text)) + 8);
  bar.addPermanentWidget(label);
  return label;
}

void Show(QLabel* field, const Indicator& indicator, const std::optional<LockKeys>& keys) {
  const QString text = keys && (*keys).*indicator.on ? QLatin1String(indicator.text) : QString();
  if (field->text() != text) field->setText(text);
}

}  // namespace

StatusIndicators::StatusIndicators(QStatusBar& bar, std::unique_ptr<LockKeyReader> reader)
    : QObject(&bar), m_reader(std::move(reader)), m_message(new QLabel(QStringLiteral("Ready"), &bar)) {
  // An ordinary field: a tool tip's fly-by text covers it for a while, then
  // it shows again.
  m_message->setObjectName(QStringLiteral("message"));
  bar.addWidget(m_message, 1);
  m_caps = MakeField(bar, kCaps);
  m_num = MakeField(bar, kNum);
  m_scroll = MakeField(bar, kScroll);
  m_timer = new QTimer(this);
  connect(m_timer, &QTimer::timeout, this, &StatusIndicators::Refresh);
  m_timer->start(kRefreshMs);
  Refresh();
}

StatusIndicators::~StatusIndicators() = default;

void StatusIndicators::SetReader(std::unique_ptr<LockKeyReader> reader) {
  m_reader = std::move(reader);
  Refresh();
}

void StatusIndicators::Refresh() {
  const std::optional<LockKeys> keys = m_reader != nullptr ? m_reader->Read() : std::nullopt;
  Show(m_caps, kCaps, keys);
  Show(m_num, kNum, keys);
  Show(m_scroll, kScroll, keys);
}

}  // namespace kiv::ui
