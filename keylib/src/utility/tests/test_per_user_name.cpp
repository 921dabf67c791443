// Where one user's shared objects live: the runtime folder /run/user/<uid>
// for files and pipes, else the fixed names or their fallbacks. Runs in a
// private /tmp, /dev/shm and /run/user (isolate.sh), as root, with 65534 as
// the other user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "InstanceLock.h"
#include "PerUserName.h"
#include "TestSupport.h"

namespace {

const uid_t kOther = 65534;
const char kFile[] = "/tmp/tuvk-per-user-test";
const char kShm[] = "/tuvk_per_user_test_shm";
const char kSem[] = "/tuvk_per_user_test_sem";

// Another user's object at a name: a file, a memory or a semaphore file.
void takeAsOther(const std::string& path) {
  ASSERT_TRUE(testsupport::MoveInWhole(path, std::string(), 0666, kOther));
}

void clearAll() {
  std::filesystem::remove_all("/run/user/0");
  for (const std::string& name : {std::string(kFile), std::string("/dev/shm") + kShm, SemaphoreFile(kSem)}) {
    unlink(name.c_str());
    unlink((name + ".0").c_str());
  }
}

class PerUserNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make runtime folders and another user's objects";
    clearAll();
  }
  void TearDown() override { clearAll(); }
};

// The runtime folder is taken only when it is a folder (not a link) of the
// user that nobody else can enter; the environment is never asked.
TEST_F(PerUserNameTest, RuntimeFolderFromTheUserId) {
  testsupport::ScratchDir elsewhere("runtime");
  testsupport::ScopedEnv env("XDG_RUNTIME_DIR", elsewhere.path().c_str());
  const struct {
    const char* name;
    int mode;  // -1: none, -2: a link to a private folder
    uid_t owner;
    bool taken;
  } cases[] = {
      {"private folder of the user", 0700, 0, true},
      {"none", -1, 0, false},
      {"group may enter", 0750, 0, false},
      {"others may enter", 0701, 0, false},
      {"another user's", 0700, kOther, false},
      {"a link", -2, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("/run/user/0");
    if (c.mode >= 0) {
      ASSERT_EQ(mkdir("/run/user/0", 0700), 0);
      ASSERT_EQ(chmod("/run/user/0", c.mode), 0);
      ASSERT_EQ(chown("/run/user/0", c.owner, c.owner), 0);
    } else if (c.mode == -2) {
      ASSERT_EQ(symlink(elsewhere.path().c_str(), "/run/user/0"), 0);
    }
    EXPECT_EQ(UserRuntimeFolder(), c.taken ? "/run/user/0" : "");
    EXPECT_EQ(PerUserPath(kFile), c.taken ? "/run/user/0/tuvk-per-user-test" : kFile);
    // Memories and semaphores keep their /dev/shm names.
    EXPECT_EQ(PerUserShmName(kShm), kShm);
    EXPECT_EQ(PerUserSemName(kSem), kSem);
  }
}

// Without the runtime folder, and for /dev/shm always: the fixed name, the
// fallback while another user holds the fixed name or once the user has an
// object there (so another user who removes the fixed name does not move
// the user's processes off it), and "blocked" with the other user when the
// fallback is theirs too. In the runtime folder another user's objects in
// /tmp are no matter.
TEST_F(PerUserNameTest, FixedNameFallbackAndBlocked) {
  const std::string shmFile = std::string("/dev/shm") + kShm;
  const std::string semFile = SemaphoreFile(kSem);
  const struct {
    const char* name;
    bool runtime;
    int taken;  // 0 none, 1 the fixed names, 2 the fixed and the fallback names, 3 the user's own fallbacks
    const char* pathSuffix;
    const char* shmSuffix;
    bool blocked;
  } cases[] = {
      {"free", false, 0, "", "", false},
      {"fixed names taken", false, 1, ".0", ".0", false},
      {"both names taken", false, 2, ".0", ".0", true},
      {"both names taken, runtime folder", true, 2, nullptr, ".0", true},
      {"the user's objects at the fallback names", false, 3, ".0", ".0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearAll();
    if (c.runtime) ASSERT_EQ(mkdir("/run/user/0", 0700), 0);
    for (const std::string& name : {std::string(kFile), shmFile, semFile}) {
      if (c.taken == 1 || c.taken == 2) takeAsOther(name);
      if (c.taken == 2) takeAsOther(name + ".0");
      if (c.taken == 3) testsupport::WriteAll(name + ".0", "");
    }
    const PerUserName path = ResolvePerUserPath(kFile);
    if (c.runtime) {
      EXPECT_EQ(path.name, "/run/user/0/tuvk-per-user-test");
      EXPECT_FALSE(path.blocked);
    } else {
      EXPECT_EQ(path.name, std::string(kFile) + c.pathSuffix);
      EXPECT_EQ(path.blocked, c.blocked);
      if (c.blocked) EXPECT_EQ(path.holder, kOther);
    }
    for (const PerUserName& name : {ResolvePerUserShmName(kShm), ResolvePerUserSemName(kSem)}) {
      EXPECT_EQ(name.blocked, c.blocked);
      if (c.blocked) EXPECT_EQ(name.holder, kOther);
    }
    EXPECT_EQ(PerUserShmName(kShm), std::string(kShm) + c.shmSuffix);
    EXPECT_EQ(PerUserSemName(kSem), std::string(kSem) + c.shmSuffix);
  }
  EXPECT_EQ(UserLabel(0), "root (0)");
  EXPECT_EQ(UserLabel(4000123), "4000123");
}

// Every process of the user decides alike: an ordinary user with its own
// runtime folder gets the same name whatever its environment holds.
TEST_F(PerUserNameTest, AnOrdinaryUsersProcessesDecideAlike) {
  const std::string folder = "/run/user/" + std::to_string(kOther);
  std::filesystem::remove_all(folder);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), kOther, kOther), 0);
  for (const char* runtime : {static_cast<const char*>(nullptr), "/tmp", "/nowhere"}) {
    SCOPED_TRACE(runtime == nullptr ? "no XDG_RUNTIME_DIR" : runtime);
    testsupport::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(testsupport::RunAsUser(kOther, [&] { return PerUserPath(kFile) == folder + "/tuvk-per-user-test" ? 0 : 1; }),
              0);
  }
  std::filesystem::remove_all(folder);
}

// The instance lock: one process of a user holds it, whoever else of that
// user asks finds it held, and it goes with the holder. Another user's
// objects at the names move it to the fallback name, or leave none.
TEST_F(PerUserNameTest, InstanceLockOfOneProcessPerUser) {
  struct Case {
    const char* name;
    int taken;  // 0 none, 1 the fixed name another user's, 2 both names
    InstanceLock expected;
    const char* lockedSuffix;  // where the lock is, when taken
  };
  const Case cases[] = {
      {"free", 0, InstanceLock::kTaken, ""},
      {"fixed name another user's", 1, InstanceLock::kTaken, ".0"},
      {"both names another user's", 2, InstanceLock::kUnavailable, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearAll();
    if (c.taken >= 1) takeAsOther(kFile);
    if (c.taken == 2) takeAsOther(std::string(kFile) + ".0");
    // Asked by a process that then ends: it had the lock, and lost it with
    // its end, so the next one takes it.
    EXPECT_EQ(testsupport::RunInChild([] { return static_cast<int>(TakeInstanceLock(kFile)); }),
              static_cast<int>(c.expected));
    if (c.expected != InstanceLock::kTaken) continue;
    testsupport::UserProcess holder(
        0, [] { return TakeInstanceLock(kFile) == InstanceLock::kTaken ? 0 : 1; }, [] { return 0; });
    ASSERT_EQ(holder.started(), 0);
    const std::string locked = std::string(kFile) + c.lockedSuffix;
    const int fd = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    EXPECT_EQ(testsupport::RunInChild([] { return static_cast<int>(TakeInstanceLock(kFile)); }),
              static_cast<int>(InstanceLock::kHeldElsewhere));
    // The user's runtime folder, made since the holder started, names the
    // lock anew: the holder still counts.
    ASSERT_EQ(mkdir("/run/user/0", 0700), 0);
    EXPECT_EQ(testsupport::RunInChild([] { return static_cast<int>(TakeInstanceLock(kFile)); }),
              static_cast<int>(InstanceLock::kHeldElsewhere));
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_EQ(testsupport::RunInChild([] { return static_cast<int>(TakeInstanceLock(kFile)); }),
              static_cast<int>(InstanceLock::kTaken));
  }
}

// Another user's instance is not this user's: hers holds her name, this
// user's process takes its own.
TEST_F(PerUserNameTest, InstanceLockOfAnotherUserIsNotThisUsers) {
  testsupport::UserProcess hers(
      kOther, [] { return TakeInstanceLock(kFile) == InstanceLock::kTaken ? 0 : 1; }, [] { return 0; });
  ASSERT_EQ(hers.started(), 0);
  EXPECT_EQ(testsupport::RunInChild([] { return static_cast<int>(TakeInstanceLock(kFile)); }),
            static_cast<int>(InstanceLock::kTaken));
  struct stat st {};
  ASSERT_EQ(lstat((std::string(kFile) + ".0").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(hers.finish(), 0);
}

}  // namespace
