#ifndef TUVK_OSAPI_H
#define TUVK_OSAPI_H

// Thread, mutex and semaphore entry points the library exports for callers of
// its older interface. They accept their arguments and do nothing.
extern "C" {
void OsCreateThread(void* routine, void* argument);
void OsExitThread(unsigned code);
void OsTerminateThread(void* thread, unsigned code);
void OsGetCurrentThreadId();
void OsSuspendThread(void* thread);
void OsResumeThread(void* thread);
void OsSleep(unsigned milliseconds);
void OsWaitForThread(void* thread, unsigned timeout);
void OsCreateMutex(void* mutex, void* attributes);
void OsLockMutex(void* mutex);
void OsTryLockMutex(void* mutex);
void OsUnLockMutex(void* mutex);
void OsDestroyMutex(void* mutex);
void OsLockTimeoutMutex(void* mutex, unsigned timeout);
void OsCreateSemaphore(void* semaphore, unsigned initial, unsigned maximum, void* name);
void OsWaitSemaphore(void* semaphore);
void OsTryWaitSemaphore(void* semaphore);
void OsPostSemaphore(void* semaphore);
void OsDestroySemaphore(void* semaphore);
void OsWaitTimeoutSemaphore(void* semaphore, unsigned timeout);
}

#endif
