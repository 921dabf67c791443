// The five shared records across processes: layouts, guards with their
// one-second waits, the page-storage limits and recovery from a crashed run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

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
};

const RecordLayout kLayouts[] = {
    {0, 78644704, "/sem_sharememorymulstringMRV0022"},
    {1, 12003, "/sem_cookieinfoMRV0022"},
    {2, 2060, "/sem_browsererrorMRV0022"},
    {68, 261, "/sem_localfilepathMRV0022"},
    {4, 3628, "/sem_ukeycertinfoMRV0022"},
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

}  // namespace
