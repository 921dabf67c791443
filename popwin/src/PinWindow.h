#ifndef TUVK_POPWIN_PINWINDOW_H
#define TUVK_POPWIN_PINWINDOW_H

#include <cstddef>
#include <utility>
#include <vector>

#include "ByteArray.h"
#include "PinField.h"
#include "WindowKey.h"
#include "ZQWnd_Base.h"

class QLineEdit;
class QPushButton;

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
  void clearUserInput();
  virtual void showMessage(const QString& text);

 protected:
  // The window's PIN fields in order, each with its line edit, and its OK
  // button; set once the form is built.
  void setPinFields(std::vector<std::pair<popwin::PinField*, QLineEdit*>> fields, QPushButton* ok);
  // The user changed field i to text: store what the typing rule takes,
  // show stars, enable OK when every field holds at least six characters.
  void fieldEdited(std::size_t i, const QString& text);

  WindowKey key_;
  ByteArray payload_;
  bool hasPayload_ = false;

 private:
  std::vector<std::pair<popwin::PinField*, QLineEdit*>> fields_;
  QPushButton* ok_ = nullptr;
};

#endif
