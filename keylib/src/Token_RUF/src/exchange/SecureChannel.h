#ifndef TUVK_SECURECHANNEL_H
#define TUVK_SECURECHANNEL_H

#include "ByteArray.h"

// The cryptography of the secure channel: 2-key 3DES-ECB cryptograms with
// 1-8 bytes of padding, the RSA session-key block, and the check of the
// maker's signature over the key's channel public key.

// Appends n bytes of value n, n = block - length mod block.
void DeviceIO_padding_new(ByteArray& data, unsigned block);
// True when the last byte n is 1..block, not above the length, and the last n
// bytes all equal n.
bool IsPaddingValid(const ByteArray& data, unsigned block);
void ReverseByte_new(unsigned char* buffer, unsigned count);

// Cryptogram length, 0 on failure.
int ChannelEncrypt(const ByteArray& plain, ByteArray& out, ByteArray& key);
// Plaintext length, 0 on failure; on success data becomes the plaintext.
int ChannelDecrypt(ByteArray& data, int length, const ByteArray& key);

// Appends to out the raw RSA (65537) of the session-key block under the
// key's channel modulus (least significant byte first). 1, or 0 on failure.
int pubKeyEncrypt_new(const ByteArray& sessionKey, const ByteArray& modulus, ByteArray& out);
// The session-key block, least significant byte first: key, 00, 109 x 80, 02, 00.
ByteArray sessionKeyBlock(const ByteArray& sessionKey);

// RSASSA-PKCS1-v1_5 with SHA-256 over data; the verification key is an
// RSA-1024 modulus given most significant byte first (exponent 65537).
int VerifySignature_new(const unsigned char* data, unsigned dataLength, const unsigned char* signature,
                        unsigned signatureLength, const unsigned char* verificationKey, unsigned keyLength);

// The maker's verification key: a build setting, 256 hexadecimal digits.
ByteArray makerVerificationKey();

#endif
