// The user's program folder: where it is, how it is made and linked to the
// installed files, how one found open to others is set aside, the targets
// the updates may write, and the per-instance semaphore names.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ChannelNames.h"
#include "ClientDefine.h"
#include "PerUserName.h"
#include "ProgramFolder.h"
#include "TestHooks.h"
#include "TestSupport.h"
#include "UserUmask.h"
#include "xlog.h"

// Counts the looks (fstatat) at names that start with g_szCountedPrefix,
// while it is set: how many entries of a folder the start looked at.
char g_szCountedPrefix[16] = {0};
std::atomic<long> g_nLooks{0};

extern "C" int fstatat(int fd, const char* pszPath, struct stat* pStat, int nFlags) noexcept {
  if (g_szCountedPrefix[0] != '\0' && strncmp(pszPath, g_szCountedPrefix, strlen(g_szCountedPrefix)) == 0) ++g_nLooks;
  return static_cast<int>(syscall(SYS_newfstatat, fd, pszPath, pStat, nFlags));
}

// When set, the folder's rename aside first finds another folder put at its
// name (hers moved to "<name>.moved"), as one who can write the parent could.
bool g_bSwapAtTheRename = false;

// When set, renameat2 refuses RENAME_NOREPLACE as a file system without it
// does, so that the set-aside's fallback runs.
bool g_bNoReplaceRefused = false;

extern "C" int renameat2(int fdOld, const char* pszOld, int fdNew, const char* pszNew, unsigned int nFlags) noexcept {
  if (g_bSwapAtTheRename && strstr(pszNew, ".open-") != nullptr) {
    const std::string strMoved = std::string(pszOld) + ".moved";
    syscall(SYS_renameat2, fdOld, pszOld, fdOld, strMoved.c_str(), 0);
    mkdirat(fdOld, pszOld, 0700);
  }
  if (g_bNoReplaceRefused && (nFlags & RENAME_NOREPLACE) != 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, fdOld, pszOld, fdNew, pszNew, nFlags));
}

// When set, renameat fails with this errno when it renames the folder onto
// its placeholder (the fallback's rename).
int g_nRenameatErrno = 0;

extern "C" int renameat(int fdOld, const char* pszOld, int fdNew, const char* pszNew) noexcept {
  if (g_nRenameatErrno != 0 && strstr(pszNew, ".open-") != nullptr) {
    errno = g_nRenameatErrno;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, fdOld, pszOld, fdNew, pszNew, 0));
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
// only where asked. Every user can read it, as the installed folder.
struct Installed {
  ScratchDir dir{"installed"};
  explicit Installed(bool bClientEc = true) {
    chmod(dir.path().c_str(), 0755);
    WriteAll(dir.file("harbrowmrv.sh"), "start");
    WriteAll(dir.file("install.sh"), "install");
    if (bClientEc) WriteAll(dir.file("client_ec.cfg"), "address");
  }
  std::string path() const { return dir.path(); }
};

// The names in a folder, "." and ".." left out, in order.
std::vector<std::string> Names(const std::string& strPath) {
  const int fd = open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> vecNames = testsupport::NamesIn(fd);
  if (fd >= 0) close(fd);
  return vecNames;
}

size_t CountOf(const std::string& strText, const std::string& strPart) {
  size_t n = 0;
  for (size_t nPos = strText.find(strPart); nPos != std::string::npos; nPos = strText.find(strPart, nPos + 1)) ++n;
  return n;
}

// The names beside the program folder that a start set aside.
std::vector<std::string> SetAsideIn(const std::string& strHome) {
  std::vector<std::string> vecAside;
  for (const std::string& strName : Names(strHome))
    if (strName.rfind(".harbrowmrv.open-", 0) == 0) vecAside.push_back(strName);
  return vecAside;
}

// The notice of the folder strFolder set aside as strAside, word for word.
std::string NoticeFor(const std::string& strFolder, const std::string& strAside) {
  return "程序文件夹 " + strFolder + " 曾对其他用户开放，或其中有不属于您或无法读取的内容。它已原样保留为 " + strAside +
         "，其顶层已对其他用户关闭；其中的内容可能已被其他用户读取或更改，在其中留有打开的文件夹的人可能仍能进入。"
         "网银客户端已使用新的程序文件夹启动（用户类型、页面数据和日志从空开始），旧文件夹中您需要的内容请自行复制。";
}

// What a start that set the folder aside leaves in the new one (the
// pending notice among them) before the client writes.
const std::vector<std::string> kNewFolderNames = {".set-aside", "client_ec.cfg", "harbrowmrv.sh", "install.sh"};

TEST(ProgramFolder, FirstStartMakesAPrivateFolderLinkedToTheInstalledFiles) {
  for (const bool bClientEc : {true, false}) {
    SCOPED_TRACE(bClientEc ? "with client_ec.cfg" : "without client_ec.cfg");
    Installed installed(bClientEc);
    ScratchDir home("home");
    const std::string strFolder = home.path() + "/.local/share/harbrowmrv";
    std::string strError;
    std::vector<std::string> vecNotices;
    ASSERT_TRUE(PrepareProgramFolder(strFolder, installed.path(), strError, nullptr, &vecNotices)) << strError;
    EXPECT_TRUE(vecNotices.empty());
    EXPECT_TRUE(S_ISDIR(Mode(strFolder)));
    EXPECT_EQ(Mode(strFolder) & 07777, 0700u);
    for (const char* pszName : {"harbrowmrv.sh", "install.sh"})
      EXPECT_EQ(LinkTarget(strFolder + "/" + pszName), installed.path() + "/" + pszName) << pszName;
    EXPECT_EQ(LinkTarget(strFolder + "/client_ec.cfg"),
              bClientEc ? installed.path() + "/client_ec.cfg" : std::string());
    EXPECT_EQ(ReadAll(strFolder + "/harbrowmrv.sh"), "start");
    // A second start finds everything in place, and its own links its own.
    ASSERT_TRUE(PrepareProgramFolder(strFolder, installed.path(), strError, nullptr, &vecNotices)) << strError;
    EXPECT_TRUE(vecNotices.empty());
    EXPECT_EQ(LinkTarget(strFolder + "/install.sh"), installed.path() + "/install.sh");
    EXPECT_EQ(Names(home.path() + "/.local/share"), std::vector<std::string>{"harbrowmrv"});
  }
}

TEST(ProgramFolder, StaleLinksArePointedAgainAndTheUsersFilesStay) {
  Installed installed;
  ScratchDir scratch("user");
  const std::string strFolder = scratch.file("harbrowmrv");
  ASSERT_EQ(mkdir(strFolder.c_str(), 0700), 0);
  ASSERT_EQ(symlink("/nowhere/harbrowmrv.sh", (strFolder + "/harbrowmrv.sh").c_str()), 0);
  WriteAll(strFolder + "/client_ec.cfg", "the user's own address");
  WriteAll(strFolder + "/config.ini", "[UserType]\ntype=1\n");
  for (const char* pszName : {"/client_ec.cfg", "/config.ini"})
    ASSERT_EQ(chmod((strFolder + pszName).c_str(), 0600), 0);
  std::string strError;
  ASSERT_TRUE(PrepareProgramFolder(strFolder, installed.path(), strError)) << strError;
  EXPECT_EQ(LinkTarget(strFolder + "/harbrowmrv.sh"), installed.path() + "/harbrowmrv.sh");
  EXPECT_EQ(ReadAll(strFolder + "/client_ec.cfg"), "the user's own address");
  EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=1\n");
}

constexpr unsigned kUser = 61046;   // the client's user
constexpr unsigned kOther = 61047;  // another user of the machine

// Runs `before` and PrepareProgramFolder as kUser, then `after` with the
// folder's descriptor (when it was used). 0: used and `after` gave 0; 1: refused;
// `after`'s own result otherwise (-1, 126: the child did not run as it
// should). strError gets the refusal.
int PrepareAsUser(
    const std::string& strFolder, const std::string& strInstalled, std::string& strError,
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

// In the folder the start gave (open at fd, the user's): config.ini
// written through it, as the client's first write; 0 when that works.
int NewFolderWorks(int fd) {
  const int fdFile = openat(fd, "config.ini", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fdFile < 0) return 20;
  const bool bWritten = write(fdFile, "[UserType]\ntype=4\n", 18) == 18;
  close(fdFile);
  return bWritten ? 0 : 21;
}

// A private home of kUser, "home" in scratch (0755 around it), without a
// program folder yet; empty when it could not be made.
std::string PrivateHomeIn(const ScratchDir& scratch) {
  const std::string strHome = scratch.file("home");
  const bool bMade = chmod(scratch.path().c_str(), 0755) == 0 && mkdir(strHome.c_str(), 0700) == 0 &&
                     chown(strHome.c_str(), kUser, kUser) == 0;
  return bMade ? strHome : std::string();
}

// In the folder the start gave (open at fd): 0 when the pending notice is
// strExpected (empty: none).
int PendingIs(int fd, const std::string& strExpected) {
  if (fchdir(fd) != 0) return 40;
  return PendingFolderNotice() == strExpected ? 0 : 41;
}

// A home of kUser (the program folder's parent) holding the folder with the
// user's files at three depths, each with the mode given.
struct UsersFolder {
  ScratchDir scratch{"folder"};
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

// An entry below the top of a folder as a start must leave it: owner, mode,
// inode and bytes (a link's target), whatever its name.
using Entry = std::tuple<uid_t, mode_t, ino_t, std::string>;

// Every entry at any depth below strPath (looked at by root, links not
// followed), sorted; the top's own owner, mode and inode in *pTop.
std::vector<Entry> EntriesBelow(const std::string& strPath, Entry* pTop = nullptr) {
  std::vector<Entry> vecEntries;
  auto entry = [](const std::string& strEntry, const struct stat& st) {
    std::string strBytes;
    if (S_ISREG(st.st_mode)) strBytes = ReadAll(strEntry);
    if (S_ISLNK(st.st_mode)) strBytes = LinkTarget(strEntry);
    return Entry{st.st_uid, st.st_mode, st.st_ino, strBytes};
  };
  struct stat st {};
  if (pTop != nullptr) *pTop = lstat(strPath.c_str(), &st) == 0 ? entry(strPath, st) : Entry{};
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(strPath, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string strEntry = it->path().string();
    if (lstat(strEntry.c_str(), &st) == 0) vecEntries.push_back(entry(strEntry, st));
  }
  std::sort(vecEntries.begin(), vecEntries.end());
  return vecEntries;
}

// The decision, as a table: a folder whose top others could reach, or that
// holds anything not the user's or a folder of hers that cannot be read, is
// set aside whole (renamed, its top closed, nothing inside changed, named
// once) and the start goes on with a new private folder; a private top all
// hers is used as it is, whatever modes her entries have (her links, the
// installed ones among them; her files and folders open to others), her
// inner folders closed and her files left as they are. A second start sets
// nothing more aside. Every case runs on a file system with RENAME_NOREPLACE
// and on one without.
TEST(ProgramFolder, WhatIsOpenToOthersIsSetAsideWholeAndWhatIsPrivateIsUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  // What a case does to the private folder (as root) before the start.
  using Change = std::function<int(const std::string&)>;
  auto his = [](const std::string& strPath) { return lchown(strPath.c_str(), kOther, kOther); };
  const struct {
    const char* pszName;
    Change change;
    bool bSetAside;
  } cases[] = {
      {"all hers, 0700/0600, with her links",
       [](const std::string& strFolder) {
         const std::string strInstalledLink = strFolder + "/install.sh";
         if (symlink("/nowhere/install.sh", strInstalledLink.c_str()) != 0) return 1;
         if (symlink("log/old", (strFolder + "/old").c_str()) != 0) return 2;
         for (const char* pszLink : {"/install.sh", "/old"})
           if (lchown((strFolder + pszLink).c_str(), kUser, kUser) != 0) return 3;
         return 0;
       },
       false},
      {"the top 0777", [](const std::string& strFolder) { return chmod(strFolder.c_str(), 0777); }, true},
      {"her 0777 and 0755 folders and 0666, 0644 files under a 0700 top",
       [](const std::string& strFolder) {
         for (const auto& [pszPath, nMode] : {std::pair<const char*, mode_t>{"/log", 01777},
                                              {"/log/old", 0755},
                                              {"/config.ini", 0666},
                                              {"/log/old/kept", 0644}})
           if (chmod((strFolder + pszPath).c_str(), nMode) != 0) return 1;
         return 0;
       },
       false},
      {"a 0640 file deep down",
       [](const std::string& strFolder) { return chmod((strFolder + "/log/old/kept").c_str(), 0640); }, false},
      {"her folder she cannot read (0300)",
       [](const std::string& strFolder) { return chmod((strFolder + "/log/old").c_str(), 0300); }, true},
      {"her folder she cannot list (0000)",
       [](const std::string& strFolder) { return chmod((strFolder + "/log").c_str(), 0000); }, true},
      {"her folder she cannot look into (0400)",
       [](const std::string& strFolder) { return chmod((strFolder + "/log/old").c_str(), 0400); }, true},
      {"his file", [&](const std::string& strFolder) { return his(strFolder + "/log/log_1.log"); }, true},
      {"his link",
       [&](const std::string& strFolder) {
         return symlink("/etc", (strFolder + "/log/old/etc").c_str()) != 0 ? 1 : his(strFolder + "/log/old/etc");
       },
       true},
      {"his FIFO",
       [&](const std::string& strFolder) {
         return mkfifo((strFolder + "/Temp").c_str(), 0600) != 0 ? 1 : his(strFolder + "/Temp");
       },
       true},
      {"his folder",
       [&](const std::string& strFolder) {
         return mkdir((strFolder + "/log/cache").c_str(), 0700) != 0 ? 1 : his(strFolder + "/log/cache");
       },
       true},
  };
  for (const bool bNoReplaceRefused : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.pszName) + (bNoReplaceRefused ? ", without RENAME_NOREPLACE" : ""));
      g_bNoReplaceRefused = bNoReplaceRefused;
      UsersFolder users(0700, 0700, 0600);
      const std::string& strFolder = users.strFolder;
      ASSERT_EQ(c.change(strFolder), 0);
      Entry topBefore;
      const std::vector<Entry> vecBefore = EntriesBelow(strFolder, &topBefore);
      ASSERT_GE(vecBefore.size(), 5u);

      std::string strError, strNotices;
      EXPECT_EQ(PrepareAsUser(strFolder, installed.path(), strError, NewFolderWorks, &strNotices), 0) << strError;
      const std::vector<std::string> vecAside = SetAsideIn(users.strHome);
      EXPECT_EQ(Mode(strFolder) & 07777, 0700u);
      struct stat st {};
      ASSERT_EQ(lstat(strFolder.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kUser);
      for (const char* pszName : {"harbrowmrv.sh", "install.sh", "client_ec.cfg"})
        EXPECT_EQ(LinkTarget(strFolder + "/" + pszName), installed.path() + "/" + pszName) << pszName;
      if (!c.bSetAside) {
        EXPECT_TRUE(vecAside.empty());
        EXPECT_EQ(st.st_ino, std::get<2>(topBefore)) << "a private folder was not used as it is";
        EXPECT_EQ(strNotices, "");
        // Her folders closed to others (their other bits kept), her files as
        // they were; links aside (the installed ones are pointed again).
        std::vector<Entry> vecExpected;
        for (Entry entry : vecBefore) {
          if (S_ISDIR(std::get<1>(entry))) std::get<1>(entry) &= ~static_cast<mode_t>(077);
          if (!S_ISLNK(std::get<1>(entry)) && std::get<3>(entry) != "[UserType]\ntype=2\n")
            vecExpected.push_back(entry);
        }
        std::vector<Entry> vecAfter;
        for (const Entry& entry : EntriesBelow(strFolder))
          if (!S_ISLNK(std::get<1>(entry)) && std::get<3>(entry) != "[UserType]\ntype=4\n") vecAfter.push_back(entry);
        EXPECT_EQ(vecAfter, vecExpected);
        EXPECT_EQ(ReadAll(strFolder + "/log/old/kept"), "deep");
        continue;
      }
      ASSERT_EQ(vecAside.size(), 1u) << "not set aside";
      const std::string strAside = users.strHome + "/" + vecAside[0];
      EXPECT_NE(st.st_ino, std::get<2>(topBefore));
      // The new folder is as a first start makes it: the links, and what the
      // client wrote through the descriptor.
      std::vector<std::string> vecNew = kNewFolderNames;
      vecNew.push_back("config.ini");
      std::sort(vecNew.begin(), vecNew.end());
      EXPECT_EQ(Names(strFolder), vecNew);
      EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=4\n");
      // The old one whole, only its top closed.
      Entry topAfter;
      EXPECT_EQ(EntriesBelow(strAside, &topAfter), vecBefore);
      EXPECT_EQ(std::get<0>(topAfter), std::get<0>(topBefore));
      EXPECT_EQ(std::get<2>(topAfter), std::get<2>(topBefore));
      EXPECT_EQ(std::get<1>(topAfter) & 07777, 0700u);
      EXPECT_EQ(strNotices, NoticeFor(strFolder, strAside) + "\n");
      // The next start uses the new folder and says nothing.
      EXPECT_EQ(PrepareAsUser(
                    strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices),
                0)
          << strError;
      EXPECT_EQ(strNotices, "");
      EXPECT_EQ(SetAsideIn(users.strHome), vecAside);
      EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=4\n");
      EXPECT_EQ(EntriesBelow(strAside), vecBefore);
    }
  g_bNoReplaceRefused = false;
}

std::string TodaysLog() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char szDay[16] = {0};
  strftime(szDay, sizeof(szDay), "%Y%m%d", &local);
  return std::string("log/log_") + szDay + ".log";
}

// A start ended (a test seam, then SIGKILL) between the rename of a folder
// found open to others and the close of its top leaves it 0777 beside the
// folder, with no folder at the name. The next start closes it (nothing
// inside changed) and works with a new folder, as do the tops of what an
// earlier version's remake left (".new-", ".old-"); another user's folder
// at such a name is left as it is. Nothing of any of them is read or
// changed but the tops of hers. The killed start's notice is pending in the
// new folder.
TEST(ProgramFolder, AStartKilledBetweenTheRenameAndTheCloseLeavesNothingOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  UsersFolder users(0777, 0777, 0644);
  const std::string& strFolder = users.strFolder;
  Entry topBefore;
  const std::vector<Entry> vecBefore = EntriesBelow(strFolder, &topBefore);
  // What an earlier remake left, and another user's folder at such a name.
  const std::string strNew = users.strHome + "/.harbrowmrv.new-Ab3dE9";
  const std::string strOld = users.strHome + "/.harbrowmrv.old-Ab3dE9";
  const std::string strHis = users.strHome + "/.harbrowmrv.open-hisHis";
  for (const std::string& strLeft : {strNew, strOld, strHis}) {
    ASSERT_EQ(mkdir(strLeft.c_str(), 0777), 0);
    ASSERT_EQ(chmod(strLeft.c_str(), 0777), 0);
    WriteAll(strLeft + "/inside", "left");
    ASSERT_EQ(chmod((strLeft + "/inside").c_str(), 0666), 0);
    const uid_t owner = strLeft == strHis ? kOther : kUser;
    ASSERT_EQ(chown(strLeft.c_str(), owner, owner), 0);
    ASSERT_EQ(chown((strLeft + "/inside").c_str(), owner, owner), 0);
  }

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!testsupport::BecomeUser(kUser)) _exit(126);
    SetFolderSetAsideHook([](const char*) { raise(SIGKILL); });
    std::string strError;
    PrepareProgramFolder(strFolder, installed.path(), strError);
    _exit(1);  // the seam never came
  }
  int nStatus = 0;
  ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL)
      << "the start was not ended at the seam: " << (WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1);
  const std::vector<std::string> vecAside = SetAsideIn(users.strHome);
  ASSERT_EQ(vecAside.size(), 2u);  // hers and his
  const std::string strAside =
      users.strHome + "/" + (vecAside[0] == ".harbrowmrv.open-hisHis" ? vecAside[1] : vecAside[0]);
  EXPECT_EQ(Mode(strAside) & 07777, 0777u) << "closed before the seam";
  EXPECT_EQ(Mode(strFolder), 0u);

  // The notice of it was not said: it is pending in the new folder.
  const std::string strNotice = NoticeFor(strFolder, strAside);
  std::string strError, strNotices;
  EXPECT_EQ(PrepareAsUser(
                strFolder, installed.path(), strError,
                [&](int fd) {
                  const int nWorks = NewFolderWorks(fd);
                  return nWorks != 0 ? nWorks : PendingIs(fd, strNotice);
                },
                &strNotices),
            0)
      << strError << " (41: the notice is not pending)";
  EXPECT_EQ(strNotices, "");
  Entry topAfter;
  EXPECT_EQ(EntriesBelow(strAside, &topAfter), vecBefore);
  EXPECT_EQ(std::get<2>(topAfter), std::get<2>(topBefore));
  EXPECT_EQ(std::get<1>(topAfter) & 07777, 0700u);
  for (const std::string& strLeft : {strNew, strOld}) {
    EXPECT_EQ(Mode(strLeft) & 07777, 0700u) << strLeft;
    EXPECT_EQ(Mode(strLeft + "/inside") & 07777, 0666u) << strLeft;
    EXPECT_EQ(ReadAll(strLeft + "/inside"), "left");
  }
  EXPECT_EQ(Mode(strHis) & 07777, 0777u);
  EXPECT_EQ(Mode(strFolder) & 07777, 0700u);
  EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=4\n");
  EXPECT_EQ(LinkTarget(strFolder + "/install.sh"), installed.path() + "/install.sh");
}

// After a first start (umask 022), she copies her own client_ec.cfg into her
// folder (0644) and puts a folder of hers there (0755, with a 0644 file). The
// other user kept a descriptor of that folder from a time its top was open.
// The next start uses the folder as it is (same inode, nothing said or set
// aside), closes her inner folder to others through what it opened (he adds
// nothing through his descriptor after the start) and keeps her files as
// they are; the next start again.
TEST(ProgramFolder, HerOwnFilesAndFoldersWhateverTheirModesLeaveHerPrivateFolderInUse) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed(true);
  ScratchDir scratch("hers");
  const std::string strHome = PrivateHomeIn(scratch);
  ASSERT_FALSE(strHome.empty());
  const std::string strFolder = strHome + "/harbrowmrv";
  std::string strError, strNotices;
  ASSERT_EQ(PrepareAsUser(strFolder, installed.path(), strError, NewFolderWorks, &strNotices), 0) << strError;
  ASSERT_EQ(testsupport::RunAsUser(kUser,
                                   [&] {
                                     umask(022);
                                     if (unlink((strFolder + "/client_ec.cfg").c_str()) != 0) return 1;
                                     WriteAll(strFolder + "/client_ec.cfg", "her own address");
                                     if (mkdir((strFolder + "/mine").c_str(), 0777) != 0) return 2;
                                     WriteAll(strFolder + "/mine/notes", "hers");
                                     return 0;
                                   }),
            0);
  ASSERT_EQ(Mode(strFolder + "/client_ec.cfg") & 07777, 0644u);
  ASSERT_EQ(Mode(strFolder + "/mine") & 07777, 0755u);
  ASSERT_EQ(Mode(strFolder + "/mine/notes") & 07777, 0644u);
  // He opened her folder while its top and her home were open, and keeps it.
  ASSERT_EQ(chmod(strHome.c_str(), 0755), 0);
  ASSERT_EQ(chmod(strFolder.c_str(), 0755), 0);
  ASSERT_EQ(chmod((strFolder + "/mine").c_str(), 0777), 0);
  int fdHeld = -1;
  testsupport::UserProcess other(
      kOther,
      [&] {
        fdHeld = open((strFolder + "/mine").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fdHeld >= 0 ? 0 : 1;
      },
      [&] {
        const int fdFile = openat(fdHeld, "his", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fdFile >= 0) return 10;  // added a file of his after the start
        return errno == EACCES ? 0 : 11;
      });
  ASSERT_EQ(other.started(), 0);
  ASSERT_EQ(chmod(strFolder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(strHome.c_str(), 0700), 0);
  struct stat before {};
  ASSERT_EQ(lstat(strFolder.c_str(), &before), 0);

  for (int nStart = 0; nStart < 2; ++nStart) {
    SCOPED_TRACE("start " + std::to_string(nStart));
    EXPECT_EQ(PrepareAsUser(
                  strFolder, installed.path(), strError, [](int fd) { return PendingIs(fd, ""); }, &strNotices),
              0)
        << strError;
    EXPECT_EQ(strNotices, "");
    EXPECT_TRUE(SetAsideIn(strHome).empty());
    struct stat after {};
    ASSERT_EQ(lstat(strFolder.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "her private folder was set aside";
    EXPECT_EQ(Mode(strFolder + "/mine") & 07777, 0700u) << "her inner folder left open";
    EXPECT_EQ(Mode(strFolder + "/mine/notes") & 07777, 0644u);
    EXPECT_EQ(ReadAll(strFolder + "/mine/notes"), "hers");
    EXPECT_EQ(Mode(strFolder + "/client_ec.cfg") & 07777, 0644u);
    EXPECT_EQ(LinkTarget(strFolder + "/client_ec.cfg"), "");
    EXPECT_EQ(ReadAll(strFolder + "/client_ec.cfg"), "her own address");
    EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=4\n");
  }
  EXPECT_EQ(other.finish(), 0) << "10: he added a file through what he kept";
  EXPECT_EQ(Names(strFolder + "/mine"), std::vector<std::string>{"notes"});
}

// The notice of a folder set aside stays pending in the new folder, start
// after start, until its box was answered (ForgetFolderNotice); a later
// start says nothing more of it (standard error and the flow log say it
// once). A notice record beside the folder that names no folder set aside
// (a start ended before its rename), or one half written, is dropped.
TEST(ProgramFolder, TheNoticeOfAFolderSetAsideStaysPendingUntilItsBoxWasAnswered) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  UsersFolder users(0777, 0700, 0600);
  const std::string& strFolder = users.strFolder;
  std::string strError, strNotices;
  ASSERT_EQ(PrepareAsUser(
                strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices),
            0)
      << strError;
  const std::vector<std::string> vecAside = SetAsideIn(users.strHome);
  ASSERT_EQ(vecAside.size(), 1u);
  const std::string strNotice = NoticeFor(strFolder, users.strHome + "/" + vecAside[0]);
  EXPECT_EQ(strNotices, strNotice + "\n");
  EXPECT_EQ(Mode(strFolder + "/.set-aside") & 07777, 0600u);
  for (int nStart = 0; nStart < 2; ++nStart) {
    EXPECT_EQ(PrepareAsUser(
                  strFolder, installed.path(), strError, [&](int fd) { return PendingIs(fd, strNotice); }, &strNotices),
              0)
        << strError;
    EXPECT_EQ(strNotices, "");
  }
  // Answered.
  EXPECT_EQ(PrepareAsUser(strFolder, installed.path(), strError,
                          [](int fd) {
                            if (fchdir(fd) != 0) return 40;
                            ForgetFolderNotice();
                            return 0;
                          }),
            0);
  EXPECT_EQ(PrepareAsUser(strFolder, installed.path(), strError, [](int fd) { return PendingIs(fd, ""); }), 0);
  // A record of a start ended before its rename.
  const std::string strRecord = users.strHome + "/.harbrowmrv.set-aside";
  WriteAll(strRecord, ".harbrowmrv.open-gone00\nnothing was set aside");
  WriteAll(strRecord + ".new", ".harbrowmrv.open-gone01\nhalf written");
  for (const std::string& strLeft : {strRecord, strRecord + ".new"}) ASSERT_EQ(chown(strLeft.c_str(), kUser, kUser), 0);
  EXPECT_EQ(PrepareAsUser(strFolder, installed.path(), strError, [](int fd) { return PendingIs(fd, ""); }), 0);
  EXPECT_EQ(Names(users.strHome), (std::vector<std::string>{vecAside[0], "harbrowmrv"}));
}

// Where the set-aside hook below puts a file of hers: at the folder's name.
char g_szBlockAt[512] = {0};

// After the folder was set aside, its name is taken (a file of hers put
// there), so that no new folder can be made: the start is refused saying
// what is true, the folder set aside and no new one in use (nothing says it
// started). Once the name is free again, the next start makes the new
// folder and the notice is pending in it.
TEST(ProgramFolder, ANewFolderThatCannotBeMadeIsRefusedSayingTheOldOneWasSetAside) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run as the user";
  Installed installed;
  UsersFolder users(0777, 0700, 0600);
  const std::string& strFolder = users.strFolder;
  snprintf(g_szBlockAt, sizeof(g_szBlockAt), "%s", strFolder.c_str());
  std::string strError, strNotices;
  EXPECT_EQ(PrepareAsUser(
                strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices,
                [] { SetFolderSetAsideHook([](const char*) { WriteAll(g_szBlockAt, "hers"); }); }),
            1);
  const std::vector<std::string> vecAside = SetAsideIn(users.strHome);
  ASSERT_EQ(vecAside.size(), 1u);
  const std::string strNotice = NoticeFor(strFolder, users.strHome + "/" + vecAside[0]);
  const std::string strFact = strNotice.substr(0, strNotice.find("网银客户端已使用"));
  EXPECT_EQ(strError.rfind(strFact + "新的程序文件夹无法使用：无法打开程序文件夹（不跟随链接） " + strFolder + "：", 0),
            0u)
      << strError;
  EXPECT_EQ(strError.find("已使用新的程序文件夹启动"), std::string::npos) << strError;
  EXPECT_EQ(strNotices, "");
  ASSERT_EQ(unlink(strFolder.c_str()), 0);
  EXPECT_EQ(PrepareAsUser(
                strFolder, installed.path(), strError, [&](int fd) { return PendingIs(fd, strNotice); }, &strNotices),
            0)
      << strError;
  EXPECT_EQ(strNotices, "");
}

// A name for his entry in the folder strFolder such that a listing of it
// (as the start reads it) shows it before (bBefore) or after strOther; the
// entry is made (a file, as root) and given to kOther. Empty when none of
// the tried names lies there.
std::string HisNameListed(const std::string& strFolder, const std::string& strOther, bool bBefore) {
  for (int i = 0; i < 200; ++i) {
    const std::string strName = "his" + std::to_string(i);
    WriteAll(strFolder + "/" + strName, "his");
    std::vector<std::string> vecOrder;
    if (DIR* pDir = opendir(strFolder.c_str())) {
      while (dirent* pEntry = readdir(pDir)) vecOrder.push_back(pEntry->d_name);
      closedir(pDir);
    }
    const auto his = std::find(vecOrder.begin(), vecOrder.end(), strName);
    const auto other = std::find(vecOrder.begin(), vecOrder.end(), strOther);
    if (his != vecOrder.end() && other != vecOrder.end() && (his < other) == bBefore) {
      lchown((strFolder + "/" + strName).c_str(), kOther, kOther);
      return strName;
    }
    unlink((strFolder + "/" + strName).c_str());
  }
  return std::string();
}

// The look stops at the first entry that is not hers: her open folders
// listed after it are left as they are in the folder set aside. Her private
// folders deeper than the look goes, listed before his entry, do not keep
// the folder from being set aside.
TEST(ProgramFolder, TheLookStopsAtTheFirstEntryNotHersAndSetsTheFolderAside) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  for (const bool bDeep : {false, true}) {
    SCOPED_TRACE(bDeep ? "her folders 70 deep listed first" : "her open folder listed after his file");
    UsersFolder users(0700, 0700, 0600);
    const std::string& strFolder = users.strFolder;
    std::string strMine;
    if (bDeep) {
      strMine = "deep";
      std::string strPath = strFolder + "/deep";
      for (int i = 0; i < 70; ++i, strPath += "/d") {
        ASSERT_EQ(mkdir(strPath.c_str(), 0700), 0);
        ASSERT_EQ(chown(strPath.c_str(), kUser, kUser), 0);
      }
    } else {
      strMine = "mine";
      ASSERT_EQ(mkdir((strFolder + "/mine").c_str(), 0755), 0);
      ASSERT_EQ(chmod((strFolder + "/mine").c_str(), 0755), 0);
      ASSERT_EQ(chown((strFolder + "/mine").c_str(), kUser, kUser), 0);
    }
    // Depth first: her folder (and all below) before his file, or after.
    ASSERT_FALSE(HisNameListed(strFolder, strMine, !bDeep).empty());
    Entry topBefore;
    const std::vector<Entry> vecBefore = EntriesBelow(strFolder, &topBefore);

    std::string strError, strNotices;
    EXPECT_EQ(PrepareAsUser(strFolder, installed.path(), strError, NewFolderWorks, &strNotices), 0) << strError;
    const std::vector<std::string> vecAside = SetAsideIn(users.strHome);
    ASSERT_EQ(vecAside.size(), 1u) << "not set aside";
    Entry topAfter;
    EXPECT_EQ(EntriesBelow(users.strHome + "/" + vecAside[0], &topAfter), vecBefore) << "changed inside";
    EXPECT_EQ(std::get<2>(topAfter), std::get<2>(topBefore));
    EXPECT_EQ(strNotices, NoticeFor(strFolder, users.strHome + "/" + vecAside[0]) + "\n");
  }
}

// The rename aside fails (here: a file system without RENAME_NOREPLACE,
// whose plain rename then fails too): the start is refused saying so, and
// nothing is left beside the folder (no placeholder, no notice); the folder
// is as it was.
TEST(ProgramFolder, ARenameAsideThatFailsLeavesNothingBeside) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run as the user";
  Installed installed;
  UsersFolder users(0777, 0700, 0600);
  Entry topBefore;
  const std::vector<Entry> vecBefore = EntriesBelow(users.strFolder, &topBefore);
  g_bNoReplaceRefused = true;
  g_nRenameatErrno = EBUSY;
  std::string strError;
  EXPECT_EQ(PrepareAsUser(users.strFolder, installed.path(), strError), 1);
  g_bNoReplaceRefused = false;
  g_nRenameatErrno = 0;
  EXPECT_NE(strError.find("无法将程序文件夹移到一旁 " + users.strFolder + "："), std::string::npos) << strError;
  EXPECT_EQ(Names(users.strHome), std::vector<std::string>{"harbrowmrv"});
  Entry topAfter;
  EXPECT_EQ(EntriesBelow(users.strFolder, &topAfter), vecBefore);
  EXPECT_EQ(topAfter, topBefore);
}

// Another folder put at the folder's name between its look and its rename
// aside: what was renamed is not what was looked at, and the start is
// refused saying so; nothing is used, her folder (moved away) is as it was.
TEST(ProgramFolder, AFolderExchangedAtTheRenameIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run as the user";
  Installed installed;
  UsersFolder users(0777, 0700, 0600);
  const std::vector<Entry> vecBefore = EntriesBelow(users.strFolder);
  g_bSwapAtTheRename = true;
  std::string strError, strNotices;
  EXPECT_EQ(PrepareAsUser(
                users.strFolder, installed.path(), strError, [](int) { return 0; }, &strNotices),
            1);
  g_bSwapAtTheRename = false;
  EXPECT_NE(
      strError.find("程序文件夹 " + users.strFolder + " 在移到一旁（作为 " + users.strHome + "/.harbrowmrv.open-"),
      std::string::npos)
      << strError;
  EXPECT_NE(strError.find("）时被替换，不能使用。"), std::string::npos) << strError;
  EXPECT_EQ(strNotices, "");
  EXPECT_EQ(EntriesBelow(users.strFolder + ".moved"), vecBefore);
  EXPECT_EQ(Mode(users.strHome + "/.harbrowmrv.set-aside"), 0u) << "a notice of what was not set aside";
}

// A first start under umask 0277 makes the missing parents and the folder
// hers and 0700; the next start, under 022, works in it.
TEST(ProgramFolder, TheFoldersAStartMakesAreHersAndPrivateWhateverHerUmask) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run as the user";
  Installed installed;
  ScratchDir scratch("umask");
  const std::string strHome = PrivateHomeIn(scratch);
  ASSERT_FALSE(strHome.empty());
  const std::string strFolder = strHome + "/.local/share/harbrowmrv";
  for (const mode_t nUmask : {0277, 022}) {
    SCOPED_TRACE("umask " + std::to_string(nUmask));
    std::string strError, strNotices;
    // The start writes in it.
    const auto writes = [nUmask](int fd) {
      const int fdFile = openat(fd, ("written under " + std::to_string(nUmask)).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fdFile < 0) return 20;
      close(fdFile);
      return 0;
    };
    EXPECT_EQ(PrepareAsUser(strFolder, installed.path(), strError, writes, &strNotices, [nUmask] { umask(nUmask); }), 0)
        << strError;
    for (const std::string& strMade : {strHome + "/.local", strHome + "/.local/share", strFolder}) {
      struct stat st {};
      ASSERT_EQ(lstat(strMade.c_str(), &st), 0) << strMade;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << strMade;
      EXPECT_EQ(st.st_uid, kUser) << strMade;
    }
  }
}

// The keys of the segments that `ipcs -m` lists.
std::vector<key_t> ListedSegmentKeys() {
  std::string strOut;
  testsupport::RunProgram({"ipcs", "-m"}, "", &strOut);
  std::vector<key_t> vecKeys;
  std::istringstream lines(strOut);
  for (std::string strLine; std::getline(lines, strLine);)
    if (strLine.rfind("0x", 0) == 0)
      vecKeys.push_back(static_cast<key_t>(std::stoul(strLine.substr(0, 10), nullptr, 16)));
  return vecKeys;
}

// Her folder, left open to others, still has the records of a run at its
// keys (ftok of the folder); another user's segment holds one of them. The
// start that sets it aside removes hers (gone from `ipcs -m`) and leaves
// his alone.
TEST(ProgramFolder, TheRecordsOfAFolderSetAsideGoWithIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  UsersFolder users(0777, 0700, 0600);
  std::vector<key_t> vecKeys;
  for (const int nId : {0, 1, 2, 68, 4}) vecKeys.push_back(ftok(users.strFolder.c_str(), nId));
  const auto make = [](key_t key) { return shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1; };
  ASSERT_EQ(testsupport::RunAsUser(kOther, [&] { return make(vecKeys[1]); }), 0);
  ASSERT_EQ(testsupport::RunAsUser(kUser,
                                   [&] {
                                     for (size_t i = 0; i < vecKeys.size(); ++i)
                                       if (i != 1 && make(vecKeys[i]) != 0) return 1;
                                     return 0;
                                   }),
            0);
  std::vector<key_t> vecListed = ListedSegmentKeys();
  for (const key_t key : vecKeys)
    ASSERT_NE(std::find(vecListed.begin(), vecListed.end(), key), vecListed.end()) << std::hex << key;

  std::string strError;
  EXPECT_EQ(PrepareAsUser(users.strFolder, installed.path(), strError), 0) << strError;
  ASSERT_EQ(SetAsideIn(users.strHome).size(), 1u);
  vecListed = ListedSegmentKeys();
  for (size_t i = 0; i < vecKeys.size(); ++i)
    EXPECT_EQ(std::find(vecListed.begin(), vecListed.end(), vecKeys[i]) != vecListed.end(), i == 1)
        << "key " << std::hex << vecKeys[i];
  for (const key_t key : vecKeys) {
    const int nId = shmget(key, 0, 0);
    if (nId >= 0) shmctl(nId, IPC_RMID, nullptr);
  }
}

// A folder open at its top holding 100,000 names: the start sets it aside
// without looking at any of them (the looks counted at fstatat). The same
// count sees every name of a private folder looked at, so it counts.
TEST(ProgramFolder, AFolderOpenAtItsTopIsSetAsideWithoutALookInside) {
  Installed installed;
  ScratchDir home("many");
  const std::string strFolder = home.file("harbrowmrv");
  ASSERT_EQ(mkdir(strFolder.c_str(), 0700), 0);
  const int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  constexpr int kNames = 100000;
  for (int i = 0; i < kNames; ++i) {
    const int fdFile = openat(fd, ("name-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fdFile, 0) << i;
    close(fdFile);
  }
  close(fd);
  strcpy(g_szCountedPrefix, "name-");

  // Private: every name is looked at.
  g_nLooks = 0;
  std::string strError;
  std::vector<std::string> vecNotices;
  ASSERT_TRUE(PrepareProgramFolder(strFolder, installed.path(), strError, nullptr, &vecNotices)) << strError;
  EXPECT_EQ(g_nLooks.load(), kNames) << "the seam does not count the looks";
  EXPECT_TRUE(vecNotices.empty());

  // Open at its top: none is.
  ASSERT_EQ(chmod(strFolder.c_str(), 0777), 0);
  g_nLooks = 0;
  ASSERT_TRUE(PrepareProgramFolder(strFolder, installed.path(), strError, nullptr, &vecNotices)) << strError;
  EXPECT_EQ(g_nLooks.load(), 0);
  g_szCountedPrefix[0] = '\0';
  EXPECT_EQ(vecNotices.size(), 1u);
  const std::vector<std::string> vecAside = SetAsideIn(home.path());
  ASSERT_EQ(vecAside.size(), 1u);
  EXPECT_EQ(Mode(home.file(vecAside[0])) & 07777, 0700u);
  EXPECT_EQ(Names(strFolder), kNewFolderNames);
}

// What the user's start and the other user's two loops share (a mapping
// both processes inherit): the loops' counts of exchanges done, and a pause
// the test asks for and each loop confirms.
struct Exchanges {
  std::atomic<long> nDone[2];
  std::atomic<int> nPause;
  std::atomic<int> nPaused[2];
  std::atomic<int> nStop;
};

// Asks both loops to pause (or go on) and waits by time until each says so.
bool Pause(Exchanges* pShared, bool bPause) {
  pShared->nPause = bPause ? 1 : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pShared->nPaused[0] == pShared->nPause && pShared->nPaused[1] == pShared->nPause) return true;
    usleep(200);
  }
  return false;
}

// Two ordinary users. Her folder, left 0777 by an earlier version, holds his
// sticky 1777 folder Temp with his file and her file, and her two 0777
// folders a and b with a file of hers each. From before her start he runs
// two loops through what he opened while it was open: one exchanging his
// file with hers in Temp, one exchanging a and b in her folder. Over 50
// starts (each with her folder opened again: the set-aside folder moved
// back, 0777), each start sets it aside whole: every entry the same as
// before (owner, mode, inode, bytes, whatever names his exchanges gave
// them), only the top closed, nothing of his or hers removed; and her new
// folder is private and works.
TEST(ProgramFolder, AnotherUsersExchangesInHerOpenFolderChangeNothingItIsSetAsideWith) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the two users";
  Installed installed;
  UsersFolder users(0777, 0700, 0600);
  const std::string& strFolder = users.strFolder;
  const std::string strTemp = strFolder + "/Temp";
  ASSERT_EQ(mkdir(strTemp.c_str(), 0777), 0);
  ASSERT_EQ(chmod(strTemp.c_str(), 01777), 0);
  ASSERT_EQ(chown(strTemp.c_str(), kOther, kOther), 0);
  WriteAll(strTemp + "/his", "his bytes");
  ASSERT_EQ(chown((strTemp + "/his").c_str(), kOther, kOther), 0);
  WriteAll(strTemp + "/hers", "her bytes");
  ASSERT_EQ(chmod((strTemp + "/hers").c_str(), 0600), 0);
  ASSERT_EQ(chown((strTemp + "/hers").c_str(), kUser, kUser), 0);
  for (const char* pszName : {"a", "b"}) {
    const std::string strSub = strFolder + "/" + pszName;
    ASSERT_EQ(mkdir(strSub.c_str(), 0777), 0);
    ASSERT_EQ(chmod(strSub.c_str(), 0777), 0);
    WriteAll(strSub + "/in", std::string("in ") + pszName);
    ASSERT_EQ(chmod((strSub + "/in").c_str(), 0600), 0);
    ASSERT_EQ(chown(strSub.c_str(), kUser, kUser), 0);
    ASSERT_EQ(chown((strSub + "/in").c_str(), kUser, kUser), 0);
  }
  Entry topBefore;
  const std::vector<Entry> vecBefore = EntriesBelow(strFolder, &topBefore);
  ASSERT_EQ(vecBefore.size(), 12u);

  void* pMap = mmap(nullptr, sizeof(Exchanges), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pMap, MAP_FAILED);
  auto* pShared = new (pMap) Exchanges{};
  std::vector<std::thread> vecLoops;
  testsupport::UserProcess other(
      kOther,
      [&] {
        const int fdFolder = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int fdTemp = open(strTemp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0 || fdTemp < 0) return 1;
        const struct {
          int fd;
          const char* pszA;
          const char* pszB;
        } loops[] = {{fdTemp, "his", "hers"}, {fdFolder, "a", "b"}};
        for (int i = 0; i < 2; ++i)
          vecLoops.emplace_back([pShared, i, loop = loops[i]] {
            while (pShared->nStop == 0) {
              pShared->nPaused[i] = pShared->nPause.load();
              if (pShared->nPause != 0) {
                usleep(100);
                continue;
              }
              if (syscall(SYS_renameat2, loop.fd, loop.pszA, loop.fd, loop.pszB, RENAME_EXCHANGE) == 0)
                ++pShared->nDone[i];
            }
          });
        return 0;
      },
      [&] {
        pShared->nStop = 1;
        for (std::thread& loop : vecLoops) loop.join();
        return 0;
      },
      600);
  ASSERT_EQ(other.started(), 0);

  constexpr int kStarts = 50;
  int nStart = 0;
  for (; nStart < kStarts && !HasFatalFailure(); ++nStart) {
    SCOPED_TRACE("start " + std::to_string(nStart));
    // Both loops run when the start begins.
    const long nTempBefore = pShared->nDone[0], nFolderBefore = pShared->nDone[1];
    ASSERT_TRUE(Pause(pShared, false));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((pShared->nDone[0] == nTempBefore || pShared->nDone[1] == nFolderBefore) &&
           std::chrono::steady_clock::now() < deadline)
      usleep(100);
    ASSERT_GT(pShared->nDone[0], nTempBefore) << "his exchange in Temp does not run";
    ASSERT_GT(pShared->nDone[1], nFolderBefore) << "his exchange of her folders does not run";

    std::string strError, strNotices;
    EXPECT_EQ(PrepareAsUser(strFolder, installed.path(), strError, NewFolderWorks, &strNotices), 0) << strError;
    ASSERT_TRUE(Pause(pShared, true));
    EXPECT_EQ(CountOf(strNotices, "曾对其他用户开放"), 1u) << strNotices;
    const std::vector<std::string> vecAside = SetAsideIn(users.strHome);
    ASSERT_EQ(vecAside.size(), 1u);
    const std::string strAside = users.strHome + "/" + vecAside[0];
    Entry topAfter;
    EXPECT_EQ(EntriesBelow(strAside, &topAfter), vecBefore);
    EXPECT_EQ(std::get<2>(topAfter), std::get<2>(topBefore));
    EXPECT_EQ(std::get<1>(topAfter) & 07777, 0700u);
    struct stat st {};
    ASSERT_EQ(lstat(strFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::vector<std::string> vecNew = kNewFolderNames;
    vecNew.push_back("config.ini");
    std::sort(vecNew.begin(), vecNew.end());
    EXPECT_EQ(Names(strFolder), vecNew);
    EXPECT_EQ(ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=4\n");

    // Her folder opened again, as an earlier version left it.
    std::error_code error;
    std::filesystem::remove_all(strFolder, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_EQ(rename(strAside.c_str(), strFolder.c_str()), 0);
    ASSERT_EQ(chmod(strFolder.c_str(), 0777), 0);
  }
  EXPECT_EQ(nStart, kStarts);
  const long nTemp = pShared->nDone[0], nFolder = pShared->nDone[1];
  EXPECT_EQ(other.finish(60), 0);
  std::cout << kStarts << " starts; his exchanges: " << nTemp << " in Temp, " << nFolder << " of her folders\n";
  munmap(pMap, sizeof(Exchanges));
}

// Two ordinary users. While the user's program folder (left by an earlier
// version) was open to others, the other user entered it and its log/,
// opened the log file and config.ini and locks both for good. The user's
// client then starts as main does (program folder, umask, flow log, its
// files): the other user lists and reads nothing it writes (no new log
// line, no new file, no new setting) through what he kept, and his locks
// hold the client up by no more than the flow log's bound. The earlier
// folder is set aside as it was (only its top closed).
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
  const std::vector<Entry> vecBefore = EntriesBelow(strFolder);

  int fdFolder = -1, fdLog = -1, fdConfig = -1;
  std::vector<std::string> vecSeen;
  testsupport::UserProcess other(
      kOther,
      [&] {
        fdFolder = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0 || chdir((strFolder + "/log").c_str()) != 0) return 1;
        fdLog = open((strFolder + "/" + strLog).c_str(), O_RDONLY | O_CLOEXEC);
        fdConfig = open((strFolder + "/config.ini").c_str(), O_RDONLY | O_CLOEXEC);
        if (fdLog < 0 || fdConfig < 0) return 2;
        if (flock(fdLog, LOCK_EX | LOCK_NB) != 0 || flock(fdConfig, LOCK_EX | LOCK_NB) != 0) return 3;
        const int fdHere = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        vecSeen = testsupport::NamesIn(fdHere);
        close(fdHere);
        return vecSeen.empty() ? 4 : 0;
      },
      [&] {
        const int fdHere = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (testsupport::NamesIn(fdHere) != vecSeen) return 10;  // a new name in the log folder
        char szBuffer[4096] = {0};
        if (pread(fdLog, szBuffer, sizeof(szBuffer) - 1, 0) < 0 || strstr(szBuffer, "after the start")) return 11;
        memset(szBuffer, 0, sizeof(szBuffer));
        if (pread(fdConfig, szBuffer, sizeof(szBuffer) - 1, 0) < 0 || strstr(szBuffer, "type=5")) return 12;
        if (faccessat(fdFolder, "Temp/new", F_OK, 0) == 0) return 13;  // reaches a new file through the old folder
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
    if (mkdir("Temp", 0700) != 0) return 5;
    WriteAll("Temp/new", "written since");
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(3000)) return 4;  // past the bound
    return 0;
  });
  EXPECT_EQ(nClient, 0) << "1: refused; 4: held up past the bound; 5: no new folder; -1: never came back";
  EXPECT_EQ(other.finish(), 0) << "10: lists a new name in the log folder; 11: reads new log lines; 12: reads "
                                  "the new setting; 13, 14: reaches new files";

  EXPECT_EQ(Mode(strFolder) & 07777, 0700u);
  EXPECT_EQ(Mode(strFolder + "/log") & 07777, 0700u);
  EXPECT_EQ(Mode(strFolder + "/" + strLog) & 07777, 0600u);
  EXPECT_EQ(Mode(strFolder + "/Temp/new") & 07777, 0600u);
  EXPECT_EQ(CountOf(ReadAll(strFolder + "/" + strLog), "after the start"), 20u);
  const std::vector<std::string> vecAside = SetAsideIn(users.strHome);
  ASSERT_EQ(vecAside.size(), 1u);
  EXPECT_EQ(EntriesBelow(users.strHome + "/" + vecAside[0]), vecBefore);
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
    EXPECT_NE(strError.find("无法检查程序文件夹：" + users.strFolder + "/d/"), std::string::npos) << strError;
    EXPECT_NE(strError.find(" 在 64 层文件夹之下，客户端不检查更深的文件夹。"), std::string::npos) << strError;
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
      {"her folder", [](const std::string& strAt, const std::string&) { return mkdir(strAt.c_str(), 0755); }, "文件夹"},
      {"her link to a folder of hers",
       [](const std::string& strAt, const std::string& strHers) { return symlink(strHers.c_str(), strAt.c_str()); },
       "链接"},
      {"her link to the user's own folder",
       [](const std::string& strAt, const std::string&) { return symlink((strAt + ".mine").c_str(), strAt.c_str()); },
       "链接"},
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
    EXPECT_NE(strError.find("程序文件夹 " + users.strFolder + " 是另一个用户 " + UserLabel(kOther) + " 的" + c.pszWhat +
                            "，不能使用。"),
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
  EXPECT_NE(strError.find("无法打开程序文件夹（不跟随链接）"), std::string::npos) << strError;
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
    EXPECT_NE(strError.find("另一个用户"), std::string::npos) << strError;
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
    if (c.bOk) {
      EXPECT_EQ(strFolder, c.strFolder);
    }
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

bool Mapped(const std::string& strFile) { return ReadAll("/proc/self/maps").find(strFile) != std::string::npos; }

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
      {"a semaphore open to all (0666)", [&] { return plantSem(0666); }, strTag},
      {"a semaphore others may read (0640)", [&] { return plantSem(0640); }, strTag},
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
      {"a folder",
       [&] {
         EXPECT_EQ(mkdir(strFile.c_str(), 0700), 0);
         return nullptr;
       },
       strTag},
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
