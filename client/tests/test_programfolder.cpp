// The user's program folder: where it is, how it is made and linked to the
// installed files, the targets the updates may write, and the per-instance
// semaphore names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChannelNames.h"
#include "ClientDefine.h"
#include "PerUserName.h"
#include "ProgramFolder.h"
#include "TestHooks.h"
#include "TestSupport.h"
#include "UserUmask.h"
#include "xlog.h"

// The file systems here all swap two names in one step; this seam makes the
// swap fail as on one that cannot, so that the two-rename fallback runs.
bool g_bNoExchange = false;
// When set, the swap fails with this error, as on a disk gone read-only.
int g_nExchangeError = 0;

extern "C" int renameat2(int fdOld, const char* pszOld, int fdNew, const char* pszNew, unsigned int nFlags) noexcept {
  if ((g_bNoExchange || g_nExchangeError != 0) && (nFlags & RENAME_EXCHANGE) != 0) {
    errno = g_bNoExchange ? EINVAL : g_nExchangeError;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, fdOld, pszOld, fdNew, pszNew, nFlags));
}

// When set, the removal of an old program folder first finds this file
// written into it, as by a start that opened the folder before the swap and
// wrote its user type there while the old folder was being emptied.
const char* g_pszWrittenMeanwhile = nullptr;

extern "C" int unlinkat(int fdDir, const char* pszPath, int nFlags) noexcept {
  if (g_pszWrittenMeanwhile != nullptr && (nFlags & AT_REMOVEDIR) != 0 &&
      strncmp(pszPath, ".harbrowmrv.", 12) == 0) {
    const std::string strFile = std::string(pszPath) + "/" + g_pszWrittenMeanwhile;
    g_pszWrittenMeanwhile = nullptr;
    const int fd = openat(fdDir, strFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  return static_cast<int>(syscall(SYS_unlinkat, fdDir, pszPath, nFlags));
}

using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

std::string LinkTarget(const std::string& strPath) {
  char szTarget[4096] = {0};
  const ssize_t n = readlink(strPath.c_str(), szTarget, sizeof(szTarget) - 1);
  return n < 0 ? std::string() : std::string(szTarget, n);
}

mode_t Mode(const std::string& strPath) {
  struct stat st {};
  return lstat(strPath.c_str(), &st) == 0 ? st.st_mode : 0;
}

// An installed folder with the start script and install.sh; client_ec.cfg
// only where asked.
struct Installed {
  ScratchDir dir{"installed"};
  explicit Installed(bool bClientEc = true) {
    WriteAll(dir.file("harbrowmrv.sh"), "start");
    WriteAll(dir.file("install.sh"), "install");
    if (bClientEc) WriteAll(dir.file("client_ec.cfg"), "address");
  }
  std::string path() const { return dir.path(); }
};

TEST(ProgramFolder, FirstStartMakesAPrivateFolderLinkedToTheInstalledFiles) {
  for (const bool bClientEc : {true, false}) {
    SCOPED_TRACE(bClientEc ? "with client_ec.cfg" : "without client_ec.cfg");
    Installed installed(bClientEc);
    ScratchDir home("home");
    const std::string strFolder = home.path() + "/.local/share/harbrowmrv";
    std::string strError;
    ASSERT_TRUE(PrepareProgramFolder(strFolder, installed.path(), strError)) << strError;
    EXPECT_TRUE(S_ISDIR(Mode(strFolder)));
    EXPECT_EQ(Mode(strFolder) & 07777, 0700u);
    for (const char* pszName : {"harbrowmrv.sh", "install.sh"})
      EXPECT_EQ(LinkTarget(strFolder + "/" + pszName), installed.path() + "/" + pszName) << pszName;
    EXPECT_EQ(LinkTarget(strFolder + "/client_ec.cfg"),
              bClientEc ? installed.path() + "/client_ec.cfg" : std::string());
    EXPECT_EQ(ReadAll(strFolder + "/harbrowmrv.sh"), "start");
    // A second start finds everything in place.
    ASSERT_TRUE(PrepareProgramFolder(strFolder, installed.path(), strError)) << strError;
    EXPECT_EQ(LinkTarget(strFolder + "/install.sh"), installed.path() + "/install.sh");
  }
}

TEST(ProgramFolder, StaleLinksArePointedAgainAndTheUsersFilesStay) {
  Installed installed;
  ScratchDir scratch("user");
  const std::string strFolder = scratch.file("harbrowmrv");
  ASSERT_EQ(mkdir(strFolder.c_str(), 0755), 0);
  ASSERT_EQ(symlink("/nowhere/harbrowmrv.sh", (strFolder + "/harbrowmrv.sh").c_str()), 0);
  WriteAll(strFolder + "/client_ec.cfg", "the user's own address");
  WriteAll(strFolder + "/config.ini", "[UserType]\ntype=1\n");
  std::string strError;
  ASSERT_TRUE(PrepareProgramFolder(strFolder, installed.path(), strError)) << strError;
  EXPECT_EQ(Mode(strFolder) & 07777, 0700u) << "a wider folder is made private";
  EXPECT_EQ(LinkTarget(strFolder + "/harbrowmrv.sh"), installed.path() + "/harbrowmrv.sh");
  EXPECT_EQ(ReadAll(strFolder + "/client_ec.cfg"), "the user's own address");
  EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=1\n");
}

// A folder found open to others is made private and loses every link and
// every entry another user may have put there, at any depth; the user's
// own files stay, the installed files are linked again, and the folder is
// handed over as the descriptor it was checked on.
TEST(ProgramFolder, AFolderOpenToOthersLosesTheirEntriesAndEveryLink) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make another user's entries";
  Installed installed;
  ScratchDir scratch("wide");
  const std::string strFolder = scratch.file("harbrowmrv");
  ASSERT_EQ(mkdir(strFolder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(strFolder.c_str(), 0777), 0);
  auto foreign = [](const std::string& strPath) { EXPECT_EQ(lchown(strPath.c_str(), 65534, 65534), 0) << strPath; };
  // The user's own.
  WriteAll(strFolder + "/ssltype.db", "own");
  ASSERT_EQ(mkdir((strFolder + "/log").c_str(), 0777), 0);
  WriteAll(strFolder + "/log/log_1.xlog", "own log");
  // Another user's: a file, a FIFO, a folder with content, an entry in the
  // user's own open sub-folder; links of both users, one pointing into
  // another user's place.
  WriteAll(strFolder + "/config.ini", "theirs");
  foreign(strFolder + "/config.ini");
  ASSERT_EQ(mkfifo((strFolder + "/Temp").c_str(), 0666), 0);
  foreign(strFolder + "/Temp");
  ASSERT_EQ(mkdir((strFolder + "/cache").c_str(), 0755), 0);
  WriteAll(strFolder + "/cache/page", "theirs");
  foreign(strFolder + "/cache/page");
  foreign(strFolder + "/cache");
  WriteAll(strFolder + "/log/log_2.xlog", "theirs");
  foreign(strFolder + "/log/log_2.xlog");
  ASSERT_EQ(symlink("/etc", (strFolder + "/log/etc").c_str()), 0);
  ASSERT_EQ(symlink("/tmp/theirs", (strFolder + "/localinfo.conf").c_str()), 0);
  foreign(strFolder + "/localinfo.conf");
  ASSERT_EQ(symlink("/tmp/elsewhere", (strFolder + "/install.sh").c_str()), 0);
  foreign(strFolder + "/install.sh");

  std::string strError;
  int fd = -1;
  ASSERT_TRUE(PrepareProgramFolder(strFolder, installed.path(), strError, &fd)) << strError;
  ASSERT_GE(fd, 0);
  struct stat stFd {}, stPath {};
  EXPECT_EQ(fstat(fd, &stFd), 0);
  EXPECT_EQ(stat(strFolder.c_str(), &stPath), 0);
  EXPECT_EQ(stFd.st_ino, stPath.st_ino);
  EXPECT_EQ(stFd.st_mode & 07777, 0700u);
  close(fd);
  for (const char* pszGone : {"config.ini", "Temp", "cache", "log/log_2.xlog", "log/etc", "localinfo.conf"})
    EXPECT_EQ(Mode(strFolder + "/" + pszGone), 0u) << pszGone << " stays";
  EXPECT_EQ(ReadAll(strFolder + "/ssltype.db"), "own");
  EXPECT_EQ(ReadAll(strFolder + "/log/log_1.xlog"), "own log");
  for (const char* pszName : {"harbrowmrv.sh", "install.sh", "client_ec.cfg"}) {
    EXPECT_EQ(LinkTarget(strFolder + "/" + pszName), installed.path() + "/" + pszName) << pszName;
    struct stat st {};
    EXPECT_EQ(lstat((strFolder + "/" + pszName).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid()) << pszName;
  }
  // A folder already private is used as it is.
  WriteAll(strFolder + "/kept", "x");
  ASSERT_EQ(chmod((strFolder + "/kept").c_str(), 0600), 0);
  foreign(strFolder + "/kept");
  ASSERT_TRUE(PrepareProgramFolder(strFolder, installed.path(), strError)) << strError;
  EXPECT_EQ(ReadAll(strFolder + "/kept"), "x");
}

constexpr unsigned kUser = 61046;   // the client's user
constexpr unsigned kOther = 61047;  // another user of the machine

// Runs `before` and PrepareProgramFolder as kUser, then `after` with the
// folder's descriptor (when it was used). 0: used and `after` gave 0; 1: refused;
// `after`'s own result otherwise (-1, 126: the child did not run as it
// should). strError gets the refusal.
int PrepareAsUser(const std::string& strFolder, const std::string& strInstalled, std::string& strError,
                  const std::function<int(int)>& after = [](int) { return 0; }, std::string* pNotices = nullptr,
                  const std::function<void()>& before = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const int nResult = testsupport::RunAsUser(kUser, [&] {
    close(fds[0]);
    if (before) before();
    std::string strOwnError;
    int fd = -1;
    std::vector<std::string> vecNotices;
    const bool bOk = PrepareProgramFolder(strFolder, strInstalled, strOwnError, &fd, &vecNotices);
    // The refusal, then after a NUL the notices, one a line.
    strOwnError += '\0';
    for (const std::string& strNotice : vecNotices) strOwnError += strNotice + "\n";
    if (write(fds[1], strOwnError.data(), strOwnError.size()) != static_cast<ssize_t>(strOwnError.size())) return 3;
    if (!bOk) return 1;
    const int nAfter = after(fd);
    close(fd);
    return nAfter;
  });
  close(fds[1]);
  strError.clear();
  char szBuffer[512];
  for (ssize_t n; (n = read(fds[0], szBuffer, sizeof(szBuffer))) > 0;) strError.append(szBuffer, n);
  close(fds[0]);
  const std::string::size_type nEnd = strError.find('\0');
  if (pNotices != nullptr) *pNotices = nEnd == std::string::npos ? std::string() : strError.substr(nEnd + 1);
  if (nEnd != std::string::npos) strError.resize(nEnd);
  return nResult;
}

// The names in a folder, "." and ".." left out, in order.
size_t CountOf(const std::string& strText, const std::string& strPart) {
  size_t n = 0;
  for (size_t nPos = strText.find(strPart); nPos != std::string::npos; nPos = strText.find(strPart, nPos + 1)) ++n;
  return n;
}

std::vector<std::string> Names(const std::string& strPath) {
  const int fd = open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> vecNames = testsupport::NamesIn(fd);
  if (fd >= 0) close(fd);
  return vecNames;
}

ino_t Inode(const std::string& strPath) {
  struct stat st {};
  return lstat(strPath.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A home of kUser (the program folder's parent) holding the folder with the
// user's files at three depths, each with the mode given, its config.ini
// last changed at a fixed time in the past.
struct UsersFolder {
  ScratchDir scratch{"remake"};
  std::string strHome;
  std::string strFolder;
  UsersFolder(mode_t nFolder, mode_t nLog, mode_t nFile, mode_t nDeep = 0600) {
    chmod(scratch.path().c_str(), 0755);
    strHome = scratch.file("home");
    strFolder = strHome + "/harbrowmrv";
    mkdir(strHome.c_str(), 0755);
    mkdir(strFolder.c_str(), 0700);
    mkdir((strFolder + "/log").c_str(), 0700);
    mkdir((strFolder + "/log/old").c_str(), 0700);
    WriteAll(strFolder + "/config.ini", "[UserType]\ntype=2\n");
    WriteAll(strFolder + "/log/log_1.log", "an earlier line\n");
    WriteAll(strFolder + "/log/old/kept", "deep");
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    utimensat(AT_FDCWD, (strFolder + "/config.ini").c_str(), times, 0);
    for (const char* pszPath : {"/config.ini", "/log/log_1.log", "/log/old/kept"})
      chmod((strFolder + pszPath).c_str(), 0600);
    chmod((strFolder + "/config.ini").c_str(), nFile);
    chmod((strFolder + "/log/log_1.log").c_str(), nDeep);
    chmod((strFolder + "/log").c_str(), nLog);
    chmod(strFolder.c_str(), nFolder);
    for (const char* pszPath : {"", "/log", "/log/old", "/config.ini", "/log/log_1.log", "/log/old/kept"})
      chown((strFolder + pszPath).c_str(), kUser, kUser);
    chown(strHome.c_str(), kUser, kUser);
  }
};

// A folder found open to others (on itself, on a sub-folder, on a file at
// any depth) is made anew: a new private folder with copies of the user's
// own files (contents, owner bits and times kept) and folders takes its
// name; links and other users' entries stay behind with the old folder,
// which is gone, and nothing is left beside it. A descriptor of the old
// folder, and of an old file, opened before reaches nothing written after.
// A private folder is used as it is. Where the old folder cannot be
// replaced (its parent closed to the user), the start is refused, naming
// the folder; the folder with the user's files is still there. Where the
// old folder keeps another user's folder with content the user cannot
// remove (in it, or one level down in the user's own 0777 log/), it stays
// beside under the name the remake moved it to, holding only that (and the
// user's folders on the way to it), closed to others, named once with that
// user; later starts pass it by. Every case
// runs with the names swapped in one step and with the two renames of a
// file system that cannot swap.
TEST(ProgramFolder, AFolderOpenToOthersIsMadeAnewWithTheUsersOwnFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  enum Outcome { kRemade, kKept, kNotReplaced, kTheirsBeside };
  const struct {
    const char* pszName;
    mode_t nFolder, nLog, nFile, nDeep;
    bool bLink, bTheirFile;
    const char* pszTheirFolder;  // where the other user's non-empty folder lies, if anywhere
    bool bParentClosed;
    Outcome outcome;
  } cases[] = {
      {"private throughout", 0700, 0700, 0600, 0600, false, false, nullptr, false, kKept},
      {"folder 0755", 0755, 0700, 0600, 0600, false, false, nullptr, false, kRemade},
      {"a sub-folder 0755", 0700, 0755, 0600, 0600, false, false, nullptr, false, kRemade},
      {"a file 0644", 0700, 0700, 0644, 0600, false, false, nullptr, false, kRemade},
      {"a file 0644 in a private sub-folder", 0700, 0700, 0600, 0644, false, false, nullptr, false, kRemade},
      {"a link inside", 0755, 0700, 0600, 0600, true, false, nullptr, false, kRemade},
      {"another user's file inside", 0777, 0700, 0600, 0600, false, true, nullptr, false, kRemade},
      {"the parent closed to the user", 0755, 0755, 0644, 0600, false, false, nullptr, true, kNotReplaced},
      {"another user's folder that cannot be removed", 0777, 0700, 0600, 0600, false, false, "cache", false,
       kTheirsBeside},
      {"another user's folder one level down, in the user's 0777 log/", 0777, 0777, 0600, 0600, false, false,
       "log/hers", false, kTheirsBeside},
  };
  for (const bool bNoExchange : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.pszName) + (bNoExchange ? ", two renames" : ", one swap"));
      UsersFolder users(c.nFolder, c.nLog, c.nFile, c.nDeep);
      const std::string& strFolder = users.strFolder;
      if (c.bLink) {
        ASSERT_EQ(symlink("/etc", (strFolder + "/elsewhere").c_str()), 0);
        ASSERT_EQ(lchown((strFolder + "/elsewhere").c_str(), kUser, kUser), 0);
      }
      if (c.bTheirFile) {
        WriteAll(strFolder + "/theirs", "planted");
        ASSERT_EQ(chown((strFolder + "/theirs").c_str(), kOther, kOther), 0);
      }
      // The top entry of the old folder that keeps the other user's folder.
      const std::string strTheirTop =
          c.pszTheirFolder != nullptr ? std::string(c.pszTheirFolder).substr(0, std::string(c.pszTheirFolder).find('/'))
                                      : std::string();
      const bool bOneDown = c.pszTheirFolder != nullptr && strTheirTop != c.pszTheirFolder;
      if (c.pszTheirFolder != nullptr) {
        const std::string strTheirs = strFolder + "/" + c.pszTheirFolder;
        ASSERT_EQ(mkdir(strTheirs.c_str(), bOneDown ? 0700 : 0755), 0);
        WriteAll(strTheirs + "/page", "planted");
        ASSERT_EQ(chown((strTheirs + "/page").c_str(), kOther, kOther), 0);
        ASSERT_EQ(chown(strTheirs.c_str(), kOther, kOther), 0);
      }
      if (c.bParentClosed) ASSERT_EQ(chmod(users.strHome.c_str(), 0555), 0);
      // Opened while the folder was as it is (as someone who could reach it
      // would have): the old folder, a sub-folder, a file.
      const int fdOld = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const int fdOldLog = open((strFolder + "/log").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const int fdOldFile = open((strFolder + "/log/log_1.log").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fdOld, 0);
      ASSERT_GE(fdOldLog, 0);
      ASSERT_GE(fdOldFile, 0);
      const ino_t nOldInode = Inode(strFolder);

      std::string strError;
      std::string strNotices;
      g_bNoExchange = bNoExchange;
      const int nResult = PrepareAsUser(
          strFolder, installed.path(), strError,
          [](int fd) {
            // What the client writes after the start.
            const int fdNew = openat(fd, "fresh", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fdNew < 0) return 10;
            close(fdNew);
            const int fdLog = openat(fd, "log/log_1.log", O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fdLog < 0 || write(fdLog, "a later line\n", 13) != 13) return 11;
            close(fdLog);
            return 0;
          },
          &strNotices);

      if (c.outcome != kNotReplaced) {
        ASSERT_EQ(nResult, 0) << strError;
        const std::vector<std::string> vecBeside = Names(users.strHome);
        if (c.outcome == kTheirsBeside) {
          ASSERT_EQ(vecBeside.size(), 2u);
          const std::string strLeft = vecBeside[0] == "harbrowmrv" ? vecBeside[1] : vecBeside[0];
          const std::string strLeftPath = users.strHome + "/" + strLeft;
          // The name the remake moved the old folder to.
          EXPECT_EQ(strLeft.rfind(bNoExchange ? ".harbrowmrv.old-" : ".harbrowmrv.new-", 0), 0u) << strLeft;
          EXPECT_EQ(Names(strLeftPath), std::vector<std::string>{strTheirTop});
          if (bOneDown) EXPECT_EQ(Names(strLeftPath + "/log"), std::vector<std::string>{"hers"});
          EXPECT_EQ(ReadAll(strLeftPath + "/" + c.pszTheirFolder + "/page"), "planted");
          // Closed to others: she can no longer write into it.
          EXPECT_EQ(Mode(strLeftPath) & 07777, 0700u);
          if (bOneDown) EXPECT_EQ(Mode(strLeftPath + "/log") & 07777, 0700u);
          EXPECT_EQ(CountOf(strNotices, strLeftPath), 1u) << strNotices;
          EXPECT_NE(strNotices.find(std::to_string(kOther)), std::string::npos) << strNotices;
          // Later starts pass it by, and say nothing of it again.
          for (int nStart = 0; nStart < 2; ++nStart) {
            EXPECT_EQ(PrepareAsUser(strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices), 0)
                << strError;
            EXPECT_EQ(strNotices, "");
            EXPECT_EQ(Names(users.strHome), vecBeside);
          }
        } else {
          EXPECT_EQ(vecBeside, std::vector<std::string>{"harbrowmrv"}) << "a leftover beside the folder";
          EXPECT_EQ(strNotices, "");
        }
        EXPECT_EQ(Mode(strFolder) & 07777, 0700u);
        EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=2\n");
        EXPECT_EQ(ReadAll(strFolder + "/log/log_1.log"), "an earlier line\na later line\n");
        EXPECT_EQ(ReadAll(strFolder + "/log/old/kept"), "deep");
        struct stat st {};
        ASSERT_EQ(lstat((strFolder + "/config.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1500000000) << "the copy's time is not the file's";
        EXPECT_EQ(st.st_uid, kUser);
        if (c.outcome == kKept) {
          EXPECT_EQ(Inode(strFolder), nOldInode);
        } else {
          EXPECT_NE(Inode(strFolder), nOldInode) << "narrowed in place";
          for (const char* pszPath : {"/log", "/log/old"})
            EXPECT_EQ(Mode(strFolder + pszPath) & 07777, 0700u) << pszPath;
          for (const char* pszPath : {"/config.ini", "/log/log_1.log", "/log/old/kept"})
            EXPECT_EQ(Mode(strFolder + pszPath) & 07777, 0600u) << pszPath;
          EXPECT_EQ(Mode(strFolder + "/elsewhere"), 0u) << "a link was carried over";
          EXPECT_EQ(Mode(strFolder + "/theirs"), 0u) << "another user's file was carried over";
          if (c.pszTheirFolder != nullptr)
            EXPECT_EQ(Mode(strFolder + "/" + c.pszTheirFolder), 0u) << "another user's folder was carried over";
          // The old descriptors reach nothing written since.
          EXPECT_EQ(testsupport::NamesIn(fdOld),
                    c.outcome == kTheirsBeside ? std::vector<std::string>{strTheirTop} : std::vector<std::string>{})
              << "the old folder still holds the user's entries";
          EXPECT_EQ(testsupport::NamesIn(fdOldLog),
                    bOneDown ? std::vector<std::string>{"hers"} : std::vector<std::string>{});
          EXPECT_LT(faccessat(fdOld, "fresh", F_OK, 0), 0);
          char szBuffer[256] = {0};
          EXPECT_EQ(pread(fdOldFile, szBuffer, sizeof(szBuffer) - 1, 0), 16);
          EXPECT_STREQ(szBuffer, "an earlier line\n");
        }
      } else {
        EXPECT_EQ(nResult, 1) << "the folder was used";
        EXPECT_NE(strError.find(strFolder), std::string::npos) << strError;
        EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=2\n");
        EXPECT_EQ(ReadAll(strFolder + "/log/old/kept"), "deep");
        EXPECT_EQ(Inode(strFolder), nOldInode);
        EXPECT_EQ(Mode(strFolder) & 07777, c.nFolder) << "narrowed in place";
        EXPECT_EQ(Names(users.strHome), std::vector<std::string>{"harbrowmrv"});
      }
      g_bNoExchange = false;
      close(fdOld);
      close(fdOldLog);
      close(fdOldFile);
    }
}

// Every entry at any depth below strPath, as path and owner. The folders
// looked at all hold entries: a walk that fails, or finds none, is a
// failure of the test (a loop over nothing checks nothing).
std::vector<std::pair<std::string, uid_t>> TreeOwners(const std::string& strPath) {
  std::vector<std::pair<std::string, uid_t>> vecOwners;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(strPath, error), end; !error && it != end;
       it.increment(error)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) ADD_FAILURE() << "cannot look at " << it->path();
    vecOwners.emplace_back(it->path().string(), st.st_uid);
  }
  if (error) ADD_FAILURE() << "cannot walk " << strPath << ": " << error.message();
  if (vecOwners.empty()) ADD_FAILURE() << "nothing found below " << strPath;
  return vecOwners;
}

// A leftover of an earlier remake, kept for another user's entries: the
// user's folder, 0777, holding the other user's non-empty folder and, in the
// user's own 0777 log/, another one of hers; nothing of the user's.
bool MakeKeptLeftover(const std::string& strKept) {
  for (const char* pszPath : {"", "/cache", "/log", "/log/hers"})
    if (mkdir((strKept + pszPath).c_str(), 0700) != 0) return false;
  WriteAll(strKept + "/cache/page", "hers");
  WriteAll(strKept + "/log/hers/log_1.log", "hers");
  for (const char* pszPath : {"/cache/page", "/cache", "/log/hers/log_1.log", "/log/hers"})
    if (chown((strKept + pszPath).c_str(), kOther, kOther) != 0) return false;
  for (const char* pszPath : {"", "/log"})
    if (chmod((strKept + pszPath).c_str(), 0777) != 0 || chown((strKept + pszPath).c_str(), kUser, kUser) != 0)
      return false;
  return true;
}

// The other user writes in the kept leftover (her folder was left 0777),
// which sets its change time past the others'.
int WriteInAs(unsigned uid, const std::string& strFolder) {
  return testsupport::RunAsUser(uid, [&] {
    const std::string strNote = strFolder + "/note";
    const int fd = open(strNote.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 1;
    close(fd);
    return unlink(strNote.c_str()) == 0 ? 0 : 2;
  });
}

// A private copy of the folder at strFrom, as a remake makes it.
int CopyPrivately(const std::string& strFrom, const std::string& strTo) {
  std::string strOut;
  if (testsupport::RunProgram({"cp", "-a", strFrom, strTo}, "", &strOut) != 0) return 1;
  return testsupport::RunProgram({"chmod", "-R", "go-rwx", strTo}, "", &strOut) != 0 ? 2 : 0;
}

// A remake cut short (the client killed at any step) loses nothing: what it
// left beside the folder is put back or removed at the next start, which
// then makes the folder anew from the user's files where it is open. An earlier old folder
// kept beside for another user's entries is never the one put back, even
// where that user wrote in it last (it was the user's folder, left 0777, so
// she could set its change time): afterwards it is closed to others, and
// she can no longer write into it.
TEST(ProgramFolder, ARemakeCutShortIsFinishedAtTheNextStart) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  const struct {
    const char* pszName;
    const char* pszFolderAs;  // where the user's folder lies ("" for its name)
    const char* pszCopy;      // the remake's copy beside it, if any
    bool bFinished;           // that copy complete (else cut short while copying)
    const char* pszKept;      // an earlier leftover kept for another user's entries, if any
    bool bTheyWroteLast;      // the other user wrote in the kept leftover after the cut
  } cases[] = {
      {"killed while copying", "", ".harbrowmrv.new-Ab12Cd", false, nullptr, false},
      {"killed after the swap", ".harbrowmrv.new-Ab12Cd", nullptr, false, nullptr, false},
      {"killed between the two renames", ".harbrowmrv.old-Ab12Cd", ".harbrowmrv.new-Ab12Cd", true, nullptr, false},
      {"killed between the two renames beside an earlier old folder kept for another user",
       ".harbrowmrv.old-Ab12Cd", ".harbrowmrv.new-Ab12Cd", true, ".harbrowmrv.old-Zz99Zz", false},
      {"the same, the kept one named first", ".harbrowmrv.old-Zz99Zz", ".harbrowmrv.new-Zz99Zz", true,
       ".harbrowmrv.old-Ab12Cd", false},
      {"the same, the other user wrote in the kept one last", ".harbrowmrv.old-Ab12Cd", ".harbrowmrv.new-Ab12Cd",
       true, ".harbrowmrv.old-Zz99Zz", true},
      {"killed while copying beside a kept one the other user wrote in last", "", ".harbrowmrv.new-Ab12Cd", false,
       ".harbrowmrv.old-Zz99Zz", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    UsersFolder users(0755, 0755, 0644);
    const std::string strFolder = users.strHome + "/harbrowmrv";
    const std::string strKept = c.pszKept != nullptr ? users.strHome + "/" + c.pszKept : std::string();
    if (c.pszKept != nullptr) {
      ASSERT_TRUE(MakeKeptLeftover(strKept));
      usleep(20 * 1000);
    }
    if (c.pszFolderAs[0] != '\0') {
      ASSERT_EQ(rename(strFolder.c_str(), (users.strHome + "/" + c.pszFolderAs).c_str()), 0);
      if (c.pszCopy == nullptr) {
        // After the swap the name holds a complete private copy.
        std::string strOut;
        ASSERT_EQ(testsupport::RunProgram({"cp", "-a", users.strHome + "/" + c.pszFolderAs, strFolder}, "", &strOut),
                  0)
            << strOut;
        ASSERT_EQ(testsupport::RunProgram({"chmod", "-R", "go-rwx", strFolder}, "", &strOut), 0) << strOut;
      }
    }
    if (c.pszCopy != nullptr) {
      const std::string strCopy = users.strHome + "/" + c.pszCopy;
      std::string strOut;
      if (c.bFinished) {
        // The copy was complete when the old folder was moved aside.
        ASSERT_EQ(testsupport::RunProgram({"cp", "-a", users.strHome + "/" + c.pszFolderAs, strCopy}, "", &strOut),
                  0)
            << strOut;
        ASSERT_EQ(testsupport::RunProgram({"chmod", "-R", "go-rwx", strCopy}, "", &strOut), 0) << strOut;
      } else {
        // A copy names each file only once it is complete: cut short, it
        // holds whole files only.
        ASSERT_EQ(mkdir(strCopy.c_str(), 0700), 0);
        WriteAll(strCopy + "/config.ini", "[UserType]\ntype=2\n");
        ASSERT_EQ(chown((strCopy + "/config.ini").c_str(), kUser, kUser), 0);
        ASSERT_EQ(chown(strCopy.c_str(), kUser, kUser), 0);
      }
    }
    if (c.bTheyWroteLast) {
      usleep(20 * 1000);
      ASSERT_EQ(WriteInAs(kOther, strKept), 0);
    }
    std::string strError;
    ASSERT_EQ(PrepareAsUser(strFolder, installed.path(), strError), 0) << strError;
    std::vector<std::string> vecBeside{"harbrowmrv"};
    if (c.pszKept != nullptr) vecBeside.insert(vecBeside.begin(), c.pszKept);
    EXPECT_EQ(Names(users.strHome), vecBeside);
    EXPECT_EQ(Mode(strFolder) & 07777, 0700u);
    EXPECT_EQ(Mode(strFolder + "/log") & 07777, 0700u);
    EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=2\n");
    EXPECT_EQ(ReadAll(strFolder + "/log/log_1.log"), "an earlier line\n");
    EXPECT_EQ(ReadAll(strFolder + "/log/old/kept"), "deep");
    for (const auto& [strPath, owner] : TreeOwners(strFolder)) EXPECT_EQ(owner, kUser) << strPath;
    if (c.pszKept != nullptr) {
      // The kept leftover holds her entries still, closed to others.
      EXPECT_EQ(Names(strKept), (std::vector<std::string>{"cache", "log"}));
      EXPECT_EQ(ReadAll(strKept + "/cache/page"), "hers");
      EXPECT_EQ(ReadAll(strKept + "/log/hers/log_1.log"), "hers");
      for (const char* pszPath : {"", "/log"})
        EXPECT_EQ(Mode(strKept + pszPath) & 07777, 0700u) << "open to others: " << strKept << pszPath;
      const int nWrote = testsupport::RunAsUser(kOther, [&] {
        for (const char* pszPath : {"/note", "/log/note"}) {
          const int fd = open((strKept + pszPath).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
          if (fd >= 0) return 1;
        }
        return rename((strKept + "/cache").c_str(), (strKept + "/moved").c_str()) == 0 ? 2 : 0;
      });
      EXPECT_EQ(nWrote, 0) << "1: the other user still writes into the kept leftover; 2: renames in it";
    }
  }
}

// The folder missing beside what remakes cut short left. The start puts
// back the remake's finished private copy, never the half the other user
// could write in meanwhile (he deleted a file of the user's there and added
// his own), nor a leftover kept only for his entries, whatever its times
// and names say. Afterwards every file of the user's is in the folder and
// nothing of his is; a leftover holding a file of hers the folder lacks
// (the earlier of two old folders) stays beside with only that, closed to
// others, and is named once; the rest is gone.
TEST(ProgramFolder, AStartWithTheFolderMissingPutsBackTheUsersCopyAndLosesNoFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  enum Setup { kPairChangedByTheOther, kTwoOldFolders, kCopyBesideKept, kOldFolderBesideKept };
  const struct {
    const char* pszName;
    Setup setup;
    const char* pszStays;  // the leftover that stays beside the folder, if any
    std::vector<std::string> vecStays;  // what it holds then
  } cases[] = {
      {"cut between the renames, the open half changed by the other user", kPairChangedByTheOther, nullptr, {}},
      {"two old folders, the earlier with a file found in no other", kTwoOldFolders, ".harbrowmrv.old-Aa11Aa",
       {"only-here"}},
      {"the user's copy beside a leftover kept for the other user", kCopyBesideKept, ".harbrowmrv.old-Zz99Zz",
       {"cache", "log"}},
      {"an old folder beside a leftover kept for the other user, changed later", kOldFolderBesideKept,
       ".harbrowmrv.old-Zz99Zz", {"cache", "log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    UsersFolder users(0777, 0777, 0644);
    const std::string& strFolder = users.strFolder;
    auto beside = [&](const char* pszName) { return users.strHome + "/" + pszName; };
    switch (c.setup) {
      case kPairChangedByTheOther:
        // The copy was complete when the folder was moved aside; then the
        // other user changed the open half.
        ASSERT_EQ(CopyPrivately(strFolder, beside(".harbrowmrv.new-Ab12Cd")), 0);
        ASSERT_EQ(rename(strFolder.c_str(), beside(".harbrowmrv.old-Ab12Cd").c_str()), 0);
        ASSERT_EQ(testsupport::RunAsUser(kOther,
                                         [&] {
                                           const std::string strOld = beside(".harbrowmrv.old-Ab12Cd");
                                           if (unlink((strOld + "/log/log_1.log").c_str()) != 0) return 1;
                                           WriteAll(strOld + "/theirs", "planted");
                                           WriteAll(strOld + "/log/theirs", "planted");
                                           return 0;
                                         }),
                  0);
        break;
      case kTwoOldFolders:
        ASSERT_EQ(CopyPrivately(strFolder, beside(".harbrowmrv.old-Aa11Aa")), 0);
        WriteAll(beside(".harbrowmrv.old-Aa11Aa/only-here"), "only here");
        ASSERT_EQ(chown(beside(".harbrowmrv.old-Aa11Aa/only-here").c_str(), kUser, kUser), 0);
        usleep(20 * 1000);
        ASSERT_EQ(rename(strFolder.c_str(), beside(".harbrowmrv.old-Bb22Bb").c_str()), 0);
        break;
      case kCopyBesideKept:
      case kOldFolderBesideKept:
        ASSERT_TRUE(MakeKeptLeftover(beside(".harbrowmrv.old-Zz99Zz")));
        usleep(20 * 1000);
        if (c.setup == kCopyBesideKept) {
          ASSERT_EQ(CopyPrivately(strFolder, beside(".harbrowmrv.new-Ab12Cd")), 0);
          std::string strOut;
          ASSERT_EQ(testsupport::RunProgram({"rm", "-rf", strFolder}, "", &strOut), 0) << strOut;
        } else {
          ASSERT_EQ(rename(strFolder.c_str(), beside(".harbrowmrv.old-Ab12Cd").c_str()), 0);
        }
        usleep(20 * 1000);
        ASSERT_EQ(WriteInAs(kOther, beside(".harbrowmrv.old-Zz99Zz")), 0);
        break;
    }
    ASSERT_EQ(Mode(strFolder), 0u) << "the folder is there";

    std::string strError, strNotices;
    for (int nStart = 0; nStart < 2; ++nStart) {
      SCOPED_TRACE("start " + std::to_string(nStart + 1));
      ASSERT_EQ(PrepareAsUser(strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices), 0)
          << strError;
      EXPECT_EQ(Mode(strFolder) & 07777, 0700u);
      EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=2\n");
      EXPECT_EQ(ReadAll(strFolder + "/log/log_1.log"), "an earlier line\n");
      EXPECT_EQ(ReadAll(strFolder + "/log/old/kept"), "deep");
      EXPECT_EQ(Mode(strFolder + "/theirs"), 0u);
      EXPECT_EQ(Mode(strFolder + "/log/theirs"), 0u);
      for (const auto& [strPath, owner] : TreeOwners(strFolder)) EXPECT_EQ(owner, kUser) << strPath;
      std::vector<std::string> vecBeside{"harbrowmrv"};
      if (c.pszStays != nullptr) vecBeside.insert(vecBeside.begin(), c.pszStays);
      EXPECT_EQ(Names(users.strHome), vecBeside);
      if (c.pszStays != nullptr) {
        const std::string strStays = beside(c.pszStays);
        EXPECT_EQ(Names(strStays), c.vecStays);
        EXPECT_EQ(Mode(strStays) & 07777, 0700u) << "open to others";
        if (c.setup == kTwoOldFolders) {
          EXPECT_EQ(ReadAll(strStays + "/only-here"), "only here");
        }
        // Named by the start that emptied and closed it, by no later one.
        EXPECT_EQ(CountOf(strNotices, strStays), nStart == 0 ? 1u : 0u) << strNotices;
      } else {
        EXPECT_EQ(strNotices, "");
      }
    }
  }
}

// A second start that found the instance running opened the old folder
// before the swap and writes its user type into it while the instance
// empties it: the instance runs, and what was written (bytes the folder
// lacks) stays beside, named.
TEST(ProgramFolder, AFileWrittenIntoTheOldFolderMeanwhileStaysAndTheStartRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run as the user";
  Installed installed;
  UsersFolder users(0755, 0700, 0600);
  std::string strError, strNotices;
  g_pszWrittenMeanwhile = "config.ini";
  EXPECT_EQ(PrepareAsUser(users.strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices), 0)
      << strError;
  g_pszWrittenMeanwhile = nullptr;
  const std::vector<std::string> vecBeside = Names(users.strHome);
  ASSERT_EQ(vecBeside.size(), 2u);
  const std::string strLeft = users.strHome + "/" + vecBeside[0];
  EXPECT_EQ(Names(strLeft), std::vector<std::string>{"config.ini"});
  EXPECT_EQ(ReadAll(strLeft + "/config.ini"), "");
  EXPECT_EQ(Mode(strLeft) & 07777, 0700u);
  EXPECT_NE(strNotices.find(strLeft + " keeps these of this user: config.ini"), std::string::npos) << strNotices;
  EXPECT_EQ(Mode(users.strFolder) & 07777, 0700u);
  EXPECT_EQ(ReadAll(users.strFolder + "/config.ini"), "[UserType]\ntype=2\n");
}

// Two ordinary users. The user's folder, left 0777 by an earlier version,
// holds the other user's non-empty 0700 folder and her sticky 1777 folder
// with a file of hers and one of the user's. The first start and three
// later ones all run: the user's files are private in the new folder, the
// one from the sticky folder too (in a folder of the user's at that name);
// the old one stays beside, holding only the other user's entries, named
// once with her.
TEST(ProgramFolder, AnotherUsersEntriesInAnOpenFolderRefuseNoStart) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  UsersFolder users(0777, 0755, 0644);
  const std::string& strFolder = users.strFolder;
  for (const char* pszName : {"/cache", "/Temp"}) ASSERT_EQ(mkdir((strFolder + pszName).c_str(), 0700), 0);
  WriteAll(strFolder + "/cache/page", "hers");
  WriteAll(strFolder + "/Temp/hers", "hers");
  WriteAll(strFolder + "/Temp/mine", "mine");
  ASSERT_EQ(chmod((strFolder + "/Temp").c_str(), 01777), 0);
  for (const char* pszName : {"/cache", "/cache/page", "/Temp", "/Temp/hers"})
    ASSERT_EQ(chown((strFolder + pszName).c_str(), kOther, kOther), 0);
  ASSERT_EQ(chown((strFolder + "/Temp/mine").c_str(), kUser, kUser), 0);

  std::string strError, strNotices, strAllNotices;
  for (int nStart = 0; nStart < 4; ++nStart) {
    SCOPED_TRACE("start " + std::to_string(nStart + 1));
    ASSERT_EQ(PrepareAsUser(strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices), 0)
        << strError;
    strAllNotices += strNotices;
    EXPECT_EQ(Mode(strFolder) & 07777, 0700u);
    for (const char* pszPath : {"/config.ini", "/log/log_1.log", "/log/old/kept"})
      EXPECT_EQ(Mode(strFolder + pszPath) & 07777, 0600u) << pszPath;
    EXPECT_EQ(Mode(strFolder + "/log") & 07777, 0700u);
    EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=2\n");
    EXPECT_EQ(ReadAll(strFolder + "/log/old/kept"), "deep");
    EXPECT_EQ(Mode(strFolder + "/cache"), 0u);
    EXPECT_EQ(Names(strFolder + "/Temp"), std::vector<std::string>{"mine"});
    EXPECT_EQ(ReadAll(strFolder + "/Temp/mine"), "mine");
    EXPECT_EQ(Mode(strFolder + "/Temp") & 07777, 0700u);
    EXPECT_EQ(Mode(strFolder + "/Temp/mine") & 07777, 0600u);
    for (const auto& [strPath, owner] : TreeOwners(strFolder)) EXPECT_EQ(owner, kUser) << strPath;
  }
  std::vector<std::string> vecBeside = Names(users.strHome);
  ASSERT_EQ(vecBeside.size(), 2u);
  const std::string strLeft = users.strHome + "/" + (vecBeside[0] == "harbrowmrv" ? vecBeside[1] : vecBeside[0]);
  EXPECT_EQ(Names(strLeft), (std::vector<std::string>{"Temp", "cache"}));
  for (const auto& [strPath, owner] : TreeOwners(strLeft)) EXPECT_EQ(owner, kOther) << strPath;
  EXPECT_EQ(ReadAll(strLeft + "/Temp/hers"), "hers");
  EXPECT_EQ(CountOf(strAllNotices, "\n"), 1u) << strAllNotices;
  EXPECT_NE(strAllNotices.find(strLeft), std::string::npos) << strAllNotices;
  EXPECT_NE(strAllNotices.find(std::to_string(kOther)), std::string::npos) << strAllNotices;
  // His 0700 cache/ she cannot read: what it holds the notice does not claim.
  EXPECT_NE(strAllNotices.find("no file of this user's that she can read is left in it"), std::string::npos)
      << strAllNotices;
}

std::string TodaysLog() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char szDay[16] = {0};
  strftime(szDay, sizeof(szDay), "%Y%m%d", &local);
  return std::string("log/log_") + szDay + ".log";
}

// Two ordinary users. While the user's program folder (left by an earlier
// version) was open to others, the other user entered it and its log/,
// opened the log file and config.ini and locks both for good. The user's
// client then starts as main does (program folder, umask, flow log, its
// files): the other user lists and reads nothing it writes (no new log
// line, no new file, no new setting) through what he kept, and his locks
// hold the client up by no more than the flow log's bound. The user's
// earlier files are in the new folder with their contents.
TEST(ProgramFolder, AnotherUserWhoHeldTheOpenFolderReachesNothingTheClientWritesSince) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  UsersFolder users(0755, 0755, 0644);
  const std::string& strFolder = users.strFolder;
  const std::string strLog = TodaysLog();
  WriteAll(strFolder + "/" + strLog, "an earlier line\n");
  ASSERT_EQ(mkdir((strFolder + "/Temp").c_str(), 0755), 0);
  for (const std::string& strPath : {strFolder + "/" + strLog, strFolder + "/Temp"})
    ASSERT_EQ(chown(strPath.c_str(), kUser, kUser), 0);

  int fdFolder = -1, fdLog = -1, fdConfig = -1;
  testsupport::UserProcess other(
      kOther,
      [&] {
        fdFolder = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0 || chdir((strFolder + "/log").c_str()) != 0) return 1;
        fdLog = open((strFolder + "/" + strLog).c_str(), O_RDONLY | O_CLOEXEC);
        fdConfig = open((strFolder + "/config.ini").c_str(), O_RDONLY | O_CLOEXEC);
        if (fdLog < 0 || fdConfig < 0) return 2;
        if (flock(fdLog, LOCK_EX | LOCK_NB) != 0 || flock(fdConfig, LOCK_EX | LOCK_NB) != 0) return 3;
        return 0;
      },
      [&] {
        const int fdHere = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const std::string& strName : testsupport::NamesIn(fdHere))
          if (strName.find(".log") != std::string::npos) return 10;  // lists the log folder
        char szBuffer[4096] = {0};
        if (pread(fdLog, szBuffer, sizeof(szBuffer) - 1, 0) < 0 || strstr(szBuffer, "after the start")) return 11;
        memset(szBuffer, 0, sizeof(szBuffer));
        if (pread(fdConfig, szBuffer, sizeof(szBuffer) - 1, 0) < 0 || strstr(szBuffer, "type=5")) return 12;
        if (faccessat(fdFolder, "Temp/new", F_OK, 0) == 0 || faccessat(fdFolder, strLog.c_str(), F_OK, 0) == 0)
          return 13;  // reaches the new files through the old folder
        const int fdNow = open((strFolder + "/" + strLog).c_str(), O_RDONLY | O_CLOEXEC);
        if (fdNow >= 0) return 14;  // reaches the new log by its path
        return 0;
      });
  ASSERT_EQ(other.started(), 0);

  const int nClient = testsupport::RunAsUser(kUser, [&] {
    std::string strError;
    int fd = -1;
    if (!PrepareProgramFolder(strFolder, installed.path(), strError, &fd)) return 1;
    KeepPrivateUmask();
    if (fchdir(fd) != 0) return 2;
    close(fd);
    const auto start = std::chrono::steady_clock::now();
    if (!xlog_init((strFolder + "/log").c_str(), "log", true, "")) return 3;
    for (int i = 0; i < 20; ++i) xlog_writelog("    INFO    ", "main.cpp", "main", i, "after the start");
    xlog_close();
    WriteAll("config.ini", "[UserType]\ntype=5\n");
    WriteAll("Temp/new", "written since");
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(3000)) return 4;  // past the bound
    return 0;
  });
  EXPECT_EQ(nClient, 0) << "1: refused; 4: held up past the bound; -1: never came back";
  EXPECT_EQ(other.finish(), 0) << "10: lists the log folder; 11: reads new log lines; 12: reads the new "
                                  "setting; 13, 14: reaches new files";

  EXPECT_EQ(Mode(strFolder) & 07777, 0700u);
  EXPECT_EQ(Mode(strFolder + "/log") & 07777, 0700u);
  EXPECT_EQ(Mode(strFolder + "/" + strLog) & 07777, 0600u);
  EXPECT_EQ(Mode(strFolder + "/Temp/new") & 07777, 0600u);
  const std::string strLines = ReadAll(strFolder + "/" + strLog);
  EXPECT_EQ(strLines.compare(0, 16, "an earlier line\n"), 0) << strLines;
  EXPECT_EQ(CountOf(strLines, "after the start"), 20u);
  EXPECT_EQ(ReadAll(strFolder + "/log/log_1.log"), "an earlier line\n");
  EXPECT_EQ(ReadAll(strFolder + "/log/old/kept"), "deep");
  EXPECT_EQ(Names(users.strHome), std::vector<std::string>{"harbrowmrv"});
}

// The contents of every regular file at any depth below strPath.
std::vector<std::string> ContentsBelow(const std::string& strPath) {
  std::vector<std::string> vecContents;
  for (const auto& [strEntry, owner] : TreeOwners(strPath)) {
    struct stat st {};
    if (lstat(strEntry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) vecContents.push_back(ReadAll(strEntry));
  }
  return vecContents;
}

#ifdef HARBROW_TEST_HOOKS
// The copy's hook in the user's start cues the other user's process through
// g_nCue and waits for his answer on g_nDone: 'd' once the copy read the
// first of her folders a and b, 'f' once it read the first of her files x
// and y in his sticky folder Temp.
int g_nCue = -1;
int g_nDone = -1;
bool g_bFoldersCued = false;
bool g_bFilesCued = false;
// In the other user's process: what his two exchanges gave (errno, 0 done).
std::atomic<int> g_nFolderSwap{-1};
std::atomic<int> g_nFileSwap{-1};

void CueTheExchange(const char* pszPath) {
  const std::filesystem::path path(pszPath);
  const std::string strName = path.filename().string();
  const bool bInTemp = path.parent_path().filename() == "Temp";
  char cCue = 0;
  if (!g_bFoldersCued && !bInTemp && (strName == "a" || strName == "b")) {
    g_bFoldersCued = true;
    cCue = 'd';
  } else if (!g_bFilesCued && bInTemp && (strName == "x" || strName == "y")) {
    g_bFilesCued = true;
    cCue = 'f';
  }
  if (cCue == 0 || write(g_nCue, &cCue, 1) != 1) return;
  pollfd done{g_nDone, POLLIN, 0};
  char cAnswer = 0;
  if (poll(&done, 1, 10000) == 1 && read(g_nDone, &cAnswer, 1) == 1) return;
}

// Two ordinary users. Her folder, left 0777 by an earlier version, holds
// her 0700 folders a and b and his sticky 1777 folder Temp with her files x
// and y. He opened her folder and Temp while they were open; right after
// the remake's copy read the first of a and b he exchanges the two in one
// step through what he opened, and right after it read the first of x and
// y he exchanges those (his folder: he can). Afterwards every file of hers
// is in her home with its bytes, and the folder's a and b are hers as they
// were (her folder was closed before the copy read it).
TEST(ProgramFolder, AnotherUserWhoSwapsHerEntriesWhileTheyAreCopiedTakesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  UsersFolder users(0777, 0700, 0600);
  const std::string& strFolder = users.strFolder;
  std::vector<std::string> vecHers;
  for (const char* pszFolder : {"a", "b"}) {
    const std::string strSub = strFolder + "/" + pszFolder;
    ASSERT_EQ(mkdir(strSub.c_str(), 0700), 0);
    for (int i = 0; i < 20; ++i) {
      const std::string strBytes = std::string(pszFolder) + " " + std::to_string(i);
      WriteAll(strSub + "/f" + std::to_string(i), strBytes);
      ASSERT_EQ(chown((strSub + "/f" + std::to_string(i)).c_str(), kUser, kUser), 0);
      vecHers.push_back(strBytes);
    }
    ASSERT_EQ(chown(strSub.c_str(), kUser, kUser), 0);
  }
  const std::string strTemp = strFolder + "/Temp";
  ASSERT_EQ(mkdir(strTemp.c_str(), 01777), 0);
  ASSERT_EQ(chmod(strTemp.c_str(), 01777), 0);
  ASSERT_EQ(chown(strTemp.c_str(), kOther, kOther), 0);
  for (const char* pszFile : {"x", "y"}) {
    WriteAll(strTemp + "/" + pszFile, std::string("her ") + pszFile);
    ASSERT_EQ(chown((strTemp + "/" + pszFile).c_str(), kUser, kUser), 0);
    vecHers.push_back(std::string("her ") + pszFile);
  }
  int cue[2], done[2];
  ASSERT_EQ(pipe(cue), 0);
  ASSERT_EQ(pipe(done), 0);
  testsupport::UserProcess other(
      kOther,
      [&] {
        const int fdFolder = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int fdTemp = open(strTemp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0 || fdTemp < 0) return 1;
        std::thread([=] {
          for (char cCue = 0; read(cue[0], &cCue, 1) == 1;) {
            const int fd = cCue == 'd' ? fdFolder : fdTemp;
            const int nResult =
                renameat2(fd, cCue == 'd' ? "a" : "x", fd, cCue == 'd' ? "b" : "y", RENAME_EXCHANGE) == 0 ? 0 : errno;
            (cCue == 'd' ? g_nFolderSwap : g_nFileSwap) = nResult;
            if (write(done[1], &cCue, 1) != 1) return;
          }
        }).detach();
        return 0;
      },
      // Her folder was closed: he could not swap in it; his own he could.
      [] { return (g_nFolderSwap == EACCES ? 0 : 10) + (g_nFileSwap == 0 ? 0 : 20); });
  ASSERT_EQ(other.started(), 0);

  g_nCue = cue[1];
  g_nDone = done[0];
  SetFolderCopyHook(CueTheExchange);
  std::string strError, strNotices;
  const int nResult = PrepareAsUser(strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices);
  SetFolderCopyHook(nullptr);
  EXPECT_EQ(other.finish(), 0) << "10: he swapped her folders (or was never cued); 20: his files were not swapped";
  for (const int fd : {cue[0], cue[1], done[0], done[1]}) close(fd);
  ASSERT_EQ(nResult, 0) << strError;

  std::vector<std::string> vecFound = ContentsBelow(users.strHome);
  for (const std::string& strBytes : vecHers)
    EXPECT_TRUE(std::find(vecFound.begin(), vecFound.end(), strBytes) != vecFound.end()) << strBytes << " is lost";
  for (const char* pszFolder : {"a", "b"})
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(ReadAll(strFolder + "/" + pszFolder + "/f" + std::to_string(i)),
                std::string(pszFolder) + " " + std::to_string(i));
  EXPECT_EQ(Mode(strFolder) & 07777, 0700u);
  for (const auto& [strPath, owner] : TreeOwners(strFolder)) EXPECT_EQ(owner, kUser) << strPath;
}
// The removal's hook in the user's start cues the other user's process
// through g_nCue at the moment g_bCueRemoving names (right after the look,
// or right before a removal) at the entry g_pszCueAt of Temp, once, and
// waits for his answer on g_nDone.
const char* g_pszCueAt = nullptr;
bool g_bCueRemoving = false;
bool g_bRemovalCued = false;

void CueAtTheRemoval(const char* pszPath, bool bRemoving) {
  const std::string strPath = pszPath;
  const std::string strAt = std::string("/Temp/") + g_pszCueAt;
  if (g_bRemovalCued || bRemoving != g_bCueRemoving || strPath.size() < strAt.size() ||
      strPath.compare(strPath.size() - strAt.size(), strAt.size(), strAt) != 0)
    return;
  g_bRemovalCued = true;
  char cCue = 'r';
  if (write(g_nCue, &cCue, 1) != 1) return;
  pollfd done{g_nDone, POLLIN, 0};
  if (poll(&done, 1, 10000) == 1 && read(g_nDone, &cCue, 1) == 1) return;
}

// In the other user's process: what his exchange gave (errno, 0 done).
std::atomic<int> g_nRemovalSwap{-1};

// Her start (PrepareAsUser) while the other user, holding his folder strTemp
// open, exchanges the names pszA and pszB there once the removal cues him
// (CueAtTheRemoval, at pszCueAt). EXPECTs that he did; the start's result.
int PrepareWhileHeExchanges(const std::string& strFolder, const std::string& strInstalled, const std::string& strTemp,
                            const char* pszA, const char* pszB, const char* pszCueAt, bool bCueRemoving,
                            std::string& strError, std::string& strNotices) {
  int cue[2], done[2];
  if (pipe(cue) != 0) return -1;
  if (pipe(done) != 0) return -1;
  testsupport::UserProcess other(
      kOther,
      [&] {
        const int fdTemp = open(strTemp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdTemp < 0) return 1;
        std::thread([=] {
          char cCue = 0;
          if (read(cue[0], &cCue, 1) != 1) return;
          g_nRemovalSwap = renameat2(fdTemp, pszA, fdTemp, pszB, RENAME_EXCHANGE) == 0 ? 0 : errno;
          if (write(done[1], &cCue, 1) != 1) return;
        }).detach();
        return 0;
      },
      [] { return g_nRemovalSwap == 0 ? 0 : 10; });
  EXPECT_EQ(other.started(), 0);
  g_nCue = cue[1];
  g_nDone = done[0];
  g_pszCueAt = pszCueAt;
  g_bCueRemoving = bCueRemoving;
  g_bRemovalCued = false;
  SetFolderRemoveHook(CueAtTheRemoval);
  const int nResult = PrepareAsUser(strFolder, strInstalled, strError, [](int) { return 0; }, &strNotices);
  SetFolderRemoveHook(nullptr);
  EXPECT_EQ(other.finish(), 0) << "10: the names were not exchanged (or he was never cued)";
  for (const int fd : {cue[0], cue[1], done[0], done[1]}) close(fd);
  return nResult;
}

// His sticky 1777 folder Temp in her folder.
bool MakeHisStickyTemp(const std::string& strTemp) {
  return mkdir(strTemp.c_str(), 01777) == 0 && chmod(strTemp.c_str(), 01777) == 0 &&
         chown(strTemp.c_str(), kOther, kOther) == 0;
}

// The leftover beside the folder in strHome, and the line of the notices
// saying what of hers it keeps.
std::string LeftoverBeside(const std::string& strHome) {
  const std::vector<std::string> vecBeside = Names(strHome);
  if (vecBeside.size() != 2u) return std::string();
  return strHome + "/" + (vecBeside[0] == "harbrowmrv" ? vecBeside[1] : vecBeside[0]);
}

std::string KeptLine(const std::string& strNotices, const std::string& strLeft) {
  const std::string::size_type nKeeps = strNotices.find(strLeft + " keeps these of this user: ");
  return nKeeps == std::string::npos ? std::string()
                                     : strNotices.substr(nKeeps, strNotices.find('\n', nKeeps) - nKeeps);
}

// Two ordinary users. Her folder, left 0777 by an earlier version, holds his
// sticky 1777 folder Temp with her file hers, which she cannot read (0200:
// the copy leaves it out, and the new folder lacks its bytes), and his entry
// his (a file, a link, a FIFO). Right after the removal of the old folder
// looked at his entry (or at her file), he exchanges the two names through
// the descriptor of Temp he kept. Her file, now where his entry was, stays
// with its bytes, named once among what of hers stays; his entry stays too.
TEST(ProgramFolder, AnotherUserWhoExchangesHisEntryWithHerFileWhileItIsRemovedTakesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  for (const char* pszCueAt : {"his", "hers"})
    for (const char* pszKind : {"file", "link", "FIFO"}) {
      SCOPED_TRACE(std::string("his ") + pszKind + ", exchanged once the removal looked at " + pszCueAt);
      UsersFolder users(0777, 0700, 0600);
      const std::string strTemp = users.strFolder + "/Temp";
      ASSERT_TRUE(MakeHisStickyTemp(strTemp));
      WriteAll(strTemp + "/hers", "hers, unreadable");
      ASSERT_EQ(chmod((strTemp + "/hers").c_str(), 0200), 0);
      ASSERT_EQ(chown((strTemp + "/hers").c_str(), kUser, kUser), 0);
      const std::string strHis = strTemp + "/his";
      if (strcmp(pszKind, "file") == 0) WriteAll(strHis, "his");
      if (strcmp(pszKind, "link") == 0) ASSERT_EQ(symlink("hers", strHis.c_str()), 0);
      if (strcmp(pszKind, "FIFO") == 0) ASSERT_EQ(mkfifo(strHis.c_str(), 0666), 0);
      ASSERT_EQ(lchown(strHis.c_str(), kOther, kOther), 0);
      const ino_t nHis = Inode(strHis);
      std::string strError, strNotices;
      ASSERT_EQ(PrepareWhileHeExchanges(users.strFolder, installed.path(), strTemp, "his", "hers", pszCueAt, false,
                                        strError, strNotices),
                0)
          << strError;

      const std::string strLeft = LeftoverBeside(users.strHome);
      ASSERT_NE(strLeft, "");
      EXPECT_EQ(ReadAll(strLeft + "/Temp/his"), "hers, unreadable") << "her file is lost";
      EXPECT_EQ(Inode(strLeft + "/Temp/hers"), nHis) << "his entry was removed";
      // Named once, under the name the removal found it at, where the start
      // says what stays (the copy's notice names it too).
      const std::string strKept = KeptLine(strNotices, strLeft);
      EXPECT_EQ(CountOf(strKept, "Temp/h"), 1u) << strNotices;
      EXPECT_EQ(strKept.find("replaced meanwhile"), std::string::npos) << strKept;
    }
}

// Two ordinary users. In his sticky folder Temp in her open folder she has
// two files: x, which the new folder gets a copy of, and y, which she cannot
// read (0200) and the new folder lacks. Right before the removal of the old
// folder removes x (compared with its copy, found the same), he exchanges x
// and y. y stays with its bytes; each file of hers that stays is named once.
TEST(ProgramFolder, AnotherUserWhoExchangesHerFilesJustBeforeOneIsRemovedTakesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  UsersFolder users(0777, 0700, 0600);
  const std::string strTemp = users.strFolder + "/Temp";
  ASSERT_TRUE(MakeHisStickyTemp(strTemp));
  for (const char* pszName : {"x", "y"}) {
    WriteAll(strTemp + "/" + pszName, std::string("her ") + pszName);
    ASSERT_EQ(chown((strTemp + "/" + pszName).c_str(), kUser, kUser), 0);
  }
  ASSERT_EQ(chmod((strTemp + "/y").c_str(), 0200), 0);
  std::string strError, strNotices;
  ASSERT_EQ(PrepareWhileHeExchanges(users.strFolder, installed.path(), strTemp, "x", "y", "x", true, strError,
                                    strNotices),
            0)
      << strError;

  EXPECT_EQ(ReadAll(users.strFolder + "/Temp/x"), "her x");
  const std::string strLeft = LeftoverBeside(users.strHome);
  ASSERT_NE(strLeft, "") << "y is lost";
  const std::vector<std::string> vecStay = Names(strLeft + "/Temp");
  EXPECT_TRUE(std::find(vecStay.begin(), vecStay.end(), "x") != vecStay.end()) << "y is lost";
  EXPECT_EQ(ReadAll(strLeft + "/Temp/x"), "her y") << "y is lost";
  EXPECT_EQ(CountOf(KeptLine(strNotices, strLeft), "Temp/"), vecStay.size()) << strNotices;
}
#endif

// A leftover kept for a file of hers the folder lacks; the client then
// writes a file of that name into the folder, with other bytes (a new
// config.ini after hers was deleted, localinfo.conf written by a page). The
// next two starts keep her file in the leftover and say nothing.
TEST(ProgramFolder, AKeptFileStaysWhenTheFolderGetsOneOfItsNameWithOtherBytes) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run as the user";
  Installed installed;
  for (const char* pszName : {"config.ini", "localinfo.conf"}) {
    SCOPED_TRACE(pszName);
    UsersFolder users(0700, 0700, 0600);
    unlink((users.strFolder + "/" + pszName).c_str());
    const std::string strLeft = users.strHome + "/.harbrowmrv.old-Aa11Aa";
    ASSERT_EQ(mkdir(strLeft.c_str(), 0755), 0);
    WriteAll(strLeft + "/" + pszName, "hers, kept");
    for (const std::string& strPath : {strLeft + "/" + pszName, strLeft})
      ASSERT_EQ(chown(strPath.c_str(), kUser, kUser), 0);
    std::string strError, strNotices;
    ASSERT_EQ(PrepareAsUser(users.strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices), 0)
        << strError;
    EXPECT_NE(strNotices.find(strLeft + " keeps these of this user: " + pszName + " (not in the program folder)"),
              std::string::npos)
        << strNotices;
    for (int nStart = 0; nStart < 2; ++nStart) {
      SCOPED_TRACE("later start " + std::to_string(nStart + 1));
      const std::string strNew = users.strFolder + "/" + pszName;
      ASSERT_EQ(testsupport::RunAsUser(kUser,
                                       [&] {
                                         WriteAll(strNew, "written by the client since");
                                         return 0;
                                       }),
                0);
      ASSERT_EQ(PrepareAsUser(users.strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices), 0)
          << strError;
      EXPECT_EQ(strNotices, "");
      EXPECT_EQ(ReadAll(strLeft + "/" + pszName), "hers, kept");
      EXPECT_EQ(ReadAll(strNew), "written by the client since");
      EXPECT_EQ(Mode(strLeft) & 07777, 0700u);
    }
  }
}

// Two ordinary users. He opened her folder while an earlier version left it
// 0777 and keeps making files in it through that descriptor while her start
// runs: her start is ready within 5 s, with her files in a private folder
// and nothing beside it.
TEST(ProgramFolder, AnotherUserWritingThroughHerOpenFolderHoldsUpNoStart) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  UsersFolder users(0777, 0700, 0600);
  int made[2];
  ASSERT_EQ(pipe(made), 0);
  testsupport::UserProcess other(
      kOther,
      [&] {
        const int fdFolder = open(users.strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0) return 1;
        std::thread([=] {
          for (long n = 0;; ++n) {
            const int fd = openat(fdFolder, ("his" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) close(fd);
            if (n == 100 && write(made[1], "m", 1) != 1) return;
          }
        }).detach();
        char c = 0;
        return read(made[0], &c, 1) == 1 ? 0 : 2;  // he is writing
      },
      [] { return 0; });
  ASSERT_EQ(other.started(), 0);
  const auto start = std::chrono::steady_clock::now();
  std::string strError;
  const int nResult = PrepareAsUser(users.strFolder, installed.path(), strError);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(other.finish(), 0);
  close(made[0]);
  close(made[1]);
  EXPECT_EQ(nResult, 0) << strError;
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_EQ(Mode(users.strFolder) & 07777, 0700u);
  EXPECT_EQ(ReadAll(users.strFolder + "/config.ini"), "[UserType]\ntype=2\n");
  EXPECT_EQ(ReadAll(users.strFolder + "/log/old/kept"), "deep");
  for (const auto& [strPath, owner] : TreeOwners(users.strFolder)) EXPECT_EQ(owner, kUser) << strPath;
  EXPECT_EQ(Names(users.strHome), std::vector<std::string>{"harbrowmrv"});
}

// What of hers a start cannot take it says, naming each file and why, and
// loses nothing: in a folder an earlier version left open, a file of hers
// she cannot read (0200) is not copied (the start says so and why), and her
// files in his 0755 folder cannot be removed after the copy; every one of
// them stays with its bytes, each named, and the notice says no more than
// is true.
TEST(ProgramFolder, WhatOfHersAStartCannotTakeStaysNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  UsersFolder users(0777, 0700, 0600);
  const std::string& strFolder = users.strFolder;
  WriteAll(strFolder + "/unreadable", "hers, unreadable");
  ASSERT_EQ(chmod((strFolder + "/unreadable").c_str(), 0200), 0);
  ASSERT_EQ(chown((strFolder + "/unreadable").c_str(), kUser, kUser), 0);
  ASSERT_EQ(mkdir((strFolder + "/cache").c_str(), 0755), 0);
  for (const char* pszFile : {"p1", "p2"}) {
    WriteAll(strFolder + "/cache/" + pszFile, std::string("hers ") + pszFile);
    ASSERT_EQ(chown((strFolder + "/cache/" + pszFile).c_str(), kUser, kUser), 0);
  }
  ASSERT_EQ(chown((strFolder + "/cache").c_str(), kOther, kOther), 0);

  std::string strError, strNotices;
  ASSERT_EQ(PrepareAsUser(strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices), 0)
      << strError;
  const std::vector<std::string> vecBeside = Names(users.strHome);
  ASSERT_EQ(vecBeside.size(), 2u);
  const std::string strLeft = users.strHome + "/" + vecBeside[0];
  EXPECT_EQ(ReadAll(strLeft + "/unreadable"), "hers, unreadable");
  EXPECT_EQ(Mode(strFolder + "/unreadable"), 0u);
  for (const char* pszFile : {"p1", "p2"}) {
    EXPECT_EQ(ReadAll(strLeft + "/cache/" + pszFile), std::string("hers ") + pszFile);
    EXPECT_EQ(ReadAll(strFolder + "/cache/" + pszFile), std::string("hers ") + pszFile);
  }
  EXPECT_EQ(Mode(strLeft) & 07777, 0700u);
  EXPECT_NE(strNotices.find("could not be copied into the new program folder " + strFolder +
                            ": unreadable (Permission denied)"),
            std::string::npos)
      << strNotices;
  for (const char* pszKept : {"unreadable (unreadable: Permission denied)",
                              "cache/p1 (cannot be removed: Permission denied)",
                              "cache/p2 (cannot be removed: Permission denied)"})
    EXPECT_NE(strNotices.find(pszKept), std::string::npos) << pszKept << " not named in " << strNotices;
  EXPECT_EQ(strNotices.find("no file of this user's is left"), std::string::npos) << strNotices;
  EXPECT_EQ(CountOf(strNotices, "\n"), 2u) << strNotices;
}

// A sparse file of hers, 1 GB with 4 KB of data, in a folder found open (as
// another user who can write it may make it): the start that makes the
// folder anew takes under a second, the copy has its bytes and uses no more
// blocks than the file's data, and the old folder goes.
TEST(ProgramFolder, ASparseFileIsCopiedAsItsDataOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run as the user";
  Installed installed;
  UsersFolder users(0755, 0700, 0600);
  const std::string strBig = users.strFolder + "/localinfo.conf";
  constexpr off_t kSize = off_t(1) << 30;
  constexpr off_t kAt = kSize / 2;
  const std::string strData(4096, 'd');
  const int fdBig = open(strBig.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fdBig, 0);
  EXPECT_EQ(ftruncate(fdBig, kSize), 0);
  EXPECT_EQ(pwrite(fdBig, strData.data(), strData.size(), kAt), 4096);
  close(fdBig);
  ASSERT_EQ(chown(strBig.c_str(), kUser, kUser), 0);
  struct stat stBig {};
  ASSERT_EQ(lstat(strBig.c_str(), &stBig), 0);
  ASSERT_LE(stBig.st_blocks, 64) << "the scratch file system makes no sparse file";

  std::string strError;
  const auto start = std::chrono::steady_clock::now();
  const int nResult = PrepareAsUser(users.strFolder, installed.path(), strError);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(nResult, 0) << strError;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1000);
  struct stat stCopy {};
  ASSERT_EQ(lstat(strBig.c_str(), &stCopy), 0);
  EXPECT_NE(stCopy.st_ino, stBig.st_ino) << "not made anew";
  EXPECT_EQ(stCopy.st_size, kSize);
  EXPECT_LE(stCopy.st_blocks, stBig.st_blocks);
  const int fdCopy = open(strBig.c_str(), O_RDONLY | O_CLOEXEC);
  std::string strRead(4096, '\0');
  char cFirst = 'x', cLast = 'x';
  EXPECT_EQ(pread(fdCopy, &strRead[0], strRead.size(), kAt), 4096);
  EXPECT_EQ(pread(fdCopy, &cFirst, 1, 0), 1);
  EXPECT_EQ(pread(fdCopy, &cLast, 1, kSize - 1), 1);
  close(fdCopy);
  EXPECT_EQ(strRead, strData);
  EXPECT_EQ(cFirst, '\0');
  EXPECT_EQ(cLast, '\0');
  EXPECT_EQ(Names(users.strHome), std::vector<std::string>{"harbrowmrv"});
}

// Two ordinary users. A remake that cannot finish (its copy cannot be
// written, as on a full disk; the names cannot be swapped) is refused and
// gives every folder it closed the mode it found: her folder, her inner
// folders (log/ open to others, log/old/ to her group) and her folder in his
// sticky Temp. Her files stay, nothing is left beside, and the next start
// makes the folder anew.
TEST(ProgramFolder, ARefusedRemakeGivesEveryFolderItsModeBack) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  for (const bool bCopyFails : {true, false}) {
    SCOPED_TRACE(bCopyFails ? "the copy cannot be written" : "the names cannot be swapped");
    UsersFolder users(0777, 0755, 0600);
    const std::string& strFolder = users.strFolder;
    const std::string strBig(65536, 'b');
    WriteAll(strFolder + "/log/old/big", strBig);
    ASSERT_EQ(chown((strFolder + "/log/old/big").c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod((strFolder + "/log/old").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((strFolder + "/Temp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((strFolder + "/Temp/mine").c_str(), 0755), 0);
    WriteAll(strFolder + "/Temp/mine/note", "mine");
    for (const char* pszPath : {"/Temp/mine/note", "/Temp/mine"})
      ASSERT_EQ(chown((strFolder + pszPath).c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod((strFolder + "/Temp/mine").c_str(), 0755), 0);
    ASSERT_EQ(chown((strFolder + "/Temp").c_str(), kOther, kOther), 0);
    ASSERT_EQ(chmod((strFolder + "/Temp").c_str(), 01777), 0);
    const std::pair<const char*, mode_t> modes[] = {
        {"", 0777}, {"/log", 0755}, {"/log/old", 0750}, {"/Temp", 01777}, {"/Temp/mine", 0755}};

    std::string strError, strNotices;
    g_nExchangeError = bCopyFails ? 0 : EIO;
    const int nResult = PrepareAsUser(
        strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices, [bCopyFails] {
          if (!bCopyFails) return;
          // No file past 16 KB: the write fails (EFBIG) as on a full disk.
          signal(SIGXFSZ, SIG_IGN);
          const rlimit limit{16384, 16384};
          setrlimit(RLIMIT_FSIZE, &limit);
        });
    g_nExchangeError = 0;
    EXPECT_EQ(nResult, 1) << "the start was not refused";
    EXPECT_NE(strError.find(bCopyFails ? "cannot copy" : "cannot replace"), std::string::npos) << strError;
    for (const auto& [pszPath, nMode] : modes) EXPECT_EQ(Mode(strFolder + pszPath) & 07777, nMode) << pszPath;
    EXPECT_EQ(ReadAll(strFolder + "/log/old/big"), strBig);
    EXPECT_EQ(ReadAll(strFolder + "/Temp/mine/note"), "mine");
    EXPECT_EQ(Names(users.strHome), std::vector<std::string>{"harbrowmrv"});

    ASSERT_EQ(PrepareAsUser(strFolder, installed.path(), strError), 0) << strError;
    for (const char* pszPath : {"", "/log", "/log/old", "/Temp", "/Temp/mine"})
      EXPECT_EQ(Mode(strFolder + pszPath) & 07777, 0700u) << pszPath;
    EXPECT_EQ(ReadAll(strFolder + "/log/old/big"), strBig);
    EXPECT_EQ(ReadAll(strFolder + "/Temp/mine/note"), "mine");
  }
}

// A private folder holding the user's folders 70 deep: the start says
// truly why it is not used (the depth the client goes to), at every start.
TEST(ProgramFolder, AFolderTooDeepToCheckIsRefusedSayingSo) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run as the user";
  Installed installed;
  UsersFolder users(0700, 0700, 0600);
  const int nDone = testsupport::RunAsUser(kUser, [&] {
    int fd = open(users.strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 70 && fd >= 0; ++i) {
      if (mkdirat(fd, "d", 0700) != 0) return 1;
      const int fdSub = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = fdSub;
    }
    if (fd < 0) return 2;
    close(fd);
    return 0;
  });
  ASSERT_EQ(nDone, 0);
  for (int nStart = 0; nStart < 2; ++nStart) {
    std::string strError;
    EXPECT_EQ(PrepareAsUser(users.strFolder, installed.path(), strError), 1);
    EXPECT_NE(strError.find("more than 64 folders deep"), std::string::npos) << strError;
    EXPECT_EQ(strError.find("File exists"), std::string::npos) << strError;
  }
  EXPECT_EQ(ReadAll(users.strFolder + "/config.ini"), "[UserType]\ntype=2\n");
}

// Another user who can write the folder's parent (here 0777) puts a folder
// or a link of hers at the folder's name: the start holding the lock
// refuses it, naming her, and leaves it as it is.
TEST(ProgramFolder, AnotherUsersEntryAtTheNameIsRefusedNamingHer) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  const struct {
    const char* pszName;
    std::function<int(const std::string&, const std::string&)> plant;  // (the name, a folder of hers elsewhere)
    const char* pszWhat;
  } cases[] = {
      {"her folder", [](const std::string& strAt, const std::string&) { return mkdir(strAt.c_str(), 0755); },
       "a folder"},
      {"her link to a folder of hers",
       [](const std::string& strAt, const std::string& strHers) { return symlink(strHers.c_str(), strAt.c_str()); },
       "a link"},
      {"her link to the user's own folder", [](const std::string& strAt, const std::string&) {
         return symlink((strAt + ".mine").c_str(), strAt.c_str());
       },
       "a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    UsersFolder users(0700, 0700, 0600);
    ASSERT_EQ(rename(users.strFolder.c_str(), (users.strFolder + ".mine").c_str()), 0);
    ASSERT_EQ(chmod(users.strHome.c_str(), 0777), 0);
    const std::string strHers = users.scratch.file("hers");
    ASSERT_EQ(mkdir(strHers.c_str(), 0755), 0);
    ASSERT_EQ(chown(strHers.c_str(), kOther, kOther), 0);
    ASSERT_EQ(testsupport::RunAsUser(kOther, [&] { return c.plant(users.strFolder, strHers) == 0 ? 0 : 1; }), 0);
    struct stat before {};
    ASSERT_EQ(lstat(users.strFolder.c_str(), &before), 0);

    std::string strError;
    EXPECT_EQ(PrepareAsUser(users.strFolder, installed.path(), strError), 1) << "the start used it";
    EXPECT_NE(strError.find(users.strFolder + " is " + c.pszWhat + " of another user, " + UserLabel(kOther)),
              std::string::npos)
        << strError;
    struct stat after {};
    ASSERT_EQ(lstat(users.strFolder.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, kOther);
    EXPECT_EQ(ReadAll(users.strFolder + ".mine/config.ini"), "[UserType]\ntype=2\n");
  }
}

TEST(ProgramFolder, FoldersThatCannotBeTheUsersAreRefused) {
  Installed installed;
  ScratchDir scratch("refused");
  std::string strError;
  // A link in the folder's place, to a folder elsewhere.
  ASSERT_EQ(mkdir(scratch.file("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink(scratch.file("elsewhere").c_str(), scratch.file("linked").c_str()), 0);
  EXPECT_FALSE(PrepareProgramFolder(scratch.file("linked"), installed.path(), strError));
  EXPECT_NE(strError.find("link"), std::string::npos) << strError;
  EXPECT_EQ(LinkTarget(scratch.file("elsewhere/harbrowmrv.sh")), "");
  // A file in the folder's place; a relative path.
  WriteAll(scratch.file("file"), "");
  EXPECT_FALSE(PrepareProgramFolder(scratch.file("file"), installed.path(), strError));
  EXPECT_FALSE(PrepareProgramFolder("relative/harbrowmrv", installed.path(), strError));
  // Another user's folder (only root can make one here).
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir(scratch.file("other").c_str(), 0755), 0);
    ASSERT_EQ(chown(scratch.file("other").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(PrepareProgramFolder(scratch.file("other"), installed.path(), strError));
    EXPECT_NE(strError.find("another user"), std::string::npos) << strError;
    EXPECT_EQ(Mode(scratch.file("other")) & 07777, 0755u);
  }
}

TEST(ProgramFolder, TheStartScriptNamesTheFolderElseTheInstalledOneServes) {
  const struct {
    const char* pszName;
    const char* pszValue;
    bool bOk;
    std::string strFolder;
  } cases[] = {
      {"unset", nullptr, true, "/opt/installed"},
      {"empty", "", true, "/opt/installed"},
      {"absolute", "/home/u/.local/share/harbrowmrv", true, "/home/u/.local/share/harbrowmrv"},
      {"trailing slash", "/home/u/.local/share/harbrowmrv//", true, "/home/u/.local/share/harbrowmrv"},
      {"relative", "share/harbrowmrv", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    ScopedEnv env(kProgramFolderVariable, c.pszValue);
    std::string strFolder;
    std::string strError;
    EXPECT_EQ(ChooseProgramFolder("/opt/installed", strFolder, strError), c.bOk);
    if (c.bOk) EXPECT_EQ(strFolder, c.strFolder);
  }
}

TEST(ProgramFolder, WriteTargetsStayInsideWithoutLinks) {
  ScratchDir scratch("targets");
  const std::string strFolder = scratch.file("program");
  ASSERT_EQ(mkdir(strFolder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((strFolder + "/res").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(scratch.file("outside").c_str(), 0700), 0);
  ASSERT_EQ(symlink(scratch.file("outside").c_str(), (strFolder + "/linkdir").c_str()), 0);
  ASSERT_EQ(symlink(scratch.file("outside/x").c_str(), (strFolder + "/link.xml").c_str()), 0);
  WriteAll(strFolder + "/res/page.html", "");
  const struct {
    const char* pszName;
    std::string strTarget;
    bool bInside;
  } cases[] = {
      {"file", strFolder + "/ebankconf05.xml", true},
      {"existing nested file", strFolder + "/res/page.html", true},
      {"missing folders", strFolder + "/tmp_file/new/a.deb", true},
      {"link to a folder on the way", strFolder + "/linkdir/a.deb", false},
      {"link as the target", strFolder + "/link.xml", false},
      {"dot-dot", strFolder + "/res/../../outside/x", false},
      {"dot", strFolder + "/./a", false},
      {"empty step", strFolder + "//a", false},
      {"the folder itself", strFolder, false},
      {"the folder with a slash", strFolder + "/", false},
      {"a sibling with the same prefix", strFolder + "2/a", false},
      {"elsewhere", scratch.file("outside/x"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInsideProgramFolder(strFolder, c.strTarget), c.bInside) << c.pszName;
  EXPECT_FALSE(IsInsideProgramFolder("relative", "relative/a"));
}

TEST(ChannelNames, EachInstanceHasItsOwnNames) {
  const std::string strFirst = NewChannelTag();
  const std::string strSecond = NewChannelTag();
  ASSERT_EQ(strFirst.size(), 16u);
  EXPECT_EQ(strFirst.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(strFirst, strSecond);
  SetChannelTag("");
  EXPECT_EQ(ChannelName(CLIENT_SEM_COOKIE_INFO), "/sem_cookieinfoMRV0022");
  SetChannelTag(strFirst);
  EXPECT_EQ(ChannelName(CLIENT_SEM_COOKIE_INFO), "/sem_cookieinfoMRV0022." + strFirst);
  SetChannelTag("");
}

// /dev/shm/sem.<name> of a semaphore "/name".
std::string SemFile(const std::string& strName) { return "/dev/shm/sem." + strName.substr(1); }

bool Mapped(const std::string& strFile) {
  return ReadAll("/proc/self/maps").find(strFile) != std::string::npos;
}

int Value(sem_t* pSem) {
  int n = -1;
  sem_getvalue(pSem, &n);
  return n;
}

// The waiter's semaphore is its own (0600, made exclusively, at a fresh
// tag each time) and gone after its wait; the answering side maps exactly
// that object and posts it.
TEST(AnswerSemaphore, TheWaiterMakesItAndTheAnswererPostsIt) {
  const std::string strBase = "/sem_answertest" + std::to_string(getpid());
  AnswerSemaphore waiter;
  ASSERT_TRUE(waiter.Create(strBase.c_str())) << strerror(errno);
  EXPECT_TRUE(IsChannelTag(waiter.Tag()));
  EXPECT_EQ(waiter.Name(), strBase + "." + waiter.Tag());
  struct stat st {};
  ASSERT_EQ(lstat(SemFile(waiter.Name()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(Value(waiter.Get()), 0);

  AnswerSemaphore answerer;
  std::string strError;
  ASSERT_TRUE(answerer.Open(strBase.c_str(), waiter.Tag(), strError)) << strError;
  EXPECT_EQ(sem_post(answerer.Get()), 0);
  EXPECT_EQ(sem_trywait(waiter.Get()), 0) << "the post reached the waiter's semaphore";
  answerer.Close();
  const std::string strFile = SemFile(waiter.Name());
  waiter.Close();
  EXPECT_NE(access(strFile.c_str(), F_OK), 0) << "the name stays after the wait";
  EXPECT_FALSE(Mapped(strFile));

  AnswerSemaphore next;
  ASSERT_TRUE(next.Create(strBase.c_str()));
  EXPECT_NE(next.Name(), strFile) << "a request reuses the name of an earlier one";
}

// The answering side opens nothing but this user's private semaphore at the
// tag given: every other object there is left unmapped and unposted.
TEST(AnswerSemaphore, TheAnswererRefusesEveryOtherObject) {
  const std::string strBase = "/sem_answertest" + std::to_string(getpid());
  const std::string strTag = NewChannelTag();
  const std::string strName = strBase + "." + strTag;
  const std::string strFile = SemFile(strName);
  AnswerSemaphore own;  // a good semaphore under another tag, the link's target
  ASSERT_TRUE(own.Create(strBase.c_str()));
  const mode_t nMask = umask(0);
  // Each case puts an object at the name; the semaphore it made, if any.
  auto plantSem = [&](mode_t nMode) {
    sem_t* p = sem_open(strName.c_str(), O_CREAT | O_EXCL, nMode, 0);
    EXPECT_NE(p, SEM_FAILED) << strerror(errno);
    return p;
  };
  struct Case {
    const char* pszName;
    std::function<sem_t*()> fnPlant;
    std::string strTag;
  } cases[] = {
      {"nothing there", [] { return nullptr; }, strTag},
      {"a semaphore open to all (0666)",
       [&] { return plantSem(0666); }, strTag},
      {"a semaphore others may read (0640)",
       [&] { return plantSem(0640); }, strTag},
      {"another user's 0600 semaphore",
       [&] {
         sem_t* p = plantSem(0600);
         EXPECT_EQ(chown(strFile.c_str(), 65534, 65534), 0) << "needs root";
         return p;
       },
       strTag},
      {"a link to this user's semaphore",
       [&] {
         EXPECT_EQ(symlink(SemFile(own.Name()).c_str(), strFile.c_str()), 0);
         return nullptr;
       },
       strTag},
      {"a folder", [&] { EXPECT_EQ(mkdir(strFile.c_str(), 0700), 0); return nullptr; }, strTag},
      {"a file of another size",
       [&] {
         WriteAll(strFile, "x");
         chmod(strFile.c_str(), 0600);
         return nullptr;
       },
       strTag},
      {"a tag with a path", [] { return nullptr; }, "../../tmp/xxxxxx"},
      {"a short tag", [] { return nullptr; }, strTag.substr(1)},
      {"an empty tag", [] { return nullptr; }, ""},
      {"an upper-case tag", [] { return nullptr; }, "ABCDEF0123456789"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    sem_t* pPlanted = c.fnPlant();
    AnswerSemaphore answerer;
    std::string strError;
    EXPECT_FALSE(answerer.Open(strBase.c_str(), c.strTag, strError));
    EXPECT_FALSE(answerer.IsOpen());
    EXPECT_FALSE(strError.empty());
    EXPECT_FALSE(Mapped(strFile));
    if (pPlanted != nullptr) {
      EXPECT_EQ(Value(pPlanted), 0);
      sem_close(pPlanted);
    }
    unlink(strFile.c_str());
    rmdir(strFile.c_str());
  }
  umask(nMask);
  EXPECT_EQ(Value(own.Get()), 0) << "the link's target was posted";
}

}  // namespace
