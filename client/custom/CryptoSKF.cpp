#include "CryptoSKF.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <type_traits>

namespace {

// Size limits of this client's name lists.
constexpr ULONG kMaxDeviceList = 255;
constexpr ULONG kMaxApplicationList = 255;

template <typename Function>
bool Bind(void* hLibrary, const char* pszName, Function& function) {
  function = reinterpret_cast<Function>(dlsym(hLibrary, pszName));
  return function != nullptr;
}

}  // namespace

CCryptoSKF::CCryptoSKF() = default;

// A caller that stopped after a successful CS_EnumDev would otherwise leave
// the library mapped for the life of the process.
CCryptoSKF::~CCryptoSKF() { UnloadLibrarySKF(); }

void CCryptoSKF::UnloadLibrarySKF() {
  if (m_hSKF != nullptr) dlclose(m_hSKF);
  m_hSKF = nullptr;
}

bool CCryptoSKF::BindFunctions() {
  Bind(m_hSKF, "SKF_GenRandom", SKF_GenRandom);  // optional
  return Bind(m_hSKF, "SKF_EnumDev", SKF_EnumDev) && Bind(m_hSKF, "SKF_ConnectDev", SKF_ConnectDev) &&
         Bind(m_hSKF, "SKF_DisConnectDev", SKF_DisConnectDev) && Bind(m_hSKF, "SKF_GetDevInfo", SKF_GetDevInfo) &&
         Bind(m_hSKF, "SKF_EnumApplication", SKF_EnumApplication) &&
         Bind(m_hSKF, "SKF_OpenApplication", SKF_OpenApplication) &&
         Bind(m_hSKF, "SKF_CloseApplication", SKF_CloseApplication) &&
         Bind(m_hSKF, "SKF_EnumContainer", SKF_EnumContainer) &&
         Bind(m_hSKF, "SKF_OpenContainer", SKF_OpenContainer) &&
         Bind(m_hSKF, "SKF_CloseContainer", SKF_CloseContainer) &&
         Bind(m_hSKF, "SKF_GetContainerType", SKF_GetContainerType) &&
         Bind(m_hSKF, "SKF_ExportPublicKey", SKF_ExportPublicKey) &&
         Bind(m_hSKF, "SKF_ExportCertificate", SKF_ExportCertificate) &&
         Bind(m_hSKF, "SKF_CloseHandle", SKF_CloseHandle);
}

int CCryptoSKF::CS_EnumDev(char* szDevList) { return CS_EnumDev(HARBROW_DEFAULT_SKF_PATH, szDevList); }

int CCryptoSKF::CS_EnumDev(const char* pszSkfPath, char* szDevList) {
  // Every failure, a refused argument included, leaves nothing loaded.
  UnloadLibrarySKF();
  m_strLastErr.clear();
  if (pszSkfPath == nullptr || szDevList == nullptr) return -1;
  // dlopen would answer an empty path with the program itself.
  if (pszSkfPath[0] == '\0') return -3;
  m_hSKF = dlopen(pszSkfPath, RTLD_LAZY | RTLD_LOCAL);
  if (m_hSKF == nullptr) return -3;
  std::vector<char> list;
  bool bTooLong = false;
  if (!BindFunctions() || !ReadList(SKF_EnumDev, nullptr, list, 0, bTooLong) || list.size() <= 2) {
    UnloadLibrarySKF();
    return -3;
  }
  if (list.size() > kMaxDeviceList) {
    UnloadLibrarySKF();
    return -2;
  }
  memset(szDevList, 0, kMaxDeviceList + 1);
  memcpy(szDevList, list.data(), list.size());
  return 0;
}

// Size query, then the list into a buffer of exactly the size reported; a
// library that then claims more than that is not believed. nMaxSize 0: no
// limit; over the limit the list is not read and bTooLong is set.
template <typename Enum>
bool CCryptoSKF::ReadList(Enum enumerate, HANDLE hParent, std::vector<char>& list, ULONG nMaxSize, bool& bTooLong) {
  ULONG nSize = 0;
  ULONG nResult;
  if constexpr (std::is_same_v<Enum, decltype(&::SKF_EnumDev)>) {
    nResult = enumerate(TRUE, nullptr, &nSize);
  } else {
    nResult = enumerate(hParent, nullptr, &nSize);
  }
  if (nResult != SAR_OK) return false;
  bTooLong = nMaxSize != 0 && nSize > nMaxSize;
  list.clear();
  if (bTooLong || nSize == 0) return true;
  list.assign(nSize, '\0');
  ULONG nRead = nSize;
  if constexpr (std::is_same_v<Enum, decltype(&::SKF_EnumDev)>) {
    nResult = enumerate(TRUE, list.data(), &nRead);
  } else {
    nResult = enumerate(hParent, list.data(), &nRead);
  }
  if (nResult != SAR_OK || nRead > nSize) return false;
  list.resize(nRead);
  return true;
}

void CCryptoSKF::GetNameList(const char* pszList, size_t nSize, Struce_SKFName* pNames, int* pCount) {
  if (pCount == nullptr) return;
  const int nCapacity = pNames != nullptr ? *pCount : 0;
  int nNames = 0;
  size_t nPos = 0;
  while (pszList != nullptr && nPos < nSize) {
    const char* pszName = pszList + nPos;
    const void* pEnd = memchr(pszName, '\0', nSize - nPos);
    const size_t nLen = pEnd != nullptr ? static_cast<const char*>(pEnd) - pszName : nSize - nPos;
    if (nLen == 0) break;
    if (pNames != nullptr && nNames < nCapacity) {
      const size_t nCopy = std::min(nLen, sizeof(pNames[nNames].szName) - 1);
      memcpy(pNames[nNames].szName, pszName, nCopy);
      pNames[nNames].szName[nCopy] = '\0';
    }
    ++nNames;
    nPos += nLen + 1;
  }
  *pCount = pNames != nullptr ? std::min(nNames, nCapacity) : nNames;
}

int CCryptoSKF::CS_EnumApplication(DEVHANDLE hDev, Struce_SKFName* pNames, int* pCount, int type) {
  if (pCount == nullptr || m_hSKF == nullptr) return -3;
  std::vector<char> list;
  bool bTooLong = false;
  if (!ReadList(SKF_EnumApplication, hDev, list, kMaxApplicationList, bTooLong)) return -3;
  if (bTooLong) return -2;
  GetNameList(list.data(), list.size(), type == 0 ? nullptr : pNames, pCount);
  return 0;
}

// Container lists longer than 1024 bytes are read whole into a buffer of
// their reported size, like every other list.
int CCryptoSKF::CS_EnumContainer(HAPPLICATION hApp, Struce_SKFName* pNames, int* pCount, int type) {
  if (pCount == nullptr || m_hSKF == nullptr) return -3;
  std::vector<char> list;
  bool bTooLong = false;
  if (!ReadList(SKF_EnumContainer, hApp, list, 0, bTooLong)) return -3;
  int nCount = 0;
  GetNameList(list.data(), list.size(), nullptr, &nCount);
  if (nCount == 0) {
    *pCount = 0;
    return -1;
  }
  GetNameList(list.data(), list.size(), type == 0 ? nullptr : pNames, pCount);
  return 0;
}

// NotGiven: the library gave no certificate of that kind (the container
// may hold none; a library answers that as it answers a failed read).
// Failed: it gave the length, then not the certificate.
CCryptoSKF::Export CCryptoSKF::ExportCertificate(HCONTAINER hCon, BOOL bSign, std::vector<CCerInfo>& vecCerts) {
  ULONG nLen = 0;
  if (SKF_ExportCertificate(hCon, bSign, nullptr, &nLen) != SAR_OK || nLen == 0) return Export::NotGiven;
  std::vector<unsigned char> cert(static_cast<size_t>(nLen) + 1, 0);
  ULONG nRead = nLen;
  if (SKF_ExportCertificate(hCon, bSign, cert.data(), &nRead) != SAR_OK || nRead > nLen) return Export::Failed;
  vecCerts.push_back(MakeCerInfo(cert.data(), static_cast<int>(nRead), bSign ? 1 : 0));
  return Export::Read;
}

// A certificate not given beside one the container gave counts as one it
// does not hold, so that a container with a single certificate (the common
// case) costs no probe. For the signing certificate that is sure: a lost
// channel fails every command after it, the encryption export included.
// An encryption certificate may have been lost with the channel just then,
// which a later failure of the walk shows; after the last container
// nothing does. A container that gave nothing may have lost the channel.
bool CCryptoSKF::ReadContainer(HCONTAINER hCon, std::vector<CCerInfo>& vecCerts) {
  const Export sign = ExportCertificate(hCon, TRUE, vecCerts);
  const Export enc = ExportCertificate(hCon, FALSE, vecCerts);
  if (sign == Export::Failed || enc == Export::Failed) return false;
  return sign == Export::Read || enc == Export::Read;
}

// The key keeps one secure channel, and every connection negotiates its own:
// a connection whose channel another process renegotiated fails every key
// command from then on, which a random-number request shows. The key
// library answers SAR_FAIL for any failure to get random bytes, such a
// refusal and a pulled key's alike: a pulled key so costs one more walk,
// which finds no key to connect and ends the reading. Any other answer (the
// function missing, not supported, a bad handle) is no channel that
// connecting again would mend.
bool CCryptoSKF::ChannelLost(DEVHANDLE hDev) {
  if (SKF_GenRandom == nullptr) return false;
  BYTE random[16];
  return SKF_GenRandom(hDev, random, sizeof(random)) == SAR_FAIL;
}

int CCryptoSKF::GetCertFromUSBKey(const char* pszSkfPath, std::vector<CCerInfo>& vecCerts) {
  int nBest = -1;
  std::vector<CCerInfo> best;
  std::string strBestErr;
  for (int nWalk = 0; nWalk < kWalks; ++nWalk) {
    std::vector<CCerInfo> certs;
    bool bLost = false;
    const int nResult = WalkFirstKey(pszSkfPath, certs, bLost);
    // Among walks that read as many, the later one tells the key's state.
    if (certs.size() >= best.size()) {
      nBest = nResult;
      best = std::move(certs);
      strBestErr = m_strLastErr;
    }
    if (!bLost) break;
  }
  m_strLastErr = strBestErr;
  vecCerts.insert(vecCerts.end(), std::make_move_iterator(best.begin()), std::make_move_iterator(best.end()));
  return nBest;
}

int CCryptoSKF::WalkFirstKey(const char* pszSkfPath, std::vector<CCerInfo>& vecCerts, bool& bLost) {
  char szDevList[kMaxDeviceList + 1] = {0};
  int nRet = CS_EnumDev(pszSkfPath, szDevList);
  if (nRet != 0) {
    m_strLastErr = "Failed to enum Dev " + std::to_string(nRet);
    UnloadLibrarySKF();
    return -1;
  }
  DEVHANDLE hDev = nullptr;
  if (SKF_ConnectDev(szDevList, &hDev) != SAR_OK) {
    m_strLastErr = std::string("Failed to connect Dev ") + szDevList;
    UnloadLibrarySKF();
    return -2;
  }
  int nAppCount = 0;
  std::vector<Struce_SKFName> apps;
  nRet = CS_EnumApplication(hDev, nullptr, &nAppCount, 0);
  if (nRet == 0 && nAppCount > 0) {
    apps.resize(static_cast<size_t>(nAppCount));
    nRet = CS_EnumApplication(hDev, apps.data(), &nAppCount, 1);
  }
  if (nRet != 0 || nAppCount <= 0) {
    m_strLastErr = "Failed to enum application " + std::to_string(nRet);
    // -3: the key failed the list; an empty or too long one is its answer.
    bLost = nRet == -3 && ChannelLost(hDev);
    SKF_DisConnectDev(hDev);
    UnloadLibrarySKF();
    return -3;
  }
  printf("pulAppCount:%d\n", nAppCount);
  bool bMissed = false;
  for (int i = 0; i < nAppCount; ++i) {
    HAPPLICATION hApp = nullptr;
    if (SKF_OpenApplication(hDev, apps[i].szName, &hApp) != SAR_OK) {
      bMissed = true;
      continue;
    }
    int nConCount = 0;
    std::vector<Struce_SKFName> containers;
    const int nListed = CS_EnumContainer(hApp, nullptr, &nConCount, 0);
    if (nListed == 0 && nConCount > 0) {
      containers.resize(static_cast<size_t>(nConCount));
      if (CS_EnumContainer(hApp, containers.data(), &nConCount, 1) != 0) {
        nConCount = 0;
        bMissed = true;
      }
    } else if (nListed == -3) {
      bMissed = true;
    }
    for (int j = 0; j < nConCount; ++j) {
      HCONTAINER hCon = nullptr;
      if (SKF_OpenContainer(hApp, containers[j].szName, &hCon) != SAR_OK) {
        bMissed = true;
        continue;
      }
      if (!ReadContainer(hCon, vecCerts)) bMissed = true;
      SKF_CloseContainer(hCon);
    }
    SKF_CloseApplication(hApp);
  }
  bLost = bMissed && ChannelLost(hDev);
  SKF_DisConnectDev(hDev);
  UnloadLibrarySKF();
  return 1;
}

std::string CCryptoSKF::GetCertList(const char* pszSkfPath) {
  std::vector<CCerInfo> vecCerts;
  if (GetCertFromUSBKey(pszSkfPath, vecCerts) != 1) return "";
  std::string strList;
  for (const CCerInfo& cert : vecCerts) {
    strList += "CertType=" + std::string(cert.nCertType == 1 ? "1" : "0") + ",CN=" + cert.strCerCN +
               ",SN=" + cert.strCerSN + ",issuer=" + cert.strCerIssuer + ";DN=" + cert.strCerDN +
               ";CerNotAfter=" + cert.strNotAfter + ";CerNotBefore=" + cert.strNotBefore + ";\n\n";
  }
  return strList;
}

int CCryptoSKF::DelPinCachePtr(const char* pSkfPath, std::string strType) {
  if (strType == "1") {
    UnloadLibrarySKF();
    if (pSkfPath == nullptr || pSkfPath[0] == '\0') return -1;
    m_hSKF = dlopen(pSkfPath, RTLD_LAZY | RTLD_LOCAL);
    if (m_hSKF == nullptr) return -1;
    if (!Bind(m_hSKF, "DelPinCache", Fun_DelPinCache)) {
      UnloadLibrarySKF();
      return -4;
    }
    const int nResult = static_cast<int>(Fun_DelPinCache(nullptr));
    UnloadLibrarySKF();
    return nResult;
  }
  char szDevList[kMaxDeviceList + 1] = {0};
  if (CS_EnumDev(pSkfPath, szDevList) != 0) {
    UnloadLibrarySKF();
    return -1;
  }
  DEVHANDLE hDev = nullptr;
  if (SKF_ConnectDev(szDevList, &hDev) != SAR_OK) {
    UnloadLibrarySKF();
    return -2;
  }
  int nResult = -4;
  if (Bind(m_hSKF, "DelPinCache", Fun_DelPinCache)) {
    Fun_DelPinCache(hDev);
    nResult = 0;
  }
  SKF_DisConnectDev(hDev);
  UnloadLibrarySKF();
  return nResult;
}

char* CCryptoSKF::base64(int8_t* message, size_t length) {
  if (message == nullptr && length > 0) return nullptr;
  if (length > static_cast<size_t>(INT32_MAX) / 4 * 3 - 3) return nullptr;
  char* pszText = static_cast<char*>(malloc((length + 2) / 3 * 4 + 1));
  if (pszText == nullptr) return nullptr;
  const int nLen = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(pszText),
                                   reinterpret_cast<const unsigned char*>(message), static_cast<int>(length));
  pszText[nLen] = '\0';
  return pszText;
}
