// File-system side of the download object: the file name taken from the URL,
// the target folder with its missing parents, and a file's size.
#include <sys/stat.h>

#include "CFetcha.h"
#include "DownloadTestSupport.h"

namespace fetchatest {
namespace {

struct NameCase {
  const char* url;
  const char* name;
};

TEST(FileName, IsTheLastSegmentAsItStands) {
  const NameCase cases[] = {
      {"http://h/pkg/client_1.2.deb", "client_1.2.deb"},
      {"http://h/a/b.zip?v=3&x=1", "b.zip?v=3&x=1"},        // the query stays
      {"http://h/get?file=a/b.zip", "b.zip"},               // last '/' of the whole URL
      {"http://h/dir\\sub\\f.bin", "dir\\sub\\f.bin"},      // backslashes only without '/'
      {"c:\\temp\\f.bin", "f.bin"},
      {"plainname", "plainname"},
      {"http://h/dir/", ""},
      {"", ""},
  };
  CFetcha fetcha(nullptr, nullptr, 0);
  for (const NameCase& c : cases) EXPECT_STREQ(fetcha.GetFileName(c.url), c.name) << c.url;
}

struct FolderCase {
  const char* name;
  mode_t umask;
  // Expected permission bits, 0777 with the umask bits cleared: 0777 & ~027 is 0750.
  mode_t mode;
};

TEST(TargetFolder, CreatedWithMissingParentsLessTheUmask) {
  const FolderCase cases[] = {{"umask_022", 022, 0755}, {"umask_077", 077, 0700},
                              {"umask_027", 027, 0750}};
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    tuvktest::TestHttpServer server;
    ASSERT_TRUE(server.ok());
    const std::string top = scratch.path() + "/level1";
    const std::string folder = top + "/level2";
    // The umask belongs to the whole process, so it is changed only around the download, after the
    // scratch folder and the server exist, and put back before the next ASSERT, which could leave
    // the function early and pass the mask on to later tests.
    const mode_t saved = umask(c.umask);
    const DownloadRun run = RunDownload(server.Url("/fixed/deep.bin?size=100"), folder);
    umask(saved);
    EXPECT_EQ(run.result, 0);
    for (const std::string& dir : {top, folder}) {
      struct stat st;
      ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, c.mode) << dir;
    }
    EXPECT_EQ(ReadAll(folder + "/deep.bin?size=100").size(), 100u);
  }
}

TEST(TargetFolder, ExistingFolderLeftAlone) {
  ScratchDir scratch;
  CFetcha fetcha(nullptr, nullptr, 0);
  // chmod ignores the umask, so the folder really has 0711, a mode that neither a fresh folder
  // under a usual umask nor a reset to 0755 would show.
  chmod(scratch.path().c_str(), 0711);
  fetcha.RecursiveCreateDirectory(scratch.path());
  struct stat st;
  ASSERT_EQ(stat(scratch.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
}

// Paths of no or one character are left alone: nothing appears in the working
// folder and the root keeps its mode and time stamps.
TEST(TargetFolder, PathsOfAtMostOneCharacterCreateNothing) {
  ScratchDir scratch;
  // Relative paths such as "a" resolve against the working folder, so a folder made by mistake
  // would land in the empty scratch folder, where CountEntries sees it.
  testsupport::ScopedCwd cwd(scratch.path());
  struct stat rootBefore;
  ASSERT_EQ(stat("/", &rootBefore), 0);
  CFetcha fetcha(nullptr, nullptr, 0);
  for (const char* path : {"", "/", "a", "."}) {
    SCOPED_TRACE(std::string("path \"") + path + "\"");
    fetcha.RecursiveCreateDirectory(path);
    EXPECT_EQ(CountEntries(scratch.path()), 0);
    struct stat root;
    ASSERT_EQ(stat("/", &root), 0);
    EXPECT_EQ(root.st_mode, rootBefore.st_mode);
    // Adding or removing an entry in "/" updates its modification time, and the nanoseconds catch
    // a change within the same second.
    EXPECT_EQ(root.st_mtim.tv_sec, rootBefore.st_mtim.tv_sec);
    EXPECT_EQ(root.st_mtim.tv_nsec, rootBefore.st_mtim.tv_nsec);
  }
}

// An empty folder would put the file at "/<name>": the download is refused
// before anything is written.
TEST(TargetFolder, AnEmptyFolderFailsTheDownload) {
  tuvktest::TestHttpServer server;
  ASSERT_TRUE(server.ok());
  ScratchDir scratch;
  testsupport::ScopedCwd cwd(scratch.path());
  // The process id keeps the name apart from that of a concurrent run, since "/" is shared.
  const std::string name = "fetcha-empty-folder-" + std::to_string(getpid()) + ".bin";
  const DownloadRun run = RunDownload(server.Url("/fixed/" + name), "");
  EXPECT_EQ(run.result, 1);
  EXPECT_TRUE(run.reports.empty());
  EXPECT_FALSE(FileExists("/" + name));
  EXPECT_EQ(CountEntries(scratch.path()), 0);
  // Reached even when the checks above fail, as EXPECT does not return; it clears up a file that a
  // wrongly accepted download would have left in the root.
  unlink(("/" + name).c_str());
}

// A regular file cannot have children, so the folder cannot be made and opening the target fails;
// the blocker must keep its single byte.
TEST(TargetFolder, AFileInTheWayFailsTheDownload) {
  ScratchDir scratch;
  tuvktest::TestHttpServer server;
  ASSERT_TRUE(server.ok());
  const std::string blocker = scratch.path() + "/blocker";
  testsupport::WriteAll(blocker, "x");
  const DownloadRun run = RunDownload(server.Url("/fixed/x.bin"), blocker + "/sub");
  EXPECT_EQ(run.result, 1);
  EXPECT_NE(run.printed.find("Error opening file for writing"), std::string::npos);
  EXPECT_EQ(ReadAll(blocker), "x");
}

TEST(FileSize, ByStat) {
  ScratchDir scratch;
  const std::string path = scratch.path() + "/f";
  testsupport::WriteAll(path, std::string(1234, 'a'));
  CFetcha fetcha(nullptr, nullptr, 0);
  EXPECT_EQ(fetcha.getFileSize(path.c_str()), 1234);
  // -1 tells a missing file from an empty one, whose size is 0.
  EXPECT_EQ(fetcha.getFileSize((path + ".missing").c_str()), -1);
}

}  // namespace
}  // namespace fetchatest
