#pragma once
// WatchLink: what a watch thread of the main window (focus watch, mouse
// watch) shares with the window, the window itself while it lives. The
// window's exit waits a bounded time for the thread; a thread that has not
// ended by then (its X server answers no more, say) is left running until
// the process ends, and from then on finds no window: it touches the
// window only under the link's lock and only while the link still names it.

#include <pthread.h>

#include <memory>
#include <mutex>

class CContextWnd;

struct WatchLink {
  std::mutex mutex;
  CContextWnd* pOwner = nullptr;
};

// The thread's start argument: its own reference to the link, which it
// takes over (TakeWatchLink) so that the link outlives the window.
std::shared_ptr<WatchLink>* NewWatchLinkArgument(const std::shared_ptr<WatchLink>& link);
std::shared_ptr<WatchLink> TakeWatchLink(void* pArgument);

// Joins thread within nMilliseconds. When it has not ended by then it is
// detached and the link drops its owner; false.
bool JoinWatchWithin(pthread_t thread, WatchLink& link, int nMilliseconds);
