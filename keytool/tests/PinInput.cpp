/*
 * Plays PinStep values on a line edit and checks that it shows nothing but asterisks. The small
 * builder functions make the steps, TypingCases() strings them into rows with the expected stored
 * text, and Perform() carries out one step at a time. What the edit shows never reveals the stored
 * PIN, so a caller has to compare that separately.
 */
#include "PinInput.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>

#include "DialogTestRig.h"

namespace keytooltest {

PinStep Type(const QString& text) { return {PinStep::kType, text}; }
PinStep Press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  return {PinStep::kKey, {}, key, modifiers};
}
PinStep Commit(const QString& text) { return {PinStep::kInputMethod, text}; }
PinStep Paste(const QString& text) { return {PinStep::kPaste, text}; }
PinStep ClickMiddle() { return {PinStep::kClick, {}}; }
PinStep DoubleClickMiddle() { return {PinStep::kDoubleClick, {}}; }

bool Perform(QLineEdit* edit, const PinStep& step) {
  // Into the middle of what the entry shows: a few asterisks in.
  const QPoint middle(12, edit->height() / 2);
  switch (step.kind) {
    case PinStep::kType:
      // Checked after each character, so a clear one cannot show for a moment and be masked by the
      // next. Only the content counts, not the length: after "ab" and a dropped "-" the edit still
      // shows "**" and passes.
      for (QChar c : step.text) {
        QTest::keyClicks(edit, QString(c));
        if (edit->text() != QString(edit->text().size(), QLatin1Char('*'))) return false;
      }
      break;
    case PinStep::kKey:
      QTest::keyClick(edit, step.key, step.modifiers);
      break;
    // The whole text arrives in a single event without key presses, unlike typed characters.
    case PinStep::kInputMethod: {
      QInputMethodEvent event;
      event.setCommitString(step.text);
      QApplication::sendEvent(edit, &event);
      break;
    }
    case PinStep::kPaste:
      QApplication::clipboard()->setText(step.text);
      QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
      break;
    case PinStep::kClick:
      QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, middle);
      break;
    case PinStep::kDoubleClick:
      QTest::mouseDClick(edit, Qt::LeftButton, Qt::NoModifier, middle);
      break;
  }
  // Lets queued work of the edit run before the final check.
  Spin(5);
  return edit->text() == QString(edit->text().size(), QLatin1Char('*'));
}

const std::vector<TypingCase>& TypingCases() {
  // Most rows disturb the entry after "abc1" and then type "23", so that a moved caret or a
  // selection shows in the result: had Home worked, "23abc1" would be stored, and after a select
  // all just "23". In the ninth character row, "abc123459" loses its final 9 and leaves
  // "abc12345". The last row presses Backspace three times on two characters, so the third meets
  // an empty entry.
  static const std::vector<TypingCase> cases = {
      {"upper case is stored as lower case", {Type("ABC123")}, "abc123"},
      {"ninth character is dropped", {Type("abc123459")}, "abc12345"},
      {"characters outside the alphabet are dropped",
       {Type("ab-c 1"), Commit(QStringLiteral("é")), Type("2_3")}, "abc123"},
      {"two characters committed at the end at once store nothing",
       {Type("abc12"), Commit("xy"), Type("3")}, "abc123"},
      {"paste changes nothing", {Type("abc1"), Paste("zzzz"), Type("23")}, "abc123"},
      {"select all changes nothing",
       {Type("abc1"), Press(Qt::Key_A, Qt::ControlModifier), Type("23")}, "abc123"},
      {"Home changes nothing", {Type("abc1"), Press(Qt::Key_Home), Type("23")}, "abc123"},
      {"Left changes nothing", {Type("abc1"), Press(Qt::Key_Left), Type("23")}, "abc123"},
      {"shift+Left selects nothing",
       {Type("abc1"), Press(Qt::Key_Left, Qt::ShiftModifier), Type("23")}, "abc123"},
      {"a click in the middle changes nothing", {Type("abc1"), ClickMiddle(), Type("23")},
       "abc123"},
      {"a double click in the middle changes nothing",
       {Type("abc1"), DoubleClickMiddle(), Type("23")}, "abc123"},
      {"Backspace at the end removes one character",
       {Type("abc1239"), Press(Qt::Key_Backspace), Type("4")}, "abc1234"},
      {"Backspace down to empty and typing again",
       {Type("xy"), Press(Qt::Key_Backspace), Press(Qt::Key_Backspace), Press(Qt::Key_Backspace),
        Type("abc123")},
       "abc123"},
  };
  return cases;
}

void ExpectOneWarningBox(const std::vector<Box>& boxes, const char* title, const char* text) {
  // A failed ASSERT leaves this function, so boxes[0] is not read from an empty list; the calling
  // test itself goes on.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, QString::fromUtf8(title));
  if (text) {
    EXPECT_EQ(boxes[0].text, QString::fromUtf8(text));
  } else {
    EXPECT_TRUE(boxes[0].text.contains("6-8")) << boxes[0].text.toStdString();
  }
  EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes[0].buttons, QStringList{"确定"});
}

}  // namespace keytooltest
