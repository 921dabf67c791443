#ifndef TUVK_SOFTALGORITHM_H
#define TUVK_SOFTALGORITHM_H

#include "ByteArray.h"

// One-call software cryptography on byte strings: 3DES, AES and SM4 in ECB
// and CBC, SM4 with PKCS#7 padding, the MD5/SHA/SM3 digests, random bytes and
// a raw RSA public operation. Results: 0 on success, small negative codes as
// documented per function. No shared state: safe from several threads.

enum SYMM_OP_TYPE {
  SYMM_ECB_ENCRYPT = 1,
  SYMM_ECB_DECRYPT = 2,
  SYMM_CBC_ENCRYPT = 3,
  SYMM_CBC_DECRYPT = 4,
};

// 3DES over the first length bytes of in; key 16 (two-key) or 24 bytes
// (three-key); iv 8 bytes for the CBC ops. -1 on bad arguments.
int CalcDes3(ByteArray& out, SYMM_OP_TYPE op, const ByteArray& in, unsigned length, const ByteArray& key,
             const ByteArray& iv);
// AES-128/192/256 by key length over all of in; iv 16 bytes for the CBC ops.
int CalcAES(ByteArray& out, SYMM_OP_TYPE op, const ByteArray& in, const ByteArray& key, const ByteArray& iv);
// SM4 without padding; key 16 bytes, iv 16 bytes for the CBC ops.
int CalcSM4(ByteArrayBuffer& out, SYMM_OP_TYPE op, const ByteArray& in, const ByteArray& key, const ByteArray& iv);
// SM4 with PKCS#7 padding: added before encryption, removed after decryption
// (decryption appends to out without clearing it). At most
// ByteArrayBuffer::kDefaultCapacity - 16 bytes of data to encrypt.
int CalcPadSM4(ByteArrayBuffer& out, SYMM_OP_TYPE op, const ByteArray& in, const ByteArray& key,
               const ByteArray& iv);
// Appends in and 1 to 16 padding bytes of value m = 16 - (length mod 16).
void AddSM4Padding(const ByteArray& in, ByteArrayBuffer& out);
// Appends in less its last m bytes (m = its last byte). -1: in empty or m > 16.
int DelteSM4Padding(const ByteArray& in, ByteArrayBuffer& out);

// Digests. CalcMd5: -1 when in is shorter than count. The others: -1 for
// empty input, -2 when out's capacity is below the digest length (out then
// stays as it was).
int CalcMd5(ByteArray& out, const ByteArray& in, unsigned count);
int CalcSha1(ByteArrayBuffer& out, const ByteArray& in);
int CalcSha256(ByteArrayBuffer& out, const ByteArray& in);
int CalcSha384(ByteArrayBuffer& out, const ByteArray& in);
int CalcSha512(ByteArrayBuffer& out, const ByteArray& in);
int CalcSM3(ByteArrayBuffer& out, const ByteArray& in);

// n random bytes, each in 1..255 (never 0); answers n.
int GenRandom(unsigned char* buffer, int n);
// out = n bytes from a freshly seeded CTR-DRBG. -1 when n < 1, when out's
// capacity is below n (out then left empty) or when the generator fails.
int GenRandomByLength(int n, ByteArrayBuffer& out);

// out = input^65537 mod modulus, raw; modulus, input and out least
// significant byte first. -1: modulus not 128 or 256 bytes; -2: input length
// differs from the modulus; -3: the key fails the public-key check; else the
// crypto library's (negative) error of the public operation.
int RSAPublicKeyEncrypt(const ByteArray& modulus, const ByteArray& input, ByteArray& out);

#endif
