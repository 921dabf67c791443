/*
 * With HARBROW_TEST_HOOKS defined, lets environment variables delay, hold or alter certain steps
 * of a run; without it the same functions do nothing or return a neutral value, so callers need no
 * conditional code.
 */
#include "TestHooks.h"

#ifdef HARBROW_TEST_HOOKS
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ProgramStart.h"

void RunAfterPackageCheckHook(const std::string& strPackage, const std::string& strCopy) {
  const char* pszProgram = getenv("HARBROW_TEST_AFTER_PACKAGE_CHECK");
  if (pszProgram == nullptr || pszProgram[0] == '\0') return;
  char* argv[] = {const_cast<char*>(pszProgram), const_cast<char*>(strPackage.c_str()),
                  const_cast<char*>(strCopy.c_str()), nullptr};
  pid_t pid = 0;
  const int nError = programstart::Start(pszProgram, argv, programstart::StartOptions(), &pid);
  if (nError != 0) {
    fprintf(stderr, "test hook %s: %s\n", pszProgram, strerror(nError));
    return;
  }
  int nStatus = 0;
  // Waits for the program to end, so its changes are in place before the caller goes on; an
  // interrupted wait is repeated.
  while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
}

// Presence alone counts: a value of "0" holds too.
bool SignalQuitHeldByTest() { return getenv("HARBROW_TEST_HOLD_SIGNAL_QUIT") != nullptr; }

int SignalQuitDelayByTestMs() {
  const char* pszDelay = getenv("HARBROW_TEST_SIGNAL_QUIT_DELAY_MS");
  // Text that is not a number gives 0, as if unset.
  return pszDelay != nullptr ? atoi(pszDelay) : 0;
}

int HandOverBoundForTest(int nDefault) {
  const char* pszBound = getenv("HARBROW_TEST_HANDOVER_BOUND_MS");
  // Zero, negative and non-numeric values fall back to nDefault.
  return pszBound != nullptr && atoi(pszBound) > 0 ? atoi(pszBound) : nDefault;
}

void DelayTeardownForTest() {
  const char* pszDelay = getenv("HARBROW_TEST_TEARDOWN_DELAY_MS");
  // Milliseconds become microseconds: "250" sleeps 250,000.
  if (pszDelay != nullptr && atoi(pszDelay) > 0) usleep(static_cast<useconds_t>(atoi(pszDelay)) * 1000);
}

bool BrowserIdentityLeftOutForTest() { return getenv("HARBROW_TEST_NO_BROWSER_IDENTITY") != nullptr; }
#else
void RunAfterPackageCheckHook(const std::string&, const std::string&) {}
bool SignalQuitHeldByTest() { return false; }
int SignalQuitDelayByTestMs() { return 0; }
int HandOverBoundForTest(int nDefault) { return nDefault; }
void DelayTeardownForTest() {}
bool BrowserIdentityLeftOutForTest() { return false; }
#endif
