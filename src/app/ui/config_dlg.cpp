/*
 * Edits the program's settings in a modal dialog and commits them together on save. The
 * constructor builds the controls without values; exec() then loads them from the settings object,
 * asks for the password if one is set, and shows the dialog. The click handlers keep contradicting
 * checks apart and change widgets, members and file-level globals, so a choice reaches the
 * settings only through OnBnClickedOk, which validates first and then writes under the settings
 * lock. The globals also carry state between this dialog and the port detail dialog it opens.
 */
#include "app/ui/config_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "app/ui/password_dlg.h"
#include "app/ui/pictures.h"
#include "app/ui/update_fw_detail_dlg.h"
#include "config/crc32.h"
#include "config/eeprom_config.h"
#include "config/general.h"
#include "config/logger.h"
#include "config/user_ini.h"
#include "platform/str_format.h"
#include "views/operator_prompt.h"

// Per level: 1 when flash was ticked, 2 when efuse was ticked, 0 when the last click cleared
// either. OnInitDialog loads it, the level handlers change it and saving writes it back.
int g_nFlashOrEfuse[4] = {0, 0, 0, 0};
// Taken from the settings by the constructor and written back on save.
int g_bPortDetailSaved = 0;
// The level whose Detail button was clicked, set just before the detail dialog runs.
int g_nDetailLevel = 0;

namespace {

// As large as its contents want to be (a plain scroll area stops at a few
// dozen lines): the dialog takes that size where the screen has room for it.
class FullSizeScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    if (widget() == nullptr) return QScrollArea::sizeHint();
    // The frame lies on both sides, so a frame 1 pixel wide adds 2 to the width and 2 to the
    // height.
    const int f = 2 * frameWidth();
    return widget()->sizeHint() + QSize(f, f);
  }
};

using TextSetting = std::string CUserIni::*;
using IntSetting = int CUserIni::*;

// The per-level settings, level 0 to 3.
constexpr TextSetting kFwPath[4] = {&CUserIni::m_strFWPathLevel0, &CUserIni::m_strFWPathLevel1,
                                    &CUserIni::m_strFWPathLevel2, &CUserIni::m_strFWPathLevel3};
// Index n must mean level n in each of these arrays: loading and saving walk them with one
// counter, together with the widget rows and g_nFlashOrEfuse.
constexpr TextSetting kEfPath[4] = {&CUserIni::m_strEFPathLevel0, &CUserIni::m_strEFPathLevel1,
                                    &CUserIni::m_strEFPathLevel2, &CUserIni::m_strEFPathLevel3};
constexpr IntSetting kSelectFlash[4] = {&CUserIni::m_iSelectFlashLevel0, &CUserIni::m_iSelectFlashLevel1,
                                        &CUserIni::m_iSelectFlashLevel2, &CUserIni::m_iSelectFlashLevel3};
constexpr IntSetting kSelectEfuse[4] = {&CUserIni::m_iSelectEfuseLevel0, &CUserIni::m_iSelectEfuseLevel1,
                                        &CUserIni::m_iSelectEfuseLevel2, &CUserIni::m_iSelectEfuseLevel3};
constexpr IntSetting kFlashOrEfuse[4] = {&CUserIni::m_iFlashOrEfuseLevel0, &CUserIni::m_iFlashOrEfuseLevel1,
                                         &CUserIni::m_iFlashOrEfuseLevel2, &CUserIni::m_iFlashOrEfuseLevel3};

// The control ids of one level row.
struct LevelIds {
  // A detail id of 0 means the level has no Detail button; the handlers therefore test row.detail
  // for null before using it.
  int flash, fwPath, fwBrowse, checksum, detail, efuse, efPath, efBrowse;
};
constexpr LevelIds kLevelIds[4] = {
    {.flash = 1030, .fwPath = 1012, .fwBrowse = 1029, .checksum = 1033, .detail = 0, .efuse = 1032, .efPath = 1013,
     .efBrowse = 1036},
    {.flash = 1031, .fwPath = 1009, .fwBrowse = 1019, .checksum = 1034, .detail = 1067, .efuse = 1035,
     .efPath = 1011, .efBrowse = 1037},
    {.flash = 1042, .fwPath = 1043, .fwBrowse = 1044, .checksum = 1045, .detail = 1068, .efuse = 1046,
     .efPath = 1047, .efBrowse = 1048},
    {.flash = 1049, .fwPath = 1051, .fwBrowse = 1052, .checksum = 1053, .detail = 1069, .efuse = 1054,
     .efPath = 1055, .efBrowse = 1056},
};

// Where the family code of a hub image lies, and where the two families with
// a fixed vendor-info header keep it.
constexpr DWORD kFamilyAt = 0x7EFB;
constexpr DWORD kOmbrelKHeader = 0x7F00;
constexpr DWORD kVelmarBHeader = 0x7F1A;
// The end of the string table counted from the header's start. GetSNFromBin demands that the image
// reaches this far before it unpacks a header at a fixed place.
constexpr DWORD kHeaderTableEnd = CStringInfo::kTableOffset + CStringInfo::kAreaSize;

constexpr const char* kPortRange = "Please enter an integer between 0 and 255.";
// Pairs of a shown text and a pattern, parted by single bars and closed by a double one.
constexpr const char* kBinFilter = "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*||";

// Turns a control id into its object name: 1012 becomes "ctl1012".
QString Id(int id) { return QStringLiteral("ctl%1").arg(id); }

// Returns the same pointer with its own type, so a widget can be created, named and stored in one
// expression.
template <class W>
W* Named(W* widget, int id) {
  widget->setObjectName(Id(id));
  return widget;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }
int Checked(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

// Entry i sits at index i - 1, which is why loading subtracts 1 and saving adds 1. Clearing loses
// the selection, so callers set the index afterwards.
void FillNumbers(QComboBox* list, int count) {
  list->clear();
  for (int i = 1; i <= count; ++i) list->addItem(QString::number(i));
}

// The leading decimal number of a text, 0 when there is none.
int LeadingNumber(const std::string& text) { return std::atoi(text.c_str()); }

// A whole number from 0 to 255, nothing else.
std::optional<BYTE> PortNumber(const QString& text) {
  // toInt refuses an empty text and trailing characters, so "12a" gives nothing here, where
  // LeadingNumber would give 12.
  bool ok = false;
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok || value < 0 || value > 255) return std::nullopt;
  return static_cast<BYTE>(value);
}

// The SMBus address text: at most 8 characters; "0x" and hexadecimal digits
// (the low 8 bits count), or a decimal number up to 255. Nothing for any
// other text.
std::optional<BYTE> SmbusAddress(const std::string& raw) {
  // The limit applies before trimming, so blanks at the ends count towards the 8 characters.
  if (raw.size() > 8) return std::nullopt;
  const std::string text = S(Q(raw).trimmed());
  // A bare "0x" is too short for this branch; it falls through to the decimal one and is refused
  // at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    unsigned value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      if (!IsHexDigit(text[i])) return std::nullopt;
      value = value * 16 + HexDigitValue(text[i]);
    }
    // At most six digits can follow the prefix, so value cannot overflow. "0x1A2" gives 0xA2.
    return static_cast<BYTE>(value & 0xFF);
  }
  // Three digits keep the sum at 999 or less before the range test. Leading zeros count as digits,
  // so "0012" is refused.
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!IsDecDigit(c)) return std::nullopt;
    value = value * 10 + DecDigitValue(c);
  }
  if (value > 255) return std::nullopt;
  return static_cast<BYTE>(value);
}

// The level count as a number of levels; any text other than "1" to "3"
// counts as all four.
int LevelsOf(const QString& t) {
  if (t == QLatin1String("1")) return 1;
  if (t == QLatin1String("2")) return 2;
  if (t == QLatin1String("3")) return 3;
  return 4;
}

QString ChecksumText(const std::string& absolutePath) {
  // Padded to eight digits: a sum of 0x1234 is shown as "0x00001234".
  return Q(kiv::StrFormat("0x%08X", static_cast<unsigned>(FileByteSum(absolutePath))));
}

kiv::FilePrompt BinFilePrompt() {
  kiv::FilePrompt prompt;
  prompt.filter = kBinFilter;
  prompt.defaultExt = "bin";
  prompt.mustExist = true;
  return prompt;
}

}  // namespace

// Apart from the port detail flag no setting is loaded here, so open the dialog with exec(); shown
// another way, its controls would hold no settings.
CConfigDlg::CConfigDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("KIV Config"));
  g_bPortDetailSaved = GetUserIni()->Get(&CUserIni::m_iKivPortDetailEnable);
  BuildControls();
}

CConfigDlg::~CConfigDlg() = default;

// Creates each widget once and connects the signals last. The values come later, from
// OnInitDialog.
void CConfigDlg::BuildControls() {
  QFont f = font();
  // A font sized in pixels reports a negative point size and is left alone. Smaller point sizes
  // are raised, 9 to 10 for example, while 12 stays. This comes before the controls are created,
  // so they inherit it.
  if (f.pointSizeF() > 0 && f.pointSizeF() < 10) {
    f.setPointSizeF(10);
    setFont(f);
  }
  // These helpers create widgets as children of the dialog; adding them to a group's layout later
  // moves them under that group.
  auto label = [this](const char* text) { return new QLabel(QString::fromLatin1(text), this); };
  auto check = [this](const char* text, int id) { return Named(new QCheckBox(QString::fromLatin1(text), this), id); };
  auto button = [this](const char* text, int id) {
    return Named(new QPushButton(QString::fromLatin1(text), this), id);
  };

  // Config KIV: the panes, the cascade and the password.
  m_viewNum = Named(new QComboBox(this), 1010);
  m_levelCount = Named(new QComboBox(this), 1027);
  FillNumbers(m_levelCount, 4);
  m_hubCount = Named(new QComboBox(this), 1014);
  FillNumbers(m_hubCount, 10);
  m_dspDevice = Named(new QLineEdit(this), 1016);
  m_dspDevice->setReadOnly(true);
  m_dspDevice->setMinimumWidth(300);
  m_levelPicture = Named(new QLabel(this), 1050);
  m_levelPicture->setAlignment(Qt::AlignCenter);
  m_levelPicture->setMinimumSize(240, 120);  // the pictures' own size
  m_password = button("PassWord ...", 1058);
  auto* configGroup = new QGroupBox(QStringLiteral("Config KIV"), this);
  {
    auto* grid = new QGridLayout(configGroup);
    grid->addWidget(label("Multi-Test Windows"), 0, 0);
    grid->addWidget(m_viewNum, 0, 1);
    grid->addWidget(label("Hub Level Count"), 1, 0);
    grid->addWidget(m_levelCount, 1, 1);
    grid->addWidget(label("Hub Count"), 2, 0);
    grid->addWidget(m_hubCount, 2, 1);
    grid->addWidget(label("DSP test device"), 3, 0);
    grid->addWidget(m_dspDevice, 3, 1, 1, 2);
    grid->addWidget(m_password, 4, 0, 1, 2, Qt::AlignLeft);
    grid->addWidget(m_levelPicture, 0, 2, 3, 1);
    grid->setColumnStretch(2, 1);
  }

  // Test Item: what a test does.
  m_updateFW = check("Update Flash", 1065);
  m_checkFW = check("Check Flash Only", 1038);
  m_updateEfuse = check("Update Efuse", 1020);
  m_checkEfuse = check("Check Efuse Only", 1025);
  m_enableSmbus = check("Update PDCFw By SMBUS", 1059);
  m_smbusAddr = Named(new QLineEdit(this), 1061);
  m_smbusAddr->setMinimumWidth(90);
  m_externalFlash = check("External Flash", 1060);
  auto* itemGroup = new QGroupBox(QStringLiteral("Test Item"), this);
  {
    auto* grid = new QGridLayout(itemGroup);
    grid->addWidget(m_updateFW, 0, 0);
    grid->addWidget(m_checkFW, 0, 1);
    grid->addWidget(m_updateEfuse, 1, 0);
    grid->addWidget(m_checkEfuse, 1, 1);
    grid->addWidget(m_enableSmbus, 2, 0);
    grid->addWidget(m_smbusAddr, 2, 1, Qt::AlignLeft);
    grid->addWidget(m_externalFlash, 3, 0);
    grid->setRowStretch(4, 1);
  }
  // Hidden, yet still loaded and saved, so the stored setting survives a save.
  m_externalFlash->hide();

  // Flash and Efuse: one row per hub level.
  auto* flashGroup = new QGroupBox(QStringLiteral("Flash"), this);
  auto* flashGrid = new QGridLayout(flashGroup);
  flashGrid->addWidget(label("CheckSum"), 0, 3);
  auto* efuseGroup = new QGroupBox(QStringLiteral("Efuse"), this);
  auto* efuseGrid = new QGridLayout(efuseGroup);
  // Flash rows start at grid row 1 because row 0 holds the checksum heading; the Efuse grid has no
  // heading and starts at 0.
  for (int n = 0; n < 4; ++n) {
    const LevelIds& ids = kLevelIds[n];
    LevelRow& row = m_levels[n];
    const QString levelText = QStringLiteral("level %1").arg(n);
    row.flash = Named(new QCheckBox(levelText, flashGroup), ids.flash);
    row.fwPath = Named(new QLineEdit(flashGroup), ids.fwPath);
    row.fwPath->setMinimumWidth(260);
    row.fwBrowse = Named(new QPushButton(QStringLiteral("..."), flashGroup), ids.fwBrowse);
    row.checksum = Named(new QLineEdit(flashGroup), ids.checksum);
    row.checksum->setReadOnly(true);
    row.checksum->setMinimumWidth(110);
    flashGrid->addWidget(row.flash, n + 1, 0);
    flashGrid->addWidget(row.fwPath, n + 1, 1);
    flashGrid->addWidget(row.fwBrowse, n + 1, 2);
    flashGrid->addWidget(row.checksum, n + 1, 3);
    if (ids.detail != 0) {
      row.detail = Named(new QPushButton(QStringLiteral("Detail"), flashGroup), ids.detail);
      flashGrid->addWidget(row.detail, n + 1, 4);
      // The level is captured by value, since the loop counter is gone by the time of a click.
      connect(row.detail, &QPushButton::clicked, this, [this, n] { OnBnClickedDetail(n); });
    }
    row.efuse = Named(new QCheckBox(levelText, efuseGroup), ids.efuse);
    row.efPath = Named(new QLineEdit(efuseGroup), ids.efPath);
    row.efPath->setMinimumWidth(260);
    row.efBrowse = Named(new QPushButton(QStringLiteral("..."), efuseGroup), ids.efBrowse);
    efuseGrid->addWidget(row.efuse, n, 0);
    efuseGrid->addWidget(row.efPath, n, 1);
    efuseGrid->addWidget(row.efBrowse, n, 2);
    connect(row.flash, &QCheckBox::clicked, this, [this, n] { OnBnClickedFlashLevel(n); });
    connect(row.efuse, &QCheckBox::clicked, this, [this, n] { OnBnClickedEfuseLevel(n); });
    connect(row.fwBrowse, &QPushButton::clicked, this, [this, n] { OnBnClickedBrowse(n, false); });
    connect(row.efBrowse, &QPushButton::clicked, this, [this, n] { OnBnClickedBrowse(n, true); });
  }
  flashGrid->setColumnStretch(1, 1);
  efuseGrid->setColumnStretch(1, 1);
  m_randomContainerId = check("Random Container ID", 1082);
  m_snMode = Named(new QComboBox(this), 1148);
  // The position is the meaning: the index is saved as m_iFFSNMode1 and OnBnClickedNext switches
  // on it. Reordering the entries would change what stored settings mean.
  m_snMode->addItems({QStringLiteral("Fixed"), QStringLiteral("Increase DEC"), QStringLiteral("Increase HEX"),
                      QStringLiteral("XXXX + DATE + TIME"), QStringLiteral("SN_CONFIG")});
  m_serialNumber = Named(new QLineEdit(this), 1146);
  m_serialNumber->setMinimumWidth(200);
  m_next = button("Next", 1151);
  {
    auto* sn = new QHBoxLayout;
    sn->addWidget(m_randomContainerId);
    sn->addSpacing(16);
    sn->addWidget(label("SN0 Format :"));
    sn->addWidget(m_snMode);
    sn->addWidget(m_serialNumber, 1);
    sn->addWidget(m_next);
    // Row 5 comes right after the four level rows, and the line spans all five columns, the Detail
    // one included.
    flashGrid->addLayout(sn, 5, 0, 1, 5);
  }
  m_enableNewLen = check("Enable New Len", 1083);
  efuseGrid->addWidget(m_enableNewLen, 4, 0, 1, 3);

  // DSP Test: the downstream ports.
  m_checkAllPorts = check("Check all DSP Ports", 1018);
  m_checkCertain = check("Check Certain Ports", 1023);
  // One validator serves the three edits. It lets unfinished input such as an empty field stand
  // while typing and does not judge setText, so ValidateFields checks the numbers again before a
  // save.
  auto* portValidator = new QIntValidator(0, 255, this);
  m_portU3Plus = Named(new QLineEdit(this), 1028);
  m_portU3 = Named(new QLineEdit(this), 1024);
  m_portU2 = Named(new QLineEdit(this), 1026);
  for (QLineEdit* edit : {m_portU3Plus, m_portU3, m_portU2}) {
    edit->setValidator(portValidator);
    edit->setMaximumWidth(70);
  }
  m_checkUsbDisk = check("Check DSP USB Disk", 1039);
  m_usbDiskLabel = Named(new QLabel(QStringLiteral("The Number of USB DISK you want to test"), this), 1041);
  m_usbDiskCount = Named(new QComboBox(this), 1040);
  m_waitHubRemove = check("Wait Hub Remove", 1021);
  m_waitTimeLabel = label("Wait Time(s):");
  m_waitTime = Named(new QLineEdit(this), 1022);
  auto* dspGroup = new QGroupBox(QStringLiteral("DSP Test"), this);
  {
    auto* grid = new QGridLayout(dspGroup);
    grid->addWidget(m_checkAllPorts, 0, 0);
    grid->addWidget(m_checkCertain, 0, 1);
    grid->addWidget(label("U3.1 DSP(SuperPlus Speed) Number:"), 1, 0);
    grid->addWidget(m_portU3Plus, 1, 1);
    grid->addWidget(label("U3 DSP(Super Speed) Number:"), 2, 0);
    grid->addWidget(m_portU3, 2, 1);
    grid->addWidget(label("U2 DSP(High  Speed) Number:"), 3, 0);
    grid->addWidget(m_portU2, 3, 1);
    grid->addWidget(m_checkUsbDisk, 4, 0, 1, 2);
    grid->addWidget(m_usbDiskLabel, 5, 0);
    grid->addWidget(m_usbDiskCount, 5, 1);
    grid->addWidget(m_waitHubRemove, 6, 0);
    grid->addWidget(m_waitTimeLabel, 7, 0);
    grid->addWidget(m_waitTime, 7, 1);
    grid->setRowStretch(8, 1);
  }
  // The disk count comes and goes with its check: its row keeps its place,
  // so the dialog never grows under the operator's hand.
  for (QWidget* w : {static_cast<QWidget*>(m_usbDiskLabel), static_cast<QWidget*>(m_usbDiskCount)}) {
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
  }
  // The wait controls are hidden but not idle: they are loaded and saved, and ValidateFields still
  // demands an integer in m_waitTime. OnInitDialog must keep filling it, or no save would pass.
  m_waitHubRemove->hide();
  m_waitTimeLabel->hide();
  m_waitTime->hide();

  m_lock = new QPushButton(QStringLiteral("Save And Lock Config button "), this);
  m_lock->setObjectName(QStringLiteral("ctlLock"));
  m_save = button("Save", 1);
  m_save->setDefault(true);
  m_cancel = button("Cancel", 2);

  // Two columns with the wide Flash rows across both, so that the whole
  // dialog fits a 1024x768 screen. On a smaller screen the groups scroll;
  // the buttons stay below them, always in view.
  auto* body = new QWidget;
  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(configGroup, 0, 0);
  grid->addWidget(itemGroup, 0, 1);
  grid->addWidget(flashGroup, 1, 0, 1, 2);
  grid->addWidget(efuseGroup, 2, 0);
  grid->addWidget(dspGroup, 2, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(3, 1);
  auto* area = new FullSizeScrollArea(this);
  area->setObjectName(QStringLiteral("settingsArea"));
  area->setFrameShape(QFrame::NoFrame);
  // Lets the groups grow with the dialog instead of staying at their preferred size.
  area->setWidgetResizable(true);
  // The area takes ownership of body, which is why body was created without a parent.
  area->setWidget(body);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_lock);
  buttons->addStretch(1);
  buttons->addWidget(m_save);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  // The stretch gives extra height to the settings area, so the button row keeps its natural
  // height.
  layout->addWidget(area, 1);
  layout->addLayout(buttons);

  // The checks use clicked and the level list uses activated, which fire on user action only. The
  // handlers and OnInitDialog can thus call setChecked and setCurrentIndex without setting off one
  // another.
  connect(m_save, &QPushButton::clicked, this, &CConfigDlg::OnBnClickedOk);
  connect(m_cancel, &QPushButton::clicked, this, &CConfigDlg::reject);
  connect(m_lock, &QPushButton::clicked, this, &CConfigDlg::OnBnClickedSaveAndLock);
  connect(m_password, &QPushButton::clicked, this, &CConfigDlg::OnBnClickedPassword);
  connect(m_next, &QPushButton::clicked, this, &CConfigDlg::OnBnClickedNext);
  connect(m_levelCount, &QComboBox::activated, this, &CConfigDlg::UpdateLevelControls);
  connect(m_updateFW, &QCheckBox::clicked, this, &CConfigDlg::OnUpdateFlash);
  connect(m_checkFW, &QCheckBox::clicked, this, &CConfigDlg::OnCheckFlashOnly);
  connect(m_updateEfuse, &QCheckBox::clicked, this, &CConfigDlg::OnUpdateEfuse);
  connect(m_checkEfuse, &QCheckBox::clicked, this, &CConfigDlg::OnCheckEfuseOnly);
  connect(m_checkAllPorts, &QCheckBox::clicked, this, &CConfigDlg::OnCheckAllPorts);
  connect(m_checkCertain, &QCheckBox::clicked, this, &CConfigDlg::OnCheckCertainPorts);
  connect(m_checkUsbDisk, &QCheckBox::clicked, this, &CConfigDlg::OnCheckUsbDisk);
  connect(m_enableSmbus, &QCheckBox::clicked, this, &CConfigDlg::OnEnableSmbus);
  connect(m_waitHubRemove, &QCheckBox::clicked, this, &CConfigDlg::OnWaitHubRemove);
}

void CConfigDlg::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for instance after the window was
  // minimized. Fitting again then would throw away a size the operator had chosen.
  if (!event->spontaneous()) FitToScreen();
  QDialog::showEvent(event);  // places the dialog over its parent, on the screen
}

void CConfigDlg::FitToScreen() {
  // The parent's screen is preferred, because the dialog itself has not been placed yet.
  QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
  if (screen == nullptr) return;
  // The window manager's frame is known only once it has framed the dialog:
  // until then leave room for a title bar.
  QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
  const int border = 4;
  // Each side keeps at least 4 pixels and the top at least two text lines: a font 16 pixels high
  // reserves 32.
  frame = QMargins(std::max(frame.left(), border), std::max(frame.top(), 2 * fontMetrics().height()),
                   std::max(frame.right(), border), std::max(frame.bottom(), border));
  const QSize room = screen->availableGeometry().marginsRemoved(frame).size();
  QSize size = sizeHint();
  // A scroll bar takes room from the other direction.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // With a hint of 900x800, room of 1000x700 and a bar of 16, the height does not fit, so the
  // width becomes 916 and the result is 916x700. The width test comes second and sees the widened
  // value, so a vertical bar can bring on a horizontal one.
  if (size.height() > room.height()) size.rwidth() += bar;
  if (size.width() > room.width()) size.rheight() += bar;
  // The minimum is applied last and wins over the room, so on a very small screen the dialog may
  // be larger than the free area.
  resize(size.boundedTo(room).expandedTo(minimumSizeHint()));
}

int CConfigDlg::exec() {
  // A failed load step or password gate ends here with Rejected, before the dialog is ever shown.
  if (!OnInitDialog()) {
    CloseDetailDlg();
    setResult(Rejected);
    return Rejected;
  }
  return QDialog::exec();
}

// Fills the controls and working copies under one settings lock, then runs the password gate, then
// brings the dependent controls in line. False means the gate was not passed.
bool CConfigDlg::OnInitDialog() {
  CUserIni* ini = GetUserIni();
  {
    std::lock_guard<std::recursive_mutex> g(ini->SettingsLock());
    m_lock->setVisible(ini->m_iLockButton != 0);
    FillNumbers(m_viewNum, 8);
    const int levelPos = m_levelCount->findText(Q(ini->m_strHubLevelCount), Qt::MatchExactly);
    // findText gives -1 for a text not in the list; the first entry is selected then.
    m_levelCount->setCurrentIndex(std::max(levelPos, 0));
    FillNumbers(m_hubCount, 10);
    const int hubs = LeadingNumber(ini->HubNumberInGroup);
    // A stored 5 selects index 4. Zero, or a text without a number, stays 0 and selects the first
    // entry too.
    m_hubCount->setCurrentIndex(hubs > 0 ? hubs - 1 : hubs);
    // A stored 3 selects index 2 and anything above 8 selects the last entry. A stored 0 gives -1,
    // which leaves nothing selected until the operator picks one; ValidateFields insists on it.
    m_viewNum->setCurrentIndex(std::min(ini->iViewNum - 1, 7));

    m_updateFW->setChecked(ini->bUpdateFW != 0);
    m_checkFW->setChecked(ini->bCheckFW != 0);
    m_enableSmbus->setChecked(ini->m_iEnableSMBUS != 0);
    m_externalFlash->setChecked(ini->m_iExternalFlash != 0);
    m_randomContainerId->setChecked(ini->m_iEnableRandomContainerID != 0);
    // These two have no control in this dialog; the members carry them from load to save.
    m_iEableDLOldBin = ini->m_iEableDLOldBin;
    m_iEableDualBank = ini->m_iEableDualBank;
    for (int n = 0; n < 4; ++n) {
      LevelRow& row = m_levels[n];
      row.flash->setChecked(ini->*kSelectFlash[n] != 0);
      row.efuse->setChecked(ini->*kSelectEfuse[n] != 0);
      // Paths are shown relative to the program's directory and made absolute again on save.
      const std::string fw = MakeRelativePath(ini->*kFwPath[n]);
      row.fwPath->setText(Q(fw));
      ShowChecksum(n, fw);
      row.efPath->setText(Q(MakeRelativePath(ini->*kEfPath[n])));
      // Loaded on its own, because setting the checks above does not run the level handlers that
      // otherwise maintain it.
      g_nFlashOrEfuse[n] = ini->*kFlashOrEfuse[n];
    }
    m_updateEfuse->setChecked(ini->m_iUpdateEFUSE != 0);
    m_checkEfuse->setChecked(ini->m_iCheckEFUSE != 0);
    m_bEnableNewLen = ini->m_iCheckEfuseNewLength;
    m_enableNewLen->setChecked(m_bEnableNewLen != 0);

    m_checkAllPorts->setChecked(ini->bCheckAllPorts != 0);
    m_checkCertain->setChecked(ini->bCheckCertainDSPNumberU3U2 != 0);
    m_portU3Plus->setText(QString::number(ini->byNeedPortNumU3Plus));
    m_portU3->setText(QString::number(ini->byNeedPortNumU3));
    m_portU2->setText(QString::number(ini->byNeedPortNumU2));
    // Setting a check from code runs no click handler, so what depends on it is enabled, disabled
    // or hidden by hand here and below.
    SetPortEditsEnabled(m_checkCertain->isChecked());
    m_enableNewLen->setEnabled(m_updateEfuse->isChecked());
    m_smbusAddr->setText(Q(kiv::StrFormat("0x%x", static_cast<unsigned>(ini->m_bySMBusSlaveAddr))));
    m_smbusAddr->setEnabled(m_enableSmbus->isChecked());

    FillNumbers(m_usbDiskCount, 4);
    m_checkUsbDisk->setChecked(ini->m_iCheckUSBDISK != 0);
    // Counts 1 to 4 become indexes 0 to 3. A stored 0 gives no selection, and saving then leaves
    // the stored count as it is.
    m_usbDiskCount->setCurrentIndex(ini->m_byCheckUSBDiskNumber - 1);
    SetUsbDiskVisible(m_checkUsbDisk->isChecked());

    m_iWaitHubRemove = ini->m_iWaitHubRemove;
    m_waitHubRemove->setChecked(m_iWaitHubRemove != 0);
    m_waitTime->setEnabled(m_iWaitHubRemove != 0);
    m_waitTime->setText(QString::number(ini->m_iWaitHubRemoveTime));
    m_serialNumber->setText(Q(ini->m_strFLASHSerialNumber1));
    m_snMode->setCurrentIndex(ini->m_iFFSNMode1);

    m_strPassword = ini->m_strPassword;
    // Saving calls SetPassword only once this is set, so an untouched password is not written
    // again.
    m_bPasswordChanged = false;
  }
  if (!m_strPassword.empty()) {
    // The gate: the dialog's own nested loop, with no settings lock held.
    CPasswordDlg gate(parentWidget());
    // The gate passes 0 and compares what was entered with the stored password;
    // OnBnClickedPassword passes 1 and keeps the entry as the new one.
    gate.m_bConfirm = 0;
    if (gate.exec() != QDialog::Accepted || !ini->CheckPassword(gate.m_strPassword)) return false;
  }
  UpdatePasswordButton();
  // Comes last because it reads the level count, the hub count and the checks set above.
  UpdateLevelControls();
  return true;
}

void CConfigDlg::ShowChecksum(int level, const std::string& path) {
  // The path is shown relative to the program's directory, so the sum is of
  // that file, whatever the current directory.
  m_levels[level].checksum->setText(ChecksumText(MakeAbsolutePath(path)));
}

void CConfigDlg::UpdatePasswordButton() {
  m_password->setText(m_strPassword.empty() ? QStringLiteral("Enable Password ...")
                                            : QStringLiteral("Disable Password"));
}

void CConfigDlg::SetPortEditsEnabled(bool on) {
  for (QLineEdit* edit : {m_portU3Plus, m_portU3, m_portU2}) edit->setEnabled(on);
}

void CConfigDlg::SetUsbDiskVisible(bool on) {
  m_usbDiskLabel->setVisible(on);
  m_usbDiskCount->setVisible(on);
}

// Derives picture, hub count range, device text and enabled rows from the level count and the four
// test checks. Handlers that change one of those must call it afterwards.
void CConfigDlg::UpdateLevelControls() {
  const QString t = m_levelCount->currentText();
  const QPixmap picture = kiv::ui::LevelCountPicture(t);
  if (picture.isNull()) {
    m_levelPicture->clear();
  } else {
    m_levelPicture->setPixmap(picture);
  }

  // The selected hub count is read as an index before the list is refilled, since refilling loses
  // it: 7 becomes 6, and no selection gives 0.
  int m = LeadingNumber(S(m_hubCount->currentText()));
  if (m > 0) --m;
  if (t == QLatin1String("1")) {
    FillNumbers(m_hubCount, 1);
    m_hubCount->setCurrentIndex(0);
  } else if (t == QLatin1String("2")) {
    FillNumbers(m_hubCount, 5);
    // Two levels allow five hubs. A former 4 (m = 3) is kept, while a former 7 (m = 6) no longer
    // exists and falls back to 1.
    m_hubCount->setCurrentIndex(m < 5 ? m : 0);
  } else if (t == QLatin1String("3") || t == QLatin1String("4")) {
    FillNumbers(m_hubCount, 10);
    m_hubCount->setCurrentIndex(m);
  }
  m_dspDevice->setText(t == QLatin1String("1") ? QStringLiteral("Any USB Device")
                                               : QStringLiteral("Any USB Device(other than corvane hub)"));

  const int levels = LevelsOf(t);
  const bool flashSide = m_updateFW->isChecked() || m_checkFW->isChecked();
  const bool efuseSide = m_updateEfuse->isChecked() || m_checkEfuse->isChecked();
  for (int n = 0; n < 4; ++n) {
    LevelRow& row = m_levels[n];
    // Levels beyond the count are disabled but not cleared: their checks stay as they were, and
    // saving still writes them.
    row.flash->setEnabled(flashSide && n < levels);
    row.efuse->setEnabled(efuseSide && n < levels);
    // The paths follow their level's check, enabled or not.
    const bool fw = row.flash->isChecked();
    row.fwPath->setEnabled(fw);
    row.fwBrowse->setEnabled(fw);
    if (row.detail != nullptr) row.detail->setEnabled(fw);
    const bool ef = row.efuse->isChecked();
    row.efPath->setEnabled(ef);
    row.efBrowse->setEnabled(ef);
  }
}

// Ticking this clears both check-only boxes but leaves Update Efuse, so the two updates can run
// together.
void CConfigDlg::OnUpdateFlash() {
  if (m_updateFW->isChecked() && m_checkFW->isChecked()) m_checkFW->setChecked(false);
  if (m_updateFW->isChecked() || m_checkFW->isChecked()) m_checkEfuse->setChecked(false);
  UpdateLevelControls();
}

// Ticking this clears the other three test boxes, since checking flash stands alone.
void CConfigDlg::OnCheckFlashOnly() {
  if (m_checkFW->isChecked() && m_updateFW->isChecked()) m_updateFW->setChecked(false);
  if (m_checkFW->isChecked() || m_updateFW->isChecked()) {
    m_updateEfuse->setChecked(false);
    m_checkEfuse->setChecked(false);
  }
  // New Len follows Update Efuse, which may just have been cleared.
  m_enableNewLen->setEnabled(m_updateEfuse->isChecked());
  UpdateLevelControls();
}

// The mirror of OnUpdateFlash: both check-only boxes go, Update Flash stays.
void CConfigDlg::OnUpdateEfuse() {
  if (m_updateEfuse->isChecked() && m_checkEfuse->isChecked()) m_checkEfuse->setChecked(false);
  if (m_updateEfuse->isChecked() || m_checkEfuse->isChecked()) m_checkFW->setChecked(false);
  m_enableNewLen->setEnabled(m_updateEfuse->isChecked());
  UpdateLevelControls();
}

// Ticking this clears Update Efuse and both flash boxes, so checking efuse stands alone as well.
void CConfigDlg::OnCheckEfuseOnly() {
  if (m_checkEfuse->isChecked() && m_updateEfuse->isChecked()) m_updateEfuse->setChecked(false);
  if (m_updateFW->isChecked() || m_checkEfuse->isChecked()) {
    m_updateFW->setChecked(false);
    m_checkFW->setChecked(false);
  }
  m_enableNewLen->setEnabled(m_updateEfuse->isChecked());
  UpdateLevelControls();
}

void CConfigDlg::OnCheckAllPorts() {
  // The three port tests exclude one another, but clearing one selects no other, so all of them
  // may be off.
  if (!m_checkAllPorts->isChecked()) return;
  m_checkCertain->setChecked(false);
  m_checkUsbDisk->setChecked(false);
  SetPortEditsEnabled(false);
  SetUsbDiskVisible(false);
}

void CConfigDlg::OnCheckCertainPorts() {
  if (m_checkCertain->isChecked()) {
    m_checkAllPorts->setChecked(false);
    m_checkUsbDisk->setChecked(false);
    // The port numbers can be edited only while this test is chosen; the disk count shows only
    // with the disk test.
    SetPortEditsEnabled(true);
    SetUsbDiskVisible(false);
  } else {
    SetPortEditsEnabled(false);
  }
}

void CConfigDlg::OnCheckUsbDisk() {
  if (m_checkUsbDisk->isChecked()) {
    m_checkAllPorts->setChecked(false);
    m_checkCertain->setChecked(false);
    SetUsbDiskVisible(true);
    // Clearing the certain-ports check from code does not run its handler, so its edits are
    // disabled here.
    SetPortEditsEnabled(false);
  } else {
    SetUsbDiskVisible(false);
  }
}

void CConfigDlg::OnEnableSmbus() { m_smbusAddr->setEnabled(m_enableSmbus->isChecked()); }

void CConfigDlg::OnWaitHubRemove() {
  // The member decides and the box follows it: 1 turns into 0 and any other value into 1, whatever
  // state the click gave the box.
  m_iWaitHubRemove = m_iWaitHubRemove == 1 ? 0 : 1;
  m_waitHubRemove->setChecked(m_iWaitHubRemove != 0);
  m_waitTime->setEnabled(m_iWaitHubRemove != 0);
}

// A level takes flash or efuse, not both: ticking flash clears and locks the level's efuse
// controls.
void CConfigDlg::OnBnClickedFlashLevel(int level) {
  LevelRow& row = m_levels[level];
  if (row.flash->isChecked()) {
    g_nFlashOrEfuse[level] = 1;
    row.efuse->setChecked(false);
    row.efuse->setEnabled(false);
    row.efPath->setEnabled(false);
    row.efBrowse->setEnabled(false);
  } else {
    g_nFlashOrEfuse[level] = 0;
    // Only the check is freed. The efuse path and its button stay disabled until that check is
    // ticked.
    row.efuse->setEnabled(true);
  }
  const bool fw = row.flash->isChecked();
  row.fwPath->setEnabled(fw);
  row.fwBrowse->setEnabled(fw);
  if (row.detail != nullptr) row.detail->setEnabled(fw);
}

// The same exclusion seen from the efuse side, recorded as 2 and including the Detail button where
// the level has one.
void CConfigDlg::OnBnClickedEfuseLevel(int level) {
  LevelRow& row = m_levels[level];
  if (row.efuse->isChecked()) {
    g_nFlashOrEfuse[level] = 2;
    row.flash->setChecked(false);
    row.flash->setEnabled(false);
    row.fwPath->setEnabled(false);
    row.fwBrowse->setEnabled(false);
    if (row.detail != nullptr) row.detail->setEnabled(false);
  } else {
    g_nFlashOrEfuse[level] = 0;
    row.flash->setEnabled(true);
  }
  const bool ef = row.efuse->isChecked();
  row.efPath->setEnabled(ef);
  row.efBrowse->setEnabled(ef);
}

void CConfigDlg::OnBnClickedBrowse(int level, bool efuse) {
  const std::optional<std::string> chosen = kiv::PickFile(BinFilePrompt());
  // A cancelled prompt leaves path, checksum and serial number as they were.
  if (!chosen) return;
  LevelRow& row = m_levels[level];
  const std::string relative = MakeRelativePath(*chosen);
  // An efuse file gets no checksum, serial number or firmware check, so its branch ends here.
  if (efuse) {
    row.efPath->setText(Q(relative));
    return;
  }
  row.fwPath->setText(Q(relative));
  row.checksum->setText(ChecksumText(MakeAbsolutePath(*chosen)));
  // Only the level 0 image supplies the serial number. It replaces whatever was typed, with an
  // empty text when the image yields none.
  if (level == 0) m_serialNumber->setText(Q(GetSNFromBin(relative)));
  WarnIfNoFirmware(MakeAbsolutePath(*chosen));
}

void CConfigDlg::WarnIfNoFirmware(const std::string& path) {
  // The operator learns here what the slots would refuse at every hub.
  const std::string problem = FirmwareFileProblem(path);
  // A warning only: the chosen path stays in the field and can still be saved.
  if (!problem.empty()) kiv::ShowMessageBox(problem, std::string(), kiv::PromptButtons::kOk, kiv::PromptIcon::kWarning);
}

// Advances the number in the edit field alone; the settings take it over on save. With no mode
// selected the index is -1 and the number stays too.
void CConfigDlg::OnBnClickedNext() {
  std::string sn = S(m_serialNumber->text());
  switch (m_snMode->currentIndex()) {
    case 1:
      CStringInfo::IncSerialNumberDec(sn);
      break;
    case 2:
      CStringInfo::IncSerialNumberHex(sn);
      break;
    case 3:
      CStringInfo::StampSerialNumber(sn);
      break;
    default:
      return;  // "Fixed" and "SN_CONFIG" keep the number
  }
  m_serialNumber->setText(Q(sn));
}

void CConfigDlg::OnBnClickedDetail(int level) {
  // Created at the first click and reused for every level until CloseDetailDlg drops it.
  if (!m_detailDlg) m_detailDlg = std::make_unique<CUpdateFWDetailDlg>(this);
  // Must be set before exec(), which returns only after the detail dialog has closed.
  g_nDetailLevel = level;
  m_detailDlg->exec();
}

// Works as a switch: without a password it asks for one, with a password it clears it. Only the
// working copy changes, so cancelling the dialog leaves the stored password alone.
void CConfigDlg::OnBnClickedPassword() {
  if (m_strPassword.empty()) {
    CPasswordDlg dlg(this);
    dlg.m_bConfirm = 1;
    if (dlg.exec() == QDialog::Accepted) {
      m_strPassword = dlg.m_strPassword;
      m_bPasswordChanged = true;
    }
  } else {
    m_strPassword.clear();
    m_bPasswordChanged = true;
  }
  UpdatePasswordButton();
}

// Reads the whole image, picks the vendor-info header by the two family bytes and takes the serial
// number from it. Each failure, from an unreadable file to an unknown family, gives an empty
// string.
std::string CConfigDlg::GetSNFromBin(const std::string& path) {
  const std::string file = MakeAbsolutePath(path);
  const DWORD len = GetFileLength(file);
  if (len == 0) return std::string();
  std::vector<BYTE> image(len);
  if (!ReadFileToBuffer(file, image.data(), len)) return std::string();
  // Both family bytes must exist: the second lies at 0x7EFC, so the image needs at least 0x7EFD
  // bytes.
  if (len < kFamilyAt + 2) return std::string();
  const BYTE code[2] = {image[kFamilyAt], image[kFamilyAt + 1]};
  const BYTE* header = nullptr;
  auto fixedHeader = [&](DWORD at) -> const BYTE* {
    // Unpack receives no length, so an image too short to hold the full table is turned away here.
    return len >= at + kHeaderTableEnd ? image.data() + at : nullptr;
  };
  // FF FF means the header has to be searched for; the two B7 codes have it at a fixed offset. Any
  // other pair leaves header null.
  if (code[0] == 0xFF && code[1] == 0xFF) {
    header = CEepromConfigInfo::FindVendorInfoHeader(image.data(), len);
  } else if (code[0] == 0xB7 && code[1] == 0x2C) {
    header = fixedHeader(kOmbrelKHeader);
  } else if (code[0] == 0xB7 && code[1] == 0x4A) {
    header = fixedHeader(kVelmarBHeader);
  }
  if (header == nullptr) return std::string();
  CEepromConfigInfo info;
  info.Unpack(header);
  return info.GetSerialNumber();
}

// Stops at the first bad field, names it in a box and puts the focus there. It runs before
// anything is committed, so a refused save leaves the settings unchanged.
bool CConfigDlg::ValidateFields() {
  auto fail = [](QWidget* field, const std::string& text) {
    kiv::ShowMessageBox(text);
    field->setFocus();
    return false;
  };
  if (m_viewNum->currentIndex() < 0) return fail(m_viewNum, "Multi-Test Windows:\nPlease select an item.");
  bool ok = false;
  // Only the form is checked: any integer passes, a negative one included.
  m_waitTime->text().trimmed().toInt(&ok, 10);
  if (!ok) return fail(m_waitTime, "Wait Time(s):\nPlease enter an integer.");
  const struct {
    QLineEdit* edit;
    const char* label;
  } ports[] = {{m_portU3, "U3 DSP(Super Speed) Number:"},
               {m_portU2, "U2 DSP(High  Speed) Number:"},
               {m_portU3Plus, "U3.1 DSP(SuperPlus Speed) Number:"}};
  for (const auto& port : ports) {
    if (!PortNumber(port.edit->text())) return fail(port.edit, std::string(port.label) + "\n" + kPortRange);
  }
  return true;
}

void CConfigDlg::OnBnClickedSaveAndLock() {
  // Checked before the hide flag is set; otherwise a bad field would stop the save with the flag
  // already changed. OnBnClickedOk repeats the check on the same values.
  if (!ValidateFields()) return;
  {
    CUserIni* ini = GetUserIni();
    std::lock_guard<std::recursive_mutex> g(ini->SettingsLock());
    ini->m_iConfigHide = 1;
  }
  // Called after the lock is released, because saving may open a message box.
  OnBnClickedOk();
}

// Validates, judges the address, commits all fields under one lock, logs and closes with Accepted.
void CConfigDlg::OnBnClickedOk() {
  if (!ValidateFields()) return;
  CloseDetailDlg();
  // The address is judged before the commit, so its box never shows while
  // the settings are locked.
  const std::optional<BYTE> address = SmbusAddress(CStringToAnsi(S(m_smbusAddr->text())));
  // A bad address does not stop the save: the other fields are committed and the stored address is
  // kept.
  if (!address) kiv::ShowMessageBox("ADDR ERROR");

  CUserIni* ini = GetUserIni();
  // The texts are built inside the lock from the values just committed, and written out after it.
  std::vector<std::string> log;
  {
    std::lock_guard<std::recursive_mutex> g(ini->SettingsLock());
    // Index 2 is stored as 3 windows; ValidateFields has ruled out a missing selection.
    ini->iViewNum = m_viewNum->currentIndex() + 1;
    ini->m_strHubLevelCount = S(m_levelCount->currentText());
    ini->HubNumberInGroup = S(m_hubCount->currentText());
    ini->bUpdateFW = Checked(m_updateFW);
    ini->bCheckFW = Checked(m_checkFW);
    ini->m_iEnableSMBUS = Checked(m_enableSmbus);
    ini->m_iExternalFlash = Checked(m_externalFlash);
    ini->m_iKivPortDetailEnable = g_bPortDetailSaved;
    ini->m_iEnableRandomContainerID = Checked(m_randomContainerId);
    ini->m_iEableDLOldBin = m_iEableDLOldBin;
    ini->m_iEableDualBank = m_iEableDualBank;
    for (int n = 0; n < 4; ++n) {
      const LevelRow& row = m_levels[n];
      ini->*kSelectFlash[n] = Checked(row.flash);
      ini->*kSelectEfuse[n] = Checked(row.efuse);
      // Turns the relative text shown in the field back into the absolute path the settings keep.
      ini->*kFwPath[n] = MakeAbsolutePath(S(row.fwPath->text()));
      ini->*kEfPath[n] = MakeAbsolutePath(S(row.efPath->text()));
      ini->*kFlashOrEfuse[n] = g_nFlashOrEfuse[n];
    }
    ini->m_iUpdateEFUSE = Checked(m_updateEfuse);
    ini->m_iCheckEFUSE = Checked(m_checkEfuse);
    m_bEnableNewLen = Checked(m_enableNewLen);
    ini->m_iCheckEfuseNewLength = m_bEnableNewLen;

    ini->bCheckAllPorts = Checked(m_checkAllPorts);
    ini->bCheckCertainDSPNumberU3U2 = Checked(m_checkCertain);
    // Dereferenced without a test because ValidateFields has already parsed the three fields; drop
    // that call and an empty field would break this.
    ini->byNeedPortNumU3Plus = *PortNumber(m_portU3Plus->text());
    ini->byNeedPortNumU3 = *PortNumber(m_portU3->text());
    ini->byNeedPortNumU2 = *PortNumber(m_portU2->text());
    if (address) ini->m_bySMBusSlaveAddr = *address;

    ini->m_iCheckUSBDISK = Checked(m_checkUsbDisk);
    // With nothing selected the stored disk count is kept, rather than overwritten with 0.
    if (m_usbDiskCount->currentIndex() >= 0) {
      ini->m_byCheckUSBDiskNumber = static_cast<BYTE>(m_usbDiskCount->currentIndex() + 1);
    }
    if (m_snMode->currentIndex() >= 0) ini->m_iFFSNMode1 = m_snMode->currentIndex();
    ini->m_strFLASHSerialNumber1 = S(m_serialNumber->text());
    ini->m_strContainerID.clear();
    ini->m_iWaitHubRemove = m_iWaitHubRemove;
    ini->m_iWaitHubRemoveTime = m_waitTime->text().trimmed().toInt();
    // Covers a new password and a removed one, which arrives as an empty string.
    if (m_bPasswordChanged) ini->SetPassword(m_strPassword);

    log.push_back(kiv::StrFormat(
        "Config Detail:\n\tbUpdateFW:%d;\n\tbCheckFW:%d;\n\tbCheckAllPorts:%d;\n\tbCheckCertainDSPNumberU3U2:%d;"
        "\n\tbyNeedPortNumU3:%d;\n\tbyNeedPortNumU2:%d;\n\t",
        ini->bUpdateFW, ini->bCheckFW, ini->bCheckAllPorts, ini->bCheckCertainDSPNumberU3U2, ini->byNeedPortNumU3,
        ini->byNeedPortNumU2));
    log.push_back("HubLevelCount :" + ini->m_strHubLevelCount + "\n");
    log.push_back("HubCount In Group :" + ini->HubNumberInGroup + "\n");
    log.push_back("AppMode :" + ini->m_strAppMode + "\n");
    log.push_back(kiv::StrFormat("ViewNumber :%d\nCheckEfuse :%d\n", ini->iViewNum, ini->m_iCheckEFUSE));
  }
  // Logged after the commit, without the settings lock.
  for (const std::string& text : log) LogMessage(text);
  accept();
}

// Destroys the detail dialog; the next Detail click creates a new one.
void CConfigDlg::CloseDetailDlg() { m_detailDlg.reset(); }

// Escape and the window's close button end up here as well as Cancel, so the detail dialog is
// dropped on each of these ways out.
void CConfigDlg::reject() {
  CloseDetailDlg();
  QDialog::reject();
}
