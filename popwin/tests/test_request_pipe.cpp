// The pop-up's request loop keeps the pipe it holds while that pipe is the
// one this user's name resolves to, however other users' objects lie at the
// fixed names: a request written at any moment finds the loop reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "PerUserName.h"
#include "PopupBuild.h"
#include "PopupChannel.h"
#include "TestSupport.h"

namespace {

const uid_t kOther = 65534;

void otherUsersPipe(const std::string& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
  ASSERT_EQ(chown(path.c_str(), kOther, kOther), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
}

// Counts the reads the loop starts (each opens the request pipe afresh)
// while nothing is sent for three seconds; then one request (bytes that do
// not decrypt) ends the read that is waiting.
TEST(RequestPipeTest, OnePipeIsKeptWhileAnotherUsersObjectHoldsTheFixedName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's pipes and runtime folders";
  const std::string fixed = popwin::popupBuild().requestPipe;
  const struct {
    const char* name;
    bool runtime;   // the user's runtime folder exists
    bool fallback;  // the other user holds the fallback name too
  } cases[] = {
      {"no runtime folder, the fixed name taken", false, false},
      {"runtime folder, both names taken", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("/run/user/0");
    unlink(fixed.c_str());
    unlink((fixed + ".0").c_str());
    otherUsersPipe(fixed);
    if (c.fallback) otherUsersPipe(fixed + ".0");
    if (c.runtime) ASSERT_EQ(mkdir("/run/user/0", 0700), 0);
    const std::string own = PerUserPath(fixed.c_str());
    ASSERT_NE(own, fixed);

    std::atomic<int> reads{0};
    std::atomic<bool> stop{false};
    std::thread loop([&] {
      unsigned char buffer[4096];
      while (!stop) {
        ++reads;
        popwin::pipRecvMsg(buffer, sizeof buffer);
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int readsIn3s = reads;
    stop = true;
    // The request that ends the waiting read: written to this user's pipe.
    const int fd = open(own.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_NE(fd, -1);
    if (fd != -1) {
      EXPECT_EQ(write(fd, "0123456789abcdef", 16), 16);
      close(fd);
    }
    loop.join();
    EXPECT_EQ(readsIn3s, 1) << "the loop opened its pipe again " << readsIn3s - 1 << " times";

    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(lstat(fixed.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);  // left as it was
    unlink(own.c_str());
    unlink(fixed.c_str());
    unlink((fixed + ".0").c_str());
  }
  std::filesystem::remove_all("/run/user/0");
}

}  // namespace
