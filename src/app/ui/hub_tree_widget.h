#pragma once
// The view of the hub tree (views/hub_tree_model.h). A refresh brings the
// widget's items in line with the model's snapshot item by item, so items that
// did not change keep their place, selection and scroll position.
#include <QTreeWidget>
#include <atomic>
#include <cstdint>
#include <memory>

#include "views/hub_tree_model.h"

namespace kiv::ui {

class HubTreeWidget : public QTreeWidget {
  Q_OBJECT
 public:
  explicit HubTreeWidget(HubTreeModel& model, QWidget* parent = nullptr);
  ~HubTreeWidget() override;

  // Draws the model's current items (queued by its change hook).
  void Refresh();

 private:
  HubTreeModel& m_model;
  QIcon m_hubIcon;
  QIcon m_portIcon;
  std::uint64_t m_drawn = 0;
  bool m_drawnOnce = false;
};

}  // namespace kiv::ui
