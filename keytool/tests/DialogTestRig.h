// In-process Qt dialogs under a private X display: the application, key and
// mouse input as a user gives it, and message boxes answered and recorded.
#ifndef TUVK_KEYTOOL_TESTS_DIALOG_TEST_RIG_H
#define TUVK_KEYTOOL_TESTS_DIALOG_TEST_RIG_H

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Failure messages show Qt texts as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace keytooltest {

// Starts Xvfb with a window manager and the QApplication on first use; both
// live until the test program ends. False when no display could be had.
bool StartApp();

// Runs the event loop until done() holds or `ms` pass.
template <typename Done>
bool SpinUntil(Done done, int ms);
void Spin(int ms);

// Shows the dialog non-modally and records how it ends.
class DialogRun {
public:
  explicit DialogRun(QDialog* dialog);
  const std::optional<int>& result() const { return result_; }
  // Waits up to `ms` for the dialog to end; whether it did.
  bool Wait(int ms = 2000);

private:
  std::optional<int> result_;
};

struct Box {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  QStringList buttons;
};

// While it lives, every message box that opens is recorded and closed
// with its first button.
class BoxAnswerer {
public:
  BoxAnswerer();
  const std::vector<Box>& boxes() const { return boxes_; }

private:
  void Poll();
  QTimer timer_;
  std::vector<Box> boxes_;
};

// Asks the window manager to close the dialog's window, as its close button
// would, and waits until it is hidden.
bool CloseThroughWindowManager(QWidget* dialog);

// Ends a shown dialog by clicking the named button, or through the window
// manager (button nullptr); the code it ended with (nullopt: it did not
// end, or it showed a message box on the way).
std::optional<int> EndDialog(QDialog* dialog, DialogRun& run, const char* button);

// Saves what the widget shows to the folder named by TUVK_SCREENSHOT_DIR
// (build tree) as <name>.png.
bool SaveScreenshot(QWidget* widget, const std::string& name);

template <typename Done>
bool SpinUntil(Done done, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    Spin(10);
  }
  return done();
}

}  // namespace keytooltest

#endif
