// Answers the modal dialogs that code under test opens and runs: each
// expected dialog, in order, gets its scripted action once it is shown.
#ifndef TUVK_KEYTOOL_TESTS_DIALOG_ROBOT_H
#define TUVK_KEYTOOL_TESTS_DIALOG_ROBOT_H

#include <QDialog>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace keytooltest {

class DialogRobot {
public:
  using Action = std::function<void(QDialog*)>;

  DialogRobot();
  // The next dialog of class `className` gets `action`.
  void Expect(const char* className, Action action);
  // Class names of the dialogs handled, in order.
  const std::vector<std::string>& handled() const { return handled_; }
  bool idle() const { return expected_.empty(); }

  // Actions: type into line edits, then click a button.
  static Action Fill(std::vector<std::pair<const char*, QString>> entries, const char* button);
  static Action Click(const char* button);
  // Checks what a dialog shows, then clicks a button.
  static Action Inspect(std::function<void(QDialog*)> check, const char* button);

private:
  void Poll();

  QTimer timer_;
  std::deque<std::pair<std::string, Action>> expected_;
  std::vector<std::string> handled_;
};

}  // namespace keytooltest

#endif
