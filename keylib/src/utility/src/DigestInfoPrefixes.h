#ifndef TUVK_DIGESTINFOPREFIXES_H
#define TUVK_DIGESTINFOPREFIXES_H

// DER DigestInfo prefixes of PKCS#1 v1.5 signature blocks (RFC 8017, 9.2,
// note 1), each ending in the OCTET STRING header that precedes the digest.
extern const unsigned char SHA1OID[15];
extern const unsigned char MD5OID[18];
extern const unsigned char MD2OID[18];
extern const unsigned char SHA256OID[19];
extern const unsigned char SHA384OID[19];
extern const unsigned char SHA512OID[19];

#endif
