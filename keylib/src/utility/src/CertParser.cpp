/*
 * Loads a certificate from raw bytes and hands out single fields of it as attribute values. Both
 * functions report failure through their result, 0 or false, and BuildCertTLV writes its output
 * only on success.
 */
#include "CertParser.h"

namespace {

const unsigned long kStartDate = 0x110;
const unsigned long kEndDate = 0x111;
const unsigned long kSubject = 0x101;
const unsigned long kIssuer = 0x81;
const unsigned long kSerialNumber = 0x82;
const unsigned long kPublicKeyInfo = 0x800000C8;

}  // namespace

int parseCert(CX509Certificate& cert, unsigned char* bytes, int count) {
  if (count <= 0) {
    cert.loadFromData(bytes, 0);  // records the parameter error
    return 0;
  }
  return cert.loadFromData(bytes, static_cast<unsigned>(count)) ? static_cast<int>(cert.length()) : 0;
}

bool BuildCertTLV(ByteArray& out, int attributeType, const CX509Certificate& cert) {
  // Every value is built before the requested one is chosen, so one missing field makes requests
  // for the others fail too.
  const ValidateTime validity = cert.validate();
  const ByteArray start = validity.getStartTime().toCK_DATE().data();
  const ByteArray end = validity.getEndTime().toCK_DATE().data();
  const ByteArray subject = cert.subject().make();
  const ByteArray issuer = cert.issuer().make();
  const ByteArray serial = cert.getSerialNumber().make();
  const ByteArray publicKey = cert.publicKeyInfo().make();
  if (start.length() != 8 || end.length() != 8 || subject.isEmpty() || issuer.isEmpty() ||
      serial.isEmpty() || publicKey.isEmpty())
    return false;

  // The step through unsigned stops sign extension: 0x800000C8 arrives as a negative int and would
  // not match its case where unsigned long has 64 bits.
  switch (static_cast<unsigned long>(static_cast<unsigned>(attributeType))) {
    case kStartDate: out = start; return true;
    case kEndDate: out = end; return true;
    case kSubject: out = subject; return true;
    case kIssuer: out = issuer; return true;
    case kSerialNumber: out = serial; return true;
    case kPublicKeyInfo: out = publicKey; return true;
    default: return false;
  }
}
