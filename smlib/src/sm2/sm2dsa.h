// SM2 digital signature (GM/T 0003 part 2) on OpenSSL EC_KEYs, with the Z
// value, the SM3 key-derivation function and the method table an engine can
// replace. "Digest" is the 32-byte e = SM3(Z || M) that the caller computes.
#ifndef OVISA_SM2_SM2DSA_H
#define OVISA_SM2_SM2DSA_H

#include <cstddef>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

struct SM2DSA_SIG {
  BIGNUM* r;
  BIGNUM* s;
};

struct SM2DSA_METHOD {
  const char* name;
  SM2DSA_SIG* (*sm2dsa_do_sign)(const unsigned char* dgst, int dgst_len, EC_KEY* eckey);
  int (*sm2dsa_sign_setup)(EC_KEY* eckey, BN_CTX* ctx, const BIGNUM* e, BIGNUM** kp,
                           SM2DSA_SIG* sig);
  int (*sm2dsa_do_verify)(const unsigned char* dgst, int dgst_len, const SM2DSA_SIG* sig,
                          EC_KEY* eckey);
  int (*sm2dsa_calc_z)(const char* id, int id_len, EC_KEY* eckey, unsigned char* out,
                       size_t* out_len);
  int flags;
  char* app_data;
};

extern const char SM2DSA_version[];  // "SM2DSA"

// The default user ID of GM/T 0009 and its length.
extern const char SM2_DEFAULT_USER_ID[];
constexpr int SM2_DEFAULT_USER_ID_LEN = 16;

// Item operations on SEQUENCE { r INTEGER, s INTEGER }; r and s are cleared
// when freed.
DECLARE_ASN1_ITEM(SM2DSA_SIG)
SM2DSA_SIG* SM2DSA_SIG_new();
void SM2DSA_SIG_free(SM2DSA_SIG* sig);
int i2d_SM2DSA_SIG(const SM2DSA_SIG* sig, unsigned char** out);
SM2DSA_SIG* d2i_SM2DSA_SIG(SM2DSA_SIG** sig, const unsigned char** in, long len);

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) into out (32 bytes).
// 1, -1 on a missing parameter or failure, 0 when no data record can be made.
int SM2DSA_calc_z(const char* id, int id_len, EC_KEY* eckey, unsigned char* out,
                  size_t* out_len);
// Signature of a digest: a new record (caller frees) or null.
SM2DSA_SIG* SM2DSA_do_sign(const unsigned char* dgst, int dgst_len, EC_KEY* eckey);
// A fresh k (out, in the fixed-length form k + n or k + 2n) and its r in sig: 1, or 0.
int SM2DSA_sign_setup(EC_KEY* eckey, BN_CTX* ctx, const BIGNUM* e, BIGNUM** kp,
                      SM2DSA_SIG* sig);
// 1 valid, 0 invalid, -1 error.
int SM2DSA_do_verify(const unsigned char* dgst, int dgst_len, const SM2DSA_SIG* sig,
                     EC_KEY* eckey);
// DER signature into sig; *siglen gives the room (at least SM2DSA_size bytes)
// and receives the length. 1, or 0 with *siglen 0.
int SM2DSA_sign(int type, const unsigned char* dgst, int dgst_len, unsigned char* sig,
                unsigned int* siglen, EC_KEY* eckey);
// One DER signature (bytes after it ignored): 1 valid, 0 invalid, -1 unreadable or error.
int SM2DSA_verify(int type, const unsigned char* dgst, int dgst_len, const unsigned char* sig,
                  int siglen, EC_KEY* eckey);
// Largest DER signature for the key's order (72 on the SM2 curve); 0 without a group.
int SM2DSA_size(const EC_KEY* eckey);

const SM2DSA_METHOD* SM2DSA_OpenSSL();
void SM2DSA_set_default_method(const SM2DSA_METHOD* meth);
const SM2DSA_METHOD* SM2DSA_get_default_method();
int SM2DSA_set_method(EC_KEY* eckey, const SM2DSA_METHOD* meth);
int SM2DSA_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func,
                            CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func);
int SM2DSA_set_ex_data(EC_KEY* eckey, int idx, void* arg);
void* SM2DSA_get_ex_data(EC_KEY* eckey, int idx);

// KDF of GM/T 0003 part 4: *outlen bytes of SM3(Z || ct) blocks; returns out,
// or null on failure.
void* SM2DH_SM3KDF(const void* in, size_t inlen, void* out, size_t* outlen);

// Absorbs a number as exactly len big-endian bytes (left-padded with zeros):
// 1, or 0 when the number does not fit or no buffer can be had.
int ovisa_digest_update_bignum(EVP_MD_CTX* ctx, const BIGNUM* bn, size_t len);

// 1 when the key's curve is named under the OID arc 1.2.156.10197, else 0; -1
// when no text buffer can be had. Releases one reference to the key.
int checkSM2ECKey(EC_KEY* eckey);
// For an EC key on an SM2 curve signed with SM3: feeds Z (default user ID)
// into the digest context and returns 1; otherwise 0.
int pkey_sm2dsa_z_init(EVP_PKEY_CTX* ctx, EVP_MD_CTX* mctx);

#endif  // OVISA_SM2_SM2DSA_H
