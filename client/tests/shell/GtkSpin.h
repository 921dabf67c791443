#pragma once
// Waiting on a condition while the GLib main context keeps running, for the
// in-process shell tests.

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

// Runs pending main-context events until fnDone holds or nSeconds pass;
// returns fnDone() at the end.
inline bool Spin(const std::function<bool()>& fnDone, int nSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
  while (!fnDone() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fnDone();
}
