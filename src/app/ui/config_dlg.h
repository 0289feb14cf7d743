#pragma once
// The configuration dialog "KIV Config" (being built).
#include <QDialog>

class CConfigDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CConfigDlg(QWidget* parent = nullptr);
};
