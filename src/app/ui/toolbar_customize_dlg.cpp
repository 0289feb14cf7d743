/*
 * Turns clicks and choices in the dialog into calls on ToolbarManager and keeps no model of the
 * toolbars of its own. The manager answers a change with its Changed signal, which runs Reload
 * directly, so the lists are already rebuilt when the call returns to a handler such as OnAdd.
 * Reload refills the widgets with m_reloading set, so that their signals do not write back to the
 * toolbars, and ends in UpdateStates, which sets what the selection allows. A row of the button
 * list is the button's index in the manager, and a toolbar is found by the id stored with its
 * entry.
 */
#include "app/ui/toolbar_customize_dlg.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/ui/toolbar_manager.h"
#include "views/operator_prompt.h"
#include "views/toolbar_layout.h"

namespace kiv::ui {

namespace {

// The commands, dragged out as copies onto a toolbar.
class CommandList : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  // The type must stay the one mimeData writes, since the toolbars' event filter in ToolbarManager
  // takes drags of kCommandMimeType only.
  QStringList mimeTypes() const override { return {QLatin1String(kCommandMimeType)}; }
  QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
    // With no data Qt starts no drag.
    if (items.isEmpty()) return nullptr;
    auto* mime = new QMimeData;
    // The drag carries the command's id as decimal text, which the manager's Drop case turns back
    // with toInt. Only the first item travels, so one drag adds one button.
    mime->setData(QLatin1String(kCommandMimeType), QByteArray::number(items.first()->data(Qt::UserRole).toInt()));
    return mime;
  }
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
};

// Serves both as the entry's text and as the value FillCommands compares with to switch the filter
// off, so both uses have to go through here.
QString AllCommands() { return QStringLiteral("All Commands"); }

}  // namespace

// Builds the widgets, then fills the categories, then connects, and fills the lists last. The
// widgets made in the initialiser list with this as parent are reparented by the layouts and
// deleted with the dialog.
ToolbarCustomizeDlg::ToolbarCustomizeDlg(ToolbarManager& manager, QWidget* parent)
    : QDialog(parent),
      m_manager(manager),
      m_categories(new QComboBox(this)),
      m_commands(new CommandList(this)),
      m_toolbar(new QComboBox(this)),
      m_buttons(new QListWidget(this)),
      m_image(new QComboBox(this)),
      m_show(new QCheckBox(QStringLiteral("&Show"), this)),
      m_add(new QPushButton(QStringLiteral("&Add >>"), this)),
      m_remove(new QPushButton(QStringLiteral("<< &Remove"), this)),
      m_up(new QPushButton(QStringLiteral("Move &Up"), this)),
      m_down(new QPushButton(QStringLiteral("Move &Down"), this)),
      m_new(new QPushButton(QStringLiteral("&New..."), this)),
      m_rename(new QPushButton(QStringLiteral("Rena&me..."), this)),
      m_delete(new QPushButton(QStringLiteral("De&lete"), this)) {
  setWindowTitle(QStringLiteral("Customize"));
  setObjectName(QStringLiteral("customize"));
  // The default question, replaced through SetNameQuestion. Cancel gives nullopt, while OK on an
  // empty line gives an empty name, which goes on to the manager's name check.
  m_askName = [this](const QString& title, const QString& current) -> std::optional<QString> {
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, title, QStringLiteral("Toolbar name:"), QLineEdit::Normal, current, &ok);
    if (!ok) return std::nullopt;
    return name;
  };

  m_commands->setDragEnabled(true);
  m_commands->setDragDropMode(QAbstractItemView::DragOnly);
  m_commands->setDefaultDropAction(Qt::CopyAction);
  auto* commandsBox = new QGroupBox(QStringLiteral("Commands"), this);
  auto* commandsLayout = new QVBoxLayout(commandsBox);
  auto* categoryLabel = new QLabel(QStringLiteral("&Categories:"), commandsBox);
  categoryLabel->setBuddy(m_categories);
  commandsLayout->addWidget(categoryLabel);
  commandsLayout->addWidget(m_categories);
  commandsLayout->addWidget(m_commands, 1);

  auto* middle = new QVBoxLayout;
  middle->addStretch(1);
  middle->addWidget(m_add);
  middle->addWidget(m_remove);
  middle->addStretch(1);

  auto* toolbarBox = new QGroupBox(QStringLiteral("Toolbar"), this);
  auto* toolbarLayout = new QGridLayout(toolbarBox);
  toolbarLayout->addWidget(m_toolbar, 0, 0, 1, 2);
  toolbarLayout->addWidget(m_show, 0, 2);
  toolbarLayout->addWidget(m_buttons, 1, 0, 1, 3);
  toolbarLayout->addWidget(m_up, 2, 0);
  toolbarLayout->addWidget(m_down, 2, 1);
  auto* imageLabel = new QLabel(QStringLiteral("&Image:"), toolbarBox);
  imageLabel->setBuddy(m_image);
  toolbarLayout->addWidget(imageLabel, 3, 0);
  toolbarLayout->addWidget(m_image, 3, 1, 1, 2);
  toolbarLayout->addWidget(m_new, 4, 0);
  toolbarLayout->addWidget(m_rename, 4, 1);
  toolbarLayout->addWidget(m_delete, 4, 2);
  toolbarLayout->setRowStretch(1, 1);

  auto* lists = new QHBoxLayout;
  lists->addWidget(commandsBox, 1);
  lists->addLayout(middle);
  lists->addWidget(toolbarBox, 1);

  auto* hint = new QLabel(QStringLiteral("Drag a command onto a toolbar, or drag a toolbar button to move it or off "
                                         "the toolbar to remove it. With the dialog closed, Alt+drag does the same."),
                          this);
  hint->setWordWrap(true);
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(lists, 1);
  layout->addWidget(hint);
  layout->addWidget(close);
  resize(640, 440);

  m_categories->addItem(AllCommands());
  // Categories come in menu order, each once. ScanMenus reports a command only under the first
  // menu that holds it, so a menu whose commands all appeared earlier gets no entry. This list is
  // read once, while FillCommands scans the menus anew.
  for (const MenuCommand& c : m_manager.ScanMenus()) {
    if (m_categories->findText(c.category) < 0) m_categories->addItem(c.category);
  }
  // Connected only after the entries are in, so that adding them does not refill the command list
  // each time.
  connect(m_categories, &QComboBox::currentIndexChanged, this, [this] { FillCommands(); });
  connect(m_commands, &QListWidget::currentRowChanged, this, [this] { UpdateStates(); });
  // Clearing and refilling this box inside Reload changes its index; without the guard Reload
  // would call itself.
  connect(m_toolbar, &QComboBox::currentIndexChanged, this, [this] {
    if (!m_reloading) Reload();
  });
  connect(m_buttons, &QListWidget::currentRowChanged, this, [this] {
    if (!m_reloading) UpdateStates();
  });
  connect(m_image, &QComboBox::currentIndexChanged, this, &ToolbarCustomizeDlg::OnImageChosen);
  connect(m_show, &QCheckBox::toggled, this, [this](bool on) {
    // Reload sets the check mark from the toolbar; only a click by the operator may show or hide
    // it.
    if (m_reloading) return;
    if (QToolBar* bar = CurrentToolbar()) bar->setVisible(on);
  });
  connect(m_add, &QPushButton::clicked, this, &ToolbarCustomizeDlg::OnAdd);
  connect(m_remove, &QPushButton::clicked, this, &ToolbarCustomizeDlg::OnRemove);
  connect(m_up, &QPushButton::clicked, this, [this] { OnMove(-1); });
  connect(m_down, &QPushButton::clicked, this, [this] { OnMove(1); });
  connect(m_new, &QPushButton::clicked, this, &ToolbarCustomizeDlg::OnNew);
  connect(m_rename, &QPushButton::clicked, this, &ToolbarCustomizeDlg::OnRename);
  connect(m_delete, &QPushButton::clicked, this, &ToolbarCustomizeDlg::OnDelete);
  // A drag on the toolbars changes them too.
  connect(&m_manager, &ToolbarManager::Changed, this, &ToolbarCustomizeDlg::Reload);
  FillCommands();
  Reload();
}

// Looks the bar up by id on each call rather than keeping a pointer, so a toolbar deleted
// meanwhile is not returned. With an empty choice or an unknown id the result is null, which
// callers must expect.
QToolBar* ToolbarCustomizeDlg::CurrentToolbar() const {
  const int id = m_toolbar->currentData().toInt();
  for (QToolBar* bar : m_manager.Toolbars()) {
    if (m_manager.ToolbarId(bar) == id) return bar;
  }
  return nullptr;
}

// Refills the command list for the chosen category from a fresh scan of the menus.
void ToolbarCustomizeDlg::FillCommands() {
  const QString category = m_categories->currentText();
  m_commands->clear();
  for (const MenuCommand& c : m_manager.ScanMenus()) {
    if (category != AllCommands() && c.category != category) continue;
    // The item adds itself to the list it is given as parent.
    auto* item = new QListWidgetItem(CommandText(c.action), m_commands);
    item->setData(Qt::UserRole, c.id);
    item->setToolTip(c.action->statusTip());
  }
  // The first command is chosen so that Add can work at once. UpdateStates is still called below
  // because an empty category has no row to choose.
  if (m_commands->count() > 0) m_commands->setCurrentRow(0);
  UpdateStates();
}

// Rebuilds the toolbar choice, the image choice and the button list from the manager, and keeps
// the chosen toolbar and row where they still exist.
void ToolbarCustomizeDlg::Reload() {
  m_reloading = true;
  // The id and the row are read before the clear calls below, which lose them.
  const int id = m_toolbar->currentData().toInt();
  const int row = m_buttons->currentRow();
  m_toolbar->clear();
  for (QToolBar* bar : m_manager.Toolbars()) m_toolbar->addItem(bar->windowTitle(), m_manager.ToolbarId(bar));
  const int at = m_toolbar->findData(id);
  // When the chosen toolbar was deleted, its id is not found and the first one is chosen.
  m_toolbar->setCurrentIndex(at >= 0 ? at : 0);

  m_image->clear();
  // Entry 0 stands for no picture, so image i of the manager is entry i + 1; UpdateStates and
  // OnImageChosen convert between the two.
  m_image->addItem(QStringLiteral("Text only"));
  const std::vector<QPixmap>& images = m_manager.UserImages();
  for (size_t i = 0; i < images.size(); ++i) {
    m_image->addItem(QIcon(images[i]), QStringLiteral("Image %1").arg(i + 1));
  }

  m_buttons->clear();
  QToolBar* bar = CurrentToolbar();
  for (const ToolbarButton& b : m_manager.Buttons(bar)) {
    const QAction* command = m_manager.FindCommand(b.command);
    // A command that is no longer in a menu shows its number, so the row count still matches the
    // manager's indices.
    auto* item = new QListWidgetItem(command != nullptr ? CommandText(command) : QString::number(b.command), m_buttons);
    if (b.image >= 0 && b.image < static_cast<int>(images.size())) item->setIcon(QIcon(images[size_t(b.image)]));
  }
  // Removing the last of four buttons leaves row 3 remembered and three rows, so the clamp selects
  // row 2.
  if (m_buttons->count() > 0) m_buttons->setCurrentRow(std::clamp(row, 0, m_buttons->count() - 1));
  // isHidden tells whether the bar itself was hidden; isVisible would also be false while the main
  // window is not showing.
  m_show->setChecked(bar != nullptr && !bar->isHidden());
  m_reloading = false;
  UpdateStates();
}

// Enables the controls from the manager's present state and shows the selected button's picture.
// It ends with m_reloading false, so Reload calls it only as its last step.
void ToolbarCustomizeDlg::UpdateStates() {
  QToolBar* bar = CurrentToolbar();
  const int row = m_buttons->currentRow();
  const std::vector<ToolbarButton> buttons = m_manager.Buttons(bar);
  const bool button = row >= 0 && row < static_cast<int>(buttons.size());
  const bool user = IsUserToolbarId(m_manager.ToolbarId(bar));
  m_add->setEnabled(bar != nullptr && m_commands->currentItem() != nullptr &&
                    buttons.size() < kToolbarButtonsMax);
  m_remove->setEnabled(button);
  m_up->setEnabled(button && row > 0);
  m_down->setEnabled(button && row + 1 < static_cast<int>(buttons.size()));
  // With only the text entry there is nothing to choose.
  m_image->setEnabled(button && m_image->count() > 1);
  m_reloading = true;
  // Image -1 gives entry 0 and image 2 gives entry 3. A number beyond the loaded images leaves no
  // valid entry, and the next line falls back to the text entry.
  m_image->setCurrentIndex(button ? std::max(0, buttons[size_t(row)].image + 1) : 0);
  if (m_image->currentIndex() < 0 || m_image->currentIndex() >= m_image->count()) m_image->setCurrentIndex(0);
  m_reloading = false;
  m_rename->setEnabled(user);
  m_delete->setEnabled(user);
  m_new->setEnabled(m_manager.UserToolbars().size() < static_cast<size_t>(kUserToolbarCount));
  m_new->setToolTip(m_new->isEnabled() ? QString() : QStringLiteral("There are ten user toolbars already"));
}

void ToolbarCustomizeDlg::OnAdd() {
  QToolBar* bar = CurrentToolbar();
  const QListWidgetItem* item = m_commands->currentItem();
  if (bar == nullptr || item == nullptr) return;
  // After the chosen button, else at the end.
  const int row = m_buttons->currentRow();
  const int at = row >= 0 ? row + 1 : static_cast<int>(m_manager.Buttons(bar).size());
  // The insertion has already reloaded the list, so the new row exists here. With row 1 selected
  // the button goes in at 2 and is selected, and repeated adds follow one another in order.
  if (m_manager.InsertButton(bar, at, ToolbarButton{.command = item->data(Qt::UserRole).toInt(), .image = -1})) {
    m_buttons->setCurrentRow(at);
  }
}

void ToolbarCustomizeDlg::OnRemove() {
  const int row = m_buttons->currentRow();
  m_manager.RemoveButton(CurrentToolbar(), row);
}

// Moves the selected button one place, step being -1 or 1. In a row of four, moving row 1 down
// asks for place 3, which MoveButton lowers to 2 once the button is taken out; the selection then
// follows to row 2.
void ToolbarCustomizeDlg::OnMove(int step) {
  QToolBar* bar = CurrentToolbar();
  const int row = m_buttons->currentRow();
  const int count = static_cast<int>(m_manager.Buttons(bar).size());
  if (row < 0 || row + step < 0 || row + step >= count) return;
  // MoveButton names the place before the move: one further to go down.
  if (m_manager.MoveButton(bar, row, bar, step > 0 ? row + 2 : row - 1)) m_buttons->setCurrentRow(row + step);
}

void ToolbarCustomizeDlg::OnNew() {
  const QString proposed = QStringLiteral("Custom %1").arg(m_manager.UserToolbars().size() + 1);
  const std::optional<QString> name = m_askName(QStringLiteral("New Toolbar"), proposed);
  if (!name) return;
  // Null covers a refused name as well as no free number, but UpdateStates disables New once all
  // user toolbars exist.
  QToolBar* bar = m_manager.CreateUserToolbar(name->trimmed());
  if (bar == nullptr) {
    ShowMessageBox("A toolbar name is 1 to 64 characters, without line breaks.", "Customize", PromptButtons::kOk,
                   PromptIcon::kWarning);
    return;
  }
  // Creation has reloaded the choice, so the new id is found; choosing it reloads once more for
  // the new toolbar.
  m_toolbar->setCurrentIndex(m_toolbar->findData(m_manager.ToolbarId(bar)));
}

void ToolbarCustomizeDlg::OnRename() {
  QToolBar* bar = CurrentToolbar();
  // Only user toolbars can be renamed; this also stops a null bar before its title is read.
  if (!IsUserToolbarId(m_manager.ToolbarId(bar))) return;
  const std::optional<QString> name = m_askName(QStringLiteral("Rename Toolbar"), bar->windowTitle());
  if (!name) return;
  if (!m_manager.RenameUserToolbar(bar, name->trimmed())) {
    ShowMessageBox("A toolbar name is 1 to 64 characters, without line breaks.", "Customize", PromptButtons::kOk,
                   PromptIcon::kWarning);
  }
}

void ToolbarCustomizeDlg::OnDelete() {
  QToolBar* bar = CurrentToolbar();
  if (!IsUserToolbarId(m_manager.ToolbarId(bar))) return;
  const std::string question = "Delete the toolbar \"" + bar->windowTitle().toStdString() + "\"?";
  if (ShowMessageBox(question, "Customize", PromptButtons::kYesNo, PromptIcon::kQuestion) != PromptChoice::kYes) {
    return;
  }
  // The reload that follows no longer finds the id and chooses the first toolbar.
  m_manager.DeleteUserToolbar(bar);
}

void ToolbarCustomizeDlg::OnImageChosen(int index) {
  // Filling the box and showing a button's picture change the index too, and must not be taken for
  // a choice.
  if (m_reloading || index < 0) return;
  m_manager.SetButtonImage(CurrentToolbar(), m_buttons->currentRow(), index - 1);
}

}  // namespace kiv::ui
