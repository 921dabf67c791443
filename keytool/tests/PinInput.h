// What a user does to a PIN entry, as a table row: typing, keys with
// modifiers, an input method committing text, clicks into the text.
#ifndef TUVK_KEYTOOL_TESTS_PIN_INPUT_H
#define TUVK_KEYTOOL_TESTS_PIN_INPUT_H

#include <QString>
#include <Qt>

#include <vector>

#include "DialogTestRig.h"

class QLineEdit;

namespace keytooltest {

struct PinStep {
  enum Kind { kType, kKey, kInputMethod, kPaste, kClick, kDoubleClick } kind;
  QString text;
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

PinStep Type(const QString& text);
PinStep Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
PinStep Commit(const QString& text);  // an input method commits text at once
PinStep Paste(const QString& text);   // the clipboard holds text; Ctrl+V
PinStep ClickMiddle();
PinStep DoubleClickMiddle();

// Does the step; false when the edit then shows anything but asterisks.
bool Perform(QLineEdit* edit, const PinStep& step);

struct TypingCase {
  const char* name;
  std::vector<PinStep> steps;
  const char* stored;  // what the entry then holds
};

// The typing table every PIN entry of both dialogs goes through.
const std::vector<TypingCase>& TypingCases();

// Expects exactly one warning box with the title, the text (nullptr: the
// length error, which names 6-8) and the single button "确定".
void ExpectOneWarningBox(const std::vector<Box>& boxes, const char* title, const char* text);

}  // namespace keytooltest

#endif
