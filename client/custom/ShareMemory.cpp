/*
 * Moves fixed-size records between processes through System V segments, each paired with a named
 * semaphore that serves as its lock. CreateRecords makes both for each record and stops at the
 * first object of another user; Attach later opens them and stores the mapping, the segment id and
 * the semaphore in the caller's members. Both rely on OpenSegment, which decides whether an
 * existing segment may be used. Reads and writes take the lock through GuardLock and leave the
 * segment alone when the lock or the mapping is missing. Release undoes Attach and also removes
 * the segment and the semaphore's name.
 */
#include "ShareMemory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "BrowserProcess.h"
#include "ChannelNames.h"
#include "PerUserName.h"

namespace {

// Judge compares the mode for equality, so 0640 and even the stricter 0400 count as unfit.
constexpr mode_t kOwnerOnly = 0600;
constexpr int kGuardWaitMs = 1000;

// Takes a guard semaphore, waiting up to a second (less in a web process
// whose browser process is gone), and gives it back when it goes out of
// scope.
class GuardLock {
 public:
  // A null semaphore, as before Attach or after a failed open, leaves the lock not held and prints
  // nothing.
  GuardLock(sem_t* pSem, const char* pszTimeoutMsg) : m_pSem(pSem) {
    if (m_pSem == nullptr) return;
    const BrowserWait end = WaitForBrowserPost(m_pSem, kGuardWaitMs, true);
    if (end == BrowserWait::kPosted) {
      m_bHeld = true;
    } else {
      fprintf(stderr, "%s: %s\n", pszTimeoutMsg,
              end == BrowserWait::kBrowserGone ? "the browser process is gone"
              : end == BrowserWait::kTimedOut  ? strerror(ETIMEDOUT)
                                               : strerror(errno));
    }
  }
  ~GuardLock() {
    // Gives back only what the constructor took; an extra post would raise the count above 1 and
    // let two holders in at once.
    if (m_bHeld && sem_post(m_pSem) != 0) fprintf(stderr, "sem_post: %s\n", strerror(errno));
  }
  // A copy would post the same semaphore a second time.
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;
  // To be asked before the segment is touched, since the constructor also returns when the wait
  // failed.
  bool Held() const { return m_bHeld; }

 private:
  sem_t* m_pSem;
  bool m_bHeld = false;
};

// Texts travel terminated inside their fields, whatever a writer put there.
template <size_t N>
void Terminate(char (&field)[N]) {
  // A text that fills its field loses its last byte: 261 characters in a char[261] become 260.
  field[N - 1] = '\0';
}

// CopyIn and CopyOut pick the overload by record type, so a new record passed through them needs
// one of its own.
void TerminateTexts(COOKIE_INFO_MEMORY& r) {
  Terminate(r.szUrlName);
  Terminate(r.szKeyName);
  Terminate(r.szValue);
}

void TerminateTexts(BROWSER_ERROR_MEMORY& r) { Terminate(r.wszurl); }

void TerminateTexts(LOCAL_FILE_PATH_MEMORY& r) { Terminate(r.szLocalFilePath); }

void TerminateTexts(USBKEY_CERT_STATUS_MEMORY& r) {
  Terminate(r.szCertType);
  Terminate(r.szCertUsage);
  Terminate(r.szCertCN);
  Terminate(r.szCertDN);
  Terminate(r.szCertSN);
  Terminate(r.szCertIssuer);
  Terminate(r.szCertNotAfter);
  Terminate(r.szCertNotBefore);
  Terminate(r.szDevSN);
  Terminate(r.szProduct);
  Terminate(r.szUkeyCSP);
}

// The record comes by value so that its texts are terminated in a private copy before the shared
// bytes change. Without the lock or the mapping the write is dropped, and the caller gets no sign
// of it beyond standard error.
template <typename Record>
void CopyIn(sem_t* pSem, Record* pShared, Record record, const char* pszMsg) {
  GuardLock guard(pSem, pszMsg);
  if (!guard.Held() || pShared == nullptr) return;
  TerminateTexts(record);
  memcpy(pShared, &record, sizeof(Record));
}

// Terminates again after copying, because the segment's bytes may not have come through CopyIn.
// When the lock or the mapping is missing, record keeps what the caller had in it, so callers
// should initialise it.
template <typename Record>
void CopyOut(sem_t* pSem, const Record* pShared, Record& record, const char* pszMsg) {
  GuardLock guard(pSem, pszMsg);
  if (!guard.Held() || pShared == nullptr) return;
  memcpy(&record, pShared, sizeof(Record));
  TerminateTexts(record);
}

// Slot of a page-text key, or -1. Keys longer than a slot never match, so
// a long key cannot reach a stored key that equals its first 300 bytes.
int FindSlot(const MULTIPLE_STRING_INFO_MEMORY* pMem, const char* pszKey) {
  // Counting one byte past the slot size tells a key of exactly 300 bytes, which is allowed and
  // fills its slot without a terminator, from a longer one.
  if (strnlen(pszKey, kMulStringKeySize + 1) > kMulStringKeySize) return -1;
  // The count lies in shared memory, so it is clamped before it bounds the loop: 9 searches five
  // slots, -1 none.
  int nCount = pMem->nCount;
  if (nCount < 0) nCount = 0;
  if (nCount > kMulStringSlots) nCount = kMulStringSlots;
  for (int i = 0; i < nCount; ++i) {
    if (strncmp(pszKey, pMem->szIndex[i], kMulStringKeySize) == 0) return i;
  }
  return -1;
}

// One row for each record. CreateRecords, RemoveRecords and RemoveStaleRecords walk the table, so
// a record without a row would be neither made in advance nor cleaned up.
struct RecordInfo {
  int nId;
  size_t nSize;
  const char* pszSem;
  const char* pszName;
};

const RecordInfo kRecords[] = {
    {sharememory::kMulStringId, sizeof(MULTIPLE_STRING_INFO_MEMORY), sharememory::kMulStringSem,
     "MULTIPLE_STRING_INFO_MEMORY"},
    {sharememory::kCookieId, sizeof(COOKIE_INFO_MEMORY), sharememory::kCookieSem, "COOKIE_INFO_MEMORY"},
    {sharememory::kBrowserErrorId, sizeof(BROWSER_ERROR_MEMORY), sharememory::kBrowserErrorSem,
     "BROWSER_ERROR_MEMORY"},
    {sharememory::kLocalFilePathId, sizeof(LOCAL_FILE_PATH_MEMORY), sharememory::kLocalFilePathSem,
     "LOCAL_FILE_PATH_MEMORY"},
    {sharememory::kUKeyId, sizeof(USBKEY_CERT_STATUS_MEMORY), sharememory::kUKeySem, "USBKEY_CERT_STATUS_MEMORY"},
};

const char* RecordName(int nId) {
  for (const RecordInfo& record : kRecords)
    if (record.nId == nId) return record.pszName;
  return "?";
}

// Tries of OpenSegment: each try that finds this user's unfit segment at the
// key removes it first.
constexpr int kSegmentTries = 8;

// Why a record's segment is not to be had.
struct SegmentRefusal {
  bool bOtherUser = false;  // another user's segment holds the key
  uid_t creator = 0;        // its creator
  std::string strWhy;
};

// Tells OpenSegment how to go on: kUse returns the id, kRemove deletes the segment and tries
// again, and the other two refuse.
enum class SegmentKind { kUse, kOtherSize, kRemove, kOtherUser };

// A segment is used only when this user made it and owns it: its creator
// (cuid) keeps its access whoever it hands the segment to with IPC_SET.
SegmentKind Judge(const ipc_perm& perm, size_t nSegmentSize, size_t nSize) {
  const uid_t me = geteuid();
  const bool bOwned = perm.uid == me;
  const bool bMade = perm.cuid == me;
  // The mask drops the status flags that Linux keeps in the same field. Size counts only once
  // owner, creator and mode fit: this user's 0666 segment is removed whatever its size, while a
  // 0600 one of the wrong size stays.
  if (bOwned && bMade && (perm.mode & 0777) == kOwnerOnly)
    return nSegmentSize == nSize ? SegmentKind::kUse : SegmentKind::kOtherSize;
  // Its owner or creator may remove it.
  return bOwned || bMade ? SegmentKind::kRemove : SegmentKind::kOtherUser;
}

// The segment at key as /proc/sysvipc/shm shows it: for one this user may
// not even look at (no read access for it).
bool SegmentAtKey(key_t key, int& nShmid, shmid_ds& info) {
  std::ifstream table("/proc/sysvipc/shm");
  std::string strLine;
  std::getline(table, strLine);  // the column names
  while (std::getline(table, strLine)) {
    std::istringstream row(strLine);
    long long nKey = 0;
    int nId = -1;
    std::string strPerms;
    unsigned long long nSize = 0;
    long long nCpid, nLpid, nAttach;
    unsigned nUid = 0, nGid = 0, nCuid = 0;
    // Reads the first ten columns, up to the creator's uid; a row that does not parse is passed
    // over.
    if (!(row >> nKey >> nId >> strPerms >> nSize >> nCpid >> nLpid >> nAttach >> nUid >> nGid >> nCuid)) continue;
    // The table shows keys as signed decimals, not in the hexadecimal form of KeyText.
    if (static_cast<key_t>(nKey) != key) continue;
    nShmid = nId;
    // Only the fields that Judge and the messages use are filled in; the rest stay zero.
    info = shmid_ds{};
    // The column is octal, so "600" read in base 8 gives the 0600 that Judge compares with.
    info.shm_perm.mode = static_cast<unsigned short>(strtoul(strPerms.c_str(), nullptr, 8));
    info.shm_perm.uid = nUid;
    info.shm_perm.cuid = nCuid;
    info.shm_segsz = nSize;
    return true;
  }
  return false;
}

std::string KeyText(key_t key) {
  char szKey[16];
  snprintf(szKey, sizeof(szKey), "0x%08x", static_cast<unsigned>(key));
  return szKey;
}

// The id of the record's segment at key, made exclusively when missing, or
// -1 with the reason in refusal.
int OpenSegment(key_t key, size_t nSize, SegmentRefusal& refusal) {
  const std::string strKey = "key " + KeyText(key);
  // Kept across the tries for the refusal after the loop.
  bool bSeen = false;
  uid_t lastCreator = 0;
  for (int i = 0; i < kSegmentTries; ++i) {
    // IPC_EXCL turns an existing segment into EEXIST instead of quietly opening it. A new segment
    // goes through Judge as well and passes, having this user, mode 0600 and the size asked for.
    int nShmid = shmget(key, nSize, IPC_CREAT | IPC_EXCL | kOwnerOnly);
    if (nShmid == -1 && errno != EEXIST) {
      refusal.strWhy = strKey + ": " + strerror(errno);
      return -1;
    }
    // Size 0 opens a segment of whatever size. Asking for nSize would fail with EINVAL on a
    // smaller one, and Judge could not report the mismatch.
    if (nShmid == -1) nShmid = shmget(key, 0, 0);
    shmid_ds info{};
    if (nShmid == -1 || shmctl(nShmid, IPC_STAT, &info) != 0) {
      // The segment can vanish between any two of these calls. The next try then makes it afresh,
      // though each such turn uses up one of the eight.
      if (errno == ENOENT || errno == EIDRM || errno == EINVAL) continue;  // removed meanwhile
      if (errno != EACCES) {
        refusal.strWhy = strKey + ": " + strerror(errno);
        return -1;
      }
      // EACCES means that a segment is there but may not be read. The table still gives its owner,
      // creator and mode, and the id needed to remove it if this user made it.
      if (!SegmentAtKey(key, nShmid, info)) continue;
    }
    bSeen = true;
    lastCreator = info.shm_perm.cuid;
    switch (Judge(info.shm_perm, info.shm_segsz, nSize)) {
      case SegmentKind::kUse:
        return nShmid;
      case SegmentKind::kOtherSize:
        refusal.strWhy = strKey + ": a segment of " + std::to_string(info.shm_segsz) +
                         " bytes, not " + std::to_string(nSize);
        return -1;
      case SegmentKind::kRemove:
        // The continue belongs to the for loop and starts the next try. EINVAL and EIDRM mean that
        // the segment is already gone, which serves as well as removing it here.
        if (shmctl(nShmid, IPC_RMID, nullptr) == 0 || errno == EINVAL || errno == EIDRM) continue;
        break;
      case SegmentKind::kOtherUser:
        break;
    }
    // Reached by a break from the switch: the segment is another user's, or its removal failed.
    refusal.bOtherUser = true;
    refusal.creator = info.shm_perm.cuid;
    refusal.strWhy = strKey + ": a segment made by user " + std::to_string(info.shm_perm.cuid) +
                     " (owner " + std::to_string(info.shm_perm.uid) + ")";
    return -1;
  }
  // Another segment was there again after each removal.
  refusal.bOtherUser = bSeen;
  refusal.creator = lastCreator;
  refusal.strWhy = strKey + ": replaced by user " + std::to_string(lastCreator) + " after " +
                   std::to_string(kSegmentTries) + " removals";
  return -1;
}

}  // namespace

std::string ForeignRecordText(const ForeignRecord& foreign) {
  return "网银客户端无法启动：共享内存记录 " + foreign.strRecord + " 的" + foreign.strObject + "由另一个用户 " +
         UserLabel(foreign.creator) + " 创建。";
}

// Guard and segment are opened independently: a failed guard is reported and the segment still
// attached, but reads and writes need both. Call it once before each Release, since a second call
// overwrites the stored handles without detaching the first mapping.
void* CShareMemory::Attach(int nId, size_t nSize, const char* pszSemName, int& nShmid, sem_t*& pSem) {
  const char* pszRecord = RecordName(nId);
  std::string strError;
  pSem = OpenGuardSemaphore(ChannelName(pszSemName), 1, strError, nullptr);
  if (pSem == nullptr) fprintf(stderr, "%s: guard %s\n", pszRecord, strError.c_str());

  // Reset first, so that after a failed ftok or OpenSegment Release finds no id to remove.
  nShmid = -1;
  // ftok uses the folder's inode and device, not the text of the path, so "./" and the full path
  // of the same folder give the same key.
  key_t key = ftok(m_strKeyPath.c_str(), nId);
  if (key == -1) {
    fprintf(stderr, "ftok %s: %s\n", m_strKeyPath.c_str(), strerror(errno));
    return nullptr;
  }
  SegmentRefusal refusal;
  nShmid = OpenSegment(key, nSize, refusal);
  if (nShmid == -1) {
    fprintf(stderr, "%s: %s; not attached\n", pszRecord, refusal.strWhy.c_str());
    return nullptr;
  }
  void* pMemory = shmat(nShmid, nullptr, 0);
  // shmat reports failure as -1, not null; it becomes null here because the other methods test for
  // null. The id stays set, so Release still removes the segment.
  if (pMemory == reinterpret_cast<void*>(-1)) {
    fprintf(stderr, "shmat %d: %s\n", nId, strerror(errno));
    return nullptr;
  }
  return pMemory;
}

bool CShareMemory::InitShareMemoryMulString() {
  m_pMulStrMemory = static_cast<MULTIPLE_STRING_INFO_MEMORY*>(
      Attach(sharememory::kMulStringId, sizeof(MULTIPLE_STRING_INFO_MEMORY), sharememory::kMulStringSem, m_nmulStrShmid,
             m_psharememorymulstringsem));
  return true;
}

bool CShareMemory::InitCookieInfoShareMemory() {
  m_pCookieInfoMemory = static_cast<COOKIE_INFO_MEMORY*>(Attach(
      sharememory::kCookieId, sizeof(COOKIE_INFO_MEMORY), sharememory::kCookieSem, m_ncookieShmid, m_pCookieInfosem));
  return true;
}

bool CShareMemory::InitShareMemoryBrowserErrorShareMemory() {
  m_pBrowserErrorMemory = static_cast<BROWSER_ERROR_MEMORY*>(
      Attach(sharememory::kBrowserErrorId, sizeof(BROWSER_ERROR_MEMORY), sharememory::kBrowserErrorSem,
             m_nbrowsererrorShmid, m_pBrowserErrorsem));
  return true;
}

bool CShareMemory::InitLocalFilePathShareMemory() {
  m_pGetLocalFilePathMemory = static_cast<LOCAL_FILE_PATH_MEMORY*>(
      Attach(sharememory::kLocalFilePathId, sizeof(LOCAL_FILE_PATH_MEMORY), sharememory::kLocalFilePathSem,
             m_ngetlocalfilepathShmid, m_pFilepathsem));
  return true;
}

bool CShareMemory::InitUKeyInfoShareMemory() {
  m_pUKeyInfoMemory = static_cast<USBKEY_CERT_STATUS_MEMORY*>(
      Attach(sharememory::kUKeyId, sizeof(USBKEY_CERT_STATUS_MEMORY), sharememory::kUKeySem, m_nUkeyShmid, m_pUkeySem));
  return true;
}

void CShareMemory::WriteShareMemoryCookieInfo(COOKIE_INFO_MEMORY record) {
  CopyIn(m_pCookieInfosem, m_pCookieInfoMemory, record, "m_pCookieInfosem wait timeout");
}

void CShareMemory::GetShareMemoryCookieInfo(COOKIE_INFO_MEMORY& record) {
  CopyOut(m_pCookieInfosem, m_pCookieInfoMemory, record, "m_pCookieInfosem wait timeout");
}

void CShareMemory::WriteShareMemoryBrowserError(BROWSER_ERROR_MEMORY record) {
  CopyIn(m_pBrowserErrorsem, m_pBrowserErrorMemory, record, "m_pBrowserErrorsem wait timeout");
}

void CShareMemory::GetShareMemoryBrowserError(BROWSER_ERROR_MEMORY& record) {
  CopyOut(m_pBrowserErrorsem, m_pBrowserErrorMemory, record, "m_pBrowserErrorsem wait timeout");
}

void CShareMemory::WriteLocalFilePathParam(LOCAL_FILE_PATH_MEMORY record) {
  CopyIn(m_pFilepathsem, m_pGetLocalFilePathMemory, record, "m_pFilepathsem wait timeout");
}

void CShareMemory::GetLocalFilePathParam(LOCAL_FILE_PATH_MEMORY& record) {
  CopyOut(m_pFilepathsem, m_pGetLocalFilePathMemory, record, "m_pFilepathsem wait timeout");
}

void CShareMemory::WriteShareMemoryUKeyInfo(USBKEY_CERT_STATUS_MEMORY record) {
  CopyIn(m_pUkeySem, m_pUKeyInfoMemory, record, "m_pUkeySem wait timeout");
}

// Replaces the whole record: flags, counts and certificate texts of an earlier write become zero.
void CShareMemory::WriteShareMemoryUKeyInfo(int nUKeyState) {
  USBKEY_CERT_STATUS_MEMORY record{};
  record.nUkeyState = nUKeyState;
  WriteShareMemoryUKeyInfo(record);
}

void CShareMemory::GetShareMemoryUKeyInfo(USBKEY_CERT_STATUS_MEMORY& record) {
  CopyOut(m_pUkeySem, m_pUKeyInfoMemory, record, "m_pUkeySem wait timeout");
}

// Overwrites the value of a known key or adds a new key at slot nCount. The checks come before the
// first change, so a refused call leaves the table as it was. No method frees a single slot: after
// five different keys a sixth gets -2, while those five can still be rewritten.
int CShareMemory::WriteShareMemoryMulString(const char* pszindex, const char* pszValue) {
  if (pszindex == nullptr || pszValue == nullptr) return -1;
  GuardLock guard(m_psharememorymulstringsem, "m_psharememorymulstringsem wait timeout");
  if (!guard.Held() || m_pMulStrMemory == nullptr) return -1;

  MULTIPLE_STRING_INFO_MEMORY* pMem = m_pMulStrMemory;
  // Stops one byte past the limit, so 15,728,641 means too long. A value of exactly 15,728,640
  // bytes fits and leaves no terminator in its slot.
  const size_t nValueLen = strnlen(pszValue, kMulStringValueSize + 1);
  const bool bValueFits = nValueLen <= static_cast<size_t>(kMulStringValueSize);

  int nSlot = FindSlot(pMem, pszindex);
  if (nSlot >= 0 && !bValueFits) return -1;
  if (nSlot < 0) {
    // Tested before the sizes of a new entry, so with all slots used an overlong key gives -2, not
    // -1.
    if (pMem->nCount < 0 || pMem->nCount >= kMulStringSlots) return -2;
    const size_t nKeyLen = strnlen(pszindex, kMulStringKeySize + 1);
    if (nKeyLen > static_cast<size_t>(kMulStringKeySize) || !bValueFits) return -1;
    nSlot = pMem->nCount;
    memset(pMem->szIndex[nSlot], 0, kMulStringKeySize);
    memcpy(pMem->szIndex[nSlot], pszindex, nKeyLen);
    // The count rises before the value is in place; the guard, held until the method returns,
    // keeps other lock holders from seeing that state.
    pMem->nCount = nSlot + 1;
  }
  // Clears the whole slot, so a short value written over a long one leaves no old tail for the
  // reader's strnlen to count.
  memset(pMem->szValue[nSlot], 0, kMulStringValueSize);
  memcpy(pMem->szValue[nSlot], pszValue, nValueLen);
  return 0;
}

int CShareMemory::GetShareMemoryMulString(const char* pszindex, char* pszValue) {
  if (pszindex == nullptr || pszValue == nullptr) return -3;
  GuardLock guard(m_psharememorymulstringsem, "m_psharememorymulstringsem wait timeout");
  if (!guard.Held() || m_pMulStrMemory == nullptr) return -3;
  const int nSlot = FindSlot(m_pMulStrMemory, pszindex);
  if (nSlot < 0) return -3;
  const char* pSlot = m_pMulStrMemory->szValue[nSlot];
  // "abc" copies three bytes and touches nothing after them, so a buffer that was not zeroed would
  // keep its old tail.
  memcpy(pszValue, pSlot, strnlen(pSlot, kMulStringValueSize));
  return 0;
}

// Ends the record for later users too, not just for this object: the segment is destroyed once its
// last process detaches, and the guard's name disappears, while existing mappings stay usable.
// Each handle is reset, so a second call does nothing.
void CShareMemory::Release(void*& pMemory, int& nShmid, sem_t*& pSem, const char* pszSemName) {
  if (pMemory != nullptr) shmdt(pMemory);
  pMemory = nullptr;
  if (nShmid != -1) shmctl(nShmid, IPC_RMID, nullptr);
  nShmid = -1;
  if (pSem != nullptr) {
    UnmapSemaphore(pSem);
    sem_unlink(ChannelName(pszSemName).c_str());
  }
  pSem = nullptr;
}

void CShareMemory::ReleaseShareMemoryMulString() {
  // A typed member pointer cannot bind to Release's void*&, so a local goes in and the member is
  // cleared by hand.
  void* p = m_pMulStrMemory;
  Release(p, m_nmulStrShmid, m_psharememorymulstringsem, sharememory::kMulStringSem);
  m_pMulStrMemory = nullptr;
}

void CShareMemory::ReleaseCookieInfoShareMemory() {
  void* p = m_pCookieInfoMemory;
  Release(p, m_ncookieShmid, m_pCookieInfosem, sharememory::kCookieSem);
  m_pCookieInfoMemory = nullptr;
}

void CShareMemory::ReleaseShareMemoryBrowserError() {
  void* p = m_pBrowserErrorMemory;
  Release(p, m_nbrowsererrorShmid, m_pBrowserErrorsem, sharememory::kBrowserErrorSem);
  m_pBrowserErrorMemory = nullptr;
}

void CShareMemory::ReleaseLocalFilePathShareMemory() {
  void* p = m_pGetLocalFilePathMemory;
  Release(p, m_ngetlocalfilepathShmid, m_pFilepathsem, sharememory::kLocalFilePathSem);
  m_pGetLocalFilePathMemory = nullptr;
}

void CShareMemory::ReleaseUKeyInfoShareMemory() {
  void* p = m_pUKeyInfoMemory;
  Release(p, m_nUkeyShmid, m_pUkeySem, sharememory::kUKeySem);
  m_pUKeyInfoMemory = nullptr;
}

// Records that were not attached are skipped inside Release, so this suits any set of earlier Init
// calls.
void CShareMemory::ReleaseAllShareMemory() {
  ReleaseShareMemoryMulString();
  ReleaseCookieInfoShareMemory();
  ReleaseUKeyInfoShareMemory();
  ReleaseLocalFilePathShareMemory();
  ReleaseShareMemoryBrowserError();
}

void CShareMemory::RemoveRecords(const std::string& strKeyPath) {
  for (const auto& record : kRecords) {
    // Comes before ftok, so the name goes even when the folder no longer exists and no key can be
    // formed.
    sem_unlink(ChannelName(record.pszSem).c_str());
    const key_t key = ftok(strKeyPath.c_str(), record.nId);
    if (key != -1) RemoveOwnSegment(key);
  }
}

void CShareMemory::RemoveStaleRecords(const std::string& strKeyPath) {
  RemoveRecords(strKeyPath);
  for (const auto& record : kRecords) RemoveStaleChannels(record.pszSem);
  // These two semaphores guard no segment and have no row in kRecords, so they are removed
  // separately.
  for (const char* pszAnswer : {sharememory::kGetCookieSem, sharememory::kGetLocalFilePathSem}) {
    sem_unlink(ChannelName(pszAnswer).c_str());
    RemoveStaleChannels(pszAnswer);
  }
}

// Other failures, such as a segment of the wrong size, are printed and the loop goes on, so true
// does not promise that all records exist. After false, records made in earlier turns stay in
// place. The new segments persist with no process attached.
bool CShareMemory::CreateRecords(const std::string& strKeyPath, ForeignRecord* pForeign) {
  for (const RecordInfo& record : kRecords) {
    key_t key = ftok(strKeyPath.c_str(), record.nId);
    if (key == -1) {
      fprintf(stderr, "ftok %s: %s\n", strKeyPath.c_str(), strerror(errno));
      // Skips this record's guard as well.
      continue;
    }
    SegmentRefusal refusal;
    if (OpenSegment(key, record.nSize, refusal) == -1) {
      fprintf(stderr, "%s: %s\n", record.pszName, refusal.strWhy.c_str());
      if (refusal.bOtherUser) {
        *pForeign = ForeignRecord{record.pszName, "共享内存段（键 " + KeyText(key) + "）", refusal.creator};
        return false;
      }
    }
    const std::string strSem = ChannelName(record.pszSem);
    std::string strError;
    // Marks that no owner was reported; 0 would not do, as it is root's id.
    const uid_t kNobodyYet = static_cast<uid_t>(-1);
    uid_t owner = kNobodyYet;
    sem_t* pSem = OpenGuardSemaphore(strSem, 1, strError, &owner);
    if (pSem == nullptr) {
      fprintf(stderr, "%s: guard %s\n", record.pszName, strError.c_str());
      if (owner != kNobodyYet) {
        *pForeign = ForeignRecord{record.pszName, "信号量 " + SemaphoreFile(strSem), owner};
        return false;
      }
    }
    // The name is not unlinked, so Attach can open the guard later.
    UnmapSemaphore(pSem);
  }
  return true;
}
