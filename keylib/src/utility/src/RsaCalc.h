#ifndef TUVK_RSACALC_H
#define TUVK_RSACALC_H

/* Exported RSA functions of the key library. Data blocks, and the modulus and
 * exponent of the public operation, travel least significant byte first; the
 * generated key pair is big-endian, as the private operation takes it. */

#include "RsaKeyRecords.h"

#define RSA_CALC_OK 0
#define RSA_CALC_ERR_KEY 1028        /* a key pointer is null */
#define RSA_CALC_ERR_OPERATION 1029  /* input not below the modulus, or no memory inside */
#define RSA_CALC_ERR_LENGTH 1030     /* wrong input length, or output smaller than the modulus */
#define RSA_CALC_ERR_MODULUS 1031    /* modulus length 0 or above 2048 bits */
#define RSA_CALC_ERR_ARGUMENT 1038   /* a required argument pointer is null */
#define RSA_CALC_ERR_MEMORY 1039     /* out of memory */

#ifdef __cplusplus
extern "C" {
#endif

/* RSA-1024 with exponent 65537 into 128, 128 and five times 64 bytes
 * (private) and 4 and 128 bytes (public). */
__attribute__((visibility("default"))) void RSA_GenerateKey(RSAPrivateKeyRef* privateKey, RSAPublicKey* publicKey);

/* output = input^exponent mod modulus. output null: size query. */
__attribute__((visibility("default"))) int RSA_PublicKeyCalc(RSAPublicKeyRef* key, unsigned char* input,
                                                             int inputLength, unsigned char* output,
                                                             unsigned int* outputLength);

/* output = input^d mod n for a 1024-bit key. output null: size query. */
__attribute__((visibility("default"))) int RSA_PrivateKeyCalcForPin(RSAPrivateKeyRef* key, unsigned char* input,
                                                                    int inputLength, unsigned char* output,
                                                                    unsigned int* outputLength);

#ifdef __cplusplus
}
#endif

#endif
