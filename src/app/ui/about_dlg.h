#pragma once
// Help/About: the version text (in FT2 mode with the configured numbers) and
// a short notice.
#include <QDialog>

class QLabel;
class QPlainTextEdit;

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  QLabel* VersionLine() const { return m_version; }

 private:
  QLabel* m_version;
  QPlainTextEdit* m_notice;
};
