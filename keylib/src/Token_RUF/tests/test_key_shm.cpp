// The key middleware's shared memories: the display record, the PIN cache of
// a direct-link key and the PIN hand-over, read back byte by byte from
// /dev/shm as another process would.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KeyShm.h"
#include "TestSupport.h"
#include "UKeyPin.h"

namespace {

// Exercises three shared-memory records through their write, read and remove functions and checks
// the result from outside: raw bytes, file modes and owners under /dev/shm. A record is written
// with writeShm, write_to_shm or write_to_shm_Slot, inspected through contents and int32At, then
// read back or removed. The records live under fixed machine-wide names, so the fixture unlinks
// them around each test, and two runs sharing one /dev/shm would disturb each other. Tests that
// need a second user run code under another user id and skip, or drop those cases, when not
// started as root.
const ByteArray kSerial("TUVK0123456789abcdef");
// Same length and same first four characters as kSerial, so a reader that compares lengths or a
// prefix takes one key for the other.
const ByteArray kOtherSerial("TUVKfedcba9876543210");

// The names begin with a slash, as POSIX shared memory names do, so plain joining gives the path.
std::string devShm(const char* name) { return std::string("/dev/shm") + name; }
// On Linux a named semaphore is a file called sem. plus its name without the slash; name + 1 drops
// that slash, so "/x" becomes /dev/shm/sem.x.
std::string devSem(const char* name) { return std::string("/dev/shm/sem.") + (name + 1); }

// A snapshot taken by plain file reading, without the semaphore. It does not follow later writes,
// so the tests call it again after each one.
std::vector<unsigned char> contents(const std::string& name) {
  const std::string text = testsupport::ReadAll("/dev/shm" + name);
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Copies instead of casting, so the offset needs no alignment. The caller must know that four
// bytes exist from the offset on; the tests mostly assert the record size first.
int int32At(const std::vector<unsigned char>& bytes, std::size_t offset) {
  std::int32_t v = 0;
  std::memcpy(&v, &bytes[offset], sizeof v);
  return v;
}

// A failed stat gives 01000, a value outside the 0777 mask, so a missing object can never pass for
// one with the expected mode.
unsigned modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The ordinary user of the tests that give the fixed names to another owner.
const uid_t kUser = 65534;

// A fixed name followed by a user id, as a user's own name for it.
std::string withUid(const char* name, uid_t uid) { return std::string(name) + "." + std::to_string(uid); }

// Covers the plain name, the name of the effective user and that of kUser, since a record moves to
// a name with a user id when the plain one belongs to somebody else. Unlink results are ignored
// because most of these names are normally absent.
void removeAll() {
  for (const char* name : {kDisplayShmName, kPinCacheShmName, kSlotPinShmName}) {
    for (const std::string& n : {std::string(name), withUid(name, geteuid()), withUid(name, kUser)})
      shm_unlink(n.c_str());
  }
  for (const char* name : {kDisplaySemName, kPinCacheSemName, kSlotPinSemName}) {
    for (const std::string& n : {std::string(name), withUid(name, geteuid()), withUid(name, kUser)})
      sem_unlink(n.c_str());
  }
}

// Takes the length along, so zero bytes inside the array survive and count in comparisons.
std::string str(const ByteArray& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }

// Cleaning before as well as after matters: a run that was killed leaves its objects behind, and
// their owner or mode would change what the next test sees.
class KeyShmTest : public ::testing::Test {
 protected:
  void SetUp() override { removeAll(); }
  void TearDown() override { removeAll(); }
};

// Fixes the record layout: a 32-bit flag at 0, the text length at 4, the text from 8, 4096 bytes
// in all. The longest text is therefore 4096 - 8 - 1 = 4087 bytes, the one being its terminating
// zero.
TEST_F(KeyShmTest, DisplayRecordHoldsTheDataOrNothingWhenTooLong) {
  std::string data(100, '\0');
  // A running alphabet instead of one repeated letter, so text stored a few bytes off its place
  // does not compare equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + i % 26);
  writeShm(ByteArray(data.c_str()));
  std::vector<unsigned char> bytes = contents(kDisplayShmName);
  // Asserted, not expected, because the reads below index into the vector.
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(int32At(bytes, 0), 1);
  EXPECT_EQ(int32At(bytes, 4), 100);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 108), data);
  EXPECT_EQ(bytes[108], 0);
  EXPECT_EQ(modeOf(devShm(kDisplayShmName)), 0600u);
  EXPECT_EQ(modeOf(devSem(kDisplaySemName)), 0600u);

  // The longest text that keeps its terminating zero, then one byte more:
  // that one leaves no earlier transaction behind.
  const std::string longest(kDisplayMaxData, 'x');
  writeShm(ByteArray(longest.c_str()));
  bytes = contents(kDisplayShmName);
  EXPECT_EQ(int32At(bytes, 0), 1);
  EXPECT_EQ(int32At(bytes, 4), 4087);
  EXPECT_EQ(bytes[4095], 0);
  // With 4088 characters no terminating zero would fit. The whole record must turn to zeros,
  // including the 4087 characters written just before, so a reader finds flag 0 and not the
  // previous text.
  writeShm(ByteArray((longest + "y").c_str()));
  bytes = contents(kDisplayShmName);
  EXPECT_EQ(int32At(bytes, 0), 0);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 4096);
}

// Both objects already exist with mode 0666 when writeShm runs, so a create mode alone cannot
// narrow them. Afterwards both must be 0600 and the record must hold the new four bytes.
TEST_F(KeyShmTest, DisplayRecordOpenToOthersIsMadePrivate) {
  const int fd = shm_open(kDisplayShmName, O_RDWR | O_CREAT, 0600);
  ASSERT_NE(fd, -1);
  // The mode is widened in a separate step because the umask would take bits away from a mode
  // given at creation.
  fchmod(fd, 0666);
  close(fd);
  sem_t* sem = sem_open(kDisplaySemName, O_CREAT, 0600, 1);
  ASSERT_NE(sem, SEM_FAILED);
  sem_close(sem);
  chmod(devSem(kDisplaySemName).c_str(), 0666);
  writeShm(ByteArray("data"));
  EXPECT_EQ(modeOf(devShm(kDisplayShmName)), 0600u);
  EXPECT_EQ(modeOf(devSem(kDisplaySemName)), 0600u);
  EXPECT_EQ(int32At(contents(kDisplayShmName), 4), 4);
}

// An earlier install left the user's display record memory and semaphore
// open to all, and another user opened them then and keeps the descriptors
// (the semaphore taken and never released). The user's next signing writes
// a record the other user's descriptors do not reach, and is not held up.
TEST_F(KeyShmTest, DescriptorsOpenedWhileTheDisplayRecordWasOpenToAllSeeNothingAfter) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
  // A third id besides root and kUser, so neither ownership nor root's rights help this process
  // reach the user's new record.
  const uid_t kOther = 4321;
  const std::string display = "<T><Fields><F name=\"amount\">100.00</F></Fields></T>";
  // The two leftovers are tried separately: a kept mapping could show the new text, while a kept
  // semaphore could hold up the writer.
  for (const bool holdSemaphore : {false, true}) {
    SCOPED_TRACE(holdSemaphore ? "the semaphore, taken" : "the memory");
    removeAll();
    ASSERT_EQ(testsupport::RunAsUser(kUser,
                                     [] {
                                       // Without this the umask would cut 0666 down and the other
                                       // user could not open the objects for writing.
                                       umask(0);
                                       const int fd = shm_open(kDisplayShmName, O_RDWR | O_CREAT, 0666);
                                       // A new shared memory has size zero, and touching a mapping
                                       // beyond the end of its object raises SIGBUS, so it gets
                                       // its full size here.
                                       if (fd == -1 || ftruncate(fd, kShmSize) != 0) return 1;
                                       close(fd);
                                       sem_t* sem = sem_open(kDisplaySemName, O_CREAT, 0666, 1);
                                       if (sem == SEM_FAILED) return 2;
                                       sem_close(sem);
                                       return 0;
                                     }),
              0);
    // Set by the first callback below and read by the second. It stays null in the semaphore
    // round, where there is no memory to look into.
    unsigned char* mapped = nullptr;
    testsupport::UserProcess other(
        kOther,
        [&] {
          if (holdSemaphore) {
            sem_t* sem = sem_open(kDisplaySemName, 0);
            // The semaphore starts at 1, so this wait succeeds at once and leaves it at 0. Nothing
            // posts it again.
            return sem != SEM_FAILED && sem_wait(sem) == 0 ? 0 : 1;
          }
          const int fd = shm_open(kDisplayShmName, O_RDWR, 0);
          void* m = fd == -1 ? MAP_FAILED : mmap(nullptr, kShmSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
          if (m == MAP_FAILED) return 1;
          mapped = static_cast<unsigned char*>(m);
          return 0;
        },
        [&] {
          if (mapped == nullptr) return 0;
          // Searches the whole mapping, not just the text area, for a word of the display text.
          // Finding it means that the writer reused the memory opened earlier.
          const std::string seen(reinterpret_cast<char*>(mapped), kShmSize);
          return seen.find("amount") == std::string::npos ? 0 : 1;
        });
    // The other user must hold its descriptor before the write starts, otherwise the round proves
    // nothing.
    ASSERT_EQ(other.started(), 0);

    // The result code names the failed step: 1 for a write that took over a second, as a wait on
    // the held semaphore might, 2 for a wrong record, 3 for a mode other than 0600.
    EXPECT_EQ(testsupport::RunAsUser(kUser,
                                     [&] {
                                       const auto start = std::chrono::steady_clock::now();
                                       writeShm(ByteArray(display.c_str()));
                                       if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1000))
                                         return 1;
                                       const std::vector<unsigned char> bytes = contents(kDisplayShmName);
                                       if (bytes.size() != 4096u || int32At(bytes, 0) != 1 ||
                                           std::string(bytes.begin() + 8, bytes.begin() + 8 + display.size()) != display)
                                         return 2;
                                       return modeOf(devShm(kDisplayShmName)) == 0600u &&
                                                      modeOf(devSem(kDisplaySemName)) == 0600u
                                                  ? 0
                                                  : 3;
                                     }),
              0);
    EXPECT_EQ(other.finish(), 0) << "the other user read the record through the descriptor kept";
  }
}

// Makes a PIN whose protected form holds a zero byte, so that reading it
// back cannot lean on text functions.
UKeyPin pinWithZeroInItsForm(const char* characters) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    UKeyPin pin;
    pin = characters;
    const ByteArrayBuffer& sealed = pin.pinBuffer();
    if (std::memchr(sealed.data(), 0, sealed.length()) != nullptr) return pin;
  }
  ADD_FAILURE() << "no protected form with a zero byte";
  return UKeyPin();
}

// Layout checked here: flag at 0, plain length at 4, 16-byte key at 8, protected PIN from 24,
// serial length at 1024 and serial from 1028. Sixteen characters give a 32-byte form, so the PIN
// ends at 24 + 32 = 56 and the byte there is zero.
TEST_F(KeyShmTest, PinCacheRecordOfASixteenCharacterPin) {
  const UKeyPin pin = pinWithZeroInItsForm("0123456789abcdef");
  ASSERT_EQ(write_to_shm(pin, kSerial), 0);
  const std::vector<unsigned char> bytes = contents(kPinCacheShmName);
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(int32At(bytes, 0), 1);
  EXPECT_EQ(int32At(bytes, 4), 16);
  EXPECT_EQ(std::memcmp(&bytes[8], pin.keyBuffer().data(), 16), 0);
  ASSERT_EQ(pin.pinBuffer().length(), 32u);
  EXPECT_EQ(std::memcmp(&bytes[24], pin.pinBuffer().data(), 32), 0);
  EXPECT_EQ(bytes[56], 0);
  // The key it belongs to, past the longest protected PIN.
  EXPECT_EQ(int32At(bytes, 1024), static_cast<int>(kSerial.length()));
  EXPECT_EQ(std::string(bytes.begin() + 1028, bytes.begin() + 1028 + kSerial.length()), str(kSerial));
  EXPECT_EQ(modeOf(devShm(kPinCacheShmName)), 0600u);
  EXPECT_EQ(modeOf(devSem(kPinCacheSemName)), 0600u);

  // The round trip starts from an empty holder, so the form, the key and the PIN can only have
  // come from the record.
  UKeyPin back;
  ASSERT_EQ(read_from_shm(back, kSerial), 0);
  EXPECT_EQ(back.form(), UKeyPin::kSm4Protected);
  EXPECT_EQ(str(back.getPlainPin()), "0123456789abcdef");
  EXPECT_TRUE(shm_exist(kSerial));

  // Another key's PIN counts as absent, and the record stays for its key.
  UKeyPin other;
  EXPECT_EQ(read_from_shm(other, kOtherSerial), -1);
  EXPECT_TRUE(other.isEmpty());
  EXPECT_FALSE(shm_exist(kOtherSerial));
  EXPECT_EQ(read_from_shm(other, kSerial), 0);
}

// A mapping outlives the unlinking of its name, so unlinking alone would leave the PIN readable to
// whoever mapped it earlier. The mapping made here before the removal shows whether the bytes
// themselves were cleared.
TEST_F(KeyShmTest, PinCacheRemovalWipesWhatOthersStillMap) {
  UKeyPin pin;
  pin = "24681357";
  ASSERT_EQ(write_to_shm(pin, kSerial), 0);
  const int fd = shm_open(kPinCacheShmName, O_RDONLY, 0);
  ASSERT_NE(fd, -1);
  void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  // The mapping stays valid without its descriptor.
  close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  ASSERT_EQ(remove_pin_cache(), 0);
  const auto* bytes = static_cast<const unsigned char*>(mapped);
  EXPECT_EQ(std::count(bytes, bytes + 4096, 0), 4096);
  munmap(mapped, 4096);
  EXPECT_FALSE(exists(devShm(kPinCacheShmName)));
  EXPECT_FALSE(shm_exist(kSerial));
  // With nothing left to remove the call reports -1, which lets a caller tell the two outcomes
  // apart.
  EXPECT_EQ(remove_pin_cache(), -1);

  // A record that readers ignore for its wider mode is still removed.
  ASSERT_EQ(write_to_shm(pin, kSerial), 0);
  ASSERT_EQ(chmod(devShm(kPinCacheShmName).c_str(), 0644), 0);
  EXPECT_FALSE(shm_exist(kSerial));
  EXPECT_EQ(remove_pin_cache(), 0);
  EXPECT_FALSE(exists(devShm(kPinCacheShmName)));
}

// Four refusals: a plain PIN, an empty PIN, an empty serial and a serial of 65 characters. The
// last check shows that none of them leaves a memory behind, not even an empty one.
TEST_F(KeyShmTest, PinCacheWritesOnlyProtectedPinsForAKnownKey) {
  UKeyPin plain;
  plain.setPlainPin(ByteArray("12345678"));
  UKeyPin sealed;
  sealed = "12345678";
  EXPECT_EQ(write_to_shm(plain, kSerial), -1);
  EXPECT_EQ(write_to_shm(UKeyPin(), kSerial), -1);
  EXPECT_EQ(write_to_shm(sealed, ByteArray()), -1);
  EXPECT_EQ(write_to_shm(sealed, ByteArray(std::string(65, 's').c_str())), -1);
  EXPECT_FALSE(exists(devShm(kPinCacheShmName)));
}

// Unlike the cache, the hand-over carries a plain PIN, and a successful read removes it. A read
// for the wrong key must not use it up, or the right key would find nothing.
TEST_F(KeyShmTest, HandOverIsTakenOnceAndOnlyByItsKey) {
  UKeyPin pin;
  pin.setPlainPin(ByteArray("13572468"));
  ASSERT_EQ(write_to_shm_Slot(pin, kSerial), 0);
  std::vector<unsigned char> bytes = contents(kSlotPinShmName);
  EXPECT_EQ(bytes[0], 1);
  // Bytes 4-23 as they lie: the plain-length word, 0 for a plain PIN, then
  // the PIN holder's 16-byte key buffer.
  std::vector<unsigned char> expected(4, 0);
  expected.insert(expected.end(), pin.keyBuffer().data(), pin.keyBuffer().data() + 16);
  ASSERT_EQ(pin.keyBuffer().length(), 16u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 4, bytes.begin() + 24), expected);
  // Nine bytes for eight characters: the explicit length includes the literal's terminating zero,
  // which must be in the record at offset 32.
  EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 33), std::string("13572468", 9));
  EXPECT_EQ(modeOf(devShm(kSlotPinShmName)), 0600u);

  // Another key leaves it.
  UKeyPin other;
  EXPECT_EQ(read_from_shm_Slot(other, kOtherSerial), -1);
  EXPECT_TRUE(other.isEmpty());
  EXPECT_TRUE(exists(devShm(kSlotPinShmName)));

  UKeyPin taken;
  ASSERT_EQ(read_from_shm_Slot(taken, kSerial), 0);
  EXPECT_EQ(taken.form(), UKeyPin::kPlain);
  EXPECT_FALSE(taken.isProtected());
  EXPECT_EQ(str(taken.pinBuffer().toByteArray()), "13572468");
  EXPECT_EQ(taken.plainLength(), 0);
  EXPECT_EQ(str(taken.keyBuffer().toByteArray()), str(pin.keyBuffer().toByteArray()));  // from offset 8
  EXPECT_FALSE(exists(devShm(kSlotPinShmName)));
  UKeyPin again;
  EXPECT_EQ(read_from_shm_Slot(again, kSerial), -1);
  EXPECT_TRUE(again.isEmpty());
}

// Each case breaks one condition and keeps the other: wrong mode with the right owner, or mode
// 0600 with a foreign owner. The reader must then return -1, leave its output empty and leave the
// object in place.
TEST_F(KeyShmTest, PinRecordsThatAreNotThisUsersOwnerOnlyObjectAreIgnored) {
  struct Case {
    const char* name;
    bool slot;
    unsigned mode;
    bool otherOwner;
  };
  const Case cases[] = {
      {"hand-over readable by others", true, 0644, false},
      {"hand-over of another user", true, 0600, true},
      {"cache writable by the group", false, 0620, false},
      {"cache of another user", false, 0600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && geteuid() != 0) continue;  // only root can hand a memory to another user
    removeAll();
    UKeyPin pin;
    if (c.slot) {
      pin.setPlainPin(ByteArray("13572468"));
      ASSERT_EQ(write_to_shm_Slot(pin, kSerial), 0);
    } else {
      pin = "13572468";
      ASSERT_EQ(write_to_shm(pin, kSerial), 0);
    }
    const std::string path = devShm(c.slot ? kSlotPinShmName : kPinCacheShmName);
    // The record is first written properly and altered afterwards, so its content is valid and
    // only the mode or owner can be the reason for refusing it.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);
    }
    UKeyPin read;
    EXPECT_EQ(c.slot ? read_from_shm_Slot(read, kSerial) : read_from_shm(read, kSerial), -1);
    EXPECT_TRUE(read.isEmpty());
    EXPECT_TRUE(exists(path));
    if (c.otherOwner) {
      // Nor is it written: this user's record goes under a name of its own.
      EXPECT_EQ(c.slot ? write_to_shm_Slot(pin, kSerial) : write_to_shm(pin, kSerial), 0);
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 4321u);
      // The new record takes the plain name plus a dot and the effective user id, while the
      // foreign object keeps its owner.
      EXPECT_EQ(modeOf(path + "." + std::to_string(geteuid())), 0600u);
    }
  }
}

// Another user's memories and semaphores left at every fixed name (a root
// run's, readable by all, its semaphores taken and never released) block
// nobody: an ordinary user writes and reads each record of its own, and the
// other user's objects are left as they were.
TEST_F(KeyShmTest, AnotherUsersObjectsAtTheFixedNamesAreLeftAloneAndBlockNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the fixed names another owner needs root";
  // A full-size filler of one letter, so that any byte the user's run changes shows up in the
  // comparison at the end.
  const std::string kForeign(kShmSize, 'R');
  const char* const memories[] = {kDisplayShmName, kPinCacheShmName, kSlotPinShmName};
  const char* const semaphores[] = {kDisplaySemName, kPinCacheSemName, kSlotPinSemName};
  for (const char* name : memories) {
    testsupport::WriteAll(devShm(name), kForeign);
    ASSERT_EQ(chmod(devShm(name).c_str(), 0644), 0);
  }
  for (const char* name : semaphores) {
    // O_EXCL makes sure the semaphore is new, since an initial value is ignored for an existing
    // one. The value 0 makes it look taken, so anyone waiting on it would wait in vain.
    sem_t* sem = sem_open(name, O_CREAT | O_EXCL, 0666, 0);
    ASSERT_NE(sem, SEM_FAILED) << name;
    sem_close(sem);
    ASSERT_EQ(chmod(devSem(name).c_str(), 0666), 0);
  }

  const std::string display = "<T><Fields><F name=\"amount\">100.00</F></Fields></T>";
  // Runs all three records in one process of the ordinary user. The codes 1 to 7 tell which step
  // failed; 0 means all passed.
  const int result = testsupport::RunAsUser(kUser, [&] {
    writeShm(ByteArray(display.c_str()));
    const std::vector<unsigned char> bytes = contents(withUid(kDisplayShmName, kUser));
    if (bytes.size() != 4096u || int32At(bytes, 0) != 1 ||
        std::string(bytes.begin() + 8, bytes.begin() + 8 + display.size()) != display)
      return 1;

    UKeyPin cached;
    cached = "24681357";
    if (write_to_shm(cached, kSerial) != 0) return 2;
    UKeyPin back;
    if (read_from_shm(back, kSerial) != 0 || str(back.getPlainPin()) != "24681357") return 3;

    UKeyPin handed;
    handed.setPlainPin(ByteArray("13572468"));
    if (write_to_shm_Slot(handed, kSerial) != 0) return 4;
    UKeyPin taken;
    if (read_from_shm_Slot(taken, kSerial) != 0 || str(taken.pinBuffer().toByteArray()) != "13572468") return 5;

    // The key tool's and the device core's removal find the user's cache.
    if (remove_pin_cache() != 0 || shm_exist(kSerial)) return 6;
    if (exists(devShm(withUid(kPinCacheShmName, kUser).c_str()))) return 7;
    return 0;
  });
  EXPECT_EQ(result, 0);

  for (const char* name : memories) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(stat(devShm(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(testsupport::ReadAll(devShm(name)), kForeign);
  }
  for (const char* name : semaphores) {
    SCOPED_TRACE(name);
    EXPECT_EQ(modeOf(devSem(name)), 0666u);
    sem_t* sem = sem_open(name, 0);
    ASSERT_NE(sem, SEM_FAILED);
    // Starts at -1 so that a failed sem_getvalue cannot be mistaken for the expected 0.
    int value = -1;
    EXPECT_EQ(sem_getvalue(sem, &value), 0);
    EXPECT_EQ(value, 0);  // never posted by the user
    sem_close(sem);
  }
  // The user's own display record and semaphores are the user's, owner-only.
  struct stat st;
  // Of the user's memories just the display record is still there to look at: the cache was
  // removed and the hand-over taken during the run. The semaphores outlast both.
  ASSERT_EQ(stat(devShm(withUid(kDisplayShmName, kUser).c_str()).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* name : semaphores) {
    ASSERT_EQ(stat(devSem(withUid(name, kUser).c_str()).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A process that dies while holding the semaphore never posts it, so a reader has to give up after
// kShmWaitMs and report -1 instead of hanging.
TEST_F(KeyShmTest, ASemaphoreThatIsNeverReleasedEndsInTime) {
  UKeyPin pin;
  pin = "13572468";
  ASSERT_EQ(write_to_shm(pin, kSerial), 0);
  sem_t* sem = sem_open(kPinCacheSemName, 0);
  ASSERT_NE(sem, SEM_FAILED);
  // Succeeds at once only because the write above released the semaphore again.
  ASSERT_EQ(sem_wait(sem), 0);
  const auto start = std::chrono::steady_clock::now();
  UKeyPin read;
  EXPECT_EQ(read_from_shm(read, kSerial), -1);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The 100 ms below and 3000 ms above the limit allow for clock differences and a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(kShmWaitMs - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(kShmWaitMs + 3000));
  // Gives the semaphore back, so the last read shows that the timeout harmed neither the record
  // nor later access.
  sem_post(sem);
  sem_close(sem);
  EXPECT_EQ(read_from_shm(read, kSerial), 0);
}

}  // namespace
