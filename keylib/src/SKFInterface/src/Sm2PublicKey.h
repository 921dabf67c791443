#ifndef TUVK_SM2PUBLICKEY_H
#define TUVK_SM2PUBLICKEY_H

#include <mbedtls/ecp.h>

#include <cstddef>

#include "skf.h"

// A caller's or a container's SM2 public key on the curve, for what the host
// computes with it: the value a signature covers, and the verification.
class Sm2PublicKey {
 public:
  Sm2PublicKey();
  ~Sm2PublicKey();
  Sm2PublicKey(const Sm2PublicKey&) = delete;
  Sm2PublicKey& operator=(const Sm2PublicKey&) = delete;

  // The point 04 || X || Y from the last 32 bytes of the blob's fields;
  // false when it is no point of the curve.
  bool load(const ECCPUBLICKEYBLOB& key);
  // e = SM3(Z || message), Z over the default user id "1234567812345678".
  bool messageDigest(const unsigned char* message, size_t length, unsigned char e[32]);

  mbedtls_ecp_group group;
  mbedtls_ecp_point point;
};

#endif
