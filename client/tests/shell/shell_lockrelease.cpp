// The single-instance locks released by two threads at once, as main's exit
// handler and a signal's forced end may: built with ThreadSanitizer, which
// fails the program when both walk the held-lock list, however the threads
// interleave in a given round.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SingleInstance.h"
#include "TestSupport.h"

namespace {

bool Exists(const std::string& strPath) {
  struct stat st {};
  return lstat(strPath.c_str(), &st) == 0;
}

TEST(LockReleaseTest, TwoThreadsReleasingAtOnceWalkTheLocksOnceAndFindThemGone) {
  testsupport::ScratchDir dir("harbrow-release");
  const std::vector<std::string> vecPaths = {dir.file("a.lock"), dir.file("b.lock"), dir.file("c.lock")};
  for (int nRound = 0; nRound < 50; ++nRound) {
    SCOPED_TRACE(nRound);
    ASSERT_EQ(TakeSingleInstanceLocks(vecPaths), LockResult::kAcquired);
    std::atomic<bool> bGo{false};
    int nResults[2] = {0, 0};
    bool bGoneAfter[2] = {false, false};
    const auto release = [&](int nIndex) {
      while (!bGo) {
      }
      nResults[nIndex] = cleanup();
      // Whichever call returns, the files are gone by then.
      bGoneAfter[nIndex] = std::none_of(vecPaths.begin(), vecPaths.end(), Exists);
    };
    std::thread first(release, 0);
    std::thread second(release, 1);
    bGo = true;
    first.join();
    second.join();
    std::sort(std::begin(nResults), std::end(nResults));
    EXPECT_EQ(nResults[0], -1);
    EXPECT_EQ(nResults[1], 0);
    EXPECT_TRUE(bGoneAfter[0] && bGoneAfter[1]);
    EXPECT_EQ(lock_fd, -1);
  }
}

}  // namespace
