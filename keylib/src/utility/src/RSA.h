#ifndef TUVK_RSA_H
#define TUVK_RSA_H

#include "RsaKeyRecords.h"

// Key generation and the raw RSA operations (no padding) on big-endian byte
// strings. Encrypt and Decrypt answer 0, or -1 with the output unwritten when
// the input is longer than the modulus or not below it, the key is malformed,
// or scratch memory runs out.
class RSA {
 public:
  void GenerateKey(R_RSA_PROTO_KEY proto, RSAPrivateKey privateKey, RSAPublicKey publicKey);
  void CompleteKey(R_RSA_PROTO_KEY proto, RSAPrivateKey* privateKey, RSAPublicKey* publicKey);
  int Encrypt(R_RSA_PROTO_KEY proto, RSAPublicKey publicKey, char* input, unsigned short inputLength, char* output,
              unsigned short outputLength);
  int Decrypt(R_RSA_PROTO_KEY proto, RSAPrivateKey privateKey, char* input, unsigned short inputLength, char* output,
              unsigned short outputLength);
};

#endif
