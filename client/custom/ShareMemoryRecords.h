#pragma once
// Plain records shared between the browser process and its renderers in
// System V shared memory. Every field is a fixed byte array so that all
// processes of one build agree on the layout; texts end with a zero byte
// inside their field.

#include <cstddef>
#include <cstdint>

constexpr int kMulStringSlots = 5;
constexpr int kMulStringKeySize = 300;
constexpr int kMulStringValueSize = 15 * 1024 * 1024;  // 15,728,640 bytes

struct MULTIPLE_STRING_INFO_MEMORY {
  int32_t nCount;
  char szIndex[kMulStringSlots][kMulStringKeySize];
  char szValue[kMulStringSlots][kMulStringValueSize];
};

struct COOKIE_INFO_MEMORY {
  char szUrlName[4001];
  char szKeyName[4001];
  char szValue[4001];
};

struct BROWSER_ERROR_MEMORY {
  int32_t nbrowserid;
  int32_t nerrorcode;
  char wszurl[2049];
};

struct LOCAL_FILE_PATH_MEMORY {
  char szLocalFilePath[261];
};

struct USBKEY_CERT_STATUS_MEMORY {
  bool bSSLSM2GenSign;
  bool bSSLRSAGenSign;
  int32_t nUkeyState;
  int32_t nCertCountRsa;
  int32_t nCertCountSm2;
  char szCertType[261];
  char szCertUsage[261];
  char szCertCN[261];
  char szCertDN[1001];
  char szCertSN[261];
  char szCertIssuer[261];
  char szCertNotAfter[261];
  char szCertNotBefore[261];
  char szDevSN[261];
  char szProduct[261];
  char szUkeyCSP[261];
};

// The layouts are an interface between processes: pin them down.
static_assert(sizeof(MULTIPLE_STRING_INFO_MEMORY) == 78644704);
static_assert(offsetof(MULTIPLE_STRING_INFO_MEMORY, szIndex) == 4);
static_assert(offsetof(MULTIPLE_STRING_INFO_MEMORY, szValue) == 1504);
static_assert(sizeof(COOKIE_INFO_MEMORY) == 12003);
static_assert(offsetof(COOKIE_INFO_MEMORY, szKeyName) == 4001);
static_assert(offsetof(COOKIE_INFO_MEMORY, szValue) == 8002);
static_assert(sizeof(BROWSER_ERROR_MEMORY) == 2060);
static_assert(offsetof(BROWSER_ERROR_MEMORY, wszurl) == 8);
static_assert(sizeof(LOCAL_FILE_PATH_MEMORY) == 261);
static_assert(sizeof(bool) == 1);
static_assert(sizeof(USBKEY_CERT_STATUS_MEMORY) == 3628);
static_assert(offsetof(USBKEY_CERT_STATUS_MEMORY, nUkeyState) == 4);
static_assert(offsetof(USBKEY_CERT_STATUS_MEMORY, szCertType) == 16);
static_assert(offsetof(USBKEY_CERT_STATUS_MEMORY, szCertDN) == 799);
static_assert(offsetof(USBKEY_CERT_STATUS_MEMORY, szCertSN) == 1800);
static_assert(offsetof(USBKEY_CERT_STATUS_MEMORY, szUkeyCSP) == 3366);
