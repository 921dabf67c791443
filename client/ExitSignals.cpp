#include "ExitSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "DetailedLog.h"
#include "ModalDialogs.h"
#include "TestHooks.h"

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_fdSignals[2] = {-1, -1};
pid_t g_pidMain = 0;
std::atomic<int> g_nSignal{0};
std::atomic<bool> g_bDisarmed{false};
ExitSignalActions g_actions;
std::function<void()> g_quit;  // main thread only

// Async-signal-safe: getpid, signal, raise and write only.
void OnExitSignal(int nSignal) {
  const int nSavedErrno = errno;
  if (getpid() != g_pidMain) {
    // A forked child (the restart's) before it set its own handling: the
    // signal does what it would have done there.
    signal(nSignal, SIG_DFL);
    raise(nSignal);
  } else {
    const unsigned char cSignal = static_cast<unsigned char>(nSignal);
    ssize_t nWritten = write(g_fdSignals[1], &cSignal, 1);
    (void)nWritten;  // a full pipe already holds a signal for the watcher
  }
  errno = nSavedErrno;
}

gboolean RunWindowQuit(gpointer) {
  if (g_quit) g_quit();
  return G_SOURCE_REMOVE;
}

gboolean QuitOnMainLoop(gpointer) {
  FLOW_LOG(LOG_INFO, "收到信号 %d，程序退出", g_nSignal.load());
  if (SignalQuitHeldByTest()) return G_SOURCE_REMOVE;
  // Every modal dialog first, whether or not the main window exists yet
  // (the first start's box runs inside its constructor): each answers as
  // the user's cancel, and later ones no longer show.
  EndModalDialogs();
  const int nDelayMs = SignalQuitDelayByTestMs();
  if (nDelayMs > 0) {
    fprintf(stderr, "harbrow: test hook: the window's quit in %d ms\n", nDelayMs);
    g_timeout_add(nDelayMs, RunWindowQuit, nullptr);
    return G_SOURCE_REMOVE;
  }
  return RunWindowQuit(nullptr);
}

// The next signal's number, or 0 when none came within nTimeoutMs (-1: no
// limit).
int NextSignal(int nTimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
  for (;;) {
    int nWait = -1;
    if (nTimeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      nWait = static_cast<int>(left.count());
    }
    pollfd pfd{g_fdSignals[0], POLLIN, 0};
    const int nReady = poll(&pfd, 1, nWait);
    if (nReady < 0 && errno == EINTR) continue;
    if (nReady < 0) return -1;
    if (nReady == 0) return 0;
    unsigned char cSignal = 0;
    const ssize_t nRead = read(g_fdSignals[0], &cSignal, 1);
    if (nRead == 1) return cSignal;
    if (nRead < 0 && errno == EINTR) continue;
    return -1;
  }
}

void Watch(int nGraceMs) {
  const int nSignal = NextSignal(-1);
  // Once main has ended in order, a late signal changes nothing.
  if (nSignal <= 0 || g_bDisarmed) return;
  g_nSignal = nSignal;
  fprintf(stderr, "harbrow: signal %d (%s), ending\n", nSignal, strsignal(nSignal));
  if (g_actions.release) g_actions.release();
  g_idle_add(QuitOnMainLoop, nullptr);

  const int nNext = NextSignal(nGraceMs);
  if (g_bDisarmed) return;
  if (nNext > 0)
    fprintf(stderr, "harbrow: signal %d again, ending at once\n", nNext);
  else
    fprintf(stderr, "harbrow: not ended %d ms after the signal, ending at once\n", nGraceMs);
  if (g_actions.release) g_actions.release();
  if (g_actions.forced) g_actions.forced();
  _exit(1);
}

}  // namespace

bool InstallExitSignals(ExitSignalActions actions, int nGraceMs) {
  if (g_fdSignals[0] >= 0) return true;
  if (pipe2(g_fdSignals, O_CLOEXEC | O_NONBLOCK) != 0) {
    perror("exit signals: pipe2");
    return false;
  }
  // The watcher blocks in poll, not in read.
  fcntl(g_fdSignals[0], F_SETFL, fcntl(g_fdSignals[0], F_GETFL) & ~O_NONBLOCK);
  g_pidMain = getpid();
  g_actions = std::move(actions);
  try {
    std::thread(Watch, nGraceMs).detach();
  } catch (const std::system_error& error) {
    fprintf(stderr, "exit signals: no watcher thread: %s\n", error.what());
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnExitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int nSignal : kSignals) {
    if (sigaction(nSignal, &action, nullptr) != 0) {
      perror("exit signals: sigaction");
      return false;
    }
  }
  return true;
}

int ExitSignalReceived() { return g_nSignal; }

void SetExitSignalQuit(std::function<void()> quit) { g_quit = std::move(quit); }

void DisarmExitSignals() { g_bDisarmed = true; }
