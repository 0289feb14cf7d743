/*
 * Builds a column of four buttons whose click slots each pass a fixed mode to one shared static
 * function. That function does the whole open, enable, set and close sequence on every click, so
 * no handle outlives a call.
 */
#include "app/ui/hub_control_led.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "access/hublibexternaluse.h"
#include "views/operator_prompt.h"

namespace {

QPushButton* AddButton(QDialog* dialog, QVBoxLayout* layout, int id, const char* text) {
  auto* button = new QPushButton(QString::fromLatin1(text), dialog);
  button->setObjectName(QStringLiteral("ctl%1").arg(id));
  // Keeps Enter from pressing a button in the dialog and so changing the LED.
  button->setAutoDefault(false);
  layout->addWidget(button);
  return button;
}

}  // namespace

CHubControlLed::CHubControlLed(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Hub Control Led"));
  auto* layout = new QVBoxLayout(this);
  connect(AddButton(this, layout, 1045, "0 -- OFF"), &QPushButton::clicked, this, &CHubControlLed::OnBnClicked1045);
  connect(AddButton(this, layout, 1042, "1 -- ON"), &QPushButton::clicked, this, &CHubControlLed::OnBnClicked1042);
  connect(AddButton(this, layout, 1043, "2 -- Blink"), &QPushButton::clicked, this, &CHubControlLed::OnBnClicked1043);
  connect(AddButton(this, layout, 1044, "3 -- Breath"), &QPushButton::clicked, this, &CHubControlLed::OnBnClicked1044);
  setMinimumWidth(220);
}

void CHubControlLed::SetFirstHubLed(WORD mode) {
  // Without the library object the click does nothing, not even a message; only a zero handle from
  // QK_Open brings up the box.
  if (g_pHubLib == nullptr) return;
  int index = 0;
  const DWORD h = g_pHubLib->QK_Open(&index);
  if (h == 0) {
    kiv::ShowMessageBox("No Device", "No device");
    return;
  }
  // Both calls need the handle still open, so QK_Close stays last.
  g_pHubLib->QK_VdCmdEnable(h, 1);
  g_pHubLib->QK_SetLed2(h, 1, mode);
  g_pHubLib->QK_Close(h);
}

void CHubControlLed::OnBnClicked1045() { SetFirstHubLed(0); }
void CHubControlLed::OnBnClicked1042() { SetFirstHubLed(1); }
void CHubControlLed::OnBnClicked1043() { SetFirstHubLed(2); }
void CHubControlLed::OnBnClicked1044() { SetFirstHubLed(3); }
