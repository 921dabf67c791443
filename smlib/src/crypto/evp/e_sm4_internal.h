// Helpers shared by the SM4 cipher descriptors.
#ifndef OVISA_CRYPTO_EVP_E_SM4_INTERNAL_H
#define OVISA_CRYPTO_EVP_E_SM4_INTERNAL_H

#include <openssl/evp.h>

namespace ovisa_evp {

using InitFn = int (*)(EVP_CIPHER_CTX*, const unsigned char*, const unsigned char*, int);
using CipherFn = int (*)(EVP_CIPHER_CTX*, unsigned char*, const unsigned char*, size_t);
using CtrlFn = int (*)(EVP_CIPHER_CTX*, int, int, void*);
using CleanupFn = int (*)(EVP_CIPHER_CTX*);

struct CipherSpec {
  int nid;            // OpenSSL's identifier for the same cipher, or NID_undef
  int block_size;
  int key_length;
  int iv_length;
  unsigned long flags;
  size_t ctx_size;
  InitFn init;
  CipherFn cipher;
  CtrlFn ctrl;        // may be null
  CleanupFn cleanup;  // may be null
};

// A legacy EVP_CIPHER built from these fields, or null.
EVP_CIPHER* make_cipher(const CipherSpec& spec);

template <typename T>
T* data(EVP_CIPHER_CTX* ctx) {
  return static_cast<T*>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

}  // namespace ovisa_evp

#endif  // OVISA_CRYPTO_EVP_E_SM4_INTERNAL_H
