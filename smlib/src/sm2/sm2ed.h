// SM2 public-key encryption (GM/T 0003 part 4) on OpenSSL EC_KEYs: the
// ciphertext record, its DER and fixed byte forms, and the method table an
// engine can replace.
#ifndef OVISA_SM2_SM2ED_H
#define OVISA_SM2_SM2ED_H

#include <cstddef>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

// C1 = (c1_x, c1_y), C2 the masked message, C3 = SM3(x2 || M || y2).
// DER: SEQUENCE { c1_x INTEGER, c1_y INTEGER, c3 OCTET STRING, c2 OCTET STRING }.
struct SM2ED_CTXT {
  BIGNUM* c1_x;
  BIGNUM* c1_y;
  ASN1_OCTET_STRING* c3;
  ASN1_OCTET_STRING* c2;
};

struct SM2ED_METHOD {
  const char* name;
  SM2ED_CTXT* (*sm2ed_do_encrypt)(const unsigned char* in, size_t inlen, EC_KEY* eckey);
  int (*sm2ed_do_decrypt)(unsigned char* out, size_t* outlen, const SM2ED_CTXT* ctext,
                          EC_KEY* eckey);
  int flags;
  char* app_data;
};

extern const char SM2ED_version[];  // "SM2ED"

DECLARE_ASN1_ITEM(SM2ED_CTXT)
SM2ED_CTXT* SM2ED_CTXT_new();
void SM2ED_CTXT_free(SM2ED_CTXT* ctext);
int i2d_SM2ED_CTXT(const SM2ED_CTXT* ctext, unsigned char** out);
SM2ED_CTXT* d2i_SM2ED_CTXT(SM2ED_CTXT** ctext, const unsigned char** in, long len);

// A new ciphertext record of a message of at least one byte, or null.
SM2ED_CTXT* SM2ED_do_encrypt(const unsigned char* in, size_t inlen, EC_KEY* eckey);
// *outlen gives the room of out (at least the length of C2) and receives the
// message length. 1 when C3 matches; 0 otherwise, and then out holds nothing
// of the message.
int SM2ED_do_decrypt(unsigned char* out, size_t* outlen, const SM2ED_CTXT* ctext,
                     EC_KEY* eckey);

// The writers below take the room of out in *outlen and store the length
// written there.
// DER form (message length + 116 bytes cover the SM2 curve): 1, or 0 with *outlen 0.
int SM2ED_encrypt(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                  EC_KEY* eckey);
// 1, 0, or -1 when the DER record cannot be read.
int SM2ED_decrypt(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                  EC_KEY* eckey);
// Fixed form 0x04 || x1 || y1 || C2 || C3 (message length + 97 bytes on the
// SM2 curve): 1, or 0.
int SM2ED_encryptFIX(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                     EC_KEY* eckey);
// The result of SM2ED_do_decrypt, or -1 when the first byte is not 0x04 or
// there is no C2 byte.
int SM2ED_decryptFIX(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                     EC_KEY* eckey);

const SM2ED_METHOD* SM2ED_OpenSSL();
void SM2ED_set_default_method(const SM2ED_METHOD* meth);
const SM2ED_METHOD* SM2ED_get_default_method();
int SM2ED_set_method(EC_KEY* eckey, const SM2ED_METHOD* meth);
int SM2ED_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func,
                           CRYPTO_EX_dup* dup_func, CRYPTO_EX_free* free_func);
int SM2ED_set_ex_data(EC_KEY* eckey, int idx, void* arg);
void* SM2ED_get_ex_data(EC_KEY* eckey, int idx);

#endif  // OVISA_SM2_SM2ED_H
