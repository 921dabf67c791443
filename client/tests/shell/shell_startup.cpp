// Command-line rules, the user type written to config.ini, and the
// single-instance lock against a second process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SingleInstance.h"
#include "StartInstance.h"
#include "StartupArgs.h"
#include "NumberedFiles.h"
#include "TestSupport.h"

namespace {

bool Exists(const std::string& strPath) {
  struct stat st {};
  return lstat(strPath.c_str(), &st) == 0;
}

StartupArgs Read(std::vector<std::string> vecArgs) {
  std::vector<char*> argv = {const_cast<char*>("./harbrow")};
  for (auto& s : vecArgs) argv.push_back(s.data());
  argv.push_back(nullptr);
  return ReadStartupArgs(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(StartupArgsTest, ValuesAreReadOnlyForOneToThreeArguments) {
  struct {
    std::vector<std::string> vecArgs;
    bool bWrite;
    std::string strType, strUrl;
    bool bSsl;
    int nSsl;
  } cases[] = {
      {{}, false, "", "", false, 0},
      {{"2"}, true, "2", "", false, 0},
      {{"2", "https://b.example/"}, true, "2", "https://b.example/", false, 0},
      {{"2", "https://b.example/", "1"}, true, "2", "https://b.example/", true, 1},
      {{"2", "https://b.example/", "x7"}, true, "2", "https://b.example/", true, 0},
      {{"2", "https://b.example/", "1", "extra"}, false, "", "", false, 0},
      // "NULL" in any letter case counts as empty.
      {{"NULL", "null"}, false, "", "", false, 0},
      {{"Null", "https://b.example/"}, false, "", "https://b.example/", false, 0},
      {{"3", "nULl", "0"}, true, "3", "", true, 0},
      {{"", ""}, true, "", "", false, 0},
      {{"NULLX"}, true, "NULLX", "", false, 0},
  };
  for (const auto& c : cases) {
    std::string strTrace;
    for (const auto& a : c.vecArgs) strTrace += "[" + a + "]";
    SCOPED_TRACE(strTrace);
    const StartupArgs args = Read(c.vecArgs);
    EXPECT_EQ(args.bWriteUserType, c.bWrite);
    EXPECT_EQ(args.strUserType, c.strType);
    EXPECT_EQ(args.strUrl, c.strUrl);
    EXPECT_EQ(args.bHasSslFlag, c.bSsl);
    EXPECT_EQ(args.nSslDs, c.nSsl);
  }
}

TEST(StartupArgsTest, UserTypeGoesToConfigIni) {
  const testsupport::ScratchDir dir("harbrow-start");
  const std::string strIni = dir.file("config.ini");
  struct {
    std::vector<std::string> vecArgs;
    const char* pszBefore;  // nullptr: no file
    const char* pszAfter;   // nullptr: still no file
  } cases[] = {
      {{"2"}, nullptr, "[UserType]\ntype=2\n"},
      {{"", "u"}, nullptr, "[UserType]\ntype=\n"},
      {{"null"}, nullptr, nullptr},
      {{"NULL", "u", "1"}, "[LAN]\nnetstate=0\n", "[LAN]\nnetstate=0\n"},
      {{"1", "u", "1", "4th"}, "[UserType]\ntype=5\n", "[UserType]\ntype=5\n"},
      {{"7"}, "[UserType]\ntype=5\n[LAN]\nnetstate=0\n",
       "[UserType]\ntype=7\n[LAN]\nnetstate=0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vecArgs.empty() ? "" : c.vecArgs[0]);
    unlink(strIni.c_str());
    if (c.pszBefore) testsupport::WriteAll(strIni, c.pszBefore);
    ApplyUserType(Read(c.vecArgs), strIni);
    if (c.pszAfter == nullptr) {
      EXPECT_FALSE(Exists(strIni));
    } else {
      EXPECT_EQ(testsupport::ReadAll(strIni), c.pszAfter);
    }
  }
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { m_strPath = m_dir.file("single.lock"); }
  void TearDown() override { cleanup(); }

  // Status of a child that tries the lock: 0 acquired, 1 held, 2 failed.
  int TryInChild() {
    pid_t pid = fork();
    if (pid == 0) {
      switch (TakeSingleInstanceLock(m_strPath.c_str())) {
        case LockResult::kAcquired: _exit(0);
        case LockResult::kHeldElsewhere: _exit(1);
        default: _exit(2);
      }
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WEXITSTATUS(nStatus);
  }

  testsupport::ScratchDir m_dir{"harbrow-start"};
  std::string m_strPath;
};

TEST_F(LockTest, SecondProcessFindsTheLockHeld) {
  ASSERT_EQ(TakeSingleInstanceLock(m_strPath.c_str()), LockResult::kAcquired);
  EXPECT_NE(lock_fd, -1);
  EXPECT_EQ(TryInChild(), 1);
  EXPECT_EQ(cleanup(), 0);
  EXPECT_EQ(lock_fd, -1);
  EXPECT_FALSE(Exists(m_strPath));
  EXPECT_EQ(cleanup(), -1);
  EXPECT_EQ(TryInChild(), 0);
}

TEST_F(LockTest, FileLeftByAKilledInstanceIsTakenOver) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (TakeSingleInstanceLock(m_strPath.c_str()) != LockResult::kAcquired) _exit(1);
    if (write(fds[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(TryInChild(), 1);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(Exists(m_strPath));
  EXPECT_EQ(TakeSingleInstanceLock(m_strPath.c_str()), LockResult::kAcquired);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(LockTest, LinkPlantedAtThePathIsNotFollowed) {
  const std::string strTarget = m_strPath + ".target";
  testsupport::WriteAll(strTarget, "keep");
  ASSERT_EQ(symlink(strTarget.c_str(), m_strPath.c_str()), 0);
  EXPECT_EQ(TakeSingleInstanceLock(m_strPath.c_str()), LockResult::kFailed);
  EXPECT_EQ(lock_fd, -1);
  EXPECT_EQ(testsupport::ReadAll(strTarget), "keep");
}

// Another user's file at the path (made beforehand, or left by a root run)
// is never locked or written, whatever its mode; its owner is told.
TEST_F(LockTest, AnotherUsersFileIsNeverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  for (const mode_t mode : {0644, 0666}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(testsupport::MoveInWhole(m_strPath, std::string(), mode, 65534));
    uid_t owner = 0;
    EXPECT_EQ(TakeSingleInstanceLock(m_strPath.c_str(), &owner), LockResult::kOtherUser);
    EXPECT_EQ(owner, 65534u);
    EXPECT_EQ(lock_fd, -1);
    EXPECT_TRUE(Exists(m_strPath));
    unlink(m_strPath.c_str());
  }
}

// One lock per user: in the runtime folder /run/user/<uid> when it is the
// user's own and private (whatever the environment says), else both the
// name with the user id and the fixed name in /tmp, whoever holds them. The
// test's /run/user is its own (isolate.sh).
TEST(LockPath, RuntimeFolderOfTheUserElseTheFixedNameAndItsFallback) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make runtime folders and another user's file";
  const std::string strFolder = "/run/user/0";
  const std::string strFixed = "/tmp/MRV0022_single_ebank.lock";
  testsupport::ScratchDir dir("runtime");
  const std::string strElsewhere = dir.file("elsewhere");
  mkdir(strElsewhere.c_str(), 0700);
  testsupport::ScopedEnv env("XDG_RUNTIME_DIR", strElsewhere.c_str());  // never looked at
  const struct {
    const char* pszName;
    int nMode;  // of /run/user/0; -1: none, -2: a link to a private folder
    uid_t owner;
    bool bFixedTaken;  // another user's file at the fixed name
    std::vector<std::string> vecLocks;
  } cases[] = {
      {"private runtime folder", 0700, 0, false, {strFolder + "/MRV0022_single_ebank.lock"}},
      {"private runtime folder, fixed name taken", 0700, 0, true, {strFolder + "/MRV0022_single_ebank.lock"}},
      {"none", -1, 0, false, {strFixed + ".0", strFixed}},
      {"none, fixed name taken", -1, 0, true, {strFixed + ".0", strFixed}},
      {"others may enter", 0755, 0, false, {strFixed + ".0", strFixed}},
      {"another user's", 0700, 65534, false, {strFixed + ".0", strFixed}},
      {"a link", -2, 0, false, {strFixed + ".0", strFixed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::filesystem::remove_all(strFolder);
    unlink(strFixed.c_str());
    if (c.nMode >= 0) {
      ASSERT_EQ(mkdir(strFolder.c_str(), 0700), 0);
      ASSERT_EQ(chmod(strFolder.c_str(), c.nMode), 0);
      ASSERT_EQ(chown(strFolder.c_str(), c.owner, c.owner), 0);
    } else if (c.nMode == -2) {
      ASSERT_EQ(symlink(strElsewhere.c_str(), strFolder.c_str()), 0);
    }
    if (c.bFixedTaken) {
      ASSERT_TRUE(testsupport::MoveInWhole(strFixed, std::string(), 0644, 65534));
    }
    EXPECT_EQ(SingleInstanceLockPaths(), c.vecLocks);
  }
  std::filesystem::remove_all(strFolder);
  unlink(strFixed.c_str());
}

// Made exclusively, for its user only, whatever the umask; a wider file of
// the user (an earlier version's) is made anew, so nobody else can open it
// and hold a lock on it.
TEST_F(LockTest, TheFileIsTheUsersOnly) {
  const mode_t old = umask(0);
  ASSERT_EQ(TakeSingleInstanceLock(m_strPath.c_str()), LockResult::kAcquired);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(m_strPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  cleanup();

  ASSERT_TRUE(testsupport::MoveInWhole(m_strPath, std::string(), 0666));
  ASSERT_EQ(TakeSingleInstanceLock(m_strPath.c_str()), LockResult::kAcquired);
  ASSERT_EQ(stat(m_strPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

const uid_t kUser = 65534;
const uid_t kOther = 4321;

// The user's lock file was left open to all by an earlier version, and
// another user opened it then and keeps a read lock on it. The user's next
// start takes its lock all the same.
TEST_F(LockTest, ALockHeldThroughADescriptorOpenedWhileTheFileWasOpenToAllStopsNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
  ASSERT_EQ(chmod(m_dir.path().c_str(), 01777), 0);  // as /tmp
  const std::string strPath = m_strPath;
  ASSERT_EQ(testsupport::RunAsUser(kUser,
                                   [&] {
                                     umask(0);
                                     const int fd = open(strPath.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
                                     return fd == -1 ? 1 : close(fd);
                                   }),
            0);
  testsupport::UserProcess other(
      kOther,
      [&] {
        const int fd = open(strPath.c_str(), O_RDONLY);
        flock fl{};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        return fd != -1 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1;
      },
      [] { return 0; });
  ASSERT_EQ(other.started(), 0);
  EXPECT_EQ(testsupport::RunAsUser(kUser,
                                   [&] {
                                     if (TakeSingleInstanceLock(strPath.c_str()) != LockResult::kAcquired) return 1;
                                     struct stat st {};
                                     if (stat(strPath.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) return 2;
                                     return cleanup() == 0 ? 0 : 3;
                                   }),
            0);
  EXPECT_EQ(other.finish(), 0);
}

// Another user makes the fixed name theirs, the user's client A starts,
// that user removes the fixed name, the user's client B starts: B finds A
// running (and says so, "程序已在运行"), whatever name each would take alone.
TEST(LockFlip, AnotherUsersChangesAtTheFixedNameNeverGiveTwoClients) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
  const std::string strFixed = kSingleInstanceLockFile;
  const std::string strFallback = strFixed + "." + std::to_string(kUser);
  ASSERT_TRUE(SingleInstanceLockPaths().size() == 2) << "a runtime folder of the test's user";
  ASSERT_EQ(testsupport::RunAsUser(kOther, [&] {
              const int fd = open(strFixed.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
              return fd == -1 ? 1 : close(fd);
            }),
            0);
  testsupport::UserProcess clientA(
      kUser, [] { return TakeSingleInstanceLocks(SingleInstanceLockPaths()) == LockResult::kAcquired ? 0 : 1; },
      [] { return cleanup() == 0 ? 0 : 1; });
  ASSERT_EQ(clientA.started(), 0);
  EXPECT_TRUE(Exists(strFallback));
  ASSERT_EQ(testsupport::RunAsUser(kOther, [&] { return unlink(strFixed.c_str()); }), 0);

  EXPECT_EQ(testsupport::RunAsUser(kUser,
                                   [] {
                                     switch (TakeSingleInstanceLocks(SingleInstanceLockPaths())) {
                                       case LockResult::kHeldElsewhere: return 0;
                                       case LockResult::kAcquired: return 1;
                                       default: return 2;
                                     }
                                   }),
            0)
      << "client B ran beside client A";
  EXPECT_FALSE(Exists(strFixed)) << "client B left a lock file behind";
  EXPECT_EQ(clientA.finish(), 0);
  EXPECT_FALSE(Exists(strFallback));
}

// Many starts racing with instances that end: never two holders at once.
TEST_F(LockTest, RacingStartsAndExitsNeverGiveTwoInstances) {
  const int kWorkers = 6;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> vecPids;
  for (int w = 0; w < kWorkers; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < 200; ++i) {
        if (TakeSingleInstanceLock(m_strPath.c_str()) == LockResult::kAcquired) {
          // Holders mark themselves in a shared counter file with O_EXCL.
          const std::string strMark = m_strPath + ".holder";
          int fd = open(strMark.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
          if (fd < 0) {
            if (write(fds[1], "2", 1) != 1) _exit(3);
            _exit(2);
          }
          close(fd);
          usleep(200);
          unlink(strMark.c_str());
          cleanup();
        }
      }
      _exit(0);
    }
    vecPids.push_back(pid);
  }
  for (pid_t pid : vecPids) {
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "two instances held the lock at once";
  }
  close(fds[0]);
  close(fds[1]);
}

// The same with another user making and removing objects at both of the
// user's names all the while: every start either runs alone, finds a
// running one, or is told the names are taken; never two run at once, and
// some start runs.
TEST(LockFlip, RacingStartsNeverGiveTwoClientsWhileAnotherUserChangesTheNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
  const std::vector<std::string> vecNames = {std::string(kSingleInstanceLockFile) + "." + std::to_string(kUser),
                                             kSingleInstanceLockFile};
  const std::string strMark = "/tmp/lockflip.holder";
  const std::string strStop = "/tmp/lockflip.stop";
  // How a start ended: it ran at least once, never got the lock, or found
  // another holder marked while it held the lock.
  enum { kRan = 0, kTwoHolders = 2, kNeverRan = 3 };
  std::vector<pid_t> vecWorkers;
  for (int w = 0; w < 4; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      _exit(testsupport::RunAsUser(kUser, [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        bool bRan = false;
        while (std::chrono::steady_clock::now() < end) {
          if (TakeSingleInstanceLocks(SingleInstanceLockPaths()) != LockResult::kAcquired) continue;
          bRan = true;
          const int fd = open(strMark.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
          if (fd < 0) return kTwoHolders;  // another holder is marked
          close(fd);
          usleep(1000);
          unlink(strMark.c_str());
          cleanup();
        }
        return bRan ? kRan : kNeverRan;
      }, 60));
    }
    vecWorkers.push_back(pid);
  }
  const pid_t flipper = fork();
  if (flipper == 0) {
    _exit(testsupport::RunAsUser(kOther, [&] {
      for (int i = 0; access(strStop.c_str(), F_OK) != 0; ++i) {
        const std::string& strName = vecNames[i % 2];
        const int fd = open(strName.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd >= 0) close(fd);
        usleep(200);
        unlink(strName.c_str());  // only our own goes
      }
      return 0;
    }, 60));
  }
  int nRan = 0;
  for (pid_t pid : vecWorkers) {
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    EXPECT_TRUE(WIFEXITED(nStatus)) << "a start ended by signal " << WTERMSIG(nStatus);
    const int nEnd = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    EXPECT_NE(nEnd, kTwoHolders) << "two clients held the lock at once";
    EXPECT_TRUE(nEnd < 0 || nEnd == kRan || nEnd == kNeverRan || nEnd == kTwoHolders)
        << "a start ended with " << nEnd;
    if (nEnd == kRan) ++nRan;
  }
  // Another user's object is at one name at a time: the other name is free.
  EXPECT_GT(nRan, 0) << "no start got the lock";
  testsupport::WriteAll(strStop, "");
  int nStatus = 0;
  waitpid(flipper, &nStatus, 0);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
  for (const std::string& strName : vecNames) unlink(strName.c_str());
  unlink(strMark.c_str());
  unlink(strStop.c_str());
}

}  // namespace

namespace {

// One start as the user kUser in a forked child, the way main begins: the
// lock, then the folder, which it enters to write its user type, type "3"
// for the first start and "5" for the second. It reports 'A' (this start is
// the instance, and holds on until the test closes the release pipe), 'H'
// (another one runs; it must have got no folder to write into) or 'F'
// (refused) on its pipe.
pid_t StartInChild(const std::string& strInstalled, const std::string& strLock, const int (&fdsReport)[2],
                   const int (&fdsRelease)[2], const char* pszType) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  close(fdsReport[0]);
  close(fdsRelease[1]);
  const int fdReport = fdsReport[1];
  const int fdRelease = fdsRelease[0];
  if (!testsupport::BecomeUser(kUser)) _exit(126);
  const InstanceStart start = TakeInstanceAndFolder(strInstalled, {strLock});
  const char cResult = start.lock == LockResult::kAcquired       ? 'A'
                       : start.lock == LockResult::kHeldElsewhere ? (start.fdFolder < 0 ? 'H' : 'W')
                                                                  : 'F';
  // Then, as main, a start writes its user type into the folder it got
  // (a later start hands it to the running client instead).
  if (start.fdFolder >= 0) {
    umask(077);
    if (fchdir(start.fdFolder) != 0) _exit(4);
    close(start.fdFolder);
    ApplyUserType(Read({pszType}), "config.ini");
  }
  const char report[2] = {cResult, pszType[0]};
  if (write(fdReport, report, 2) != 2) _exit(3);
  close(fdReport);
  if (cResult == 'A') {
    char c;
    while (read(fdRelease, &c, 1) > 0) {
    }
    cleanup();
  }
  _exit(0);
}

}  // namespace

// Two starts at once (a double click) on a folder that an earlier version
// left open to others, with thousands of the user's files in it, the second
// at several offsets into the first one's start: one of them runs, the
// other finds it running and changes nothing; the folder is set aside once,
// every file in it, and the new private folder holds the type of the start
// that runs.
TEST(StartPair, TwoStartsAtOnceSetAnOpenFolderAsideOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as the user";
  constexpr int kFiles = 3000;
  testsupport::ScratchDir scratch("start-pair");
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const std::string strInstalled = scratch.file("installed");
  const std::string strHome = scratch.file("home");
  const std::string strFolder = strHome + "/harbrowmrv";
  const std::string strLock = strHome + "/single.lock";
  ASSERT_EQ(mkdir(strInstalled.c_str(), 0755), 0);
  testsupport::ScopedEnv folder("HARBROW_PROGRAM_FOLDER", strFolder.c_str());
  for (const int nOffsetUs : {0, 500, 2000, 5000, 10000, 30000, 100000}) {
    for (int nPair = 0; nPair < 2; ++nPair) {
      SCOPED_TRACE("second start " + std::to_string(nOffsetUs / 1000) + " ms after the first, pair " +
                   std::to_string(nPair + 1));
      std::filesystem::remove_all(strHome);
      ASSERT_EQ(mkdir(strHome.c_str(), 0700), 0);
      ASSERT_EQ(mkdir(strFolder.c_str(), 0777), 0);
      ASSERT_EQ(mkdir((strFolder + "/log").c_str(), 0777), 0);
      WriteNumberedFiles(strFolder + "/log", kFiles);
      testsupport::WriteAll(strFolder + "/config.ini", "[UserType]\ntype=2\n");
      std::string strOut;
      ASSERT_EQ(testsupport::RunProgram({"chown", "-R", std::to_string(kUser) + ":" + std::to_string(kUser), strHome},
                                        "", &strOut),
                0)
          << strOut;
      ASSERT_EQ(chmod(strFolder.c_str(), 0777), 0);

      int fdsReport[2], fdsRelease[2];
      ASSERT_EQ(pipe(fdsReport), 0);
      ASSERT_EQ(pipe(fdsRelease), 0);
      pid_t pids[2];
      pids[0] = StartInChild(strInstalled, strLock, fdsReport, fdsRelease, "3");
      usleep(nOffsetUs);
      pids[1] = StartInChild(strInstalled, strLock, fdsReport, fdsRelease, "5");
      close(fdsReport[1]);
      close(fdsRelease[0]);
      // Per start: its result and its type.
      std::string strResults;
      std::string strHolderType;
      char report[2];
      while (strResults.size() < 2 && read(fdsReport[0], report, 2) == 2) {
        strResults += report[0];
        if (report[0] == 'A') strHolderType = std::string(1, report[1]);
      }
      close(fdsReport[0]);
      close(fdsRelease[1]);
      for (const pid_t pid : pids) {
        int nStatus = -1;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
      }
      std::sort(strResults.begin(), strResults.end());
      EXPECT_EQ(strResults, "AH") << "A: runs, H: finds it running, W: finds it running and got the folder, "
                                     "F: refused";

      struct stat st {};
      ASSERT_EQ(lstat(strFolder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      // The type of the start that runs: the other one wrote nothing.
      EXPECT_EQ(testsupport::ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=" + strHolderType + "\n");
      std::vector<std::string> vecBeside;
      for (const auto& entry : std::filesystem::directory_iterator(strHome))
        vecBeside.push_back(entry.path().filename().string());
      std::sort(vecBeside.begin(), vecBeside.end());
      ASSERT_EQ(vecBeside.size(), 2u) << "not set aside once";
      EXPECT_EQ(vecBeside[0].rfind(".harbrowmrv.open-", 0), 0u) << vecBeside[0];
      EXPECT_EQ(vecBeside[1], "harbrowmrv");
      const std::string strAside = strHome + "/" + vecBeside[0];
      EXPECT_EQ(CountNumberedFilesKept(strAside + "/log", kFiles), kFiles) << "files lost";
      EXPECT_EQ(testsupport::ReadAll(strAside + "/config.ini"), "[UserType]\ntype=2\n");
    }
  }
}
