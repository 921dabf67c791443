#ifndef TUVK_POPWIN_PINWINDOW_H
#define TUVK_POPWIN_PINWINDOW_H

#include "ByteArray.h"
#include "WindowKey.h"
#include "ZQWnd_Base.h"

// What the three PIN windows share: the window key that protects the typed
// characters, the request's payload (challenge and transport modulus), and
// the message box of a rejected OK.
class PinWindow : public ZQWnd_Base {
  Q_OBJECT

 public:
  explicit PinWindow(QWidget* parent = nullptr);
  ~PinWindow() override;

  // Takes a PIN request: word B must be 144 and the request must hold the
  // payload (9 + 144 bytes); otherwise 1.
  int SetMsg(const tagPopMsgStruct* msg, int length) override;
  // Without a payload: answers status 1 and closes at once (-1).
  int exec() override;

  // Wipes every field, empties them, disables OK, focuses the first field.
  virtual void clearUserInput() = 0;
  virtual void showMessage(const QString& text);

 protected:
  WindowKey key_;
  ByteArray payload_;
  bool hasPayload_ = false;
};

#endif
