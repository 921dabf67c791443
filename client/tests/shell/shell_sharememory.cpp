// The five shared records across processes: layouts, guards with their
// one-second waits, the page-storage limits, recovery from a crashed run, and
// the objects another user puts at the records' keys and guard names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "BrowserProcess.h"
#include "ShareMemory.h"
#include "TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs fn in a child process (a separate address space, as a renderer is):
// 0 when fn holds, 1 when it does not, -1 on a crash.
int InChild(const std::function<bool()>& fn) {
  return testsupport::RunInChild([&] { return fn() ? 0 : 1; });
}

void AttachAll(CShareMemory& shm) {
  shm.InitUKeyInfoShareMemory();
  shm.InitCookieInfoShareMemory();
  shm.InitLocalFilePathShareMemory();
  shm.InitShareMemoryMulString();
  shm.InitShareMemoryBrowserErrorShareMemory();
}

class ShareMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(m_strFolder.c_str()), 0);
    CShareMemory::RemoveStaleRecords("./");
  }
  void TearDown() override { CShareMemory::RemoveStaleRecords("./"); }

  testsupport::ScratchDir m_folder{"harbrow-shm"};
  const std::string m_strFolder = m_folder.path();
};

struct RecordLayout {
  int nId;
  size_t nSize;
  const char* pszSem;
  const char* pszName;
};

const RecordLayout kLayouts[] = {
    {0, 78644704, "/sem_sharememorymulstringMRV0022", "MULTIPLE_STRING_INFO_MEMORY"},
    {1, 12003, "/sem_cookieinfoMRV0022", "COOKIE_INFO_MEMORY"},
    {2, 2060, "/sem_browsererrorMRV0022", "BROWSER_ERROR_MEMORY"},
    {68, 261, "/sem_localfilepathMRV0022", "LOCAL_FILE_PATH_MEMORY"},
    {4, 3628, "/sem_ukeycertinfoMRV0022", "USBKEY_CERT_STATUS_MEMORY"},
};

TEST_F(ShareMemoryTest, SegmentsHaveTheirKeysSizesAndOwnerOnlyModes) {
  CShareMemory shm;
  AttachAll(shm);
  for (const RecordLayout& layout : kLayouts) {
    SCOPED_TRACE(layout.pszSem);
    const int nShmid = shmget(ftok("./", layout.nId), 0, 0);
    ASSERT_NE(nShmid, -1);
    shmid_ds info{};
    ASSERT_EQ(shmctl(nShmid, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_segsz, layout.nSize);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
    struct stat st {};
    ASSERT_EQ(stat((std::string("/dev/shm/sem.") + (layout.pszSem + 1)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  shm.ReleaseAllShareMemory();
}

TEST_F(ShareMemoryTest, RecordsWrittenInOneProcessAreReadInAnother) {
  CShareMemory shm;
  AttachAll(shm);

  COOKIE_INFO_MEMORY cookie{};
  strcpy(cookie.szUrlName, "https://bank.example/login");
  strcpy(cookie.szKeyName, "JSESSIONID");
  strcpy(cookie.szValue, "v4lue");
  shm.WriteShareMemoryCookieInfo(cookie);

  BROWSER_ERROR_MEMORY error{};
  error.nbrowserid = 7;
  strcpy(error.wszurl, "https://bank.example/retry");
  shm.WriteShareMemoryBrowserError(error);

  USBKEY_CERT_STATUS_MEMORY cert{};
  cert.bSSLSM2GenSign = true;
  cert.nUkeyState = 1;
  cert.nCertCountSm2 = 2;
  strcpy(cert.szCertCN, "张三");
  strcpy(cert.szUkeyCSP, "csp");
  shm.WriteShareMemoryUKeyInfo(cert);
  ASSERT_EQ(shm.WriteShareMemoryMulString("account", "6222 0000"), 0);

  // A renderer does not work in the program folder: it keys by path.
  const std::string strFolder = m_strFolder;
  EXPECT_EQ(InChild([strFolder] {
              if (chdir("/") != 0) return false;
              CShareMemory other;
              other.SetKeyPath(strFolder);
              AttachAll(other);
              COOKIE_INFO_MEMORY c{};
              other.GetShareMemoryCookieInfo(c);
              BROWSER_ERROR_MEMORY e{};
              other.GetShareMemoryBrowserError(e);
              USBKEY_CERT_STATUS_MEMORY u{};
              other.GetShareMemoryUKeyInfo(u);
              auto pValue = std::make_unique<char[]>(kMulStringValueSize + 1);
              const int nGet = other.GetShareMemoryMulString("account", pValue.get());
              // The answer goes back the other way.
              LOCAL_FILE_PATH_MEMORY path{};
              strcpy(path.szLocalFilePath, "/home/user/回单.pdf");
              other.WriteLocalFilePathParam(path);
              return strcmp(c.szUrlName, "https://bank.example/login") == 0 &&
                     strcmp(c.szKeyName, "JSESSIONID") == 0 &&
                     strcmp(c.szValue, "v4lue") == 0 && e.nbrowserid == 7 &&
                     e.nerrorcode == 0 &&
                     strcmp(e.wszurl, "https://bank.example/retry") == 0 &&
                     u.bSSLSM2GenSign && !u.bSSLRSAGenSign && u.nUkeyState == 1 &&
                     u.nCertCountSm2 == 2 && strcmp(u.szCertCN, "张三") == 0 &&
                     strcmp(u.szUkeyCSP, "csp") == 0 && nGet == 0 &&
                     strcmp(pValue.get(), "6222 0000") == 0;
            }),
            0);
  LOCAL_FILE_PATH_MEMORY path{};
  shm.GetLocalFilePathParam(path);
  EXPECT_STREQ(path.szLocalFilePath, "/home/user/回单.pdf");
  shm.ReleaseAllShareMemory();
}

TEST_F(ShareMemoryTest, KeyStateWriteClearsTheRestOfTheRecord) {
  CShareMemory shm;
  shm.InitUKeyInfoShareMemory();
  USBKEY_CERT_STATUS_MEMORY cert{};
  cert.nCertCountRsa = 3;
  strcpy(cert.szDevSN, "SN1");
  shm.WriteShareMemoryUKeyInfo(cert);
  shm.WriteShareMemoryUKeyInfo(4);
  USBKEY_CERT_STATUS_MEMORY read{};
  shm.GetShareMemoryUKeyInfo(read);
  EXPECT_EQ(read.nUkeyState, 4);
  EXPECT_EQ(read.nCertCountRsa, 0);
  EXPECT_STREQ(read.szDevSN, "");
  shm.ReleaseAllShareMemory();
}

TEST_F(ShareMemoryTest, TextsArriveTerminatedInsideTheirFields) {
  CShareMemory shm;
  shm.InitCookieInfoShareMemory();
  COOKIE_INFO_MEMORY cookie;
  memset(&cookie, 'a', sizeof(cookie));  // no terminator anywhere
  shm.WriteShareMemoryCookieInfo(cookie);
  COOKIE_INFO_MEMORY read{};
  shm.GetShareMemoryCookieInfo(read);
  EXPECT_EQ(strlen(read.szUrlName), 4000u);
  EXPECT_EQ(strlen(read.szKeyName), 4000u);
  EXPECT_EQ(strlen(read.szValue), 4000u);
  shm.ReleaseAllShareMemory();
}

class PageStorageTest : public ShareMemoryTest {
 protected:
  void SetUp() override {
    ShareMemoryTest::SetUp();
    m_shm.InitShareMemoryMulString();
    m_pOut.reset(new char[kMulStringValueSize + 1]());
  }
  void TearDown() override {
    m_shm.ReleaseAllShareMemory();
    ShareMemoryTest::TearDown();
  }
  std::string Read(const std::string& strKey, int* pnResult = nullptr) {
    memset(m_pOut.get(), 0, kMulStringValueSize + 1);
    const int nResult = m_shm.GetShareMemoryMulString(strKey.c_str(), m_pOut.get());
    if (pnResult) *pnResult = nResult;
    return m_pOut.get();
  }

  CShareMemory m_shm;
  std::unique_ptr<char[]> m_pOut;
};

TEST_F(PageStorageTest, FiveKeysFitASixthIsRefusedAndRewritesSucceed) {
  for (int i = 0; i < 5; ++i) {
    const std::string strKey = "key" + std::to_string(i);
    ASSERT_EQ(m_shm.WriteShareMemoryMulString(strKey.c_str(), "v"), 0) << strKey;
  }
  EXPECT_EQ(m_shm.WriteShareMemoryMulString("key5", "v"), -2);
  int nResult = 0;
  Read("key5", &nResult);
  EXPECT_EQ(nResult, -3);
  EXPECT_EQ(m_shm.WriteShareMemoryMulString("key3", "newer"), 0);
  EXPECT_EQ(Read("key3"), "newer");
  // A shorter rewrite leaves nothing of the longer value behind.
  EXPECT_EQ(m_shm.WriteShareMemoryMulString("key3", "n"), 0);
  EXPECT_EQ(Read("key3"), "n");
}

TEST_F(PageStorageTest, KeyLengthLimits) {
  const std::string strKey300(300, 'k');
  const std::string strKey301(301, 'k');
  struct {
    std::string strKey;
    int nWrite;
    int nRead;
  } cases[] = {
      {strKey300, 0, 0},
      // Its first 300 bytes equal the stored key, yet it is another key.
      {strKey301, -1, -3},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strKey.size());
    EXPECT_EQ(m_shm.WriteShareMemoryMulString(c.strKey.c_str(), "value"), c.nWrite);
    int nResult = 0;
    const std::string strValue = Read(c.strKey, &nResult);
    EXPECT_EQ(nResult, c.nRead);
    if (c.nRead == 0) {
      EXPECT_EQ(strValue, "value");
    }
  }
}

TEST_F(PageStorageTest, FullSizeValueIsReadBackWholeAndOneMoreByteIsRefused) {
  std::string strFull(kMulStringValueSize, 'x');
  strFull[0] = 'A';
  strFull[kMulStringValueSize - 1] = 'Z';
  ASSERT_EQ(m_shm.WriteShareMemoryMulString("first", strFull.c_str()), 0);
  ASSERT_EQ(m_shm.WriteShareMemoryMulString("second", "next slot"), 0);
  int nResult = 0;
  const std::string strRead = Read("first", &nResult);
  EXPECT_EQ(nResult, 0);
  EXPECT_EQ(strRead.size(), static_cast<size_t>(kMulStringValueSize));
  EXPECT_EQ(strRead, strFull);

  const std::string strTooLong(kMulStringValueSize + 1, 'y');
  EXPECT_EQ(m_shm.WriteShareMemoryMulString("first", strTooLong.c_str()), -1);
  EXPECT_EQ(m_shm.WriteShareMemoryMulString("third", strTooLong.c_str()), -1);
  EXPECT_EQ(Read("first"), strFull);
  Read("third", &nResult);
  EXPECT_EQ(nResult, -3);
}

TEST_F(PageStorageTest, MissingKeyLeavesTheCallersBufferAlone) {
  memset(m_pOut.get(), '#', 8);
  m_pOut[8] = '\0';
  EXPECT_EQ(m_shm.GetShareMemoryMulString("never", m_pOut.get()), -3);
  EXPECT_STREQ(m_pOut.get(), "########");
}

// A second process holds a guard for longer than the one-second wait.
TEST_F(ShareMemoryTest, GuardHeldElsewhereTimesOutAfterOneSecond) {
  CShareMemory shm;
  shm.InitCookieInfoShareMemory();
  COOKIE_INFO_MEMORY before{};
  strcpy(before.szKeyName, "before");
  shm.WriteShareMemoryCookieInfo(before);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    sem_t* pSem = sem_open("/sem_cookieinfoMRV0022", 0);
    if (pSem == SEM_FAILED || sem_wait(pSem) != 0) _exit(1);
    if (write(fds[1], "x", 1) != 1) _exit(1);
    sleep(3);
    sem_post(pSem);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);

  COOKIE_INFO_MEMORY after{};
  strcpy(after.szKeyName, "after");
  auto start = Clock::now();
  shm.WriteShareMemoryCookieInfo(after);
  const double dWrite = std::chrono::duration<double>(Clock::now() - start).count();
  COOKIE_INFO_MEMORY read{};
  start = Clock::now();
  shm.GetShareMemoryCookieInfo(read);
  const double dRead = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(dWrite, 0.9);
  EXPECT_LT(dWrite, 2.0);
  EXPECT_GE(dRead, 0.9);
  EXPECT_STREQ(read.szKeyName, "");  // zeroed by the caller, left zeroed

  int nStatus = 0;
  waitpid(pid, &nStatus, 0);
  shm.GetShareMemoryCookieInfo(read);
  EXPECT_STREQ(read.szKeyName, "before");
  close(fds[0]);
  close(fds[1]);
  shm.ReleaseAllShareMemory();
}

// The browser process is killed while it holds a guard: a web process that
// it handed itself over to goes without the record at once, not after the
// one-second wait, and never takes the guard: the record keeps what it
// held, and the caller's answer what the caller put there.
TEST_F(ShareMemoryTest, GuardOfABrowserProcessThatIsGoneIsNotWaitedFor) {
  CShareMemory shm;
  shm.InitCookieInfoShareMemory();
  COOKIE_INFO_MEMORY held{};
  strcpy(held.szKeyName, "held by the record");
  shm.WriteShareMemoryCookieInfo(held);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    sem_t* pSem = sem_open("/sem_cookieinfoMRV0022", 0);
    if (pSem == SEM_FAILED || sem_wait(pSem) != 0) _exit(1);
    const ProcessIdentity self = ThisProcessIdentity();
    if (write(fds[1], &self, sizeof(self)) != static_cast<ssize_t>(sizeof(self))) _exit(1);
    pause();
    _exit(0);
  }
  ProcessIdentity browser;
  ASSERT_EQ(read(fds[0], &browser, sizeof(browser)), static_cast<ssize_t>(sizeof(browser)));
  close(fds[0]);
  close(fds[1]);
  RecordBrowserProcess(browser);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  COOKIE_INFO_MEMORY request{};
  strcpy(request.szKeyName, "request");
  const auto start = Clock::now();
  shm.WriteShareMemoryCookieInfo(request);
  COOKIE_INFO_MEMORY answer{};
  strcpy(answer.szKeyName, "the caller's");
  shm.GetShareMemoryCookieInfo(answer);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2 * kBrowserCheckMs));
  EXPECT_STREQ(answer.szKeyName, "the caller's");
  // The record itself, read past its guard.
  const int nShmid = shmget(ftok("./", 1), 0, 0);
  ASSERT_NE(nShmid, -1);
  const void* pShared = shmat(nShmid, nullptr, SHM_RDONLY);
  ASSERT_NE(pShared, reinterpret_cast<void*>(-1));
  COOKIE_INFO_MEMORY record{};
  memcpy(&record, pShared, sizeof(record));
  shmdt(pShared);
  EXPECT_STREQ(record.szKeyName, "held by the record");
  RecordBrowserProcess(ProcessIdentity());
  shm.ReleaseAllShareMemory();
}

// A renderer that died between wait and post leaves the guard taken; a new
// browser process starts clean.
TEST_F(ShareMemoryTest, NextBrowserProcessRecoversFromACrashedRun) {
  EXPECT_EQ(InChild([] {
              CShareMemory crashed;
              AttachAll(crashed);
              crashed.WriteShareMemoryMulString("left", "behind");
              sem_t* pSem = sem_open("/sem_sharememorymulstringMRV0022", 0);
              return pSem != SEM_FAILED && sem_wait(pSem) == 0;  // never posted
            }),
            0);
  // A segment of the wrong size at one key, as an older build could leave.
  const int nOdd = shmget(ftok("./", 68), 0, 0);
  ASSERT_NE(nOdd, -1);
  shmctl(nOdd, IPC_RMID, nullptr);
  ASSERT_NE(shmget(ftok("./", 68), 100, IPC_CREAT | 0600), -1);

  CShareMemory::RemoveStaleRecords("./");
  CShareMemory fresh;
  AttachAll(fresh);
  // A write that met the stale guard would wait out its second and say so.
  testing::internal::CaptureStderr();
  EXPECT_EQ(fresh.WriteShareMemoryMulString("new", "value"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("wait timeout"), std::string::npos);
  auto pOut = std::make_unique<char[]>(kMulStringValueSize + 1);
  EXPECT_EQ(fresh.GetShareMemoryMulString("left", pOut.get()), -3);
  LOCAL_FILE_PATH_MEMORY path{};
  strcpy(path.szLocalFilePath, "/x");
  fresh.WriteLocalFilePathParam(path);
  LOCAL_FILE_PATH_MEMORY read{};
  fresh.GetLocalFilePathParam(read);
  EXPECT_STREQ(read.szLocalFilePath, "/x");
  fresh.ReleaseAllShareMemory();
}

TEST_F(ShareMemoryTest, ReleaseRemovesSegmentsAndGuardNames) {
  CShareMemory shm;
  AttachAll(shm);
  shm.ReleaseAllShareMemory();
  for (const RecordLayout& layout : kLayouts) {
    SCOPED_TRACE(layout.pszSem);
    EXPECT_EQ(shmget(ftok("./", layout.nId), 0, 0), -1);
    EXPECT_EQ(sem_open(layout.pszSem, 0), SEM_FAILED);
  }
}

TEST_F(ShareMemoryTest, UnavailableRecordsAnswerWithoutTouchingMemory) {
  // The segment exists with another size: attaching fails, calls still answer.
  ASSERT_NE(shmget(ftok("./", 0), 4096, IPC_CREAT | 0600), -1);
  ASSERT_NE(shmget(ftok("./", 1), 16, IPC_CREAT | 0600), -1);
  CShareMemory shm;
  EXPECT_TRUE(shm.InitShareMemoryMulString());
  EXPECT_TRUE(shm.InitCookieInfoShareMemory());
  EXPECT_EQ(shm.WriteShareMemoryMulString("k", "v"), -1);
  auto pOut = std::make_unique<char[]>(kMulStringValueSize + 1);
  EXPECT_EQ(shm.GetShareMemoryMulString("k", pOut.get()), -3);
  COOKIE_INFO_MEMORY cookie{};
  strcpy(cookie.szValue, "x");
  shm.WriteShareMemoryCookieInfo(cookie);
  COOKIE_INFO_MEMORY read{};
  shm.GetShareMemoryCookieInfo(read);
  EXPECT_STREQ(read.szValue, "");
  shm.ReleaseAllShareMemory();
}

// The user runs as kUser; kOther is the second local user beside, who puts
// objects of their own at the records' keys and names.
constexpr uid_t kUser = 65534;
constexpr uid_t kOther = 65533;
const char kSecret[] = "JSESSIONID=secret-of-the-user";

// A segment that `planter` makes at a key before the user's client runs and
// keeps attached (where its mode lets the planter attach) until Finish, which
// tells whether that mapping ever showed kSecret: 0 never, 1 it did.
class PlantedSegment {
 public:
  PlantedSegment(uid_t planter, uid_t owner, key_t key, size_t nSize, mode_t mode) {
    if (pipe(m_ready) != 0 || pipe(m_go) != 0) return;
    m_thread = std::thread([=] {
      m_nResult = testsupport::RunAsUser(planter, [&] {
        close(m_ready[0]);
        int nId = shmget(key, nSize, IPC_CREAT | IPC_EXCL | mode);
        shmid_ds info{};
        if (nId != -1 && owner != planter) {
          if (shmctl(nId, IPC_STAT, &info) != 0) nId = -1;
          info.shm_perm.uid = owner;
          if (nId != -1 && shmctl(nId, IPC_SET, &info) != 0) nId = -1;
        }
        void* pKept = nId == -1 ? reinterpret_cast<void*>(-1) : shmat(nId, nullptr, 0);
        if (write(m_ready[1], &nId, sizeof(nId)) != sizeof(nId)) return 3;
        char c;
        if (read(m_go[0], &c, 1) != 1) return 3;
        if (pKept == reinterpret_cast<void*>(-1)) return 0;
        return memmem(pKept, nSize, kSecret, strlen(kSecret)) == nullptr ? 0 : 1;
      });
      // A planter that never got as far as its report ends the wait for it.
      close(m_ready[1]);
    });
    if (read(m_ready[0], &m_nId, sizeof(m_nId)) != sizeof(m_nId)) m_nId = -1;
  }
  ~PlantedSegment() { Finish(); }

  int Id() const { return m_nId; }
  int Finish() {
    if (m_thread.joinable()) {
      const bool bTold = write(m_go[1], "g", 1) == 1;
      m_thread.join();  // a planter never told ends at RunAsUser's time limit
      for (int fd : {m_ready[0], m_go[0], m_go[1]}) close(fd);
      if (!bTold) m_nResult = -1;
    }
    return m_nResult;
  }

 private:
  int m_ready[2] = {-1, -1};
  int m_go[2] = {-1, -1};
  int m_nId = -1;
  int m_nResult = -1;
  std::thread m_thread;
};

// The folder of the user's client, the user's own.
class OtherUserTest : public ShareMemoryTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two throwaway users";
    ShareMemoryTest::SetUp();
    ASSERT_EQ(chown(m_strFolder.c_str(), kUser, kUser), 0);
  }
  key_t Key(int nId) const { return ftok(m_strFolder.c_str(), nId); }

  // What the user's processes left at the keys and names, as the user's
  // next browser process removes it.
  void RemoveUsersRecords() {
    const std::string strFolder = m_strFolder;
    EXPECT_EQ(testsupport::RunAsUser(kUser, [&] {
                CShareMemory::RemoveStaleRecords(strFolder);
                return 0;
              }),
              0);
  }

  struct SegmentState {
    int nId = -1;
    shmid_ds info{};
  };
  SegmentState AtKey(int nId) const {
    SegmentState state;
    state.nId = shmget(Key(nId), 0, 0);
    if (state.nId != -1) shmctl(state.nId, IPC_STAT, &state.info);
    return state;
  }

  // The user's process: attaches the cookie record as a renderer does,
  // writes kSecret and reads it back. 0 when the record works, 2 when it is
  // unavailable; its standard error goes to *pErr.
  int UserWritesTheCookieRecord(std::string* pErr = nullptr) {
    const std::string strFolder = m_strFolder;
    const std::string strErr = m_folder.file("user.err");
    const int nResult = testsupport::RunAsUser(kUser, [&] {
      const int fdErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fdErr < 0 || dup2(fdErr, 2) != 2) return 3;
      CShareMemory shm;
      shm.SetKeyPath(strFolder);
      shm.InitCookieInfoShareMemory();
      COOKIE_INFO_MEMORY cookie{};
      strcpy(cookie.szValue, kSecret);
      shm.WriteShareMemoryCookieInfo(cookie);
      COOKIE_INFO_MEMORY read{};
      shm.GetShareMemoryCookieInfo(read);
      return strcmp(read.szValue, kSecret) == 0 ? 0 : 2;
    });
    if (pErr) *pErr = testsupport::ReadAll(strErr);
    return nResult;
  }
};

// What lies at the cookie record's key when the user's client attaches it:
// only a segment that the user made and owns, open to nobody else and of
// the record's size is used. Another user's segment handed to the user with
// IPC_SET (its creator keeps its access) and the user's own segment open to
// others are removed and made anew, so the mapping their planter keeps never
// shows what the user writes; another user's segment is left as it is and
// the record is unavailable; the user's own segment of another size is left
// alone (a running client of another build could own it).
TEST_F(OtherUserTest, OnlyASegmentTheUserMadeAndOwnsPrivatelyIsAttached) {
  struct Case {
    const char* pszWhat;
    uid_t planter;
    uid_t owner;
    mode_t mode;
    size_t nSize;
    int nUserResult;  // of UserWritesTheCookieRecord
    bool bMadeAnew;   // else the planted segment is still the one at the key
  } cases[] = {
      {"another user's, handed to the user", kOther, kUser, 0600, sizeof(COOKIE_INFO_MEMORY), 0, true},
      {"another user's, handed over, open to all", kOther, kUser, 0666, sizeof(COOKIE_INFO_MEMORY), 0, true},
      {"another user's, open to all", kOther, kOther, 0666, sizeof(COOKIE_INFO_MEMORY), 2, false},
      {"another user's, closed to the user", kOther, kOther, 0600, sizeof(COOKIE_INFO_MEMORY), 2, false},
      {"the user's own, open to the group and others", kUser, kUser, 0644, sizeof(COOKIE_INFO_MEMORY), 0, true},
      {"the user's own, open to all", kUser, kUser, 0666, sizeof(COOKIE_INFO_MEMORY), 0, true},
      {"the user's own, no access at all", kUser, kUser, 0, sizeof(COOKIE_INFO_MEMORY), 0, true},
      {"the user's own, of another size", kUser, kUser, 0600, 64, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    PlantedSegment planted(c.planter, c.owner, Key(sharememory::kCookieId), c.nSize, c.mode);
    ASSERT_NE(planted.Id(), -1);
    std::string strErr;
    EXPECT_EQ(UserWritesTheCookieRecord(&strErr), c.nUserResult) << strErr;
    const SegmentState now = AtKey(sharememory::kCookieId);
    if (c.bMadeAnew) {
      EXPECT_NE(now.nId, planted.Id());
      EXPECT_EQ(now.info.shm_perm.cuid, kUser);
      EXPECT_EQ(now.info.shm_perm.uid, kUser);
      EXPECT_EQ(now.info.shm_perm.mode & 0777, 0600u);
      EXPECT_EQ(now.info.shm_segsz, sizeof(COOKIE_INFO_MEMORY));
    } else {
      EXPECT_EQ(now.nId, planted.Id());
      EXPECT_NE(strErr.find("COOKIE_INFO_MEMORY"), std::string::npos) << strErr;
      if (c.planter == kOther) {
        EXPECT_NE(strErr.find("made by user 65533"), std::string::npos) << strErr;
      }
    }
    EXPECT_EQ(planted.Finish(), 0) << "the planter read what the user wrote";
    RemoveUsersRecords();
    if (now.nId != -1) shmctl(now.nId, IPC_RMID, nullptr);
  }
}

// The browser process at start: another user's segment or guard at a
// record's key or name stops it with words that name the record and that
// user; one handed to the user is removed and the record made anew.
TEST_F(OtherUserTest, BrowserProcessNamesTheRecordAndTheUserWhoseObjectHoldsIt) {
  for (const RecordLayout& layout : kLayouts) {
    SCOPED_TRACE(layout.pszName);
    {
      PlantedSegment planted(kOther, kOther, Key(layout.nId), layout.nSize, 0644);
      ASSERT_NE(planted.Id(), -1);
      const std::string strFolder = m_strFolder;
      const std::string strOut = m_folder.file("foreign.txt");
      EXPECT_EQ(testsupport::RunAsUser(kUser,
                                       [&] {
                                         CShareMemory::RemoveStaleRecords(strFolder);
                                         ForeignRecord foreign;
                                         if (CShareMemory::CreateRecords(strFolder, &foreign)) return 1;
                                         testsupport::WriteAll(strOut, foreign.strRecord + "\n" +
                                                                           std::to_string(foreign.creator) + "\n" +
                                                                           ForeignRecordText(foreign));
                                         return 0;
                                       }),
                0);
      const std::string strForeign = testsupport::ReadAll(strOut);
      EXPECT_NE(strForeign.find("\n65533\n"), std::string::npos) << strForeign;
      EXPECT_NE(strForeign.find("由另一个用户 65533 创建"), std::string::npos) << strForeign;
      EXPECT_EQ(strForeign.substr(0, strForeign.find('\n')), layout.pszName);
      EXPECT_NE(strForeign.find("共享内存记录 " + std::string(layout.pszName)), std::string::npos) << strForeign;
      EXPECT_EQ(AtKey(layout.nId).nId, planted.Id()) << "another user's segment was removed";
      EXPECT_EQ(planted.Finish(), 0);
      shmctl(planted.Id(), IPC_RMID, nullptr);
    }
    RemoveUsersRecords();
    {
      PlantedSegment handed(kOther, kUser, Key(layout.nId), layout.nSize, 0600);
      ASSERT_NE(handed.Id(), -1);
      const std::string strFolder = m_strFolder;
      EXPECT_EQ(testsupport::RunAsUser(kUser,
                                       [&] {
                                         // Planted after the start's clean-up.
                                         ForeignRecord foreign;
                                         return CShareMemory::CreateRecords(strFolder, &foreign) ? 0 : 1;
                                       }),
                0);
      const SegmentState now = AtKey(layout.nId);
      EXPECT_NE(now.nId, handed.Id());
      EXPECT_EQ(now.info.shm_perm.cuid, kUser);
      EXPECT_EQ(handed.Finish(), 0);
    }
    RemoveUsersRecords();
  }
}

// A guard semaphore at a record's name: another user's is never waited on
// or posted (the record stays unavailable, and the browser process names the
// user); the user's own one left open to others, which the other user opened
// and holds taken, is removed and made anew, and the record works at once.
TEST_F(OtherUserTest, GuardSemaphoresOfAnotherUserAreRefusedAndWideOwnOnesMadeAnew) {
  const std::string strFile = std::string("/dev/shm/sem.") + (sharememory::kCookieSem + 1);
  const mode_t nMask = umask(0);
  sem_t* pForeign = sem_open(sharememory::kCookieSem, O_CREAT | O_EXCL, 0666, 1);
  umask(nMask);
  ASSERT_NE(pForeign, SEM_FAILED);
  ASSERT_EQ(chown(strFile.c_str(), kOther, kOther), 0);
  std::string strErr;
  EXPECT_EQ(UserWritesTheCookieRecord(&strErr), 2) << strErr;
  EXPECT_NE(strErr.find("belongs to user 65533"), std::string::npos) << strErr;
  int nValue = -1;
  sem_getvalue(pForeign, &nValue);
  EXPECT_EQ(nValue, 1);
  const std::string strFolder = m_strFolder;
  const std::string strOut = m_folder.file("foreign.txt");
  EXPECT_EQ(testsupport::RunAsUser(kUser,
                                   [&] {
                                     ForeignRecord foreign;
                                     if (CShareMemory::CreateRecords(strFolder, &foreign)) return 1;
                                     testsupport::WriteAll(strOut, ForeignRecordText(foreign));
                                     return 0;
                                   }),
            0);
  EXPECT_NE(testsupport::ReadAll(strOut).find("COOKIE_INFO_MEMORY 的信号量 " + strFile + "由另一个用户 65533"),
            std::string::npos)
      << testsupport::ReadAll(strOut);
  struct stat st {};
  ASSERT_EQ(stat(strFile.c_str(), &st), 0) << "another user's semaphore was removed";
  EXPECT_EQ(st.st_uid, kOther);
  sem_close(pForeign);
  sem_unlink(sharememory::kCookieSem);
  RemoveUsersRecords();

  // The user's own guard, left open to all; the other user holds it taken.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(testsupport::RunAsUser(kUser,
                                   [] {
                                     const mode_t nOld = umask(0);
                                     sem_t* p = sem_open(sharememory::kCookieSem, O_CREAT | O_EXCL, 0666, 1);
                                     umask(nOld);
                                     return p == SEM_FAILED ? 1 : 0;
                                   }),
            0);
  std::thread holder([&] {
    testsupport::RunAsUser(kOther, [&] {
      sem_t* p = sem_open(sharememory::kCookieSem, 0);
      if (p == SEM_FAILED || sem_wait(p) != 0) return 1;
      char c = 'x';
      if (write(fds[1], &c, 1) != 1) return 1;
      sleep(4);
      return 0;
    });
  });
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  const auto start = Clock::now();
  EXPECT_EQ(UserWritesTheCookieRecord(&strErr), 0) << strErr;
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 0.9) << strErr;
  EXPECT_EQ(strErr.find("wait timeout"), std::string::npos) << strErr;
  ASSERT_EQ(stat(strFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  holder.join();
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

