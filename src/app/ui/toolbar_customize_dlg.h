#pragma once
// The toolbar customisation dialog, modeless: every command of the menus by
// menu, to be added to a toolbar (the Add button, or a drag onto the toolbar)
// and removed from it; the buttons of the chosen toolbar in order, with their
// pictures among the user images; user toolbars created, renamed and deleted.
// Every change acts on the toolbars at once; while the dialog is open a plain
// drag moves or drops toolbar buttons.
#include <QDialog>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QToolBar;

namespace kiv::ui {

class ToolbarManager;

class ToolbarCustomizeDlg : public QDialog {
  Q_OBJECT
 public:
  // Asks the operator for a toolbar's name, the current one offered;
  // nullopt: cancelled. Tests answer in the operator's place.
  using NameQuestion = std::function<std::optional<QString>(const QString& title, const QString& current)>;

  ToolbarCustomizeDlg(ToolbarManager& manager, QWidget* parent);
  void SetNameQuestion(NameQuestion ask) { m_askName = std::move(ask); }

  QComboBox* Categories() const { return m_categories; }
  QListWidget* Commands() const { return m_commands; }
  QComboBox* ToolbarChoice() const { return m_toolbar; }
  QListWidget* ButtonList() const { return m_buttons; }
  QComboBox* ImageChoice() const { return m_image; }
  QCheckBox* ShowToolbar() const { return m_show; }
  QPushButton* AddButton() const { return m_add; }
  QPushButton* RemoveButton() const { return m_remove; }
  QPushButton* UpButton() const { return m_up; }
  QPushButton* DownButton() const { return m_down; }
  QPushButton* NewButton() const { return m_new; }
  QPushButton* RenameButton() const { return m_rename; }
  QPushButton* DeleteButton() const { return m_delete; }
  QToolBar* CurrentToolbar() const;

 private:
  void FillCommands();
  void Reload();
  void UpdateStates();
  void OnAdd();
  void OnRemove();
  void OnMove(int step);
  void OnNew();
  void OnRename();
  void OnDelete();
  void OnImageChosen(int index);

  ToolbarManager& m_manager;
  NameQuestion m_askName;
  QComboBox* m_categories;
  QListWidget* m_commands;
  QComboBox* m_toolbar;
  QListWidget* m_buttons;
  QComboBox* m_image;
  QCheckBox* m_show;
  QPushButton* m_add;
  QPushButton* m_remove;
  QPushButton* m_up;
  QPushButton* m_down;
  QPushButton* m_new;
  QPushButton* m_rename;
  QPushButton* m_delete;
  bool m_reloading = false;
};

}  // namespace kiv::ui
