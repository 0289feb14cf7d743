/*
 * Builds a modal-style box from an icon, the version text and a read-only notice, all filled once
 * in the constructor, so the version shown is the one at the time of construction.
 */
#include "app/ui/about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/ui/pictures.h"
#include "config/version.h"

// Both labelled widgets get the dialog as parent, so Qt deletes them with it and the raw member
// pointers need no cleanup.
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_version(new QLabel(this)), m_notice(new QPlainTextEdit(this)) {
  setWindowTitle(QStringLiteral("About KIV_Tool"));
  auto* icon = new QLabel(this);
  icon->setPixmap(kiv::ui::HubIcon().pixmap(32, 32));
  m_version->setObjectName(QStringLiteral("ctl1013"));
  m_version->setText(QString::fromStdString(GetVersionText()));
  m_notice->setObjectName(QStringLiteral("ctl1012"));
  m_notice->setReadOnly(true);
  m_notice->setPlainText(QStringLiteral(
      "Programs and tests USB hub controllers and USB Type-C PD controllers, up to eight at once.\n"
      "Settings are kept in config.ini beside the program; logs are written to the working directory."));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  // Ok is the sole button, and it closes the dialog through accept.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(m_version, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_notice);
  layout->addWidget(buttons);
  resize(420, 200);
}
