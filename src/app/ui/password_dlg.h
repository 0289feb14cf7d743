#pragma once
// "Config Password": asks for the configuration password once (to open the
// configuration dialog) or twice (to set a new one).
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QShowEvent;

class CPasswordDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CPasswordDlg(QWidget* parent = nullptr);

  // Set to 1 before showing to ask for the text a second time.
  int m_bConfirm = 0;
  // The texts as typed, read by the caller after OK.
  std::string m_strPassword;
  std::string m_strConfirm;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnBnClickedOk();

  QLineEdit* m_password;    // 1011
  QLabel* m_confirmLabel;   // 1351
  QLineEdit* m_confirm;     // 1012
};
