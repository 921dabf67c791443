// The pipe ownership checks, on pipes in a scratch folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "PopupFifo.h"
#include "TestSupport.h"

namespace {

enum class Fixture { kMissing, kOwnPipe, kOpenPipe, kPlainFile, kLinkToOwnPipe, kDirectory };

void makeFixture(const testsupport::ScratchDir& dir, const std::string& path, Fixture fixture) {
  switch (fixture) {
    case Fixture::kMissing:
      break;
    case Fixture::kOwnPipe:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case Fixture::kOpenPipe:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      ASSERT_EQ(chmod(path.c_str(), 0666), 0);
      break;
    case Fixture::kPlainFile:
      testsupport::WriteAll(path, "not a pipe");
      break;
    case Fixture::kLinkToOwnPipe:
      ASSERT_EQ(mkfifo(dir.file("target").c_str(), 0600), 0);
      ASSERT_EQ(symlink(dir.file("target").c_str(), path.c_str()), 0);
      break;
    case Fixture::kDirectory:
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      break;
  }
}

TEST(PopupFifoTest, OnlyThisUsersPipesAreUsed) {
  struct Case {
    const char* name;
    Fixture fixture;
    bool create;
    bool accepted;
    unsigned modeAfter;  // 0: no pipe expected at the name afterwards
  };
  const Case cases[] = {
      {"missing, made", Fixture::kMissing, true, true, 0600},
      {"missing, not made", Fixture::kMissing, false, false, 0},
      {"own pipe", Fixture::kOwnPipe, false, true, 0600},
      {"own pipe open to all is narrowed", Fixture::kOpenPipe, true, true, 0600},
      {"plain file", Fixture::kPlainFile, true, false, 0},
      {"link to an own pipe", Fixture::kLinkToOwnPipe, true, false, 0},
      {"directory", Fixture::kDirectory, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir("popupfifo");
    const std::string path = dir.file("fifow");
    makeFixture(dir, path, c.fixture);
    EXPECT_EQ(ensureOwnFifo(path.c_str(), c.create), c.accepted);
    struct stat st;
    const bool there = lstat(path.c_str(), &st) == 0;
    if (c.modeAfter != 0) {
      ASSERT_TRUE(there);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, c.modeAfter);
    }
    if (c.fixture == Fixture::kPlainFile) {
      EXPECT_EQ(testsupport::ReadAll(path), "not a pipe");
    }
    if (c.fixture == Fixture::kLinkToOwnPipe) {
      EXPECT_TRUE(there && S_ISLNK(st.st_mode));
    }

    // Opening goes through the same checks, never through a link.
    const int fd = openOwnFifo(path.c_str(), O_RDONLY | O_NONBLOCK);
    const bool opened = fd != -1;
    if (fd != -1) close(fd);
    EXPECT_EQ(opened, c.accepted);
  }
}

TEST(PopupFifoTest, AnotherUsersPipeIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a pipe another owner needs root";
  testsupport::ScratchDir dir("popupfifo");
  const std::string path = dir.file("fifor");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ensureOwnFifo(path.c_str(), true));
  errno = 0;
  EXPECT_EQ(openOwnFifo(path.c_str(), O_RDONLY | O_NONBLOCK), -1);
  EXPECT_EQ(errno, EPERM);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);  // left as it was
}

TEST(PopupFifoTest, AnOpenedDescriptorIsCheckedToo) {
  testsupport::ScratchDir dir("popupfifo");
  const std::string path = dir.file("fifow");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int pipeFd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_NE(pipeFd, -1);
  EXPECT_TRUE(isOwnFifo(pipeFd));
  close(pipeFd);
  testsupport::WriteAll(dir.file("file"), "x");
  const int fileFd = open(dir.file("file").c_str(), O_RDONLY);
  ASSERT_NE(fileFd, -1);
  EXPECT_FALSE(isOwnFifo(fileFd));
  close(fileFd);
}

}  // namespace
