// Waiting on a condition in tests: plain polling, and polling while the
// GLib main context of this thread keeps running (in-process GTK windows).
#ifndef TUVK_TESTING_DESKTOP_WAIT_H
#define TUVK_TESTING_DESKTOP_WAIT_H

#include <glib.h>

#include <chrono>
#include <thread>

namespace testdesktop {

// Both ask done() once per round and answer true on the first yes, so a
// condition that consumes what it sees (waitpid) is safe. After the
// deadline done() is asked one last time.

// Polls done() every 50 ms for up to `seconds`.
template <typename Done>
bool WaitUntil(Done done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Runs pending main-context events until done() holds or `seconds` pass.
template <typename Done>
bool SpinMainContext(Done done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace testdesktop

#endif
