/*
 * Runs a private X server, and a window manager if asked, as child processes for a test. The
 * server reports its display number through a pipe; that goes into DISPLAY, which the later
 * children and Xlib calls inherit. Readiness is probed by running xprop, and the children are
 * stopped and reaped on a retry or at destruction.
 */
#include "XSession.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void StopChild(pid_t& pid) {
  // Needed because kill treats 0 and negative ids as process groups or as every process it may
  // signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Allows about 5 seconds (250 waits of 20 ms) for an orderly exit before SIGKILL.
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

// The command is placed inside single quotes, so it must contain none itself. Trailing line ends
// are cut from the output, and a run that exceeds 20 seconds gives timeout's status 124.
std::string RunCapture(const std::string& strCommand, int* pnStatus) {
  const std::string strBounded = "timeout 20 sh -c '" + strCommand + "' 2>/dev/null";
  FILE* pPipe = popen(strBounded.c_str(), "r");
  std::string strOut;
  if (pPipe == nullptr) return strOut;
  char szBuf[256];
  size_t n;
  while ((n = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0) strOut.append(szBuf, n);
  const int nStatus = pclose(pPipe);
  if (pnStatus) *pnStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
  while (!strOut.empty() && (strOut.back() == '\n' || strOut.back() == '\r'))
    strOut.pop_back();
  return strOut;
}

// Starts Xvfb and answers its display once a client can talk to it.
bool XSession::StartServer(int nDpi) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  m_nXvfb = fork();
  if (m_nXvfb == 0) {
    close(fds[0]);
    const std::string strFd = std::to_string(fds[1]);
    const std::string strDpi = std::to_string(nDpi);
    execlp("Xvfb", "Xvfb", "-displayfd", strFd.c_str(), "-screen", "0", "1280x800x24",
           "-dpi", strDpi.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  // With the parent's write end closed, a server that dies early shows as end of file instead of a
  // full wait.
  close(fds[1]);
  pollfd pfd{fds[0], POLLIN, 0};
  std::string strNumber;
  // The 20 seconds apply to each byte; "99" and a newline give display ":99".
  while (poll(&pfd, 1, 20000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    strNumber += c;
  }
  close(fds[0]);
  if (strNumber.empty()) return false;
  m_strDisplay = ":" + strNumber;
  setenv("DISPLAY", m_strDisplay.c_str(), 1);
  int nStatus = -1;
  // Only the exit status counts here: it shows that a client could connect, whether or not the
  // property is set.
  RunCapture("xprop -root _NET_SUPPORTING_WM_CHECK", &nStatus);
  return nStatus == 0;
}

bool XSession::StartWindowManager() {
  m_nWm = fork();
  if (m_nWm == 0) {
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The window manager is up once it names its check window on the root.
  for (int i = 0; i < 200; ++i) {
    if (RunCapture("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
        std::string::npos)
      return true;
    // An early exit is reaped here, and the id cleared so that StopChild won't signal a reused
    // one.
    if (waitpid(m_nWm, nullptr, WNOHANG) == m_nWm) {
      m_nWm = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

XSession::XSession(bool bWindowManager, int nDpi) {
  // A busy machine can lose a server at start; try again on a fresh one.
  for (int nTry = 0; nTry < 3 && !m_bOk; ++nTry) {
    // Clears what a failed try left behind, the window manager before the server it depends on.
    StopChild(m_nWm);
    StopChild(m_nXvfb);
    m_bOk = StartServer(nDpi) && (!bWindowManager || StartWindowManager());
  }
}

XSession::~XSession() {
  StopChild(m_nWm);
  StopChild(m_nXvfb);
}

// The id must be decimal: std::stoul stops at the "x" of "0x1a" and yields 0, and throws if no
// digits lead.
bool RequestWindowClose(const std::string& strWindowId) {
  Display* pDisplay = XOpenDisplay(nullptr);
  if (pDisplay == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(std::stoul(strWindowId));
  event.xclient.message_type = XInternAtom(pDisplay, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // source: a pager or similar tool
  // Sent to the root window with the substructure masks, which is how a window manager receives
  // such requests. Success means the event was sent, not that the window closed.
  const Status nSent =
      XSendEvent(pDisplay, DefaultRootWindow(pDisplay), False,
                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XCloseDisplay(pDisplay);
  return nSent != 0;
}
