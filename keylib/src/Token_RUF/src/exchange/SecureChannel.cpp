/*
 * Encrypts and opens channel messages, wraps the session key and checks the maker's signature.
 * Outgoing data is padded, then encrypted; incoming data is decrypted, and its padding is checked
 * before it is cut off. Nothing is kept between calls, so the caller carries the session key from
 * one to the next.
 */
#include "SecureChannel.h"

#include <mbedtls/md.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include "softAlgorithm.h"

#ifndef TUVK_MAKER_KEY_MODULUS
#error "TUVK_MAKER_KEY_MODULUS must be set by the build"
#endif

void DeviceIO_padding_new(ByteArray& data, unsigned block) {
  if (block == 0) return;
  // A whole number of blocks still gains a full block, so there is always a padding byte to read
  // back: with block 8, 13 bytes gain three 03 bytes and 16 bytes gain eight 08 bytes.
  const unsigned n = block - data.length() % block;
  for (unsigned i = 0; i < n; ++i) data.append(static_cast<unsigned char>(n));
}

bool IsPaddingValid(const ByteArray& data, unsigned block) {
  if (data.isEmpty()) return false;
  const unsigned n = data.data()[data.length() - 1];
  // The bound by the length keeps the loop's start from wrapping below zero.
  if (n < 1 || n > block || n > data.length()) return false;
  for (unsigned i = data.length() - n; i < data.length(); ++i)
    if (data.data()[i] != n) return false;
  return true;
}

void ReverseByte_new(unsigned char* buffer, unsigned count) {
  if (buffer == nullptr) return;
  // Five bytes swap 0 with 4 and 1 with 3, then stop at the middle; a count of 0 or 1 swaps
  // nothing.
  for (unsigned i = 0, j = count; i + 1 < j; ++i, --j) {
    const unsigned char t = buffer[i];
    buffer[i] = buffer[j - 1];
    buffer[j - 1] = t;
  }
}

namespace {

int do_encrypt(const ByteArray& plain, ByteArray& out, const ByteArray& key) {
  ByteArray padded(plain);
  DeviceIO_padding_new(padded, 8);
  if (CalcDes3(out, SYMM_ECB_ENCRYPT, padded, padded.length(), key, ByteArray()) != 0) return 0;
  return static_cast<int>(out.length());
}

int do_decrypt(ByteArray& data, int length, const ByteArray& key) {
  if (length <= 0 || static_cast<unsigned>(length) > data.length() || length % 8 != 0) return 0;
  ByteArray plain;
  if (CalcDes3(plain, SYMM_ECB_DECRYPT, data, static_cast<unsigned>(length), key, ByteArray()) != 0) return 0;
  if (!IsPaddingValid(plain, 8)) return 0;
  const unsigned n = plain.data()[plain.length() - 1];
  data = plain.left(plain.length() - n);
  return static_cast<int>(data.length());
}

}  // namespace

int ChannelEncrypt(const ByteArray& plain, ByteArray& out, ByteArray& key) {
  out.clear();
  return do_encrypt(plain, out, key);
}

int ChannelDecrypt(ByteArray& data, int length, const ByteArray& key) {
  ByteArray work(data);
  const int n = do_decrypt(work, length, key);
  // A cryptogram that holds only padding also gives 0 and leaves data as it was.
  if (n > 0) data = work;
  return n;
}

ByteArray sessionKeyBlock(const ByteArray& sessionKey) {
  ByteArray block(sessionKey);
  // 16 + 1 + 109 + 2 = 128 bytes, the size of the modulus. The final 00 is the most significant
  // byte, which keeps the number below a 1024-bit modulus.
  block.append(static_cast<unsigned char>(0x00));
  block.append(ByteArray(static_cast<unsigned char>(0x80), 109));
  block.append(static_cast<unsigned char>(0x02));
  block.append(static_cast<unsigned char>(0x00));
  return block;
}

int pubKeyEncrypt_new(const ByteArray& sessionKey, const ByteArray& modulus, ByteArray& out) {
  if (sessionKey.length() != 16 || modulus.length() != 128) return 0;
  ByteArray encrypted;
  if (RSAPublicKeyEncrypt(modulus, sessionKeyBlock(sessionKey), encrypted) != 0) return 0;
  out.append(encrypted);
  return 1;
}

int VerifySignature_new(const unsigned char* data, unsigned dataLength, const unsigned char* signature,
                        unsigned signatureLength, const unsigned char* verificationKey, unsigned keyLength) {
  if (data == nullptr || signature == nullptr || verificationKey == nullptr || keyLength != 128 ||
      signatureLength != 128)
    return 0;
  unsigned char digest[32];
  if (mbedtls_sha256_ret(data, dataLength, digest, 0) != 0) return 0;
  static const unsigned char kExponent[3] = {0x01, 0x00, 0x01};
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  int valid = 0;
  // The verify call takes no signature length and reads as many bytes as the modulus has, hence
  // the check for 128 above.
  if (mbedtls_rsa_import_raw(&rsa, verificationKey, keyLength, nullptr, 0, nullptr, 0, nullptr, 0, kExponent,
                             sizeof kExponent) == 0 &&
      mbedtls_rsa_complete(&rsa) == 0 && mbedtls_rsa_check_pubkey(&rsa) == 0 &&
      mbedtls_rsa_pkcs1_verify(&rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA256, 32, digest,
                               signature) == 0)
    valid = 1;
  mbedtls_rsa_free(&rsa);
  return valid;
}

ByteArray makerVerificationKey() { return ByteArray(TUVK_MAKER_KEY_MODULUS).stringToByte(); }
