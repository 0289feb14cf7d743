/*
 * Asks for a password in one or two masked fields. The caller sets m_bConfirm before showing the
 * dialog, and showEvent turns it into the visible rows. OK copies the typed texts into the public
 * strings and accepts unless a required confirmation differs, while Cancel closes without copying.
 */
#include "app/ui/password_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "views/operator_prompt.h"

CPasswordDlg::CPasswordDlg(QWidget* parent)
    : QDialog(parent), m_password(new QLineEdit(this)), m_confirmLabel(new QLabel(QStringLiteral("Confirm"), this)),
      m_confirm(new QLineEdit(this)) {
  setWindowTitle(QStringLiteral("Config Password"));
  m_password->setObjectName(QStringLiteral("ctl1011"));
  m_confirm->setObjectName(QStringLiteral("ctl1012"));
  m_confirmLabel->setObjectName(QStringLiteral("ctl1351"));
  for (QLineEdit* edit : {m_password, m_confirm}) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(220);
  }
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ctl1"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("ctl2"));
  connect(ok, &QPushButton::clicked, this, &CPasswordDlg::OnBnClickedOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Password"), this), 0, 0);
  grid->addWidget(m_password, 0, 1);
  grid->addWidget(m_confirmLabel, 1, 0);
  grid->addWidget(m_confirm, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
}

void CPasswordDlg::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for example on a restore after
  // minimising. Skipping them leaves the focus where the operator put it.
  if (!event->spontaneous()) {
    const bool confirm = m_bConfirm != 0;
    m_confirmLabel->setVisible(confirm);
    m_confirm->setVisible(confirm);
    m_confirm->setEnabled(confirm);
    m_password->setFocus();
  }
  QDialog::showEvent(event);
}

void CPasswordDlg::OnBnClickedOk() {
  // Copied before the comparison, so after a mismatch the strings hold the refused texts, even if
  // the dialog is then cancelled. Callers must go by the dialog's result.
  m_strPassword = m_password->text().toStdString();
  m_strConfirm = m_confirm->text().toStdString();
  if (m_bConfirm != 0 && m_strPassword != m_strConfirm) {
    kiv::ShowMessageBox("Confirm password isn't correct!");
    // The dialog stays open with both texts in place.
    return;
  }
  accept();
}
