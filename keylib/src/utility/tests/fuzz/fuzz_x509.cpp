// libFuzzer target: the certificate reader and everything a caller does with
// a certificate it has read (names, key info, PKCS#11 values, a request body).

#include <cstddef>
#include <cstdint>

#include "CertParser.h"
#include "Pkcs10.h"
#include "X509Certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CX509Certificate cert;
  bool loaded = cert.loadFromData(data, static_cast<unsigned>(size));
  (void)cert.errorMsg();
  // Rejected input stops here, after the error text has been fetched for both outcomes.
  if (!loaded) return 0;

  DistinguishName subject = cert.subject();
  (void)subject.make();
  (void)subject.getCommonName();
  (void)cert.issuer().make();
  SubjectPublicKeyInfo info = cert.publicKeyInfo();
  (void)info.make();
  (void)info.Encode();
  (void)info.getAlgorithmIdentifier().getAlgorithmOIDString();
  (void)cert.serialNumberByteArray();
  (void)cert.getSerialNumber().make();
  (void)cert.signatureValue();

  // The list is unsigned because 0x800000C8 does not fit a signed 32-bit int; each entry is cast
  // for the call. Each type starts with an empty value, and the result is ignored so that one
  // refusal does not end the run.
  const unsigned attributes[] = {0x110, 0x111, 0x101, 0x81, 0x82, 0x800000C8, 0x11};
  for (unsigned type : attributes) {
    ByteArray value;
    BuildCertTLV(value, static_cast<int>(type), cert);
  }

  // Name and key taken from the certificate are written again in another structure.
  PKCS10::CertificationRequestInfo body;
  body.setVersion(0);
  body.setSuject(subject);
  body.setPublicKeyInfo(info);
  (void)body.Encode();
  (void)body.make();
  // The name is changed last, after the request body has been encoded with the name as read.
  subject.setCommonName("x", DistinguishName::BMPString);
  (void)subject.make();
  (void)subject.Encode();
  return 0;
}
