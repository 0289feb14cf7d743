#pragma once
// The frame's bars: the menu bar (a toolbar of the menus, so it docks on any
// side), the Standard toolbar and up to ten user toolbars, each ending in its
// own "Customize..." button, and the layout of all of them kept across runs
// (views/toolbar_layout.h).
//
// A toolbar button is a button action of its own that stands for a command
// of the menus: it shows the command's text, state and tool tip, or one of
// the user images (UserImages.bmp), and triggers the command. So one command
// can stand on several toolbars, each button with its own picture.
//
// Quick customisation: Alt+drag moves a button within or between toolbars, or
// drops it off when released anywhere else; while the customisation dialog is
// open a plain drag does the same, and the dialog's commands can be dragged
// onto a toolbar.
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QPoint>
#include <QString>
#include <string>
#include <vector>

#include "app/ui/toolbar_customize_dlg.h"
#include "views/toolbar_layout.h"

class QAction;
class QMainWindow;
class QMenu;
class QToolBar;
class QToolButton;

namespace kiv::ui {

class ButtonAction;

// The number a command is known by in menus, toolbars and the layout file.
void SetCommandId(QAction* action, int id);
int CommandId(const QAction* action);  // 0: not a command
// A command's text as lists show it: without its mnemonic.
QString CommandText(const QAction* action);

// The drag of a command from the customisation dialog carries this.
inline constexpr const char* kCommandMimeType = "application/x-kiv-command";

struct MenuCommand {
  int id = 0;
  QString category;  // the menu's title, without its mnemonic
  QAction* action = nullptr;
};

class ToolbarManager : public QObject {
  Q_OBJECT
 public:
  ToolbarManager(QMainWindow& frame, std::string layoutPath);
  ~ToolbarManager() override;

  // The menus, in the order added, on the menu bar.
  void AddMenu(QMenu* menu);
  QToolBar* MenuBar() const { return m_menuBar; }
  // The Standard toolbar with the given buttons; the layout file may change them.
  QToolBar* Standard() const { return m_standard; }
  void SetStandardButtons(const std::vector<int>& commands);
  // User toolbars are placed before this one in its row (the title line).
  void SetInsertBefore(QToolBar* bar) { m_insertBefore = bar; }

  QAction* StandardToggle() const { return m_standardToggle; }  // 59392
  QAction* StatusBarToggle() const { return m_statusBarToggle; }  // 59393
  QAction* CustomizeAction() const { return m_customize; }  // 126

  // Every command of the menus, menu by menu, each once (menu scanning).
  std::vector<MenuCommand> ScanMenus() const;
  QAction* FindCommand(int id) const;

  // The customisable toolbars: the Standard one, then the user ones by number.
  std::vector<QToolBar*> Toolbars() const;
  std::vector<QToolBar*> UserToolbars() const;
  int ToolbarId(const QToolBar* bar) const;  // 0: not one of them
  // nullptr once ten exist or for a name IsValidToolbarName refuses.
  QToolBar* CreateUserToolbar(const QString& name);
  bool RenameUserToolbar(QToolBar* bar, const QString& name);
  bool DeleteUserToolbar(QToolBar* bar);

  std::vector<ToolbarButton> Buttons(const QToolBar* bar) const;
  QToolButton* ButtonWidget(const QToolBar* bar, int index) const;
  // index outside 0..count: at the end. False for a command the menus lack.
  bool InsertButton(QToolBar* bar, int index, ToolbarButton button);
  bool RemoveButton(QToolBar* bar, int index);
  // toIndex counts the target's buttons before the move (so a button moved
  // right within its toolbar names the place it is dropped at).
  bool MoveButton(QToolBar* from, int fromIndex, QToolBar* to, int toIndex);
  bool SetButtonImage(QToolBar* bar, int index, int image);
  // Where a button dropped at a global position goes: a customisable toolbar
  // (nullptr: none, the button is dropped off) and the index before which.
  QToolBar* DropTarget(QPoint global, int* index) const;

  void SetUserImages(std::vector<QPixmap> images);
  const std::vector<QPixmap>& UserImages() const { return m_images; }

  // The frame's context menu: the toolbars, the status bar, "Customize...".
  QMenu* CreatePaneMenu(QWidget* parent) const;
  void OpenCustomizeDialog();
  ToolbarCustomizeDlg* Dialog() const { return m_dialog; }

  // Before the window shows: the layout file, or the standard layout when it
  // is missing or damaged (a trace says why; a damaged file is kept as
  // <name>.bak at the next save).
  void LoadLayout();
  bool SaveLayout();
  const std::string& LayoutPath() const { return m_layoutPath; }

 Q_SIGNALS:
  // A toolbar or button was added, removed, moved, renamed or changed.
  void Changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Bar {
    QToolBar* bar = nullptr;
    int id = 0;
    QAction* tail = nullptr;  // the "Customize..." button, always last
  };
  QToolBar* MakeBar(int id, const QString& title, const QString& objectName);
  QToolBar* CreateUserToolbarWithId(int id, const QString& name);
  const Bar* FindBar(const QToolBar* bar) const;
  const Bar* FindBarById(int id) const;
  std::vector<ButtonAction*> Actions(const QToolBar* bar) const;
  void Place(QToolBar* bar, ButtonAction* action, int index);
  void ApplyImage(ButtonAction* action) const;
  bool FindButton(const QObject* widget, QToolBar** bar, int* index) const;
  bool Customizing() const;
  void ApplyLayout(const ToolbarLayout& layout);

  QMainWindow& m_frame;
  std::string m_layoutPath;
  QToolBar* m_menuBar = nullptr;
  QToolBar* m_standard = nullptr;
  QToolBar* m_insertBefore = nullptr;
  QAction* m_standardToggle = nullptr;
  QAction* m_statusBarToggle = nullptr;
  QAction* m_customize = nullptr;
  std::vector<QMenu*> m_menus;
  std::vector<Bar> m_bars;  // the Standard first
  std::vector<QPixmap> m_images;
  QPointer<ToolbarCustomizeDlg> m_dialog;
  bool m_damaged = false;  // the file read at the start was damaged
  // The button being dragged, between its press and its release.
  QPointer<QToolBar> m_dragBar;
  int m_dragIndex = -1;
};

}  // namespace kiv::ui
