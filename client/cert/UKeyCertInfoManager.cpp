/*
 * Keeps certificates as parallel lists: piece i of each joined field belongs to certificate i, and
 * both directions rely on that position. Packing joins the full texts first and then cuts each to
 * its fixed array, so a long field can lose its last pieces. On the way to JSON the fields are
 * split again and the pieces at one position are gathered into one object. The key's state and its
 * two signing flags are only read here, so the caller has to set them in the record.
 */
#include "UKeyCertInfoManager.h"

#include <cJSON.h>

#include <algorithm>
#include <cstring>

namespace {

const char kSeparator[] = "|#";

// Copies the text cut to the field (and never inside a UTF-8 character, so
// that the page still gets valid text), zero-terminated.
template <size_t N>
void CopyField(const std::string& strText, char (&szField)[N]) {
  size_t nLen = std::min(strText.size(), N - 1);
  // strText[nLen] is the first byte dropped; if it continues a character, the cut moves back to
  // that character's lead byte. With N = 4, "ab" plus a three-byte character starts at nLen 3 and
  // ends at 2, leaving "ab".
  if (nLen < strText.size()) {
    while (nLen > 0 && (static_cast<unsigned char>(strText[nLen]) & 0xC0) == 0x80) --nLen;
  }
  memcpy(szField, strText.data(), nLen);
  szField[nLen] = '\0';
}

template <size_t N>
std::string FieldText(const char (&szField)[N]) {
  // strnlen stops at the array's end, so a field without a terminating zero is not read past.
  return std::string(szField, strnlen(szField, N));
}

std::vector<std::string> Pieces(const std::string& strField) {
  std::vector<std::string> pieces;
  // An empty field gives no pieces rather than one empty piece. Otherwise empty pieces are kept to
  // hold their position: "A|#|#B" gives "A", "" and "B".
  if (strField.empty()) return pieces;
  size_t nStart = 0;
  for (;;) {
    const size_t nAt = strField.find(kSeparator, nStart);
    pieces.push_back(strField.substr(nStart, nAt == std::string::npos ? std::string::npos : nAt - nStart));
    if (nAt == std::string::npos) break;
    nStart = nAt + strlen(kSeparator);
  }
  return pieces;
}

}  // namespace

bool CUKeyCertInfoManager::CertStatusManager(std::vector<CCerInfo> vecCerts, USBKEY_CERT_STATUS_MEMORY& record) {
  if (vecCerts.empty()) return false;
  int nRsa = 0, nSm2 = 0;
  std::string strType, strUsage, strIssuer, strDn, strSn, strCn, strNotAfter, strNotBefore;
  for (size_t i = 0; i < vecCerts.size(); ++i) {
    const CCerInfo& cert = vecCerts[i];
    if (cert.nCertType == 0) ++nRsa;
    if (cert.nCertType == 1) ++nSm2;
    // The separator stands between certificates and not after the last, since a trailing one would
    // be read back as an extra empty piece. Types 0 and 1 give "0|#1".
    const char* pszSep = i + 1 < vecCerts.size() ? kSeparator : "";
    strType += std::to_string(cert.nCertType) + pszSep;
    strUsage += std::to_string(cert.nCertUsage) + pszSep;
    strIssuer += cert.strCerIssuer + pszSep;
    strDn += cert.strCerDN + pszSep;
    strSn += cert.strCerSN + pszSep;
    strCn += cert.strCerCN + pszSep;
    strNotAfter += cert.strNotAfter + pszSep;
    strNotBefore += cert.strNotBefore + pszSep;
  }
  record.nCertCountRsa = nRsa;
  record.nCertCountSm2 = nSm2;
  CopyField(strType, record.szCertType);
  CopyField(strUsage, record.szCertUsage);
  CopyField(strCn, record.szCertCN);
  CopyField(strDn, record.szCertDN);
  CopyField(strSn, record.szCertSN);
  CopyField(strIssuer, record.szCertIssuer);
  CopyField(strNotAfter, record.szCertNotAfter);
  CopyField(strNotBefore, record.szCertNotBefore);
  const CCerInfo& first = vecCerts.front();
  // Only the first byte is tested, so the caller must zero these fields beforehand or leftover
  // text counts as already filled.
  if (record.szDevSN[0] == '\0') CopyField(first.strDevSN, record.szDevSN);
  if (record.szProduct[0] == '\0') CopyField(first.strProduct, record.szProduct);
  if (record.szUkeyCSP[0] == '\0') CopyField(first.strUkeyCSP, record.szUkeyCSP);
  return true;
}

std::string CUKeyCertInfoManager::UKeyCertStatusToJsonString(USBKEY_CERT_STATUS_MEMORY record) {
  const struct {
    const char* pszMember;
    std::vector<std::string> pieces;
  } fields[] = {
      {"CertType", Pieces(FieldText(record.szCertType))},
      {"CertUsage", Pieces(FieldText(record.szCertUsage))},
      {"CertCn", Pieces(FieldText(record.szCertCN))},
      {"CertDn", Pieces(FieldText(record.szCertDN))},
      {"CertSn", Pieces(FieldText(record.szCertSN))},
      {"CertIssuer", Pieces(FieldText(record.szCertIssuer))},
      {"CertNotAfter", Pieces(FieldText(record.szCertNotAfter))},
      {"CertNotBefore", Pieces(FieldText(record.szCertNotBefore))},
  };
  cJSON* pRoot = cJSON_CreateObject();
  cJSON_AddNumberToObject(pRoot, "UkeyState", record.nUkeyState);
  cJSON_AddBoolToObject(pRoot, "SSLRSAGenSign", record.bSSLRSAGenSign);
  cJSON_AddBoolToObject(pRoot, "SSLSM2GenSign", record.bSSLSM2GenSign);
  cJSON_AddStringToObject(pRoot, "Product", FieldText(record.szProduct).c_str());
  cJSON_AddStringToObject(pRoot, "DevSn", FieldText(record.szDevSN).c_str());
  cJSON_AddStringToObject(pRoot, "UkeyCSP", FieldText(record.szUkeyCSP).c_str());
  cJSON* pList = cJSON_AddArrayToObject(pRoot, "CertInfoList");
  // The record may come from shared memory: counts that no record built by
  // CertStatusManager can hold (negative, or more pieces than a field fits)
  // are limited to what the fields can carry.
  const long long nSum = static_cast<long long>(record.nCertCountRsa) + record.nCertCountSm2;
  // The sum is taken in 64 bits so that two large counts cannot overflow; counts of -5 and 2 give
  // -3, which becomes 0 entries.
  const long long nCount = std::max(0LL, std::min<long long>(nSum, sizeof(record.szCertType)));
  for (long long i = 0; i < nCount; ++i) {
    cJSON* pCert = cJSON_CreateObject();
    for (const auto& field : fields) {
      // A field that was cut may hold fewer pieces than there are certificates; the later objects
      // then lack that member.
      if (static_cast<size_t>(i) < field.pieces.size())
        cJSON_AddStringToObject(pCert, field.pszMember, field.pieces[static_cast<size_t>(i)].c_str());
    }
    // The list now owns pCert, so deleting pRoot frees it too.
    cJSON_AddItemToArray(pList, pCert);
  }
  char* pszText = cJSON_PrintUnformatted(pRoot);
  // The text is copied before cJSON's buffer is released; a failed print gives an empty string.
  std::string strJson = pszText != nullptr ? pszText : "";
  cJSON_free(pszText);
  cJSON_Delete(pRoot);
  return strJson;
}
