// The key management tool: the main window in the system tray.
#include <QApplication>

#include "Form.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // Closing the window only hides it; the tray icon keeps the tool running.
  app.setQuitOnLastWindowClosed(false);
  Form form;
  return app.exec();
}
