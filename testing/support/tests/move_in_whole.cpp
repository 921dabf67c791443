// A file put in place for a program that watches its name: the name appears
// once, by a move, with the owner, mode and content already given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// The events inotify reported for `name` in the watched folder.
std::vector<uint32_t> EventsFor(int notify, const std::string& name) {
  std::vector<uint32_t> events;
  // Events are read in place through a cast pointer, so the buffer needs the alignment of
  // inotify_event.
  alignas(inotify_event) char buffer[8192];
  ssize_t n;
  // Relies on a non-blocking descriptor: once the queue is empty read gives -1 and the loop ends,
  // where a blocking one would hang here.
  while ((n = read(notify, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      // An event about the watched folder itself carries no name (len 0), and event->name must not
      // be read then.
      if (event->len > 0 && name == event->name) events.push_back(event->mask);
      // Records vary in size: len counts the name with its padding zeros, so this step lands on
      // the next header.
      p += sizeof(inotify_event) + event->len;
    }
  }
  return events;
}

TEST(MoveInWhole, TheNameAppearsOnceWholeAndNothingElseIsLeft) {
  const bool root = geteuid() == 0;
  const struct {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool replaces;
  } cases[] = {
      {"own file", static_cast<uid_t>(-1), 0600, false},
      {"another user's file", 65534, 0666, false},
      {"an executable over an older one", static_cast<uid_t>(-1), 0755, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root can give a file to another user, so without root that case is passed over.
    if (c.owner != static_cast<uid_t>(-1) && !root) continue;
    testsupport::ScratchDir dir;
    const std::string path = dir.file("watched");
    // Written before the watch exists, so that its own create and write events do not count.
    if (c.replaces) testsupport::WriteAll(path, std::string("old"));
    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(notify, 0);
    ASSERT_GE(inotify_add_watch(notify, dir.path().c_str(),
                                IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
    ASSERT_TRUE(testsupport::MoveInWhole(path, std::string("content\n"), c.mode, c.owner));
    // The whole list is compared, so writing straight to the name would show up as IN_CREATE,
    // IN_MODIFY or IN_CLOSE_WRITE, and a mode or owner set after the move as IN_ATTRIB. Events of
    // the temporary name are filtered out by EventsFor.
    EXPECT_EQ(EventsFor(notify, "watched"), std::vector<uint32_t>{IN_MOVED_TO});
    close(notify);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Shows that the mode does not depend on the umask: under 022, a file merely created with 0666
    // would end up as 0644.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner == static_cast<uid_t>(-1) ? geteuid() : c.owner);
    EXPECT_EQ(testsupport::ReadAll(path), "content\n");
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(testsupport::NamesIn(folder), std::vector<std::string>{"watched"});
    close(folder);
  }
}

TEST(MoveInWhole, AFailedStepLeavesNothing) {
  testsupport::ScratchDir dir;
  // Fails early: the temporary name belongs in the same folder, which does not exist.
  EXPECT_FALSE(testsupport::MoveInWhole(dir.file("missing/watched"), std::string("x"), 0644));
  // A folder at the name cannot be replaced by a file.
  ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0700), 0);
  // Here the folder is writable and only the rename can fail, so the listing below also proves
  // that the temporary file was removed.
  EXPECT_FALSE(testsupport::MoveInWhole(dir.file("taken"), std::string("x"), 0644));
  const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(testsupport::NamesIn(folder), std::vector<std::string>{"taken"});
  close(folder);
}

}  // namespace
