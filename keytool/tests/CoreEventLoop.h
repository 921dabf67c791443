// A Qt core event loop for the tests of the tool's threads without a window:
// what those threads queue to the window's thread arrives while the test
// spins the loop.
#ifndef TUVK_KEYTOOL_TEST_CORE_EVENT_LOOP_H
#define TUVK_KEYTOOL_TEST_CORE_EVENT_LOOP_H

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace keytooltest {

// The test program's QCoreApplication, made on first use; it lives until the
// program ends.
inline QCoreApplication* CoreApp() {
  static int argc = 1;
  static char name[] = "keytool_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

// Runs the event loop until done() holds or `ms` pass; whether it held.
template <typename Done>
bool SpinCoreUntil(Done done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  QCoreApplication::processEvents();
  return done();
}

}  // namespace keytooltest

#endif
