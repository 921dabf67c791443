// The client's private umask and the user's: under the user's umask 022 and
// 027 a file the client saves for her, a folder it makes for her and a
// program it starts (directly, or from a child it forked itself, as the
// restart does) get what her shell gets under the same umask, while what the
// client writes for itself stays private. The shell, run under that umask,
// is the independent peer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ProgramStart.h"
#include "TestSupport.h"
#include "UserUmask.h"

namespace {

mode_t Mode(const std::string& strPath) {
  struct stat st {};
  return lstat(strPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

int WaitStatus(pid_t pid) {
  int nStatus = 0;
  while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

// What the user's shell makes under the umask it runs with.
const char* const kShellSide = "umask > umask.txt; : > file; mkdir folder";

TEST(UserUmask, SavedFilesFoldersAndStartedProgramsGetTheUsersUmaskAndTheClientsOwnStayPrivate) {
  for (const mode_t nUser : {mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(nUser);
    testsupport::ScratchDir peer("umask-peer");
    testsupport::ScratchDir client("umask-client");
    {
      const mode_t nOld = umask(nUser);
      std::string strIgnored;
      EXPECT_EQ(testsupport::RunProgram({"sh", "-c", std::string("cd \"$1\" && ") + kShellSide, "sh", peer.path()}, "",
                                      &strIgnored),
                0);
      umask(nOld);
    }
    const int nChild = testsupport::RunInChild([&] {
      umask(nUser);
      KeepPrivateUmask();
      if (chdir(client.path().c_str()) != 0) return 1;
      // The client's own files: private whatever the user's umask.
      const int fdOwn = open("own", O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fdOwn < 0 || close(fdOwn) != 0 || mkdir("ownfolder", 0777) != 0) return 2;
      // Saved for her: written like the client's own, then given her mode.
      const int nSavedMode = UserFileModeFor("saved");
      const int fdSaved = open("saved", O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fdSaved < 0 || close(fdSaved) != 0 || !GiveUserFileMode("saved", nSavedMode)) return 3;
      if (MakeUserFolder("folder") != 0) return 4;
      // Started directly, from the client's working folder.
      char szSh[] = "sh", szC[] = "-c", szStarted[] = "umask > started.txt; : > startedfile";
      char* argv[] = {szSh, szC, szStarted, nullptr};
      pid_t pid = -1;
      if (programstart::Start("sh", argv, programstart::StartOptions(), &pid) != 0 || WaitStatus(pid) != 0) return 5;
      // Started from a child of the client's own, as the restart does.
      char szForked[] = "umask > forked.txt";
      char* argvForked[] = {szSh, szC, szForked, nullptr};
      const programstart::PreparedStart prepared("sh", argvForked, programstart::StartOptions());
      const pid_t forked = fork();
      if (forked == 0) {
        prepared.Exec();
        _exit(127);
      }
      if (forked < 0 || WaitStatus(forked) != 0) return 6;
      // The client itself still runs with the private umask.
      const int fdLater = open("later", O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fdLater < 0 || close(fdLater) != 0) return 7;
      return 0;
    });
    ASSERT_EQ(nChild, 0);

    const std::string strUmask = testsupport::ReadAll(peer.file("umask.txt"));
    EXPECT_EQ(strUmask, nUser == 022 ? "0022\n" : "0027\n");
    EXPECT_EQ(Mode(client.file("own")), 0600u);
    EXPECT_EQ(Mode(client.file("later")), 0600u);
    EXPECT_EQ(Mode(client.file("ownfolder")), 0700u);
    EXPECT_EQ(Mode(client.file("saved")), Mode(peer.file("file")));
    EXPECT_EQ(Mode(client.file("folder")), Mode(peer.file("folder")));
    EXPECT_EQ(Mode(client.file("startedfile")), Mode(peer.file("file")));
    EXPECT_EQ(testsupport::ReadAll(client.file("started.txt")), strUmask);
    EXPECT_EQ(testsupport::ReadAll(client.file("forked.txt")), strUmask);
  }
}

// A file of hers the user chose to overwrite keeps its own permission bits
// and loses its set-id and sticky bits, which new content must not carry
// (an ordinary user's write clears set-id bits the same way); a new file
// gets 0666 less her umask.
TEST(UserUmask, AnOverwrittenFileKeepsItsPermissionBitsButNoSetIdOrStickyBit) {
  const struct {
    mode_t nBefore;  // 0: no file there yet
    mode_t nAfter;
  } cases[] = {
      {0, 0644},     {0600, 0600},  {0640, 0640},  {0755, 0755},
      {04755, 0755}, {02750, 0750}, {01644, 0644}, {06777, 0777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nBefore);
    testsupport::ScratchDir scratch("umask-overwrite");
    const std::string strFile = scratch.file("saved");
    if (c.nBefore != 0) {
      testsupport::WriteAll(strFile, "before");
      ASSERT_EQ(chmod(strFile.c_str(), c.nBefore), 0);
      ASSERT_EQ(Mode(strFile), c.nBefore);
    }
    const int nChild = testsupport::RunInChild([&] {
      umask(022);
      KeepPrivateUmask();
      const int nMode = UserFileModeFor(strFile);
      const int fd = open(strFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || write(fd, "after", 5) != 5 || close(fd) != 0) return 1;
      return GiveUserFileMode(strFile, nMode) ? 0 : 2;
    });
    ASSERT_EQ(nChild, 0);
    EXPECT_EQ(Mode(strFile), c.nAfter);
    EXPECT_EQ(testsupport::ReadAll(strFile), "after");
  }
}

// A program that cannot start says why; its working folder and its
// standard output are what the caller asked, and no other descriptor of the
// caller's reaches it (nothing to ask for).
TEST(UserUmask, TheProgramStartReportsAFailedStartAndGivesTheProgramWhatWasAsked) {
  testsupport::ScratchDir scratch("umask-start");
  char szMissing[] = "harbrow-no-such-program";
  char* argvMissing[] = {szMissing, nullptr};
  pid_t pid = -1;
  EXPECT_EQ(programstart::Start(szMissing, argvMissing, programstart::StartOptions(), &pid), ENOENT);

  char szSh[] = "sh", szC[] = "-c", szPwd[] = "pwd; ls /proc/self/fd";
  char* argv[] = {szSh, szC, szPwd, nullptr};
  programstart::StartOptions badFolder;
  const std::string strMissing = scratch.file("missing");
  badFolder.folder = strMissing.c_str();
  EXPECT_EQ(programstart::Start("sh", argv, badFolder, &pid), ENOENT);

  const int fdKept = open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);  // inheritable
  ASSERT_GE(fdKept, 3);
  const int fdOut = open(scratch.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fdOut, 0);
  programstart::StartOptions how;
  how.folder = "/";
  how.stdoutFd = fdOut;
  ASSERT_EQ(programstart::Start("sh", argv, how, &pid), 0);
  EXPECT_EQ(WaitStatus(pid), 0);
  close(fdOut);
  close(fdKept);
  // "/" and the listing's own descriptors 0, 1, 2 and 3 (ls's folder).
  EXPECT_EQ(testsupport::ReadAll(scratch.file("out")), "/\n0\n1\n2\n3\n");
}

}  // namespace
