#ifndef TUVK_SM2_H
#define TUVK_SM2_H

#include <cstddef>

#include <mbedtls/ecp.h>

#include "Sm2Group.h"

// SM2 (GM/T 0003) on the elliptic-curve library's points and numbers, hashing
// with the crypto-library-style SM3. Groups come from tuvk_ecp_group_load.
//
// Ciphertext: C1 (0x04 || x1 || y1, 65 bytes) || C2 (message length) ||
// C3 (32 bytes); message length + 97 bytes in all. Signatures as DER
// SEQUENCE { INTEGER r, INTEGER s }.
//
// Results: 0, or the library's codes: MBEDTLS_ERR_ECP_BAD_INPUT_DATA,
// MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL, MBEDTLS_ERR_ECP_VERIFY_FAILED,
// MBEDTLS_ERR_ECP_ALLOC_FAILED (here: a required pointer is null),
// MBEDTLS_ERR_ECP_RANDOM_FAILED, MBEDTLS_ERR_ECP_SIG_LEN_MISMATCH and those of
// the big-number, point and ASN.1 functions.

typedef int (*tuvk_sm2_rng)(void* context, unsigned char* out, size_t length);

enum {
  TUVK_SM2_CIPHER_OVERHEAD = 97,   // C1 (65) + C3 (32)
  TUVK_SM2_MAX_ID_LENGTH = 830,    // the Z block stays within 1024 bytes
  TUVK_SM2_DIGEST_SM3 = 10,        // digest type of write_signature
  TUVK_SM2_MAX_SIGNATURE = 141,    // DER room write_signature needs
};

// The 16-byte default user ID of GM/T 0009: "1234567812345678".
extern const unsigned char TUVK_SM2_DEFAULT_ID[16];

// z (32 bytes) = SM3(ENTL || id || a || b || xG || yG || xQ || yQ).
// MBEDTLS_ERR_ECP_BAD_INPUT_DATA for an identity above 830 bytes.
int tuvk_sm2_get_z(mbedtls_ecp_group* grp, unsigned char* z, const unsigned char* id, size_t idLength,
                   const mbedtls_ecp_point* Q);
// e (32 bytes) = SM3(z || message); grp is not used.
int tuvk_sm2_get_e(mbedtls_ecp_group* grp, unsigned char* e, const unsigned char* message,
                   size_t messageLength, const unsigned char* z);
// bits / 8 bytes of the GM/T 0003 key-derivation function.
int tuvk_sm2_kdf(const unsigned char* input, size_t inputLength, size_t bits, unsigned char* out);

int tuvk_sm2_verify(mbedtls_ecp_group* grp, const unsigned char* e, size_t eLength, const mbedtls_ecp_point* Q,
                    const mbedtls_mpi* r, const mbedtls_mpi* s);

// *outLength: capacity in, ciphertext length out (message + 97).
int tuvk_sm2_encrypt(mbedtls_ecp_group* grp, const unsigned char* message, size_t messageLength,
                     unsigned char* out, size_t* outLength, const mbedtls_ecp_point* Q, tuvk_sm2_rng rng,
                     void* rngContext);
// *outLength: capacity in (at least ciphertext - 97), message length out. On
// a failed check the output holds unauthenticated bytes and must be dropped.
int tuvk_sm2_decrypt(mbedtls_ecp_group* grp, const unsigned char* cipher, size_t cipherLength,
                     unsigned char* out, size_t* outLength, const mbedtls_mpi* d, tuvk_sm2_rng rng,
                     void* rngContext);

int tuvk_sm2_sign(mbedtls_ecp_group* grp, mbedtls_mpi* r, mbedtls_mpi* s, const mbedtls_mpi* d,
                  const unsigned char* hash, size_t hashLength, tuvk_sm2_rng rng, void* rngContext);
// As tuvk_sm2_sign with k from an HMAC-DRBG of the library digest mdType,
// seeded with d and e.
int tuvk_sm2_sign_det(mbedtls_ecp_group* grp, mbedtls_mpi* r, mbedtls_mpi* s, const mbedtls_mpi* d,
                      const unsigned char* hash, size_t hashLength, int mdType);

// sig needs TUVK_SM2_MAX_SIGNATURE bytes; mdType must be TUVK_SM2_DIGEST_SM3
// and hash 32 bytes.
int tuvk_sm2_write_signature(const mbedtls_ecp_keypair* key, int mdType, const unsigned char* hash,
                             size_t hashLength, unsigned char* sig, size_t* sigLength, tuvk_sm2_rng rng,
                             void* rngContext);
int tuvk_sm2_read_signature(const mbedtls_ecp_keypair* key, const unsigned char* hash, size_t hashLength,
                            const unsigned char* sig, size_t sigLength);

int tuvk_sm2_genkey(mbedtls_ecp_keypair* key, tuvk_sm2_rng rng, void* rngContext);
int tuvk_sm2_from_keypair(mbedtls_ecp_keypair* out, const mbedtls_ecp_keypair* in);
void tuvk_sm2_init(mbedtls_ecp_keypair* key);
void tuvk_sm2_free(mbedtls_ecp_keypair* key);

// Two-party signing arithmetic.
int tuvk_sm2_expandkey(mbedtls_ecp_group* grp, const mbedtls_mpi* d, mbedtls_mpi* k1, mbedtls_mpi* k2,
                       mbedtls_mpi* k3, mbedtls_mpi* k4, mbedtls_mpi* k5, mbedtls_mpi* k6, tuvk_sm2_rng rng,
                       void* rngContext);
int tuvk_sm2_sign_client(mbedtls_ecp_group* grp, mbedtls_mpi* r, mbedtls_mpi* s1, mbedtls_mpi* t,
                         const mbedtls_mpi* u1, const mbedtls_mpi* u2, const mbedtls_mpi* u3,
                         const unsigned char* hash, size_t hashLength, tuvk_sm2_rng rng, void* rngContext);
int tuvk_sm2_sign_server(mbedtls_ecp_group* grp, mbedtls_mpi* s, const mbedtls_mpi* q1, const mbedtls_mpi* q2,
                         const mbedtls_mpi* q3, const mbedtls_mpi* q4, const mbedtls_mpi* q5);

#endif
