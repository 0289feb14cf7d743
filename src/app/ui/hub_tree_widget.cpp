/*
 * Mirrors a hub tree model into a tree widget, changing only what differs. A model change queues
 * Refresh on the GUI thread, which takes a snapshot, skips it if that revision is already drawn,
 * and otherwise walks it recursively, SyncChildren fitting the rows and SyncItem each row's
 * content.
 */
#include "app/ui/hub_tree_widget.h"

#include <vector>

#include "app/ui/gui_thread.h"
#include "app/ui/pictures.h"

namespace kiv::ui {

namespace {

constexpr int kDataRole = Qt::UserRole;

// Holds references only, so the icons must outlive the walk; Refresh passes the widget's own
// members.
struct Icons {
  const QIcon& hub;
  const QIcon& port;
};

void SyncItem(QTreeWidgetItem* item, const HubTreeItem& from, const Icons& icons);

// children of parent (or the top level when parent is null) made to match.
void SyncChildren(QTreeWidget* tree, QTreeWidgetItem* parent, const std::vector<HubTreeItem>& items,
                  const Icons& icons) {
  // Rows are matched by position, not identity: with 5 rows and 3 items, rows 4 and 3 are deleted
  // and rows 0 to 2 are rewritten in place.
  auto count = [&] { return parent != nullptr ? parent->childCount() : tree->topLevelItemCount(); };
  auto at = [&](int i) { return parent != nullptr ? parent->child(i) : tree->topLevelItem(i); };
  while (count() > static_cast<int>(items.size())) delete at(count() - 1);
  for (size_t i = 0; i < items.size(); ++i) {
    QTreeWidgetItem* item = at(static_cast<int>(i));
    // Past the last existing row the lookup gives null; the new row is attached before SyncItem,
    // which needs its treeWidget().
    if (item == nullptr) {
      item = new QTreeWidgetItem();
      if (parent != nullptr) {
        parent->addChild(item);
      } else {
        tree->addTopLevelItem(item);
      }
    }
    SyncItem(item, items[i], icons);
  }
}

void SyncItem(QTreeWidgetItem* item, const HubTreeItem& from, const Icons& icons) {
  const QString text = QString::fromStdString(from.text);
  if (item->text(0) != text) item->setText(0, text);
  const bool hub = from.image == HubTreeImage::kHub;
  if (item->data(0, kDataRole).toUInt() != from.data || item->data(0, Qt::UserRole + 1).toBool() != hub) {
    item->setData(0, kDataRole, static_cast<quint32>(from.data));
    item->setData(0, Qt::UserRole + 1, hub);
    item->setIcon(0, hub ? icons.hub : icons.port);
  } else if (item->icon(0).isNull()) {
    // A new row reads as data 0 and not a hub, so a port with data 0 looks unchanged above and
    // gets its icon here.
    item->setIcon(0, hub ? icons.hub : icons.port);
  }
  SyncChildren(item->treeWidget(), item, from.children, icons);
  if (item->isExpanded() != from.expanded) item->setExpanded(from.expanded);
}

}  // namespace

HubTreeWidget::HubTreeWidget(HubTreeModel& model, QWidget* parent)
    : QTreeWidget(parent),
      m_model(model),
      m_hubIcon(HubIcon()),
      m_portIcon(PortIcon()) {
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setFocusPolicy(Qt::NoFocus);
  setIconSize(QSize(16, 16));
  QFont sans(QStringLiteral("Arial"));
  sans.setStyleHint(QFont::SansSerif);
  sans.setPixelSize(12);
  setFont(sans);

  m_model.SetChangeHook(CoalescedRefresh(this, [this] { Refresh(); }));
  Refresh();
}

// The model is held by reference and must outlive this widget, since the hook is removed here.
HubTreeWidget::~HubTreeWidget() { m_model.SetChangeHook({}); }

void HubTreeWidget::Refresh() {
  const HubTreeSnapshot snapshot = m_model.Snapshot();
  // The flag forces the first draw whatever m_drawn holds by then.
  if (m_drawnOnce && snapshot.revision == m_drawn) return;
  const Icons icons{m_hubIcon, m_portIcon};
  SyncChildren(this, nullptr, snapshot.items, icons);
  m_drawn = snapshot.revision;
  m_drawnOnce = true;
}

}  // namespace kiv::ui
