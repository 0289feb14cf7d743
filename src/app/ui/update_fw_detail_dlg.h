#pragma once
// The four per-port firmware paths of one hub level (g_nDetailLevel). Save
// writes them into the settings at once; only "KIV Port Detail Enable" waits
// for the configuration dialog's Save.
#include <QDialog>
#include <array>
#include <string>

class QLineEdit;
class QShowEvent;

class CUpdateFWDetailDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CUpdateFWDetailDlg(QWidget* parent = nullptr);

  // Esc and the close button run Cancel.
  void reject() override;

  // The paths of ports 1-4 as shown (relative to the program's directory).
  std::array<std::string, 4> m_strPort;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnInitDialog();
  void OnBnClickedBrowse(int port);
  void OnBnClickedOk();
  void TakeValues();
  void ShowValues();

  std::array<QLineEdit*, 4> m_edits{};
};
