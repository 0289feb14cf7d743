#pragma once
// "Hub Control Led": four buttons that set the LED of the first of the
// maker's hubs. Each click opens that hub through g_pHubLib, enables its
// vendor commands, sets LED 1 to the button's mode and closes it again; the
// dialog holds no hub between clicks. Without a hub the operator gets
// "No Device"; the results of the three hub calls are not reported.
#include <QDialog>

#include "platform/types.h"

class CHubControlLed : public QDialog {
  Q_OBJECT
 public:
  explicit CHubControlLed(QWidget* parent = nullptr);

  // What each button does: mode 0 off, 1 on, 2 blink, 3 breath.
  static void SetFirstHubLed(WORD mode);

 private Q_SLOTS:
  void OnBnClicked1045();
  void OnBnClicked1042();
  void OnBnClicked1043();
  void OnBnClicked1044();
};
