#pragma once
// The view of the result pane (views/result_statistics.h): the header, the
// statistics and the time lines on the pane's grey, black and bold, with the
// pass and fail pieces on their colours. A refresh redraws the whole text
// (a few hundred characters) and keeps its end in view.
#include <QTextEdit>
#include <atomic>
#include <cstdint>
#include <memory>

#include "views/result_statistics.h"

namespace kiv::ui {

class ResultPaneWidget : public QTextEdit {
  Q_OBJECT
 public:
  explicit ResultPaneWidget(ResultStatistics& model, QWidget* parent = nullptr);
  ~ResultPaneWidget() override;

  void Refresh();

 private:
  ResultStatistics& m_model;
  std::uint64_t m_drawn = 0;
  bool m_drawnOnce = false;
};

}  // namespace kiv::ui
