// CCerInfo: one certificate read from the USB key, as the environment check
// and the page's key-state text use it.
#ifndef CLIENT_CER_INFO_H
#define CLIENT_CER_INFO_H

#include <string>

class CCerInfo {
 public:
  bool bIsCertStore = true;
  int nCertCountSm2 = 0;
  int nCertCountRsa = 0;
  int nCertType = -1;   // 1 SM2, 0 other (RSA)
  int nUKeyState = 4;
  int nCertUsage = -1;  // 1 signing, 0 encryption
  long timeDiffAfter = 0;   // seconds from now to the end of validity
  long timeDiffBefore = 0;  // seconds from the start of validity to now
  std::string strContainerName;
  std::string strCerDN;
  std::string strCerCN;
  std::string strCerSN;
  std::string strCerIssuer;
  std::string strNotAfter;
  std::string strNotBefore;
  std::string strProvName;
  std::string strDevSN;
  std::string strProduct;
  std::string strUkeyCSP;
  std::string strCertBase64;
  // Both validity dates could be read. Without them the two second counts
  // are 0, which must not pass for "valid".
  bool bValidityRead = false;
};

// The record of one exported certificate: its DER bytes read by X509Helper,
// nCertUsage as given. Bytes that do not parse give empty texts, type 0 and
// zero seconds.
CCerInfo MakeCerInfo(const unsigned char* pDer, int nLen, int nCertUsage);

#endif
