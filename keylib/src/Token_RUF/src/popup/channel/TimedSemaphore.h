#ifndef TUVK_TIMEDSEMAPHORE_H
#define TUVK_TIMEDSEMAPHORE_H

#include <semaphore.h>

// Waits for a named semaphore of the shared memories at most ms
// milliseconds (interruptions go on waiting): true once it is held. Both the
// key libraries and the pop-up use it, so no side waits forever on the other.
bool timedSemWait(sem_t* sem, int ms);

#endif
