/*
 * Turns the class from getPinIntensity into a message and a verdict, shows the message and returns
 * the verdict. Class numbers do not rise with strength (0 is the highest), so each is matched by
 * value, not compared.
 */
#include "PinStrengthBox.h"

#include "MessageBox.h"
#include "PinRules.h"
#include "PinTexts.h"

bool PinStrengthAccepted(QWidget* parent, const char* pin, const char* title,
                         const char* weakText) {
  const char* text = nullptr;
  bool accepted = true;
  switch (getPinIntensity(pin)) {
    case 0: text = pintexts::kStrengthHigh; break;
    case 2: text = pintexts::kStrengthMedium; break;
    case 3: text = pintexts::kStrengthFairlyHigh; break;
    case 1: text = weakText; accepted = false; break;
    case -1: text = pintexts::kUnusable; accepted = false; break;
    default: break;
  }
  if (text) {
    ShowMessageBox(parent, QMessageBox::Warning, QString::fromUtf8(title), QString::fromUtf8(text));
  }
  return accepted;
}
