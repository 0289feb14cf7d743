/*
 * Owns the window's toolbars and their buttons, and carries out each change to them, from the
 * customise dialog, from mouse drags and from the saved layout. A button is a ButtonAction that
 * mirrors a menu command and is addressed by its toolbar and its index among the bar's
 * ButtonActions; commands are found by scanning the menus, so AddMenu has to run before buttons
 * are inserted or a layout is loaded. Changes to the buttons or the set of user toolbars end in
 * the Changed signal, which the open dialog answers by reloading. LoadLayout and SaveLayout carry
 * the same buttons to and from the layout file, together with Qt's record of the bars' places.
 */
#include "app/ui/toolbar_manager.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "app/ui/commands.h"
#include "app/ui/toolbar_customize_dlg.h"
#include "app/ui/user_images.h"
#include "platform/files.h"
#include "platform/trace.h"

namespace kiv::ui {

namespace {

// The command's id travels on the QAction itself as a dynamic property, so any action in a menu
// can be a command without a class of its own.
constexpr const char* kCommandProperty = "kivCommand";
// Of the toolkit's record of where the bars stand; a record of another
// version is not applied.
constexpr int kWindowStateVersion = 1;

// Takes the mnemonic marks out of a menu text. Doubled ampersands, which stand for a real one, are
// parked as a control character while the single ones are removed: "Save && E&xit" becomes "Save &
// Exit".
QString WithoutMnemonic(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return text;
}

// Collects the commands of a menu and its submenus, depth first. Those in a submenu keep the
// category of the top menu. The set of seen ids is shared over all menus, so a command that
// appears twice is listed once, at its first place.
void ScanMenu(const QMenu* menu, const QString& category, std::vector<MenuCommand>& out, std::set<int>& seen) {
  for (QAction* action : menu->actions()) {
    if (QMenu* sub = action->menu()) {
      ScanMenu(sub, category, out, seen);
      continue;
    }
    const int id = CommandId(action);
    // Actions without an id, separators among them, are skipped.
    if (id != 0 && seen.insert(id).second) {
      out.push_back(MenuCommand{.id = id, .category = category, .action = action});
    }
  }
}

}  // namespace

void SetCommandId(QAction* action, int id) { action->setProperty(kCommandProperty, id); }

// Returns 0 for an action that was given no id, so 0 cannot serve as a command's id.
int CommandId(const QAction* action) {
  const QVariant id = action->property(kCommandProperty);
  return id.isValid() ? id.toInt() : 0;
}

QString CommandText(const QAction* action) { return WithoutMnemonic(action->text()); }

// A toolbar button: it mirrors its command's text, tool tip, fly-by text,
// check and enabled state, and triggers the command.
class ButtonAction : public QAction {
 public:
  // The id is copied at the start, so Id() still answers after the command is gone. The manager is
  // the parent, not the toolbar, which lets a button move between bars.
  ButtonAction(QAction* command, int image, QObject* parent)
      : QAction(parent), m_command(command), m_id(CommandId(command)), m_image(image) {
    // The button follows its command's changes, and a click runs the command. Having the command
    // as context ends the second connection when the command is destroyed.
    connect(command, &QAction::changed, this, &ButtonAction::Sync);
    connect(this, &QAction::triggered, command, [command] { command->trigger(); });
    Sync();
  }
  int Id() const { return m_id; }
  int Image() const { return m_image; }
  void SetImage(int image) { m_image = image; }

 private:
  // Copies the command's state onto the button. The icon is left out on purpose, since it comes
  // from the user images through ApplyImage. With the command gone, the button keeps its last
  // state.
  void Sync() {
    if (m_command == nullptr) return;
    setText(m_command->text());
    setToolTip(m_command->toolTip());
    setStatusTip(m_command->statusTip());
    setCheckable(m_command->isCheckable());
    setChecked(m_command->isChecked());
    setEnabled(m_command->isEnabled());
  }

  QPointer<QAction> m_command;
  int m_id;
  int m_image;
};

ToolbarManager::ToolbarManager(QMainWindow& frame, std::string layoutPath)
    : QObject(&frame), m_frame(frame), m_layoutPath(std::move(layoutPath)) {
  // Made before the first MakeBar, which reads its text and status tip and connects to it.
  m_customize = new QAction(QStringLiteral("&Customize..."), this);
  m_customize->setStatusTip(QStringLiteral("Add, remove and arrange toolbar buttons and user toolbars"));
  SetCommandId(m_customize, kCmdViewCustomize);
  connect(m_customize, &QAction::triggered, this, &ToolbarManager::OpenCustomizeDialog);

  m_menuBar = new QToolBar(QStringLiteral("Menu Bar"), &m_frame);
  // Qt's saveState and restoreState recognise a toolbar by its object name, so these names must
  // not change between runs.
  m_menuBar->setObjectName(QStringLiteral("MenuBar"));
  m_menuBar->setMovable(true);
  m_frame.addToolBar(Qt::TopToolBarArea, m_menuBar);
  // The break gives the menu bar a row to itself, and the bars added later stand below it. It is
  // not entered in m_bars, so it cannot be customised or take a drop.
  m_frame.addToolBarBreak(Qt::TopToolBarArea);

  m_standard = MakeBar(kStandardToolbarId, QStringLiteral("Standard"), QStringLiteral("Standard"));
  m_frame.addToolBar(Qt::TopToolBarArea, m_standard);

  m_standardToggle = new QAction(QStringLiteral("&Toolbar"), this);
  m_standardToggle->setStatusTip(QStringLiteral("Show or hide the Standard toolbar"));
  m_standardToggle->setCheckable(true);
  m_standardToggle->setChecked(true);
  SetCommandId(m_standardToggle, kCmdViewToolbar);
  // The menu entry and the bar's own toggle action drive each other. The circle ends because
  // toggled is sent only when the state really changes.
  connect(m_standardToggle, &QAction::toggled, m_standard, &QWidget::setVisible);
  connect(m_standard->toggleViewAction(), &QAction::toggled, m_standardToggle, &QAction::setChecked);

  m_statusBarToggle = new QAction(QStringLiteral("&Status Bar"), this);
  m_statusBarToggle->setStatusTip(QStringLiteral("Show or hide the status bar"));
  m_statusBarToggle->setCheckable(true);
  m_statusBarToggle->setChecked(true);
  SetCommandId(m_statusBarToggle, kCmdViewStatusBar);
  connect(m_statusBarToggle, &QAction::toggled, m_frame.statusBar(), &QWidget::setVisible);
}

ToolbarManager::~ToolbarManager() {
  // The dialog is a child of the frame but holds a reference to this manager, so it must go first.
  // The pointer is null if it was closed and deleted before.
  if (m_dialog != nullptr) delete m_dialog.data();
}

// Makes a toolbar and registers it in m_bars, but does not place it in the window; the caller does
// that.
QToolBar* ToolbarManager::MakeBar(int id, const QString& title, const QString& objectName) {
  auto* bar = new QToolBar(title, &m_frame);
  bar->setObjectName(objectName);
  bar->setMovable(true);
  // A button without a picture shows its text.
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bar->setIconSize(QSize(kUserImageSize, kUserImageSize));
  bar->setAcceptDrops(true);
  // The filter on the bar receives drops from the dialog's command list. Dragging existing buttons
  // is caught on the buttons, where Place installs the same filter.
  bar->installEventFilter(this);
  auto* customize = new QToolButton(bar);
  customize->setObjectName(QStringLiteral("customize"));
  customize->setArrowType(Qt::DownArrow);
  customize->setAutoRaise(true);
  customize->setToolTip(WithoutMnemonic(m_customize->text()));
  customize->setStatusTip(m_customize->statusTip());
  connect(customize, &QToolButton::clicked, m_customize, &QAction::trigger);
  // The arrow button's action is the bar's tail: Place inserts in front of it, so it stays last,
  // and Actions does not count it.
  m_bars.push_back(Bar{.bar = bar, .id = id, .tail = bar->addWidget(customize)});
  return bar;
}

// Puts a menu on the menu bar and makes its commands known to ScanMenus. The order of the calls is
// the order of the categories.
void ToolbarManager::AddMenu(QMenu* menu) {
  auto* button = new QToolButton(m_menuBar);
  // The title's mnemonic opens the menu with Alt, as on a menu bar.
  button->setText(menu->title());
  button->setMenu(menu);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setAutoRaise(true);
  button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  m_menuBar->addWidget(button);
  m_menus.push_back(menu);
}

void ToolbarManager::SetStandardButtons(const std::vector<int>& commands) {
  while (!Actions(m_standard).empty()) RemoveButton(m_standard, 0);
  // Index -1 means the end, so the buttons keep the order given. An id found in no menu is
  // skipped.
  for (int id : commands) InsertButton(m_standard, -1, ToolbarButton{.command = id, .image = -1});
}

// Reads the menus anew on each call, so commands added to a menu later are found without any
// notice.
std::vector<MenuCommand> ToolbarManager::ScanMenus() const {
  std::vector<MenuCommand> out;
  std::set<int> seen;
  for (const QMenu* menu : m_menus) ScanMenu(menu, WithoutMnemonic(menu->title()), out, seen);
  return out;
}

// Returns null for an id that no menu holds, and for 0, which the scan leaves out.
QAction* ToolbarManager::FindCommand(int id) const {
  for (const MenuCommand& c : ScanMenus()) {
    if (c.id == id) return c.action;
  }
  return nullptr;
}

std::vector<QToolBar*> ToolbarManager::Toolbars() const {
  std::vector<QToolBar*> out;
  for (const Bar& b : m_bars) out.push_back(b.bar);
  return out;
}

std::vector<QToolBar*> ToolbarManager::UserToolbars() const {
  std::vector<QToolBar*> out;
  for (const Bar& b : m_bars) {
    if (IsUserToolbarId(b.id)) out.push_back(b.bar);
  }
  return out;
}

// Null also tells that a bar is not one of the customisable ones. The result points into m_bars
// and is good only until a bar is added, removed or sorted.
const ToolbarManager::Bar* ToolbarManager::FindBar(const QToolBar* bar) const {
  for (const Bar& b : m_bars) {
    if (b.bar == bar) return &b;
  }
  return nullptr;
}

const ToolbarManager::Bar* ToolbarManager::FindBarById(int id) const {
  for (const Bar& b : m_bars) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

// Gives 0 for a null or unregistered bar.
int ToolbarManager::ToolbarId(const QToolBar* bar) const {
  const Bar* b = FindBar(bar);
  return b != nullptr ? b->id : 0;
}

// The number of a deleted toolbar is used again: with the second of three gone, the next one made
// takes the second number. A refused name also returns null.
QToolBar* ToolbarManager::CreateUserToolbar(const QString& name) {
  // The first free number; none once ten exist.
  for (int id = kFirstUserToolbarId; id < kFirstUserToolbarId + kUserToolbarCount; ++id) {
    if (FindBarById(id) == nullptr) return CreateUserToolbarWithId(id, name);
  }
  return nullptr;
}

// Checks everything before it makes anything, so a refusal leaves no half-made bar. An id already
// in use is refused too, which makes a repeated entry in a layout file drop out.
QToolBar* ToolbarManager::CreateUserToolbarWithId(int id, const QString& name) {
  if (FindBarById(id) != nullptr || !IsUserToolbarId(id) || !IsValidToolbarName(name.toStdString())) return nullptr;
  // The object name comes from the number and not from the title, so a renamed toolbar still gets
  // its saved place back.
  QToolBar* bar = MakeBar(id, name, QStringLiteral("Toolbar%1").arg(id));
  // Keeps the lists in the dialog, the pane menu and the saved layout in order of id, whatever the
  // order of creation.
  std::sort(m_bars.begin(), m_bars.end(), [](const Bar& a, const Bar& b) { return a.id < b.id; });
  if (m_insertBefore != nullptr) {
    m_frame.insertToolBar(m_insertBefore, bar);
  } else {
    m_frame.addToolBar(Qt::TopToolBarArea, bar);
  }
  // Shown, also when it joins a window that already shows (a child added
  // then stays hidden, and would be saved so).
  bar->show();
  Q_EMIT Changed();
  return bar;
}

// Changes the title only; id and object name stay.
bool ToolbarManager::RenameUserToolbar(QToolBar* bar, const QString& name) {
  if (!IsUserToolbarId(ToolbarId(bar)) || !IsValidToolbarName(name.toStdString())) return false;
  bar->setWindowTitle(name);
  Q_EMIT Changed();
  return true;
}

bool ToolbarManager::DeleteUserToolbar(QToolBar* bar) {
  if (!IsUserToolbarId(ToolbarId(bar))) return false;
  // A drag begun on this bar ends here. Its cursor is taken off, and the mouse release that
  // follows finds no drag.
  if (m_dragBar == bar) {
    m_dragBar = nullptr;
    QApplication::restoreOverrideCursor();
  }
  // The buttons belong to the manager and would outlive the bar. This has to come before the
  // erase, because Actions returns nothing for a bar no longer in m_bars.
  for (ButtonAction* action : Actions(bar)) delete action;
  m_bars.erase(std::find_if(m_bars.begin(), m_bars.end(), [bar](const Bar& b) { return b.bar == bar; }));
  m_frame.removeToolBar(bar);
  delete bar;
  Q_EMIT Changed();
  return true;
}

// Lists the bar's buttons in order; an index into this list is what the other methods mean by a
// button's index. The result is empty for a null or unregistered bar, so range checks against it
// also cover that case.
std::vector<ButtonAction*> ToolbarManager::Actions(const QToolBar* bar) const {
  std::vector<ButtonAction*> out;
  if (FindBar(bar) == nullptr) return out;
  for (QAction* action : bar->actions()) {
    // dynamic_cast, because ButtonAction has no Q_OBJECT and qobject_cast cannot tell it from a
    // plain QAction.
    if (auto* button = dynamic_cast<ButtonAction*>(action)) out.push_back(button);
  }
  return out;
}

std::vector<ToolbarButton> ToolbarManager::Buttons(const QToolBar* bar) const {
  std::vector<ToolbarButton> out;
  for (const ButtonAction* a : Actions(bar)) out.push_back(ToolbarButton{.command = a->Id(), .image = a->Image()});
  return out;
}

QToolButton* ToolbarManager::ButtonWidget(const QToolBar* bar, int index) const {
  const std::vector<ButtonAction*> actions = Actions(bar);
  if (index < 0 || index >= static_cast<int>(actions.size())) return nullptr;
  return qobject_cast<QToolButton*>(bar->widgetForAction(actions[static_cast<size_t>(index)]));
}

// Puts the action before the button now at index, or before the tail when the index is out of
// range: with three buttons, 1 goes before the second, and 3 or -1 goes to the end. The bar must
// be registered, as its tail is read unchecked.
void ToolbarManager::Place(QToolBar* bar, ButtonAction* action, int index) {
  const std::vector<ButtonAction*> actions = Actions(bar);
  QAction* before = index >= 0 && index < static_cast<int>(actions.size()) ? actions[static_cast<size_t>(index)]
                                                                           : FindBar(bar)->tail;
  bar->insertAction(before, action);
  // The toolbar made a new button for it: the drags start there.
  if (QWidget* widget = bar->widgetForAction(action)) widget->installEventFilter(this);
}

// A number outside the loaded images clears the icon, and the button shows its text. The number
// itself is kept, so image 5 appears once at least six images are loaded.
void ToolbarManager::ApplyImage(ButtonAction* action) const {
  const int image = action->Image();
  action->setIcon(image >= 0 && image < static_cast<int>(m_images.size()) ? QIcon(m_images[static_cast<size_t>(image)])
                                                                          : QIcon());
}

// Fails without a change when the bar is not registered or no menu holds the command. The same
// command may stand on a bar more than once.
bool ToolbarManager::InsertButton(QToolBar* bar, int index, ToolbarButton button) {
  QAction* command = FindCommand(button.command);
  if (FindBar(bar) == nullptr || command == nullptr) return false;
  auto* action = new ButtonAction(command, button.image < 0 ? -1 : button.image, this);
  ApplyImage(action);
  Place(bar, action, index);
  Q_EMIT Changed();
  return true;
}

bool ToolbarManager::RemoveButton(QToolBar* bar, int index) {
  const std::vector<ButtonAction*> actions = Actions(bar);
  if (index < 0 || index >= static_cast<int>(actions.size())) return false;
  delete actions[static_cast<size_t>(index)];  // leaves every widget it is on
  Q_EMIT Changed();
  return true;
}

// toIndex counts places before the button is taken out, and anything out of range means the end.
// With A B C D, moving 0 to 3 puts A in front of D: the place drops to 2 once A is out, giving B C
// A D.
bool ToolbarManager::MoveButton(QToolBar* from, int fromIndex, QToolBar* to, int toIndex) {
  const std::vector<ButtonAction*> actions = Actions(from);
  if (fromIndex < 0 || fromIndex >= static_cast<int>(actions.size()) || FindBar(to) == nullptr) return false;
  const int count = static_cast<int>(Actions(to).size());
  if (toIndex < 0 || toIndex > count) toIndex = count;
  if (from == to) {
    // Dropped on itself or just after itself: it stays.
    if (toIndex == fromIndex || toIndex == fromIndex + 1) return true;
    if (toIndex > fromIndex) --toIndex;
  }
  ButtonAction* action = actions[static_cast<size_t>(fromIndex)];
  // Taking the action off removes its button widget but not the action, which the manager owns;
  // command and picture move along. Place makes a new widget on the target and puts the filter on
  // it.
  from->removeAction(action);
  Place(to, action, toIndex);
  Q_EMIT Changed();
  return true;
}

bool ToolbarManager::SetButtonImage(QToolBar* bar, int index, int image) {
  const std::vector<ButtonAction*> actions = Actions(bar);
  if (index < 0 || index >= static_cast<int>(actions.size())) return false;
  ButtonAction* action = actions[static_cast<size_t>(index)];
  // Any negative number is stored as -1, the one value for no picture.
  action->SetImage(image < 0 ? -1 : image);
  ApplyImage(action);
  Q_EMIT Changed();
  return true;
}

void ToolbarManager::SetUserImages(std::vector<QPixmap> images) {
  m_images = std::move(images);
  // The buttons keep their image numbers, so each is given the new picture of its number, or its
  // text if there is none.
  for (const Bar& b : m_bars) {
    for (ButtonAction* action : Actions(b.bar)) ApplyImage(action);
  }
  Q_EMIT Changed();
}

// Finds the customisable toolbar under a screen point and the place there where a button would go
// in. Returns null, with index untouched, when the point is over none.
QToolBar* ToolbarManager::DropTarget(QPoint global, int* index) const {
  QWidget* widget = QApplication::widgetAt(global);
  QToolBar* target = nullptr;
  // The widget under the point is often a button, so the search climbs through the parents to the
  // bar.
  for (; widget != nullptr && target == nullptr; widget = widget->parentWidget()) {
    auto* bar = qobject_cast<QToolBar*>(widget);
    if (bar != nullptr && FindBar(bar) != nullptr) target = bar;
  }
  if (target == nullptr) return nullptr;
  // Before the first button whose middle lies beyond the point.
  const std::vector<ButtonAction*> actions = Actions(target);
  // Button geometry is relative to the bar, so the point is brought into the same coordinates.
  const QPoint local = target->mapFromGlobal(global);
  *index = static_cast<int>(actions.size());
  for (size_t i = 0; i < actions.size(); ++i) {
    const QWidget* button = target->widgetForAction(actions[i]);
    if (button == nullptr) continue;
    const QPoint middle = button->geometry().center();
    // With middles at 12, 36 and 60, a point at 40 gives index 2; past 60 the index stays 3, the
    // end. A vertical bar compares heights instead.
    if (target->orientation() == Qt::Horizontal ? local.x() < middle.x() : local.y() < middle.y()) {
      *index = static_cast<int>(i);
      break;
    }
  }
  return target;
}

// Tells which button a watched widget belongs to. The arrow at the end of a bar is not among the
// Actions, so it cannot be dragged.
bool ToolbarManager::FindButton(const QObject* widget, QToolBar** bar, int* index) const {
  for (const Bar& b : m_bars) {
    const std::vector<ButtonAction*> actions = Actions(b.bar);
    for (size_t i = 0; i < actions.size(); ++i) {
      if (b.bar->widgetForAction(actions[i]) == widget) {
        *bar = b.bar;
        *index = static_cast<int>(i);
        return true;
      }
    }
  }
  return false;
}

bool ToolbarManager::Customizing() const {
  const QWidget* dialog = m_dialog.data();
  return dialog != nullptr && dialog->isVisible();
}

// Watches the bars and their buttons. Press, move and release on a button make up a drag of that
// button, and the drag-and-drop cases take commands coming from the dialog. Returning true keeps
// the event from the widget; a break passes it on.
bool ToolbarManager::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      QToolBar* bar = nullptr;
      int index = -1;
      if (mouse->button() != Qt::LeftButton || !FindButton(watched, &bar, &index)) break;
      // Without Alt and with the dialog closed this is an ordinary click and goes through to the
      // button.
      if (!mouse->modifiers().testFlag(Qt::AltModifier) && !Customizing()) break;
      // The press starts a drag and does not press the button.
      if (m_dragBar == nullptr) QApplication::setOverrideCursor(Qt::DragMoveCursor);
      // A set m_dragBar marks a drag under way. The override cursor is pushed only when none was,
      // so a double click during a drag does not push a second one that a single restore would
      // leave behind.
      m_dragBar = bar;
      m_dragIndex = index;
      return true;
    }
    case QEvent::MouseMove: {
      // Qt sends the moves to the button that took the press even when the pointer has left it, so
      // the whole drag is seen here.
      if (m_dragBar == nullptr) break;
      int index = 0;
      const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      // Replaces the cursor pushed at the press instead of adding one. The forbidden sign shows
      // that a release here takes the button off its bar.
      QApplication::changeOverrideCursor(DropTarget(global, &index) != nullptr ? Qt::DragMoveCursor
                                                                               : Qt::ForbiddenCursor);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      // Releasing another mouse button leaves the drag going.
      if (m_dragBar == nullptr || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) break;
      QApplication::restoreOverrideCursor();
      // Guarded pointers, because a toolbar may be deleted before the queued call runs.
      QPointer<QToolBar> from = m_dragBar;
      const int fromIndex = m_dragIndex;
      m_dragBar = nullptr;
      int toIndex = 0;
      // The target is fixed now, at the release point. A press and release without movement on
      // button 2 gives place 2 or 3, and MoveButton leaves the button where it is.
      QPointer<QToolBar> to = DropTarget(static_cast<QMouseEvent*>(event)->globalPosition().toPoint(), &toIndex);
      // Later: the move deletes the button this event is for.
      QMetaObject::invokeMethod(
          this,
          [this, from, fromIndex, to, toIndex] {
            if (from == nullptr) return;
            if (to != nullptr) {
              MoveButton(from, fromIndex, to, toIndex);
            } else {
              RemoveButton(from, fromIndex);
            }
          },
          Qt::QueuedConnection);
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      auto* bar = qobject_cast<QToolBar*>(watched);
      // The filter also sees events of the buttons, and foreign data may be dragged over a bar;
      // neither is taken here.
      if (bar == nullptr || FindBar(bar) == nullptr || !drag->mimeData()->hasFormat(kCommandMimeType)) break;
      // A copy: the command stays in the dialog's list.
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      auto* bar = qobject_cast<QToolBar*>(watched);
      if (bar == nullptr || FindBar(bar) == nullptr || !drop->mimeData()->hasFormat(kCommandMimeType)) break;
      int index = -1;
      const QPoint global = bar->mapToGlobal(drop->position().toPoint());
      // If the point does not resolve to this very bar, the button goes to the end.
      if (DropTarget(global, &index) != bar) index = -1;
      // Text that is no number gives 0, which FindCommand does not find, so nothing is inserted.
      const int command = QString::fromLatin1(drop->mimeData()->data(kCommandMimeType)).toInt();
      InsertButton(bar, index, ToolbarButton{.command = command, .image = -1});
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      return true;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

// The menu shares the actions and does not own them, so deleting it leaves them in place. Showing
// or hiding a bar here acts through the bar's own toggle action.
QMenu* ToolbarManager::CreatePaneMenu(QWidget* parent) const {
  auto* menu = new QMenu(parent);
  for (QToolBar* bar : Toolbars()) menu->addAction(bar->toggleViewAction());
  menu->addSeparator();
  menu->addAction(m_statusBarToggle);
  menu->addSeparator();
  menu->addAction(m_customize);
  return menu;
}

// Keeps at most one dialog. Closing it deletes it, which clears m_dialog, so the next call makes a
// new one; while one is open it is only brought to the front.
void ToolbarManager::OpenCustomizeDialog() {
  if (m_dialog == nullptr) {
    m_dialog = new ToolbarCustomizeDlg(*this, &m_frame);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // What the operator arranged is kept at once, not only at the close.
    connect(m_dialog, &QDialog::finished, this, [this] { SaveLayout(); });
  }
  m_dialog->show();
  m_dialog->raise();
  m_dialog->activateWindow();
}

// Brings the window to a loaded layout. The bars are made before the window state is restored,
// since Qt can place only toolbars that already exist under their object names.
void ToolbarManager::ApplyLayout(const ToolbarLayout& layout) {
  for (const ToolbarEntry& entry : layout.toolbars) {
    QToolBar* bar = entry.id == kStandardToolbarId
                        ? m_standard
                        : CreateUserToolbarWithId(entry.id, QString::fromStdString(entry.name));
    // Null means the entry's id or name was refused or the id is already taken; the rest of the
    // layout still applies.
    if (bar == nullptr) continue;
    while (!Actions(bar).empty()) RemoveButton(bar, 0);
    for (const ToolbarButton& button : entry.buttons) {
      if (!InsertButton(bar, -1, button)) {
        Trace("Toolbar layout %s: %d is no command of the window; its button is left out\n", m_layoutPath.c_str(),
              button.command);
      }
    }
  }
  m_statusBarToggle->setChecked(layout.statusBar);
  // Without a record the bars keep the places they have.
  if (layout.windowState.empty()) return;
  // Strict decoding makes a malformed record fail here instead of handing altered bytes to
  // restoreState.
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(layout.windowState),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || !m_frame.restoreState(*decoded, kWindowStateVersion)) {
    Trace("Toolbar layout %s: the bars' places are not readable; they stand where the window puts them\n",
          m_layoutPath.c_str());
  }
}

// Acts on the bars only when the file loads; otherwise the buttons set before, as by
// SetStandardButtons, remain. So the defaults have to be set before this call.
void ToolbarManager::LoadLayout() {
  ToolbarLayout layout;
  std::string error;
  switch (LoadToolbarLayout(m_layoutPath, &layout, &error)) {
    case ToolbarLayoutLoad::kMissing:
      return;
    case ToolbarLayoutLoad::kDamaged:
      // Remembered so that the next SaveLayout moves the damaged file aside before it writes.
      m_damaged = true;
      Trace("Toolbar layout %s is damaged (%s): the standard layout is used\n", m_layoutPath.c_str(),
            error.c_str());
      return;
    case ToolbarLayoutLoad::kLoaded:
      ApplyLayout(layout);
      return;
  }
}

bool ToolbarManager::SaveLayout() {
  ToolbarLayout layout;
  layout.statusBar = m_statusBarToggle->isChecked();
  layout.windowState = m_frame.saveState(kWindowStateVersion).toBase64().toStdString();
  for (const Bar& b : m_bars) {
    ToolbarEntry entry{.id = b.id, .name = {}, .buttons = Buttons(b.bar)};
    // Only user toolbars carry a name in the file; the Standard bar is recognised by its id.
    if (IsUserToolbarId(b.id)) entry.name = b.bar->windowTitle().toStdString();
    layout.toolbars.push_back(std::move(entry));
  }
  // If the file has gone in the meantime there is nothing to set aside, and the save goes ahead.
  if (m_damaged && IsRegularFile(m_layoutPath)) {
    // The damaged file stays for whoever wants to see what it held.
    const std::string aside = m_layoutPath + ".bak";
    if (std::rename(m_layoutPath.c_str(), aside.c_str()) != 0) {
      Trace("Toolbar layout %s not saved: the damaged file cannot be kept as %s\n", m_layoutPath.c_str(),
            aside.c_str());
      // Nothing is written and m_damaged stays set, so the next save tries to set the file aside
      // again.
      return false;
    }
  }
  // Cleared once the old file is out of the way; otherwise a later save would move a good layout
  // over the kept one.
  m_damaged = false;
  std::string error;
  if (!SaveToolbarLayout(m_layoutPath, layout, &error)) {
    Trace("Toolbar layout %s not saved: %s\n", m_layoutPath.c_str(), error.c_str());
    return false;
  }
  return true;
}

}  // namespace kiv::ui
