// SM2 key agreement (GM/T 0003 part 3): each side's static and temporary key
// pairs and both identities give a shared key. Key confirmation is not part
// of this operation.
#ifndef OVISA_SM2_SM2DH_H
#define OVISA_SM2_SM2DH_H

#include <cstddef>

#include <openssl/ec.h>

using SM2DH_KDF = void* (*)(const void* in, size_t inlen, void* out, size_t* outlen);

struct SM2DH_METHOD {
  const char* name;
  int (*sm2dh_compute_key)(int initiator, void* out, size_t outlen, const char* peer_id,
                           int peer_id_len, const EC_POINT* peer_pub, const EC_POINT* peer_tmp,
                           const char* own_id, int own_id_len, EC_KEY* own_key,
                           EC_KEY* own_tmp, SM2DH_KDF kdf);
  int flags;
  char* app_data;
};

extern const char SM2DH_version[];  // "SM2DH"

// Writes the shared key: with a KDF (normally SM2DH_SM3KDF) KDF(xV || yV ||
// ZA || ZB, outlen); without one the first min(outlen, block) bytes of that
// block. The number of bytes written, or -1.
int SM2DH_compute_key(int initiator, void* out, size_t outlen, const char* peer_id,
                      int peer_id_len, const EC_POINT* peer_pub, const EC_POINT* peer_tmp,
                      const char* own_id, int own_id_len, EC_KEY* own_key, EC_KEY* own_tmp,
                      SM2DH_KDF kdf);

const SM2DH_METHOD* SM2DH_OpenSSL();
void SM2DH_set_default_method(const SM2DH_METHOD* meth);
const SM2DH_METHOD* SM2DH_get_default_method();
int SM2DH_set_method(EC_KEY* eckey, const SM2DH_METHOD* meth);
int SM2DH_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func,
                           CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func);
int SM2DH_set_ex_data(EC_KEY* eckey, int idx, void* arg);
void* SM2DH_get_ex_data(EC_KEY* eckey, int idx);

#endif  // OVISA_SM2_SM2DH_H
