#pragma once
// The browser process a web process serves, and the waits of the web
// process on it. A web process whose browser process has ended must not
// wait on for it: nobody will answer, and WebKit ends a web process whose
// main thread is still busy 10 s after its browser process went, by
// SIGTRAP. Every wait of the web process on the browser process goes
// through here and ends at once when the browser process is gone.

#include <semaphore.h>
#include <sys/types.h>

#include <cstdint>

// A process as it stands: its pid and its start time (clock ticks after
// boot, field 22 of /proc/<pid>/stat). A later process that gets the same
// pid has another start time.
struct ProcessIdentity {
  pid_t nPid = 0;
  uint64_t nStartTicks = 0;
};

// The identity of the process nPid (nPid 0 when /proc cannot tell its
// start time: no such process).
ProcessIdentity IdentityOf(pid_t nPid);

// This process's identity.
ProcessIdentity ThisProcessIdentity();

// Recorded once, at the web-process extension's start, from what the
// browser process handed over. A process that records none (the browser
// process itself) never finds it gone.
void RecordBrowserProcess(const ProcessIdentity& browser);

// True once the recorded process has ended: no such pid, another process
// at it, or only its zombie left. Cheap: one read of /proc.
bool BrowserProcessGone();

// How often a wait looks whether the browser process is still there.
constexpr int kBrowserCheckMs = 100;

enum class BrowserWait {
  kPosted,       // the semaphore was posted (and taken)
  kTimedOut,     // nTimeoutMs passed
  kBrowserGone,  // the browser process ended before the post
  kInterrupted,  // a signal came (only when bStopOnSignal)
  kFailed,       // sem_timedwait failed otherwise; errno tells
};

// Takes pSem, waiting up to nTimeoutMs (negative: without limit) but no
// longer than the browser process lives. A signal ends the wait only with
// bStopOnSignal; otherwise it goes on to its deadline.
BrowserWait WaitForBrowserPost(sem_t* pSem, int nTimeoutMs, bool bStopOnSignal);
