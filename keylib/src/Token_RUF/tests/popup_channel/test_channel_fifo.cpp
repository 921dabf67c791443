// The pipe ownership checks, on pipes in a scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>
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
      {"own pipe open to all is made anew", Fixture::kOpenPipe, true, true, 0600},
      {"own pipe open to all is made anew, not creating", Fixture::kOpenPipe, false, true, 0600},
      {"plain file", Fixture::kPlainFile, true, false, 0},
      {"link to an own pipe", Fixture::kLinkToOwnPipe, true, false, 0},
      {"directory", Fixture::kDirectory, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir("popupfifo");
    const std::string path = dir.file("fifow");
    makeFixture(dir, path, c.fixture);
    // Kept open, as by someone who opened it while it was open to all (and
    // so that its inode number cannot come back).
    const int early = c.fixture == Fixture::kOpenPipe ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    struct stat st;
    EXPECT_EQ(ensureOwnFifo(path.c_str(), c.create), c.accepted);
    const bool there = lstat(path.c_str(), &st) == 0;
    if (early != -1) {
      // The pipe that was open to all is another pipe now: the early
      // descriptor does not reach the new one.
      struct stat old;
      ASSERT_EQ(fstat(early, &old), 0);
      EXPECT_NE(st.st_ino, old.st_ino);
      close(early);
    }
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

// Another user's object at a pipe's name is never opened nor changed, and
// blocks nobody: this user's channel meets on a pipe of its own.
TEST(PopupFifoTest, AnotherUsersObjectAtTheNameIsLeftAloneAndBlocksNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a pipe another owner needs root";
  const uid_t kUser = 65534;
  testsupport::ScratchDir dir("popupfifo");
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);  // as /tmp
  const std::string path = dir.file("fifor");
  const std::string own = path + "." + std::to_string(kUser);
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "root's stale pipe" : "root's plain file");
    unlink(path.c_str());
    unlink(own.c_str());
    if (pipe) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
      ASSERT_TRUE(testsupport::MoveInWhole(path, std::string("root's"), 0644));
    }
    // The user's library and pop-up both find their own pipe and talk over it.
    EXPECT_EQ(testsupport::RunAsUser(kUser,
                                     [&] {
                                       if (ownFifoPath(path.c_str()) != own) return 1;
                                       if (!ensureOwnFifo(path.c_str(), true)) return 2;
                                       const int reader = openOwnFifo(path.c_str(), O_RDONLY | O_NONBLOCK);
                                       const int writer = openOwnFifo(path.c_str(), O_WRONLY | O_NONBLOCK);
                                       if (reader == -1 || writer == -1) return 3;
                                       char byte = 'x';
                                       if (write(writer, &byte, 1) != 1 || read(reader, &byte, 1) != 1 || byte != 'x')
                                         return 4;
                                       close(reader);
                                       close(writer);
                                       return 0;
                                     }),
              0);
    struct stat st;
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Root's object is as it was.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(S_ISFIFO(st.st_mode), pipe);
  }

  // Without an object of another user, the fixed name is the one used.
  EXPECT_EQ(ownFifoPath(dir.file("missing").c_str()), dir.file("missing"));
  ASSERT_EQ(mkfifo(dir.file("mine").c_str(), 0600), 0);
  EXPECT_EQ(ownFifoPath(dir.file("mine").c_str()), dir.file("mine"));
}

// When the fallback name is another user's too, nothing is opened.
TEST(PopupFifoTest, AnotherUsersFallbackNameIsRefusedToo) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a pipe another owner needs root";
  testsupport::ScratchDir dir("popupfifo");
  const std::string path = dir.file("fifor");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  // Root's fallback name held by the other user as well: nothing is opened.
  const std::string fallback = path + ".0";
  ASSERT_EQ(mkfifo(fallback.c_str(), 0600), 0);
  ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ensureOwnFifo(path.c_str(), true));
  errno = 0;
  EXPECT_EQ(openOwnFifo(path.c_str(), O_RDONLY | O_NONBLOCK), -1);
  EXPECT_EQ(errno, EPERM);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);  // left as they were
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

const uid_t kUser = 65534, kOther = 4321;

// As this user's library or pop-up sends: a checked pipe at this user's name
// for path, opened for writing (a reader must be there), one message. 0, or
// the step that failed.
int sendThrough(const std::string& path, const std::string& message, bool create) {
  if (!ensureOwnFifo(path.c_str(), create)) return 1;
  const int writer = openOwnFifo(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer == -1) return 2;
  const bool sent = write(writer, message.data(), message.size()) == static_cast<ssize_t>(message.size());
  close(writer);
  return sent ? 0 : 3;
}

// 0 when the next read from fd gives exactly message.
int receives(int fd, const std::string& message) {
  char got[64];
  const ssize_t n = read(fd, got, sizeof got);
  return n == static_cast<ssize_t>(message.size()) && std::string(got, n) == message ? 0 : 1;
}

// The user's pipe was left open to all by an earlier install, and another
// user opened it then for reading and keeps the descriptor. What the user's
// programs write through the pipe afterwards reaches their own reader only.
TEST(PopupFifoTest, AReaderThatOpenedThePipeWhileItWasOpenToAllGetsNothingAfter) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
  testsupport::ScratchDir dir("popupfifo");
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);  // as /tmp
  const std::string path = dir.file("fifor");
  ASSERT_EQ(testsupport::RunAsUser(kUser,
                                   [&] {
                                     umask(0);
                                     return mkfifo(path.c_str(), 0666);
                                   }),
            0);
  int kept = -1;
  testsupport::UserProcess other(
      kOther,
      [&] {
        kept = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        return kept == -1 ? 1 : 0;
      },
      [&] {
        char taken[16];
        return read(kept, taken, sizeof taken) > 0 ? 1 : 0;
      });
  ASSERT_EQ(other.started(), 0);

  int reader = -1;
  testsupport::UserProcess user(
      kUser,
      [&] {
        if (!ensureOwnFifo(path.c_str(), true)) return 1;
        reader = openOwnFifo(path.c_str(), O_RDONLY | O_NONBLOCK);
        return reader == -1 ? 2 : sendThrough(path, "reply", false);
      },
      [&] { return receives(reader, "reply"); });
  ASSERT_EQ(user.started(), 0);
  EXPECT_EQ(other.finish(), 0) << "the other user's descriptor took the reply";
  EXPECT_EQ(user.finish(), 0) << "the user's own reader did not get the reply";
}

// Another user's object at the fixed name made the user's pop-up read at the
// fallback name; that user then removes the fixed name. The user's library
// still writes to the pipe the pop-up reads.
TEST(PopupFifoTest, TheNameStaysWhenAnotherUserRemovesTheFixedName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
  testsupport::ScratchDir dir("popupfifo");
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);  // as /tmp
  const std::string path = dir.file("fifow");
  ASSERT_EQ(testsupport::RunAsUser(kOther, [&] { return mkfifo(path.c_str(), 0644); }), 0);

  int reader = -1;
  testsupport::UserProcess popup(
      kUser,
      [&] {
        if (!ensureOwnFifo(path.c_str(), true)) return 1;
        reader = openOwnFifo(path.c_str(), O_RDONLY | O_NONBLOCK);
        return reader == -1 ? 2 : 0;
      },
      [&] { return receives(reader, "request"); });
  ASSERT_EQ(popup.started(), 0);
  ASSERT_EQ(testsupport::RunAsUser(kOther, [&] { return unlink(path.c_str()); }), 0);

  EXPECT_EQ(testsupport::RunAsUser(kUser, [&] { return sendThrough(path, "request", false); }), 0);
  EXPECT_EQ(popup.finish(), 0);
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
