/*
 * Edits four firmware paths, one per port, for the hub level in g_nDetailLevel. When the program
 * shows the dialog, the paths are read from the user settings, made relative and put in the edit
 * fields. m_strPort is the working copy between settings and fields: TakeValues refreshes it from
 * the fields, ShowValues writes it back to them. Save turns the paths absolute and stores them,
 * while Cancel leaves the settings alone. Both record the outcome in g_bPortDetailSaved. The level
 * must stay the same from show to Save, or the paths land under another level.
 */
#include "app/ui/update_fw_detail_dlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <mutex>

#include "app/ui/config_dlg.h"
#include "config/general.h"
#include "config/user_ini.h"
#include "views/operator_prompt.h"

namespace {

// "FW Path Deatil Levle<L> Port<n>" by level and port; null outside 0-3.
std::string CUserIni::* DetailPath(int level, int port) {
  // The port index counts from 0 but the member names from 1: level 2, port 0 gives
  // m_strFWPathDeatilLevle2Port1. A pointer to member lets one lookup serve both reading and
  // writing.
  static std::string CUserIni::* const kPaths[4][4] = {
      {&CUserIni::m_strFWPathDeatilLevle0Port1, &CUserIni::m_strFWPathDeatilLevle0Port2,
       &CUserIni::m_strFWPathDeatilLevle0Port3, &CUserIni::m_strFWPathDeatilLevle0Port4},
      {&CUserIni::m_strFWPathDeatilLevle1Port1, &CUserIni::m_strFWPathDeatilLevle1Port2,
       &CUserIni::m_strFWPathDeatilLevle1Port3, &CUserIni::m_strFWPathDeatilLevle1Port4},
      {&CUserIni::m_strFWPathDeatilLevle2Port1, &CUserIni::m_strFWPathDeatilLevle2Port2,
       &CUserIni::m_strFWPathDeatilLevle2Port3, &CUserIni::m_strFWPathDeatilLevle2Port4},
      {&CUserIni::m_strFWPathDeatilLevle3Port1, &CUserIni::m_strFWPathDeatilLevle3Port2,
       &CUserIni::m_strFWPathDeatilLevle3Port3, &CUserIni::m_strFWPathDeatilLevle3Port4},
  };
  if (level < 0 || level > 3 || port < 0 || port > 3) return nullptr;
  return kPaths[level][port];
}

}  // namespace

CUpdateFWDetailDlg::CUpdateFWDetailDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString());
  // The "..." buttons of ports 1 to 4.
  static const int kBrowseIds[4] = {1079, 1080, 1081, 1078};
  auto* group = new QGroupBox(QStringLiteral("Port"), this);
  auto* grid = new QGridLayout(group);
  for (int n = 0; n < 4; ++n) {
    m_edits[n] = new QLineEdit(group);
    // The fields take ctl1074 to ctl1077, so port 4's browse button is ctl1078, out of sequence
    // with the other three.
    m_edits[n]->setObjectName(QStringLiteral("ctl%1").arg(1074 + n));
    m_edits[n]->setMinimumWidth(320);
    auto* browse = new QPushButton(QStringLiteral("..."), group);
    browse->setObjectName(QStringLiteral("ctl%1").arg(kBrowseIds[n]));
    connect(browse, &QPushButton::clicked, this, [this, n] { OnBnClickedBrowse(n); });
    grid->addWidget(new QLabel(QStringLiteral("Port %1").arg(n + 1), group), n, 0);
    grid->addWidget(m_edits[n], n, 1);
    grid->addWidget(browse, n, 2);
  }
  auto* save = new QPushButton(QStringLiteral("Save"), this);
  save->setObjectName(QStringLiteral("ctl1"));
  save->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("ctl2"));
  connect(save, &QPushButton::clicked, this, &CUpdateFWDetailDlg::OnBnClickedOk);
  connect(cancel, &QPushButton::clicked, this, &CUpdateFWDetailDlg::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
}

void CUpdateFWDetailDlg::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, such as a restore after minimising;
  // reloading then would discard unsaved typing.
  if (!event->spontaneous()) OnInitDialog();
  QDialog::showEvent(event);
}

void CUpdateFWDetailDlg::OnInitDialog() {
  // Only the level can be out of range here, so testing port 0 covers all four.
  if (DetailPath(g_nDetailLevel, 0) != nullptr) {
    CUserIni* ini = GetUserIni();
    for (int n = 0; n < 4; ++n) m_strPort[n] = MakeRelativePath(ini->Get(DetailPath(g_nDetailLevel, n)));
  }
  ShowValues();
}

void CUpdateFWDetailDlg::TakeValues() {
  for (int n = 0; n < 4; ++n) m_strPort[n] = m_edits[n]->text().toStdString();
}

void CUpdateFWDetailDlg::ShowValues() {
  for (int n = 0; n < 4; ++n) m_edits[n]->setText(QString::fromStdString(m_strPort[n]));
}

void CUpdateFWDetailDlg::OnBnClickedBrowse(int port) {
  // Typed text is collected first, or ShowValues below would overwrite unsaved edits in the other
  // fields.
  TakeValues();
  kiv::FilePrompt prompt;
  prompt.filter = "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||";
  prompt.defaultExt = "bin";
  prompt.mustExist = true;
  std::optional<std::string> path = kiv::PickFile(prompt);
  if (path) m_strPort[port] = MakeRelativePath(*path);
  ShowValues();
  // The check comes after the field is filled, and the chosen path stays whatever it finds.
  if (path) CConfigDlg::WarnIfNoFirmware(MakeAbsolutePath(*path));
}

void CUpdateFWDetailDlg::OnBnClickedOk() {
  g_bPortDetailSaved = 1;
  TakeValues();
  if (DetailPath(g_nDetailLevel, 0) != nullptr) {
    CUserIni* ini = GetUserIni();
    // One lock spans the four writes, so code taking the same lock can't see a half-updated set.
    std::lock_guard<std::recursive_mutex> g(ini->SettingsLock());
    for (int n = 0; n < 4; ++n) ini->*DetailPath(g_nDetailLevel, n) = MakeAbsolutePath(m_strPort[n]);
  }
  accept();
}

void CUpdateFWDetailDlg::reject() {
  g_bPortDetailSaved = 0;
  QDialog::reject();
}
