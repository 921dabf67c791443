/*
 * Defines the exported thread, mutex and semaphore calls as empty C-linkage functions: none starts
 * a thread, waits or gives mutual exclusion, and a caller's handle stays as it was, since nothing
 * is written through the pointers.
 */
#include "OsApi.h"

extern "C" {
void OsCreateThread(void*, void*) {}
void OsExitThread(unsigned) {}
void OsTerminateThread(void*, unsigned) {}
void OsGetCurrentThreadId() {}
void OsSuspendThread(void*) {}
void OsResumeThread(void*) {}
void OsSleep(unsigned) {}
void OsWaitForThread(void*, unsigned) {}
void OsCreateMutex(void*, void*) {}
void OsLockMutex(void*) {}
void OsTryLockMutex(void*) {}
void OsUnLockMutex(void*) {}
void OsDestroyMutex(void*) {}
void OsLockTimeoutMutex(void*, unsigned) {}
void OsCreateSemaphore(void*, unsigned, unsigned, void*) {}
void OsWaitSemaphore(void*) {}
void OsTryWaitSemaphore(void*) {}
void OsPostSemaphore(void*) {}
void OsDestroySemaphore(void*) {}
void OsWaitTimeoutSemaphore(void*, unsigned) {}
}
