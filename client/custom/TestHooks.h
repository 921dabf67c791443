#pragma once
// Points where a test build lets a test act at a given moment of the
// client's work. A build with HARBROW_TEST_HOOKS OFF (the packages) has none:
// the functions do nothing.

#include <string>

// Right after the update's package was copied and its digest checked on the
// copy, before install.sh starts: runs the program named by the environment
// variable HARBROW_TEST_AFTER_PACKAGE_CHECK with the program folder's
// package and the copy as its arguments, and waits for it.
void RunAfterPackageCheckHook(const std::string& strPackage, const std::string& strCopy);

// True when the environment variable HARBROW_TEST_HOLD_SIGNAL_QUIT is set:
// the quit a signal asks of the main loop is not carried out, as with a
// shutdown that hangs, so that only the forced end can end the client.
bool SignalQuitHeldByTest();

// Test builds only (defined with the single-instance lock, SingleInstance.cpp,
// when HARBROW_TEST_HOOKS is on; a package has no such function): pfnHook
// runs in cleanup() after it read the state of the held-lock list and before
// it claims the list, on every thread that calls it, so that a test can hold
// each thread there until the other has read the state too. nullptr: none.
void SetReleaseClaimHook(void (*pfnHook)());

// Test builds only (defined with the program folder, ProgramFolder.cpp,
// when HARBROW_TEST_HOOKS is on): pfnHook runs right after a program folder
// found open to others was renamed aside, before its top is closed, with
// its new name, so that a test can end the start at that moment. nullptr:
// none.
void SetFolderSetAsideHook(void (*pfnHook)(const char* pszAside));

// The number of milliseconds in HARBROW_TEST_SIGNAL_QUIT_DELAY_MS, 0 when it
// is not set: the quit a signal asks of the main loop answers the modal
// dialogs at once and carries out the window's quit that much later, the
// main loop running meanwhile, so that a test can have the page ask for a
// dialog after the quit began.
int SignalQuitDelayByTestMs();

// The bound a later start waits for the running client (kHandOverBoundMs):
// nDefault, or the milliseconds in HARBROW_TEST_HANDOVER_BOUND_MS when set,
// so that a test of a client that never answers ends soon.
int HandOverBoundForTest(int nDefault);

// Sleeps the milliseconds in HARBROW_TEST_TEARDOWN_DELAY_MS, when set: the
// client's teardown after its main loop (the lock still held) then takes
// that much longer, as on a slow machine.
void DelayTeardownForTest();

// True when HARBROW_TEST_NO_BROWSER_IDENTITY is set: the browser process
// hands its web processes no identity of its own, as an earlier version
// does not.
bool BrowserIdentityLeftOutForTest();
