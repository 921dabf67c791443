/*
 * Drives real widgets from the test's own thread by spinning the event loop between steps.
 * StartApp() has to succeed before any dialog is made; a DialogRun then shows the dialog and
 * records its end code, while a BoxAnswerer polls for message boxes and clicks them away.
 * EndDialog() joins these to end a dialog and report how it went.
 */
#include "DialogTestRig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#include "Window.h"
#include "XSession.h"

namespace keytooltest {

bool StartApp() {
  // The display ends at exit (its programs would otherwise outlive the test
  // and hold its output); the application is left to the process's end, as
  // destroying it after main() has returned is not safe.
  static testdesktop::XSession session(true);
  static QApplication* app = nullptr;
  if (!session.ok()) return false;
  if (!app) {
    // QApplication keeps references to argc and argv, so they are static like the application
    // itself. The platform variable is set first, as it is read during construction.
    static int argc = 1;
    static char name[] = "keytool_test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    app = new QApplication(argc, argv);
  }
  return true;
}

void Spin(int ms) {
  // The body runs before the time is checked, so even Spin(0) handles pending events once.
  QElapsedTimer timer;
  timer.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (timer.elapsed() < ms);
}

DialogRun::DialogRun(QDialog* dialog) {
  // Connected before show(), so that an early end is recorded too. The lambda holds this: the run
  // must stay in place for as long as the dialog can finish.
  QObject::connect(dialog, &QDialog::finished, [this](int code) { result_ = code; });
  dialog->show();
  dialog->activateWindow();
  Spin(50);
}

bool DialogRun::Wait(int ms) {
  return SpinUntil([this] { return result_.has_value(); }, ms);
}

BoxAnswerer::BoxAnswerer() {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start(20);
}

void BoxAnswerer::Poll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (!box || !box->isVisible()) continue;
    // Title, text and button names are copied before the click, which closes the box.
    Box seen{box->windowTitle(), box->text(), box->icon(), {}};
    for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
    boxes_.push_back(seen);
    if (!box->buttons().isEmpty()) box->buttons().first()->click();
  }
}

bool CloseThroughWindowManager(QWidget* dialog) {
  const std::string id = std::to_string(dialog->winId());
  if (!testdesktop::RequestWindowClose(id)) return false;
  return SpinUntil([dialog] { return !dialog->isVisible(); }, 5000);
}

std::optional<int> EndDialog(QDialog* dialog, DialogRun& run, const char* button) {
  // Made before the click: a box run with exec() inside the click handler would otherwise keep
  // mouseClick() from returning.
  BoxAnswerer answerer;
  if (button) {
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(button), Qt::LeftButton);
  } else if (!CloseThroughWindowManager(dialog)) {
    return std::nullopt;
  }
  if (!run.Wait() || !answerer.boxes().empty()) return std::nullopt;
  return run.result();
}

bool SaveScreenshot(QWidget* widget, const std::string& name) {
  const QString dir = QString::fromLocal8Bit(qgetenv("TUVK_SCREENSHOT_DIR"));
  if (dir.isEmpty() || !QDir().mkpath(dir)) return false;
  return widget->grab().save(dir + QLatin1Char('/') + QString::fromStdString(name) + ".png");
}

}  // namespace keytooltest
