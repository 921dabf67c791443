// The single-instance locks released by two threads at once, as main's exit
// handler and a signal's forced end may: built with ThreadSanitizer, which
// fails the program when both walk the held-lock list. The release's test
// hook holds each thread between reading the list's state and claiming the
// list until the other has read it too, so every round runs the interleaving
// in which a claim that is not one step lets both walk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SingleInstance.h"
#include "TestHooks.h"
#include "TestSupport.h"

namespace {

bool Exists(const std::string& strPath) {
  struct stat st {};
  return lstat(strPath.c_str(), &st) == 0;
}

// The two threads' meeting point between reading and claiming.
std::atomic<int> g_nRead{0};
std::atomic<bool> g_bMissed{false};

void WaitForTheOtherRead() {
  g_nRead.fetch_add(1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_nRead.load() < 2) {
    if (std::chrono::steady_clock::now() > until) {
      g_bMissed = true;
      return;
    }
    std::this_thread::yield();
  }
}

TEST(LockReleaseTest, TwoThreadsReleasingAtOnceWalkTheLocksOnceAndFindThemGone) {
  testsupport::ScratchDir dir("harbrow-release");
  const std::vector<std::string> vecPaths = {dir.file("a.lock"), dir.file("b.lock"), dir.file("c.lock")};
  for (int nRound = 0; nRound < 50; ++nRound) {
    SCOPED_TRACE(nRound);
    ASSERT_EQ(TakeSingleInstanceLocks(vecPaths), LockResult::kAcquired);
    g_nRead = 0;
    g_bMissed = false;
    SetReleaseClaimHook(WaitForTheOtherRead);
    int nResults[2] = {0, 0};
    bool bGoneAfter[2] = {false, false};
    const auto release = [&](int nIndex) {
      nResults[nIndex] = cleanup();
      // Whichever call returns, the files are gone by then.
      bGoneAfter[nIndex] = std::none_of(vecPaths.begin(), vecPaths.end(), Exists);
    };
    std::thread first(release, 0);
    std::thread second(release, 1);
    first.join();
    second.join();
    SetReleaseClaimHook(nullptr);
    EXPECT_FALSE(g_bMissed) << "a thread claimed before the other had read the state";
    std::sort(std::begin(nResults), std::end(nResults));
    EXPECT_EQ(nResults[0], -1);
    EXPECT_EQ(nResults[1], 0);
    EXPECT_TRUE(bGoneAfter[0] && bGoneAfter[1]);
    EXPECT_EQ(lock_fd, -1);
  }
}

}  // namespace
