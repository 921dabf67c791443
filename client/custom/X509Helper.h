// X509Helper: the fields of one DER certificate as the key services show
// them. Every getter writes a zero-terminated text into the caller's buffer
// and answers false, writing nothing, when no certificate is loaded.
#ifndef CLIENT_X509_HELPER_H
#define CLIENT_X509_HELPER_H

#include <openssl/x509.h>

class X509Helper {
 public:
  X509Helper() = default;
  virtual ~X509Helper();
  X509Helper(const X509Helper&) = delete;
  X509Helper& operator=(const X509Helper&) = delete;

  bool loadDERCert(unsigned char* puBuf, int nLen);

  // Common name, else the last organisation seen before it, else "".
  bool GetSubjectName(char* pszBuf, int nLen);
  bool GetIssuerName(char* pszBuf, int nLen);
  // "C=..., O=..., CN=..." in certificate order.
  bool GetDn(char* pszBuf, int nLen);
  // Upper-case hex, two digits a byte; false when it does not fit whole.
  bool GetSerialNumber(char* pszBuf, int nLen);
  // "YYYY-MM-DD hh:mm:ss" in UTC, as the certificate holds it.
  bool GetCerNotAfter(char* pszBuf, int nLen);
  bool GetCerNotBefore(char* pszBuf, int nLen);
  bool GettimeDiffAfter(long& timeDiffAfter);
  bool GettimeDiffBefore(long& timeDiffBefore);
  bool IsSM2Cert();

 private:
  X509* _cert = nullptr;
};

#endif
