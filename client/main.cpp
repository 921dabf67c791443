// harbrow: the browser process of the e-banking client.

#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BrowserEngine.h"
#include "ChannelNames.h"
#include "ContextWnd.h"
#include "DBusSignal.h"
#include "DetailedLog.h"
#include "ExitSignals.h"
#include "LocalFile.h"
#include "ModalDialogs.h"
#include "PerUserName.h"
#include "ProgramFolder.h"
#include "ShareMemory.h"
#include "SimpleApp.h"
#include "SingleInstance.h"
#include "StartInstance.h"
#include "StartupArgs.h"
#include "TestHooks.h"
#include "UserUmask.h"
#include "xlog.h"

namespace {

// X errors are logged at warning severity through the engine's log, which
// the client keeps switched off: they are ignored.
int XErrorHandlerImpl(Display*, XErrorEvent*) { return 0; }

// A lost X connection. On the main thread's connection (the session's end)
// the shared records go first; Xlib then ends the process with status 1 and
// the exit handlers remove the lock file. A watch thread's own connection
// ends only that thread: exit() run by two threads at once (the watch and
// the main thread, both losing the server) corrupts the exit handlers' list
// and crashes.
int XIOErrorHandlerImpl(Display*) {
  if (gettid() != getpid()) pthread_exit(nullptr);
  fprintf(stderr, "harbrow: lost the X display, ending\n");
  CShareMemory::RemoveRecords("./");
  return 0;
}

// A signal's orderly end may take this long (the main window waits for its
// key threads, watches and check window); the records are gone at once.
constexpr int kExitSignalGraceMs = 15000;

// Every end of the lock's holder through exit (a library's too) removes the
// records it made, then lets the lock go.
void cleanup_at_exit() {
  CShareMemory::RemoveRecords("./");
  cleanup();
}

// Another user's object holds a name the client needs (the lock file's, a
// shared record's): the user is told on the desktop (and on standard
// error), as nothing else would show; a pending notice of a folder set
// aside comes first. A signal answers the box; without the lock (the
// signals not installed yet) its end removes nothing.
void ShowHeldByOtherUser(int* pArgc, char*** pArgv, const std::string& strText) {
  fprintf(stderr, "%s\n", strText.c_str());
  KeepGLOutOfTheBrowserProcess();
  InstallExitSignals(ExitSignalActions(), kExitSignalGraceMs);
  const bool bGtk = gtk_init_check(pArgc, pArgv);
  GiveBackGLEnvironment();
  if (!bGtk) return;
  CContextWnd::ShowFolderNotice(nullptr);
  GtkWidget* pDialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", strText.c_str());
  gtk_window_set_title(GTK_WINDOW(pDialog), "提示");
  RunModalDialog(GTK_DIALOG(pDialog));
  gtk_widget_destroy(pDialog);
}

// Changes into the program folder the start found (the user's own when the
// start script names one, else the installed folder), so that every
// relative path of the client and the keys of the shared records are the
// program folder's.
bool EnterProgramFolder(const std::string& strInstalled, const InstanceStart& start) {
  if (start.fdFolder >= 0) {
    // What the client and its web processes write there stays the user's;
    // what she saves elsewhere and the programs the client starts get her
    // own umask (UserUmask.h).
    KeepPrivateUmask();
    // The user's folder is entered through the descriptor it was checked on.
    const bool bEntered = fchdir(start.fdFolder) == 0;
    if (!bEntered) perror("fchdir");
    close(start.fdFolder);
    return bEntered;
  }
  if (start.strFolder != strInstalled) return false;
  if (start.strFolder != "." && chdir(start.strFolder.c_str()) != 0) perror("chdir");
  return true;
}

void WriteStartBanner() {
  struct sysinfo info {};
  long nUptime = 0;
  if (sysinfo(&info) != 0)
    perror("sysinfo");
  else
    nUptime = info.uptime;
  const std::string strRule(79, '-');
  FLOW_LOG(LOG_INFO, "%s", strRule.c_str());
  FLOW_LOG(LOG_INFO,
           "----------------------------程序启动：系统已运行%ld秒---------------------------",
           nUptime);
  FLOW_LOG(LOG_INFO, "%s", strRule.c_str());
}

void CloseFlowLog() {
  FLOW_LOG(LOG_INFO, "+++++++++++++++++++xlog_close+++++++++++++++++++");
  xlog_close();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string strInstalled = InstalledProgramFolder();
  const StartupArgs args = ReadStartupArgs(argc, argv);
  // The lock comes first: only the one instance changes the program folder.
  // A start that finds it held hands its type and URL over to the running
  // client; one whose running client is ending waits for the lock and
  // starts as the client itself.
  InstanceStart start;
  {
    const std::vector<std::string> vecLockPaths = SingleInstanceLockPaths();
    const int nBoundMs = HandOverBoundForTest(kHandOverBoundMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nBoundMs);
    bool bToldRunning = false;
    for (;;) {
      start = TakeInstanceAndFolder(strInstalled, vecLockPaths, ClaimClientBusName);
      if (start.lock != LockResult::kHeldElsewhere) break;
      if (!bToldRunning) fprintf(stderr, "程序已在运行\n");
      bToldRunning = true;
      pid_t pidHolder = 0;
      switch (HandOverToRunningClient(args, vecLockPaths, deadline, &pidHolder)) {
        case HandOverEnd::kCarriedOut:
          return 0;
        case HandOverEnd::kRefused:
          return 1;
        case HandOverEnd::kEnding:
          break;
      }
      if (!WaitForEndingClient(vecLockPaths, pidHolder, deadline))
        return SayNotHandedOver(args, "it is ending and did not end within " + std::to_string(nBoundMs / 1000) + " s");
    }
  }
  for (const std::string& strNotice : start.vecNotices) fprintf(stderr, "%s\n", strNotice.c_str());
  if (!start.strError.empty()) {
    ShowHeldByOtherUser(&argc, &argv, "网银客户端无法启动：" + start.strError);
    return 1;
  }
  const bool bInFolder = EnterProgramFolder(strInstalled, start);
  if (!bInFolder && start.lock == LockResult::kAcquired) {
    cleanup();
    return 1;
  }
  XInitThreads();

  SimpleApp app;
  for (int i = 0; i < argc; ++i) printf("参数%d: %s\n", i + 1, argv[i]);

  char* pszCwd = get_current_dir_name();
  const std::string strFolder = pszCwd ? pszCwd : ".";
  free(pszCwd);
  CContextWnd::s_strUrl = args.strUrl;
  CContextWnd::s_bBringsType = args.bWriteUserType;
  // Shown in a box before any other until answered, this start's or one
  // an earlier start could not show.
  if (bInFolder && start.fdFolder >= 0) CContextWnd::s_strFolderNotice = PendingFolderNotice();
  if (args.bHasSslFlag) CContextWnd::n_SslDs = args.nSslDs;
  // Only the lock's holder writes into the folder.
  if (bInFolder && start.lock == LockResult::kAcquired) ApplyUserType(args, "config.ini");

  switch (start.lock) {
    case LockResult::kAcquired:
      break;
    case LockResult::kHeldElsewhere:  // handed over above
    case LockResult::kFailed:
      return 1;
    case LockResult::kOtherUser:
      ShowHeldByOtherUser(&argc, &argv,
                          "网银客户端无法启动：单实例锁文件 " + start.strBlockedLock + " 被另一个用户 " +
                              UserLabel(start.lockOwner) + " 占用。");
      return 1;
  }
  KeepGLOutOfTheBrowserProcess();
  atexit(cleanup_at_exit);
  SetChannelTag(NewChannelTag());
  // From here on whatever ends the process short of a crash removes the
  // records: SIGTERM, SIGINT and SIGHUP through ExitSignals (records made
  // after the watcher removed them go at main's end or the forced end), a
  // lost display through XIOErrorHandlerImpl, every other end through
  // main's own end.
  ExitSignalActions exitActions;
  exitActions.release = [] { CShareMemory::RemoveRecords("./"); };
  exitActions.forced = [] { cleanup(); };
  InstallExitSignals(std::move(exitActions), kExitSignalGraceMs);
  // This process holds the lock: whatever a crashed run left is stale.
  CShareMemory::RemoveStaleRecords("./");
  ForeignRecord foreign;
  if (!CShareMemory::CreateRecords("./", &foreign)) {
    CShareMemory::RemoveStaleRecords("./");
    ShowHeldByOtherUser(&argc, &argv, ForeignRecordText(foreign));
    return 1;
  }

  xlog_init((strFolder + "/log").c_str(), "log", true, "");
  WriteStartBanner();
  for (const std::string& strNotice : start.vecNotices) FLOW_LOG(LOG_INFO, "%s", strNotice.c_str());

  BrowserEngineSettings settings;
  settings.strProgramFolder = strFolder;
  settings.strInstalledFolder = strInstalled;
  settings.strCachePath = strFolder + "/cache";
  settings.strUserAgent = DefaultUserAgent();

  // The engine's objects need GTK, so GTK comes up first. The engine's
  // start also covers every file chooser's path bar from here on, before
  // the first window (PathBarButtons.h).
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "网银客户端无法启动：无法打开显示。\n");
    CShareMemory::RemoveRecords("./");
    CloseFlowLog();
    DisarmExitSignals();
    return 1;
  }
  XSetErrorHandler(XErrorHandlerImpl);
  XSetIOErrorHandler(XIOErrorHandlerImpl);
  BrowserEngineInitialize(settings, &app);

  // A signal while the constructor's first-start box is open: the signal's
  // quit answers the box as the user's cancel (m_bInitOk false).
  auto* pWnd = new CContextWnd();
  SetExitSignalQuit([pWnd] {
    pWnd->OnAppExit();
    pWnd->OnCloseBrowser();
  });
  // A signal that came before the quit above was set ends the start here.
  if (pWnd->m_bInitOk && ExitSignalReceived() == 0) {
    CLocalFile::DeleteLogFile((strFolder + "/log").c_str());
    RunMessageLoop();
  }
  SetExitSignalQuit(nullptr);
  // However the loop ended, later starts now wait for the lock.
  pWnd->EndHandOvers();
  DelayTeardownForTest();
  if (pWnd->m_bInitOk) BrowserEngineShutdown();
  delete pWnd;
  // What a web process made again at the keys after the window let go.
  CShareMemory::RemoveRecords("./");
  CloseFlowLog();
  DisarmExitSignals();
  return 0;
}
