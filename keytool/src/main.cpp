// The key management tool: one instance per session, its main window in the
// system tray, the wake-up watch for later starts and the plug-in monitor.
#include <unistd.h>

#include <QApplication>
#include <QString>

#include <cstdio>

#include "Detached.h"
#include "Form.h"
#include "MessageBox.h"
#include "PerUserName.h"
#include "PlugMonitor.h"
#include "SingleInstance.h"
#include "StartOptions.h"
#include "WakeUpWatch.h"

int main(int argc, char* argv[]) {
  const bool show = ShowRequested(argc, argv);
  UseX11UnlessChosen();
  QApplication app(argc, argv);
  // Closing the window only hides it; the tray icon keeps the tool running.
  app.setQuitOnLastWindowClosed(false);

  if (AnotherToolRuns()) {
    // The running tool shows its window; a file that cannot be made leaves
    // it as it is. Another user's file at the fixed name is passed by, as
    // the running tool's watch passes it by; when the fallback name is
    // another user's too, the user is told why nothing shows.
    const PerUserName wakeUp = ResolvePerUserPath(kWakeUpFile);
    uid_t other = wakeUp.blocked ? wakeUp.holder : geteuid();
    if (!CreateWakeUpFile(wakeUp.name.c_str(), &other) && other != geteuid()) {
      ShowMessageBox(nullptr, QMessageBox::Warning, QStringLiteral("提示"),
                     QStringLiteral("无法唤醒正在运行的密钥工具：%1 被另一个用户 %2 占用。")
                         .arg(QString::fromStdString(wakeUp.name), QString::fromStdString(UserLabel(other))));
      return 1;
    }
    return 0;
  }

  int result = 0;
  {
    Form form;
    form.setVisible(show);
    // Declared after the window: both threads end before it goes.
    PlugMonitor monitor({&form, [&form] { return form.keyCount(); }, [&form] { return form.refreshesDone(); }, startsh});
    WakeUpWatch wakeUp(&form, kWakeUpFile);
    result = app.exec();
  }
  // A PIN worker may still be talking to the key: the device core is not
  // torn down under it by static destructors.
  std::fflush(nullptr);
  _exit(result);
}
