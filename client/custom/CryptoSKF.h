// CCryptoSKF: reads the certificates of the first USB key through the SKF
// (GM/T 0016) library that the bank list names for its model. Each reading
// loads the library, binds its functions, walks every application and
// container, and unloads it again before returning.
#ifndef CLIENT_CRYPTO_SKF_H
#define CLIENT_CRYPTO_SKF_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CerInfo.h"
#include "skf.h"

#ifndef HARBROW_DEFAULT_SKF_PATH
#define HARBROW_DEFAULT_SKF_PATH ""
#endif

// One name of a name list, zero-terminated (longer names are cut).
struct Struce_SKFName {
  char szName[256];
};

class CCryptoSKF {
 public:
  CCryptoSKF();
  ~CCryptoSKF();
  CCryptoSKF(const CCryptoSKF&) = delete;
  CCryptoSKF& operator=(const CCryptoSKF&) = delete;

  // Appends one record per exported certificate (signing before encryption
  // in every container). 1 after the walk, -1 no library, function or key,
  // -2 the first key cannot be opened, -3 it has no readable application.
  // A walk in which the key failed an answer (an application, container or
  // certificate it could not give) asks it for random bytes; when that
  // refusal says the connection's channel is gone (another process
  // connected meanwhile) the key is walked again, kWalks walks in all, and
  // the walk that read the most certificates is kept.
  int GetCertFromUSBKey(const char* pszSkfPath, std::vector<CCerInfo>& vecCerts);
  static constexpr int kWalks = 3;

  // Loads and binds the library and copies the device list (at most 255
  // bytes) into szDevList (256 bytes or more). 0 leaves the library loaded;
  // -1 null argument, -2 list too long, -3 no library, function or key.
  int CS_EnumDev(const char* pszSkfPath, char* szDevList);
  // type 0: the number of applications into *pCount; otherwise also their
  // names into up to *pCount slots of pNames. 0, -2 list over 255 bytes,
  // -3 SKF failure.
  int CS_EnumApplication(DEVHANDLE hDev, Struce_SKFName* pNames, int* pCount, int type);
  // The same for containers: 0, -1 empty list, -3 SKF failure.
  int CS_EnumContainer(HAPPLICATION hApp, Struce_SKFName* pNames, int* pCount, int type);
  // Counts the names of a multi-string of nSize bytes (walked within that
  // size) into *pCount; with pNames, copies up to *pCount (its capacity on
  // entry) of them and stores how many it copied.
  static void GetNameList(const char* pszList, size_t nSize, Struce_SKFName* pNames, int* pCount);
  void UnloadLibrarySKF();

  // Offered for other callers; the client itself uses none of them.
  // CS_EnumDev on the default library (HARBROW_DEFAULT_SKF_PATH, set when
  // the client is built).
  int CS_EnumDev(char* szDevList);
  // Per exported certificate "CertType=..,CN=..,SN=..,issuer=..;DN=..;
  // CerNotAfter=..;CerNotBefore=..;" and a blank line; "" (m_strLastErr set)
  // when the key cannot be read.
  std::string GetCertList(const char* pszSkfPath = HARBROW_DEFAULT_SKF_PATH);
  // Calls the library's optional DelPinCache: with strType "1" on no
  // handle (its result), otherwise on the first key (0). -1 no library or
  // key, -2 the key cannot be opened, -4 no DelPinCache.
  int DelPinCachePtr(const char* pSkfPath, std::string strType);
  // Base64 of a byte block without line breaks, in a malloc buffer the
  // caller frees; nullptr when out of memory.
  static char* base64(int8_t* message, size_t length);

  std::string m_strLastErr;
  void* m_hSKF = nullptr;

  decltype(&::SKF_EnumDev) SKF_EnumDev = nullptr;
  decltype(&::SKF_ConnectDev) SKF_ConnectDev = nullptr;
  decltype(&::SKF_DisConnectDev) SKF_DisConnectDev = nullptr;
  decltype(&::SKF_GetDevInfo) SKF_GetDevInfo = nullptr;
  decltype(&::SKF_EnumApplication) SKF_EnumApplication = nullptr;
  decltype(&::SKF_OpenApplication) SKF_OpenApplication = nullptr;
  decltype(&::SKF_CloseApplication) SKF_CloseApplication = nullptr;
  decltype(&::SKF_EnumContainer) SKF_EnumContainer = nullptr;
  decltype(&::SKF_OpenContainer) SKF_OpenContainer = nullptr;
  decltype(&::SKF_CloseContainer) SKF_CloseContainer = nullptr;
  decltype(&::SKF_GetContainerType) SKF_GetContainerType = nullptr;
  decltype(&::SKF_ExportPublicKey) SKF_ExportPublicKey = nullptr;
  decltype(&::SKF_ExportCertificate) SKF_ExportCertificate = nullptr;
  decltype(&::SKF_CloseHandle) SKF_CloseHandle = nullptr;
  decltype(&::SKF_GenRandom) SKF_GenRandom = nullptr;  // optional: the liveness probe
  ULONG (*Fun_DelPinCache)(HANDLE) = nullptr;

 private:
  bool BindFunctions();
  // Reads a name list by size query and copy; false on an SKF failure.
  template <typename Enum>
  bool ReadList(Enum enumerate, HANDLE hParent, std::vector<char>& list, ULONG nMaxSize, bool& bTooLong);
  // One walk of the first key; bLost is set when the key failed an answer
  // and the connection's channel is gone.
  int WalkFirstKey(const char* pszSkfPath, std::vector<CCerInfo>& vecCerts, bool& bLost);
  bool ChannelLost(DEVHANDLE hDev);
  enum class Export { Read, NotGiven, Failed };
  // False when the key failed to give a certificate the container holds.
  bool ReadContainer(HCONTAINER hCon, std::vector<CCerInfo>& vecCerts);
  Export ExportCertificate(HCONTAINER hCon, BOOL bSign, std::vector<CCerInfo>& vecCerts);
};

#endif
