/*
 * Runs DES, 3DES, AES and SM4 over whole blocks through one base class. The base init records
 * operation and mode, loads the IV and has the subclass expand the key for one direction; crypt
 * then feeds ecb block by block or hands the whole run to cbc. The CBC calls update iv in place,
 * so chunks must arrive in data order. Changing the direction takes a new init, because the key
 * schedule is built for the one chosen there.
 */
#include "ObjSymKey.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "SecureWipe.h"

// ---- base: IV, key copy, block walk ------------------------------------------------------

CObjSymKeyBase::CObjSymKeyBase() : mode(1), op(1) { std::memset(iv, 0, sizeof iv); }

CObjSymKeyBase::~CObjSymKeyBase() { secureWipe(iv, sizeof iv); }

void CObjSymKeyBase::init(int opValue, int modeValue, ByteArray key, ByteArray ivValue) {
  op = opValue;
  mode = modeValue;
  const unsigned block = static_cast<unsigned>(getBlockLen());
  std::memset(iv, 0, sizeof iv);
  // Copies at most 8 bytes for DES and 3DES or 16 for AES and SM4; a shorter IV keeps zeros in its
  // tail.
  std::memcpy(iv, ivValue.data(), std::min(ivValue.length(), block));

  // A short key is zero-filled rather than read past its end.
  unsigned char keyBytes[32] = {0};
  // Bytes beyond keyLength() are ignored. The 32-byte buffer fits the longest key, AES-256, so a
  // subclass with a longer one would need it enlarged.
  std::memcpy(keyBytes, key.data(), std::min(key.length(), keyLength()));
  // Only op 2 builds a decryption schedule; any other value encrypts, matching the test in crypt.
  setKey(keyBytes, op == 2);
  secureWipe(keyBytes, sizeof keyBytes);
}

void CObjSymKeyBase::crypt(ByteArray data, ByteArrayBuffer& out) {
  const unsigned block = static_cast<unsigned>(getBlockLen());
  // Rounds down to whole blocks: 37 bytes with a 16-byte block give 37 / 16 * 16 = 32. The other 5
  // are not kept for the next call, so the caller must hold them back and pass them again.
  const unsigned length = data.length() / block * block;
  if (length == 0) return;
  // The output is gathered here and appended in one piece; as it may be plaintext, it is wiped
  // afterwards.
  std::vector<unsigned char> result(length);
  const bool decrypt = op == 2;
  if (mode == 1) {
    for (unsigned i = 0; i < length; i += block) ecb(decrypt, data.data() + i, result.data() + i);
  } else {
    cbc(decrypt, length, data.data(), result.data());
  }
  out.append(result.data(), length);
  secureWipe(result.data(), result.size());
}

// ---- DES ---------------------------------------------------------------------------------

CObjDes::CObjDes() { mbedtls_des_init(&ctx_); }
CObjDes::~CObjDes() { mbedtls_des_free(&ctx_); }

void CObjDes::setKey(const unsigned char* key, bool decrypt) {
  // DES runs the same rounds both ways and differs only in subkey order, so the direction is
  // settled here and ecb can ignore its flag.
  if (decrypt)
    mbedtls_des_setkey_dec(&ctx_, key);
  else
    mbedtls_des_setkey_enc(&ctx_, key);
}

void CObjDes::ecb(bool, const unsigned char* in, unsigned char* out) { mbedtls_des_crypt_ecb(&ctx_, in, out); }

void CObjDes::cbc(bool decrypt, unsigned length, const unsigned char* in, unsigned char* out) {
  // The flag is still needed in CBC: encryption XORs the chaining value before the cipher,
  // decryption after it.
  mbedtls_des_crypt_cbc(&ctx_, decrypt ? MBEDTLS_DES_DECRYPT : MBEDTLS_DES_ENCRYPT, length, iv, in, out);
}

// ---- 3DES --------------------------------------------------------------------------------

CObjDesEde::CObjDesEde(unsigned keyBytes) : keyBytes_(keyBytes) { mbedtls_des3_init(&ctx_); }
CObjDesEde::~CObjDesEde() { mbedtls_des3_free(&ctx_); }

void CObjDesEde::setKey(const unsigned char* key, bool decrypt) {
  // With 16 bytes the first 8 serve again as the third DES key; with 24 all three keys are
  // separate.
  if (keyBytes_ == 16) {
    if (decrypt)
      mbedtls_des3_set2key_dec(&ctx_, key);
    else
      mbedtls_des3_set2key_enc(&ctx_, key);
  } else {
    if (decrypt)
      mbedtls_des3_set3key_dec(&ctx_, key);
    else
      mbedtls_des3_set3key_enc(&ctx_, key);
  }
}

void CObjDesEde::ecb(bool, const unsigned char* in, unsigned char* out) { mbedtls_des3_crypt_ecb(&ctx_, in, out); }

void CObjDesEde::cbc(bool decrypt, unsigned length, const unsigned char* in, unsigned char* out) {
  mbedtls_des3_crypt_cbc(&ctx_, decrypt ? MBEDTLS_DES_DECRYPT : MBEDTLS_DES_ENCRYPT, length, iv, in, out);
}

// ---- AES ---------------------------------------------------------------------------------

CObjAes::CObjAes(unsigned keyBytes) : keyBytes_(keyBytes) { mbedtls_aes_init(&ctx_); }
CObjAes::~CObjAes() { mbedtls_aes_free(&ctx_); }

void CObjAes::setKey(const unsigned char* key, bool decrypt) {
  // mbedTLS takes the AES key size in bits: 24 bytes become 192.
  if (decrypt)
    mbedtls_aes_setkey_dec(&ctx_, key, keyBytes_ * 8);
  else
    mbedtls_aes_setkey_enc(&ctx_, key, keyBytes_ * 8);
}

void CObjAes::ecb(bool decrypt, const unsigned char* in, unsigned char* out) {
  // Unlike DES, AES uses different rounds for decryption, so this flag must agree with the one
  // setKey got.
  mbedtls_aes_crypt_ecb(&ctx_, decrypt ? MBEDTLS_AES_DECRYPT : MBEDTLS_AES_ENCRYPT, in, out);
}

void CObjAes::cbc(bool decrypt, unsigned length, const unsigned char* in, unsigned char* out) {
  mbedtls_aes_crypt_cbc(&ctx_, decrypt ? MBEDTLS_AES_DECRYPT : MBEDTLS_AES_ENCRYPT, length, iv, in, out);
}

// ---- SM4 ---------------------------------------------------------------------------------

CObjSm4::CObjSm4() { std::memset(&ctx_, 0, sizeof ctx_); }
CObjSm4::~CObjSm4() { secureWipe(&ctx_, sizeof ctx_); }

void CObjSm4::setKey(const unsigned char* key, bool decrypt) {
  unsigned char copy[16];
  // The key functions work on a private copy, so the caller's const key cannot be altered; the
  // copy is wiped once the schedule is built.
  std::memcpy(copy, key, sizeof copy);
  if (decrypt)
    sm4_setkey_dec(&ctx_, copy);
  else
    sm4_setkey_enc(&ctx_, copy);
  secureWipe(copy, sizeof copy);
}

void CObjSm4::ecb(bool, const unsigned char* in, unsigned char* out) {
  // Handles one 16-byte block. The mode argument stays 1 both ways, as the direction lies in the
  // schedule loaded by setKey.
  sm4_crypt_ecb(&ctx_, 1, 16, const_cast<unsigned char*>(in), out);
}

void CObjSm4::cbc(bool decrypt, unsigned length, const unsigned char* in, unsigned char* out) {
  // CBC does pass the direction, 1 to encrypt and 0 to decrypt, since the chaining differs.
  sm4_crypt_cbc(&ctx_, decrypt ? 0 : 1, static_cast<int>(length), iv, const_cast<unsigned char*>(in), out);
}
