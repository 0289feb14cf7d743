#include "app/ui/config_dlg.h"

CConfigDlg::CConfigDlg(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("KIV Config")); }
