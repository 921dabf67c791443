/*
 * Turns one DER certificate into a filled CCerInfo by loading it into a local X509Helper and then
 * asking that helper for each value. The load has to come first, since the getters answer from
 * what it left in the helper. Fields with no source here, such as the container name, keep their
 * defaults.
 */
#include "CerInfo.h"

#include <vector>

#include "X509Helper.h"

namespace {

// Every text gets a freshly zeroed buffer, so a getter that fails leaves it
// empty.
template <typename Getter>
std::string Text(X509Helper& helper, Getter getter) {
  char szBuf[512] = {0};
  (helper.*getter)(szBuf, sizeof(szBuf));
  return szBuf;
}

}  // namespace

CCerInfo MakeCerInfo(const unsigned char* pDer, int nLen, int nCertUsage) {
  CCerInfo info;
  info.nCertUsage = nCertUsage;
  X509Helper helper;
  std::vector<unsigned char> der;
  // A null pointer or a length below 1 leaves the vector empty, so the load gets length 0 and
  // never a bad range.
  if (pDer != nullptr && nLen > 0) der.assign(pDer, pDer + nLen);
  helper.loadDERCert(der.data(), static_cast<int>(der.size()));
  info.strCerCN = Text(helper, &X509Helper::GetSubjectName);
  info.nCertType = helper.IsSM2Cert() ? 1 : 0;
  info.strCerSN = Text(helper, &X509Helper::GetSerialNumber);
  info.strCerIssuer = Text(helper, &X509Helper::GetIssuerName);
  info.strCerDN = Text(helper, &X509Helper::GetDn);
  info.strNotAfter = Text(helper, &X509Helper::GetCerNotAfter);
  info.strNotBefore = Text(helper, &X509Helper::GetCerNotBefore);
  const bool bAfter = helper.GettimeDiffAfter(info.timeDiffAfter);
  const bool bBefore = helper.GettimeDiffBefore(info.timeDiffBefore);
  // Both getters have run by now, so a failure of the first does not keep the second from filling
  // its field.
  info.bValidityRead = bAfter && bBefore;
  return info;
}
