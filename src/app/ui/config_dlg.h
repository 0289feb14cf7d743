#pragma once
// "KIV Config": the operator's mass-production settings, edited in the one
// settings object (written to config.ini at shutdown). Every field is checked
// before anything is applied; the commit then happens in one step under the
// settings lock. The dialog can be locked by a password set in it.
#include <QDialog>
#include <array>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CUpdateFWDetailDlg;

// Per hub level 0-3: 1 flash chosen, 2 efuse chosen, 0 neither.
extern int g_nFlashOrEfuse[4];
// "KIV Port Detail Enable" as the next Save writes it: the stored value when
// the dialog object is made, then 1 after the per-port dialog's Save and 0
// after its Cancel.
extern int g_bPortDetailSaved;
// The hub level (1-3) whose per-port paths the per-port dialog edits.
extern int g_nDetailLevel;

class CConfigDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CConfigDlg(QWidget* parent = nullptr);
  ~CConfigDlg() override;

  // Loads the settings into the controls and asks for the password when one
  // is stored; false when it was not given right (the dialog is then closed
  // as cancelled and nothing changed).
  bool OnInitDialog();
  // OnInitDialog, then the modal loop; Rejected at once when the gate refused.
  int exec() override;
  // Esc, the close button and Cancel.
  void reject() override;

  // The serial number stored in a firmware image file (path relative to the
  // program's directory or absolute); empty when it holds none.
  static std::string GetSNFromBin(const std::string& path);
  // A warning box when the firmware file at path is one the slots would
  // refuse, naming the file and what is wrong.
  static void WarnIfNoFirmware(const std::string& path);

  // "Enable New Len" as the operator last left it.
  int m_bEnableNewLen = 0;
  // "Password" as stored (a hash, or an old clear text) until the password
  // button changes it; then the new clear text, hashed when Save commits it.
  std::string m_strPassword;
  bool m_bPasswordChanged = false;

 protected:
  // Sized to fit the screen it opens on before it is placed there.
  void showEvent(QShowEvent* event) override;

 private:
  struct LevelRow {
    QCheckBox* flash = nullptr;
    QLineEdit* fwPath = nullptr;
    QPushButton* fwBrowse = nullptr;
    QLineEdit* checksum = nullptr;
    QPushButton* detail = nullptr;  // none for level 0
    QCheckBox* efuse = nullptr;
    QLineEdit* efPath = nullptr;
    QPushButton* efBrowse = nullptr;
  };

  void BuildControls();
  void FitToScreen();
  void OnBnClickedOk();
  void OnBnClickedSaveAndLock();
  void OnBnClickedPassword();
  void OnBnClickedNext();
  void OnBnClickedBrowse(int level, bool efuse);
  void OnBnClickedFlashLevel(int level);
  void OnBnClickedEfuseLevel(int level);
  void OnBnClickedDetail(int level);
  void OnUpdateFlash();
  void OnCheckFlashOnly();
  void OnUpdateEfuse();
  void OnCheckEfuseOnly();
  void OnCheckAllPorts();
  void OnCheckCertainPorts();
  void OnCheckUsbDisk();
  void OnEnableSmbus();
  void OnWaitHubRemove();
  void UpdateLevelControls();
  void UpdatePasswordButton();
  void SetPortEditsEnabled(bool on);
  void SetUsbDiskVisible(bool on);
  void ShowChecksum(int level, const std::string& path);
  // Checks every field; on the first that fails shows what is allowed and
  // returns false.
  bool ValidateFields();
  void CloseDetailDlg();

  std::array<LevelRow, 4> m_levels;
  QComboBox* m_viewNum;       // 1010
  QComboBox* m_levelCount;    // 1027
  QComboBox* m_hubCount;      // 1014
  QLineEdit* m_dspDevice;     // 1016
  QLabel* m_levelPicture;     // 1050
  QCheckBox* m_updateFW;      // 1065
  QCheckBox* m_checkFW;       // 1038
  QCheckBox* m_enableSmbus;   // 1059
  QLineEdit* m_smbusAddr;     // 1061
  QCheckBox* m_externalFlash; // 1060, hidden
  QCheckBox* m_randomContainerId;  // 1082
  QComboBox* m_snMode;        // 1148
  QLineEdit* m_serialNumber;  // 1146
  QPushButton* m_next;        // 1151
  QCheckBox* m_updateEfuse;   // 1020
  QCheckBox* m_checkEfuse;    // 1025
  QCheckBox* m_enableNewLen;  // 1083
  QCheckBox* m_checkAllPorts; // 1018
  QCheckBox* m_checkCertain;  // 1023
  QLineEdit* m_portU3Plus;    // 1028
  QLineEdit* m_portU3;        // 1024
  QLineEdit* m_portU2;        // 1026
  QCheckBox* m_checkUsbDisk;  // 1039
  QLabel* m_usbDiskLabel;     // 1041
  QComboBox* m_usbDiskCount;  // 1040
  QCheckBox* m_waitHubRemove; // 1021, hidden
  QLabel* m_waitTimeLabel;    // hidden
  QLineEdit* m_waitTime;      // 1022, hidden
  QPushButton* m_lock;
  QPushButton* m_password;    // 1058
  QPushButton* m_save;        // 1
  QPushButton* m_cancel;      // 2

  // Loaded at opening and saved back unchanged.
  int m_iEableDLOldBin = 0;
  int m_iEableDualBank = 0;
  int m_iWaitHubRemove = 0;
  std::unique_ptr<CUpdateFWDetailDlg> m_detailDlg;
};
