#ifndef TUVK_CERTPARSER_H
#define TUVK_CERTPARSER_H

#include "X509Certificate.h"

// Loads a certificate; its encoded size on success, else 0.
int parseCert(CX509Certificate& cert, unsigned char* bytes, int count);

// One PKCS#11 attribute value of a certificate: CKA_START_DATE, CKA_END_DATE,
// CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER or the vendor-defined
// SubjectPublicKeyInfo (CKA_VENDOR_DEFINED + 0xC8).
bool BuildCertTLV(ByteArray& out, int attributeType, const CX509Certificate& cert);

#endif
