// The PIN pop-up program. Built twice from this file: the plain build, and
// with TUVK_POPUP_DIRECT_LINK the direct-link build.
#include <QApplication>
#include <QTextCodec>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PopupBuild.h"
#include "PopupChannel.h"
#include "PopupPipeNames.h"
#include "RequestLoop.h"
#include "SingleInstance.h"

namespace {

#ifdef TUVK_POPUP_DIRECT_LINK
const char kProgramName[] = "TUVKMAROVIAPopWin_DEZO";
#else
const char kProgramName[] = "TUVKMAROVIAPopWin";
#endif

}  // namespace

int main(int argc, char** argv) {
  popwin::setPopupBuild({kProgramName, popwin::fifo_namer, popwin::fifo_namew, popwin::kPopupDirectLinkBuild});
  if (isProcessExistTool(kProgramName)) return 0;
  // A library that leaves between our open and our write makes the write
  // fail instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
  setenv("QT_QPA_PLATFORM", "xcb", 0);
  // Without a display Qt's X platform aborts the program; end it plainly.
  const char* display = getenv("DISPLAY");
  if (strcmp(getenv("QT_QPA_PLATFORM"), "xcb") == 0 && (display == nullptr || *display == '\0')) {
    fprintf(stderr, "%s: no X display (DISPLAY is not set)\n", kProgramName);
    return 1;
  }
  QApplication app(argc, argv);
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF8"));
  popwin::checkPipFile();
  popwin::runRequestLoop();
}
