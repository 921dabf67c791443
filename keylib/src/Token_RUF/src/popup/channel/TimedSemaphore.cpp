/*
 * Waits on a semaphore against one fixed deadline, so an interrupted wait does not start its time
 * anew.
 */
#include "TimedSemaphore.h"

#include <cerrno>
#include <ctime>

bool timedSemWait(sem_t* sem, int ms) {
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // 900 ms plus 200 ms carries into 1 s and 100 ms.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_timedwait(sem, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}
