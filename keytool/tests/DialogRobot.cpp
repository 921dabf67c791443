/*
 * Polls every 10 ms for the active modal dialog and plays the scripted action of the first
 * expectation when the class name matches. The timer fires inside the dialog's own event loop,
 * which is how a test blocked in exec() still gets its answer. Only the front of the queue is
 * compared, so a dialog out of order stays unanswered. Message boxes are passed over.
 */
#include "DialogRobot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest/QTest>

#include "PinInput.h"

namespace keytooltest {

namespace {
const char kHandled[] = "dialogRobotHandled";
}

DialogRobot::DialogRobot() {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start(10);
}

void DialogRobot::Expect(const char* className, Action action) {
  expected_.emplace_back(className, std::move(action));
}

void DialogRobot::Poll() {
  auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  if (!dialog || qobject_cast<QMessageBox*>(dialog) || !dialog->isVisible()) return;
  if (dialog->property(kHandled).toBool() || expected_.empty()) return;
  if (expected_.front().first != dialog->metaObject()->className()) return;
  // The mark keeps a dialog that stays open after its click from using up the next expectation of
  // the same class. The action is moved out before pop_front() destroys its entry.
  dialog->setProperty(kHandled, true);
  Action action = std::move(expected_.front().second);
  expected_.pop_front();
  handled_.push_back(dialog->metaObject()->className());
  action(dialog);
}

// The entry names and the button name are kept as bare pointers until the action runs, so they
// must live that long, as string literals do.
DialogRobot::Action DialogRobot::Fill(std::vector<std::pair<const char*, QString>> entries, const char* button) {
  return [entries, button](QDialog* dialog) {
    for (const auto& entry : entries) {
      auto* edit = dialog->findChild<QLineEdit*>(entry.first);
      if (edit->echoMode() == QLineEdit::Password) {
        Perform(edit, Type(entry.second));
      } else {
        edit->setFocus();
        QTest::keyClicks(edit, entry.second);
      }
    }
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(button), Qt::LeftButton);
  };
}

DialogRobot::Action DialogRobot::Click(const char* button) {
  return [button](QDialog* dialog) {
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(button), Qt::LeftButton);
  };
}

DialogRobot::Action DialogRobot::Inspect(std::function<void(QDialog*)> check, const char* button) {
  return [check, button](QDialog* dialog) {
    // The check comes before the click, which may close the dialog and change what it shows.
    check(dialog);
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(button), Qt::LeftButton);
  };
}

}  // namespace keytooltest
