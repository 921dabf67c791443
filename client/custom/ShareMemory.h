#pragma once
// CShareMemory: the five records that the browser process and its renderers
// share in System V shared memory, each guarded by a named POSIX semaphore
// that is taken with a one-second deadline.

#include <semaphore.h>
#include <sys/types.h>

#include <string>

#include "ClientDefine.h"
#include "RecordSegments.h"
#include "ShareMemoryRecords.h"

// An object at a record's key or guard name that another user made (or
// owns): never attached or used.
struct ForeignRecord {
  std::string strRecord;  // the record, "COOKIE_INFO_MEMORY"
  std::string strObject;  // what was found there, for the user
  uid_t creator = 0;      // its creator (a segment) or owner (a semaphore)
};

// The words that tell the user why the client does not start.
std::string ForeignRecordText(const ForeignRecord& foreign);

class CShareMemory {
 public:
  CShareMemory() = default;
  ~CShareMemory() = default;
  CShareMemory(const CShareMemory&) = delete;
  CShareMemory& operator=(const CShareMemory&) = delete;

  // Folder whose path keys the segments (ftok). The browser process works in
  // its program folder and keeps the default "./"; a renderer, which does not
  // change its working folder, passes the program folder's path.
  void SetKeyPath(const std::string& strKeyPath) { m_strKeyPath = strKeyPath; }

  // Each attaches its record (and opens its guard, OpenGuardSemaphore). The
  // segment at the record's key, made exclusively with mode 0600 when
  // missing, is attached only when IPC_STAT shows this user as both its
  // creator and its owner, no access for group or others and the record's
  // size. This user's segment that fails that for its creator or its mode is
  // removed and made anew (a few times); one of another size is left alone.
  // Another user's segment is never attached. A record that cannot be had
  // stays unavailable (said on standard error); the result is always true.
  bool InitShareMemoryMulString();
  bool InitCookieInfoShareMemory();
  bool InitShareMemoryBrowserErrorShareMemory();
  bool InitLocalFilePathShareMemory();
  bool InitUKeyInfoShareMemory();

  void WriteShareMemoryCookieInfo(COOKIE_INFO_MEMORY record);
  void GetShareMemoryCookieInfo(COOKIE_INFO_MEMORY& record);
  void WriteShareMemoryBrowserError(BROWSER_ERROR_MEMORY record);
  void GetShareMemoryBrowserError(BROWSER_ERROR_MEMORY& record);
  void WriteLocalFilePathParam(LOCAL_FILE_PATH_MEMORY record);
  void GetLocalFilePathParam(LOCAL_FILE_PATH_MEMORY& record);
  void WriteShareMemoryUKeyInfo(USBKEY_CERT_STATUS_MEMORY record);
  void WriteShareMemoryUKeyInfo(int nUKeyState);
  void GetShareMemoryUKeyInfo(USBKEY_CERT_STATUS_MEMORY& record);

  // Keyed page texts: 0 stored, -1 failed (guard, sizes), -2 all slots used.
  int WriteShareMemoryMulString(const char* pszindex, const char* pszValue);
  // 0 found (value copied without a terminator into a zeroed buffer of
  // kMulStringValueSize + 1 bytes), -3 not found or not available.
  int GetShareMemoryMulString(const char* pszindex, char* pszValue);

  void ReleaseShareMemoryMulString();
  void ReleaseCookieInfoShareMemory();
  void ReleaseShareMemoryBrowserError();
  void ReleaseLocalFilePathShareMemory();
  void ReleaseUKeyInfoShareMemory();
  void ReleaseAllShareMemory();

  // Removes this user's segments at the records' keys and this run's guard
  // names (segments stay mapped where attached until those processes end).
  // Only the browser process calls it, on its way out, whatever ends it;
  // any thread may (never a signal handler: it builds strings).
  static void RemoveRecords(const std::string& strKeyPath);

  // Removes segments and semaphores that a crashed browser process left
  // behind. Only the browser process calls it, while it holds the
  // single-instance lock, before it attaches.
  static void RemoveStaleRecords(const std::string& strKeyPath);

  // The browser process, after RemoveStaleRecords: makes the five segments
  // and their guards, each only as this user's own (made exclusively, mode
  // 0600). False, with what stands in the way in *pForeign, when another
  // user's object holds a record's key or guard name.
  static bool CreateRecords(const std::string& strKeyPath, ForeignRecord* pForeign);

 private:
  void* Attach(int nId, size_t nSize, const char* pszSemName, int& nShmid, sem_t*& pSem);
  void Release(void*& pMemory, int& nShmid, sem_t*& pSem, const char* pszSemName);

  std::string m_strKeyPath = "./";

  int m_nmulStrShmid = -1;
  MULTIPLE_STRING_INFO_MEMORY* m_pMulStrMemory = nullptr;
  sem_t* m_psharememorymulstringsem = nullptr;

  int m_ncookieShmid = -1;
  COOKIE_INFO_MEMORY* m_pCookieInfoMemory = nullptr;
  sem_t* m_pCookieInfosem = nullptr;

  int m_nbrowsererrorShmid = -1;
  BROWSER_ERROR_MEMORY* m_pBrowserErrorMemory = nullptr;
  sem_t* m_pBrowserErrorsem = nullptr;

  int m_ngetlocalfilepathShmid = -1;
  LOCAL_FILE_PATH_MEMORY* m_pGetLocalFilePathMemory = nullptr;
  sem_t* m_pFilepathsem = nullptr;

  int m_nUkeyShmid = -1;
  USBKEY_CERT_STATUS_MEMORY* m_pUKeyInfoMemory = nullptr;
  sem_t* m_pUkeySem = nullptr;
};

// Semaphore names, shared with the tests (the record ids: RecordSegments.h).
namespace sharememory {
constexpr const char* kMulStringSem = CLIENT_SEM_MUL_STRING;
constexpr const char* kCookieSem = CLIENT_SEM_COOKIE_INFO;
constexpr const char* kBrowserErrorSem = CLIENT_SEM_BROWSER_ERROR;
constexpr const char* kLocalFilePathSem = CLIENT_SEM_LOCAL_FILE_PATH;
constexpr const char* kUKeySem = CLIENT_SEM_UKEY_CERT_INFO;
constexpr const char* kGetCookieSem = CLIENT_SEM_GET_COOKIE;
constexpr const char* kGetLocalFilePathSem = CLIENT_SEM_GET_LOCAL_FILE_PATH;
}  // namespace sharememory
