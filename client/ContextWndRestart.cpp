// Restart: an exit whose forked child starts the client's start script once
// this process has ended (the new instance then finds the lock free).

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "ClientDefine.h"
#include "ContextWnd.h"
#include "RestartChild.h"

void CContextWnd::restart() {
  // "./harbrowmrv.sh; exit", run by bash in the program folder.
  std::string strCommand = std::string("./harbrow") + BANK_CODE + ".sh; exit";
  std::transform(strCommand.begin(), strCommand.end(), strCommand.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  char szBash[] = "bash";
  char szOption[] = "-c";
  char* argv[] = {szBash, szOption, &strCommand[0], nullptr};
  printf("要启动的进程：%s\n", strCommand.c_str());
  fflush(stdout);

  const RestartPlan plan = MakeRestartPlan(argv);
  const pid_t pid = ForkRestartChild(plan);
  if (pid < 0) {
    perror("fork failed");
    return;
  }
  printf("主进程 %d 退出，等待重启...\n", static_cast<int>(getpid()));
  OnAppExit();
  OnCloseBrowser();
}

void CContextWnd::button_gologin_click(GtkWidget*, gpointer pThis) {
  static_cast<CContextWnd*>(pThis)->restart();
}
