// Raw RSA public operation of softAlgorithm. Blocks travel least significant
// byte first in the key middleware; the crypto library wants big-endian.
#include <mbedtls/bignum.h>
#include <mbedtls/rsa.h>

#include <algorithm>
#include <vector>

#include "softAlgorithm.h"

int RSAPublicKeyEncrypt(const ByteArray& modulus, const ByteArray& input, ByteArray& out) {
  const unsigned size = modulus.length();
  if (size != 128 && size != 256) return -1;
  if (input.length() != size) return -2;

  std::vector<unsigned char> n(modulus.data(), modulus.data() + size);
  std::reverse(n.begin(), n.end());
  std::vector<unsigned char> block(input.data(), input.data() + size);
  std::reverse(block.begin(), block.end());
  static const unsigned char kExponent[3] = {0x01, 0x00, 0x01};

  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  int rc = mbedtls_rsa_import_raw(&rsa, n.data(), size, nullptr, 0, nullptr, 0, nullptr, 0, kExponent,
                                  sizeof kExponent);
  if (rc == 0) rc = mbedtls_rsa_complete(&rsa);
  // A modulus with leading zero bytes is not a key of the stated length.
  if (rc != 0 || mbedtls_rsa_check_pubkey(&rsa) != 0 || mbedtls_rsa_get_len(&rsa) != size) {
    mbedtls_rsa_free(&rsa);
    return -3;
  }

  std::vector<unsigned char> result(size);
  rc = mbedtls_rsa_public(&rsa, block.data(), result.data());
  mbedtls_rsa_free(&rsa);
  if (rc != 0) return rc;

  std::reverse(result.begin(), result.end());
  out.clear();
  out.append(result.data(), size);
  return 0;
}
