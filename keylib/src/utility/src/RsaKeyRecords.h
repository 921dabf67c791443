#ifndef TUVK_RSAKEYRECORDS_H
#define TUVK_RSAKEYRECORDS_H

/* Key records of the key library's RSA. The records hold pointers to caller
 * storage; nothing here owns a number. */

#ifdef __cplusplus
extern "C" {
#endif

/* Modulus length and public exponent of a key to make or use. */
typedef struct {
  unsigned short bits;  /* multiple of 64 */
  int useExponent65537; /* non-zero: 65537, zero: 3 */
} R_RSA_PROTO_KEY;

/* Big-endian: exponent 4 bytes, modulus bits/8 bytes. */
typedef struct {
  unsigned char* exponent;
  unsigned char* modulus;
} RSAPublicKey;

/* Big-endian: privateExponent and modulus bits/8 bytes, the other five fields
 * bits/16 bytes each; prime1 > prime2, coefficient = prime2^-1 mod prime1. */
typedef struct {
  unsigned char* privateExponent;
  unsigned char* modulus;
  unsigned char* prime1;
  unsigned char* prime2;
  unsigned char* primeExponent1;
  unsigned char* primeExponent2;
  unsigned char* coefficient;
} RSAPrivateKey;

/* Public key of the raw public operation: modulus (bits/8 bytes) and exponent
 * (4 bytes) least significant byte first. */
typedef struct {
  unsigned int bits;
  unsigned char* modulus;
  unsigned char* exponent;
} RSAPublicKeyRef;

/* Private key of the raw private operation: as RSAPrivateKey, big-endian. */
typedef RSAPrivateKey RSAPrivateKeyRef;

#ifdef __cplusplus
}
#endif

#endif
