/*
 * Passes a shared reference to a watch thread through a plain void pointer, and bounds the wait
 * for that thread by a deadline on the monotonic clock, which clock changes do not move.
 */
#include "WatchLink.h"

#include <time.h>

std::shared_ptr<WatchLink>* NewWatchLinkArgument(const std::shared_ptr<WatchLink>& link) {
  return new std::shared_ptr<WatchLink>(link);
}

std::shared_ptr<WatchLink> TakeWatchLink(void* pArgument) {
  auto* pLink = static_cast<std::shared_ptr<WatchLink>*>(pArgument);
  std::shared_ptr<WatchLink> link = std::move(*pLink);
  delete pLink;
  return link;
}

bool JoinWatchWithin(pthread_t thread, WatchLink& link, int nMilliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += nMilliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(nMilliseconds % 1000) * 1000000L;
  // The nanoseconds must stay below one second or the join fails as invalid: 1500 ms after 10.7 s
  // gives 11 s and 1200000000 ns, carried to 12.2 s.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (pthread_clockjoin_np(thread, nullptr, CLOCK_MONOTONIC, &deadline) == 0) return true;
  {
    std::lock_guard<std::mutex> lock(link.mutex);
    link.pOwner = nullptr;
  }
  pthread_detach(thread);
  return false;
}
