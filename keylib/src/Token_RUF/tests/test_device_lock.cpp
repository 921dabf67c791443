#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Singleton.h"
#include "TUVK_FileLock.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The lock's name, written out here rather than taken from the library.
const std::string kLockName = "tuvk_shared_marovia_mutex";

// A socket bound to `name` in the abstract namespace, the way any other
// program would bind it; -1 when the name is taken.
int BindAbstract(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(name.begin(), name.end(), address.sun_path + 1);
  const socklen_t length = static_cast<socklen_t>(sizeof(address.sun_family) + 1 + name.size());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool NameIsFree() {
  const int fd = BindAbstract(kLockName);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The kernel's own list of bound local sockets.
bool KernelListsName() {
  return testsupport::ReadAll("/proc/net/unix").find(" @" + kLockName + "\n") != std::string::npos;
}

// A one-way pipe between a test and its child process.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void send(int value) { EXPECT_EQ(write(fds[1], &value, sizeof value), ssize_t(sizeof value)); }
  // The value sent, or -1 when nothing came within the time.
  int receive(int timeoutMs = 10000) {
    pollfd p{fds[0], POLLIN, 0};
    int value = -1;
    if (poll(&p, 1, timeoutMs) != 1 || read(fds[0], &value, sizeof value) != ssize_t(sizeof value))
      return -1;
    return value;
  }
  int fds[2] = {-1, -1};
};

TEST(FileLockTest, LockAndUnlockAnswers) {
  TUVK_FileLock& fileLock = TUVK_FileLock::getInstance();
  EXPECT_TRUE(NameIsFree());
  EXPECT_TRUE(fileLock.lock());
  EXPECT_TRUE(fileLock.lock()) << "already held by this process";
  EXPECT_FALSE(NameIsFree());
  EXPECT_TRUE(KernelListsName());
  fileLock.unlock();
  EXPECT_TRUE(NameIsFree());
  EXPECT_FALSE(KernelListsName());
  fileLock.unlock();  // not held: nothing
  EXPECT_TRUE(fileLock.lock());
  fileLock.unlock();
  EXPECT_TRUE(NameIsFree());
}

// Only a socket bound to exactly the lock's name (no terminating zero, no
// other length) keeps the lock from this process.
TEST(FileLockTest, OutsideHolderOfTheNameBlocksLock) {
  const struct {
    const char* what;
    std::string name;
    bool blocks;
  } cases[] = {
      {"the name", kLockName, true},
      {"the name with a terminating zero", kLockName + std::string(1, '\0'), false},
      {"the name without its last character", kLockName.substr(0, kLockName.size() - 1), false},
  };
  TUVK_FileLock& fileLock = TUVK_FileLock::getInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int holder = BindAbstract(c.name);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(fileLock.lock(), !c.blocks);
    fileLock.unlock();
    close(holder);
    EXPECT_TRUE(fileLock.lock()) << "free once the outside holder closed";
    fileLock.unlock();
  }
}

// A child forked while the parent holds the lock shares the parent's socket
// but does not hold the lock itself.
TEST(FileLockTest, ForkedChildDoesNotHoldTheParentsLock) {
  TUVK_FileLock& fileLock = TUVK_FileLock::getInstance();
  ASSERT_TRUE(fileLock.lock());
  EXPECT_EQ(testsupport::RunInChild([] { return TUVK_FileLock::getInstance().lock() ? 1 : 0; }), 0);
  EXPECT_FALSE(NameIsFree()) << "the child's answer dropped the parent's hold";
  EXPECT_TRUE(fileLock.lock());
  fileLock.unlock();
  EXPECT_TRUE(NameIsFree());
}

TEST(FileLockTest, SocketIsClosedOnExec) {
  TUVK_FileLock& fileLock = TUVK_FileLock::getInstance();
  ASSERT_TRUE(fileLock.lock());
  // A program started while the lock is held outlives its release.
  auto program = std::async(std::launch::async, [] {
    return testsupport::RunProgram({"sleep", "3"}, "", nullptr, 10);
  });
  std::this_thread::sleep_for(milliseconds(500));
  fileLock.unlock();
  EXPECT_TRUE(NameIsFree()) << "the program inherited the lock's socket";
  EXPECT_EQ(program.get(), 0);
}

// Another process holds the guard until the test ends it, by its release or
// by kill -9; a guard in this process that waited meanwhile takes over.
TEST(LockGuardTest, WaitingProcessTakesOverFromTheHolder) {
  const struct {
    const char* what;
    bool kill;
    int holderResult;
  } cases[] = {{"guard released", false, 0}, {"holder killed", true, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe held, release;
    auto holder = std::async(std::launch::async, [&] {
      return testsupport::RunInChild([&] {
        LockGuard guard;
        held.send(getpid());
        return release.receive(20000) == 1 ? 0 : 1;
      }, 30);
    });
    const pid_t holderPid = held.receive();
    ASSERT_GT(holderPid, 0);
    EXPECT_FALSE(TUVK_FileLock::getInstance().lock());

    std::atomic<bool> ended{false};
    bool tookItEarly = true;
    steady_clock::time_point taken;
    std::thread waiter([&] {
      LockGuard guard;
      taken = steady_clock::now();
      tookItEarly = !ended.load();
      EXPECT_FALSE(NameIsFree());
    });
    // Long enough for the waiter to have retried at least once.
    std::this_thread::sleep_for(milliseconds(1500));
    const steady_clock::time_point endedAt = steady_clock::now();
    ended = true;
    if (c.kill)
      ASSERT_EQ(kill(holderPid, SIGKILL), 0);
    else
      release.send(1);
    waiter.join();
    EXPECT_FALSE(tookItEarly);
    EXPECT_LT(taken - endedAt, std::chrono::seconds(3));
    EXPECT_EQ(holder.get(), c.holderResult);
    EXPECT_TRUE(NameIsFree());
  }
}

TEST(LockGuardTest, ThreadsRunOneAfterTheOther) {
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<int> entries{0};
  auto work = [&] {
    for (int i = 0; i < 5; ++i) {
      LockGuard guard;
      const int now = ++inside;
      int most = mostInside.load();
      while (now > most && !mostInside.compare_exchange_weak(most, now)) {}
      ++entries;
      EXPECT_FALSE(NameIsFree());
      std::this_thread::sleep_for(milliseconds(10));
      --inside;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  EXPECT_EQ(entries.load(), 20);
  EXPECT_EQ(mostInside.load(), 1);
  EXPECT_TRUE(NameIsFree());
}

TEST(LockGuardTest, NestedGuardDoesNotWaitAndOuterGuardKeepsTheLock) {
  auto outer = std::make_unique<LockGuard>();
  const steady_clock::time_point start = steady_clock::now();
  {
    LockGuard inner;
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
  }
  EXPECT_FALSE(NameIsFree()) << "released by the inner guard";
  // Another process, started fresh, cannot take the name either.
  const std::string probe = "import socket; socket.socket(socket.AF_UNIX).bind('\\0" + kLockName + "')";
  std::string output;
  EXPECT_NE(testsupport::RunProgram({"python3", "-c", probe}, "", &output, 30), 0);

  std::atomic<bool> otherThreadIn{false};
  std::thread other([&] {
    LockGuard guard;
    otherThreadIn = true;
  });
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(otherThreadIn.load()) << "another thread entered inside the outer guard";
  outer.reset();
  other.join();
  EXPECT_TRUE(otherThreadIn.load());
  EXPECT_TRUE(NameIsFree());
  EXPECT_EQ(testsupport::RunProgram({"python3", "-c", probe}, "", &output, 30), 0);
}

// A type counting its constructions, reached only through Singleton.
struct Counted {
  Counted() { ++constructions; }
  ~Counted() {
    if (onDestroy >= 0) {
      const char mark = 'D';
      (void)!write(onDestroy, &mark, 1);
    }
  }
  static std::atomic<int> constructions;
  static int onDestroy;
};
std::atomic<int> Counted::constructions{0};
int Counted::onDestroy = -1;

TEST(SingletonTest, OneInstanceMadeOnFirstUseAndDestroyedAtExit) {
  std::vector<std::thread> threads;
  std::vector<Counted*> seen(8);
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&seen, t] { seen[t] = &Singleton<Counted>::getInstance(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<Counted*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(Counted::constructions.load(), 1);
  EXPECT_EQ(&TUVK_FileLock::getInstance(), &TUVK_FileLock::getInstance());

  // A process that ends normally destroys its instance.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int result = testsupport::RunInChild([&] {
    Counted::onDestroy = fds[1];
    std::exit(0);
    return 1;
  });
  close(fds[1]);
  char mark = 0;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read(fds[0], &mark, 1), 1);
  EXPECT_EQ(mark, 'D');
  close(fds[0]);
}

}  // namespace
