/*
 * Decodes one DER certificate with OpenSSL and hands out its names, serial number and validity as
 * text or as seconds. loadDERCert has to succeed first; the object then owns the decoded
 * certificate until the next load or its destruction. Names are converted by EntryUtf8 and dates
 * pass through ReadTime. Text from both is cut to the caller's buffer by CopyCut, whereas a serial
 * number is refused if the buffer is too small.
 */
#include "X509Helper.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Copies as much of the text as fits with its terminating zero.
bool CopyCut(const std::string& strText, char* pszBuf, int nLen) {
  // nLen counts the terminating zero: a buffer of 4 receives "abcdef" as "abc", a buffer of 1 an
  // empty text.
  if (pszBuf == nullptr || nLen <= 0) return false;
  const size_t nCopy = std::min(strText.size(), static_cast<size_t>(nLen - 1));
  memcpy(pszBuf, strText.data(), nCopy);
  pszBuf[nCopy] = '\0';
  return true;
}

// Converts whatever string type the entry uses. OpenSSL allocates the result, so it has to go back
// through OPENSSL_free; on failure strOut is untouched.
bool EntryUtf8(X509_NAME_ENTRY* pEntry, std::string& strOut) {
  unsigned char* pUtf8 = nullptr;
  const int nLen = ASN1_STRING_to_UTF8(&pUtf8, X509_NAME_ENTRY_get_data(pEntry));
  if (nLen < 0) return false;
  strOut.assign(reinterpret_cast<char*>(pUtf8), static_cast<size_t>(nLen));
  OPENSSL_free(pUtf8);
  return true;
}

// The first non-empty common name ends the search, while an organisation is only remembered and
// overwritten by a later one. O=A, O=B without a common name gives "B". Entries that cannot be
// converted are passed over.
std::string CommonName(const X509_NAME* pName) {
  std::string strOrganisation;
  for (int i = 0; i < X509_NAME_entry_count(pName); ++i) {
    X509_NAME_ENTRY* pEntry = X509_NAME_get_entry(pName, i);
    const int nNid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(pEntry));
    if (nNid != NID_commonName && nNid != NID_organizationName) continue;
    std::string strValue;
    if (!EntryUtf8(pEntry, strValue)) continue;
    if (nNid == NID_organizationName) {
      strOrganisation = strValue;
    } else if (!strValue.empty()) {
      return strValue;
    }
  }
  return strOrganisation;
}

// The validity time as UTC fields; false (with the message the callers
// expect on standard output) when it is missing or malformed.
bool ReadTime(const ASN1_TIME* pTime, struct tm& tmOut) {
  // ASN1_TIME_to_tm reads a null time as the current time, so null has to be caught before it.
  if (pTime == nullptr) {
    printf("Failed to extract date and time information from ASN1_TIME\n");
    return false;
  }
  memset(&tmOut, 0, sizeof(tmOut));
  if (ASN1_TIME_to_tm(pTime, &tmOut) != 1) {
    printf("Date parse error\n");
    return false;
  }
  return true;
}

bool FormatTime(const ASN1_TIME* pTime, char* pszBuf, int nLen) {
  struct tm tmTime;
  if (!ReadTime(pTime, tmTime)) return false;
  char szText[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. The full text needs
  // a buffer of 20 bytes; a smaller one gets it cut.
  snprintf(szText, sizeof(szText), "%04d-%02d-%02d %02d:%02d:%02d", tmTime.tm_year + 1900,
           tmTime.tm_mon + 1, tmTime.tm_mday, tmTime.tm_hour, tmTime.tm_min, tmTime.tm_sec);
  return CopyCut(szText, pszBuf, nLen);
}

bool Seconds(const ASN1_TIME* pTime, time_t& tOut) {
  struct tm tmTime;
  if (!ReadTime(pTime, tmTime)) return false;
  // The fields are UTC, hence timegm; mktime would shift the result by the local offset.
  tOut = timegm(&tmTime);
  return true;
}

}  // namespace

X509Helper::~X509Helper() { X509_free(_cert); }

// The old certificate is released before the input is looked at, so after a failed load none is
// held and the getters answer false.
bool X509Helper::loadDERCert(unsigned char* puBuf, int nLen) {
  X509_free(_cert);
  _cert = nullptr;
  if (puBuf == nullptr || nLen <= 0) return false;
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local one.
  const unsigned char* p = puBuf;
  _cert = d2i_X509(nullptr, &p, nLen);
  return _cert != nullptr;
}

// The name returned by OpenSSL still belongs to the certificate and must not be freed here.
bool X509Helper::GetSubjectName(char* pszBuf, int nLen) {
  if (_cert == nullptr) return false;
  return CopyCut(CommonName(X509_get_subject_name(_cert)), pszBuf, nLen);
}

bool X509Helper::GetIssuerName(char* pszBuf, int nLen) {
  if (_cert == nullptr) return false;
  return CopyCut(CommonName(X509_get_issuer_name(_cert)), pszBuf, nLen);
}

bool X509Helper::GetDn(char* pszBuf, int nLen) {
  if (_cert == nullptr) return false;
  const X509_NAME* pName = X509_get_subject_name(_cert);
  std::string strDn;
  for (int i = 0; i < X509_NAME_entry_count(pName); ++i) {
    X509_NAME_ENTRY* pEntry = X509_NAME_get_entry(pName, i);
    std::string strValue;
    if (!EntryUtf8(pEntry, strValue)) continue;
    const ASN1_OBJECT* pObject = X509_NAME_ENTRY_get_object(pEntry);
    const int nNid = OBJ_obj2nid(pObject);
    // OpenSSL has a placeholder name for NID_undef; leaving it out lets an unknown attribute fall
    // through to its dotted number.
    const char* pszShort = nNid == NID_undef ? nullptr : OBJ_nid2sn(nNid);
    const char* pszLong = nNid == NID_undef ? nullptr : OBJ_nid2ln(nNid);
    std::string strAttribute;
    if (pszShort != nullptr) {
      strAttribute = pszShort;
    } else if (pszLong != nullptr) {
      strAttribute = pszLong;
    } else {
      char szOid[128] = {0};
      OBJ_obj2txt(szOid, sizeof(szOid), pObject, 1);
      strAttribute = szOid;
    }
    if (!strDn.empty()) strDn += ", ";
    strDn += strAttribute + "=" + strValue;
  }
  return CopyCut(strDn, pszBuf, nLen);
}

bool X509Helper::GetSerialNumber(char* pszBuf, int nLen) {
  if (_cert == nullptr || pszBuf == nullptr) return false;
  const ASN1_INTEGER* pSerial = X509_get0_serialNumber(_cert);
  const unsigned char* pData = ASN1_STRING_get0_data(pSerial);
  const int nBytes = ASN1_STRING_length(pSerial);
  // Two digits a byte plus the terminating zero: the bytes 0A F3 become "0AF3" and need a buffer
  // of 5.
  if (nBytes < 0 || nLen < 2 * nBytes + 1) return false;
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < nBytes; ++i) {
    pszBuf[2 * i] = kDigits[pData[i] >> 4];
    pszBuf[2 * i + 1] = kDigits[pData[i] & 0x0F];
  }
  pszBuf[2 * nBytes] = '\0';
  return true;
}

bool X509Helper::GetCerNotAfter(char* pszBuf, int nLen) {
  if (_cert == nullptr) return false;
  return FormatTime(X509_get0_notAfter(_cert), pszBuf, nLen);
}

bool X509Helper::GetCerNotBefore(char* pszBuf, int nLen) {
  if (_cert == nullptr) return false;
  return FormatTime(X509_get0_notBefore(_cert), pszBuf, nLen);
}

// Seconds left until the end of validity, negative once it has passed; one day left gives 86400. A
// failure leaves 0, so the return value has to be checked.
bool X509Helper::GettimeDiffAfter(long& timeDiffAfter) {
  timeDiffAfter = 0;
  time_t tEnd = 0;
  if (_cert == nullptr || !Seconds(X509_get0_notAfter(_cert), tEnd)) return false;
  timeDiffAfter = static_cast<long>(tEnd - time(nullptr));
  return true;
}

// Seconds since validity began, negative while it still lies ahead. Inside the validity period
// this and GettimeDiffAfter are both non-negative.
bool X509Helper::GettimeDiffBefore(long& timeDiffBefore) {
  timeDiffBefore = 0;
  time_t tStart = 0;
  if (_cert == nullptr || !Seconds(X509_get0_notBefore(_cert), tStart)) return false;
  timeDiffBefore = static_cast<long>(time(nullptr) - tStart);
  return true;
}

// Either sign is enough: "SM2" anywhere in the issuer's name, or the object identifier of the
// signature algorithm.
bool X509Helper::IsSM2Cert() {
  if (_cert == nullptr) return false;
  // With a null buffer X509_NAME_oneline allocates the text, which is why it is freed below.
  char* pszIssuer = X509_NAME_oneline(X509_get_issuer_name(_cert), nullptr, 0);
  const bool bIssuerSm2 = pszIssuer != nullptr && strstr(pszIssuer, "SM2") != nullptr;
  OPENSSL_free(pszIssuer);
  if (bIssuerSm2) return true;
  const X509_ALGOR* pAlgorithm = nullptr;
  X509_get0_signature(nullptr, &pAlgorithm, _cert);
  const ASN1_OBJECT* pOid = nullptr;
  X509_ALGOR_get0(&pOid, nullptr, nullptr, pAlgorithm);
  char szOid[128] = {0};
  // The last argument asks for dotted digits; otherwise OpenSSL would give a name for identifiers
  // it knows and the search below would miss.
  if (pOid == nullptr || OBJ_obj2txt(szOid, sizeof(szOid), pOid, 1) <= 0) return false;
  return strstr(szOid, "1.2.156.10197.1.501") != nullptr;
}
