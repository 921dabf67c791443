// Symmetric helpers of softAlgorithm: 3DES and AES over the crypto library,
// SM4 over the key library's own block cipher, and SM4's PKCS#7 padding.
#include <mbedtls/aes.h>
#include <mbedtls/des.h>

#include <cstring>
#include <vector>

#include "SecureWipe.h"
#include "sm4.h"
#include "softAlgorithm.h"

namespace {

// A scratch block that is wiped when it goes out of scope.
class WipedBlock {
 public:
  // The bytes start as zero. A size of 0 is allowed and happens when a caller passes no data.
  explicit WipedBlock(std::size_t n) : bytes_(n) {}
  ~WipedBlock() {
    // An empty vector may have a null data pointer, so a zero-length block skips the wipe.
    if (!bytes_.empty()) secureWipe(bytes_.data(), bytes_.size());
  }
  // Copying is barred so that a result stays in one buffer with one wipe.
  WipedBlock(const WipedBlock&) = delete;
  WipedBlock& operator=(const WipedBlock&) = delete;
  unsigned char* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

// Relies on the four enum values running from 1 to 4 without a gap. The int parameter lets a value
// cast from outside that range, such as 0 or 5, be refused.
bool validOp(int op) { return op >= SYMM_ECB_ENCRYPT && op <= SYMM_CBC_DECRYPT; }
bool isCbc(int op) { return op == SYMM_CBC_ENCRYPT || op == SYMM_CBC_DECRYPT; }
bool isEncrypt(int op) { return op == SYMM_ECB_ENCRYPT || op == SYMM_CBC_ENCRYPT; }

const unsigned kSm4Block = 16;

}  // namespace

int CalcDes3(ByteArray& out, SYMM_OP_TYPE op, const ByteArray& in, unsigned length, const ByteArray& key,
             const ByteArray& iv) {
  // The second test keeps the cipher from reading past the end of in. A length of 0 passes and
  // yields an empty result.
  if (!validOp(op) || in.length() < length || length % 8 != 0) return -1;
  if (key.length() != 16 && key.length() != 24) return -1;
  if (isCbc(op) && iv.length() != 8) return -1;

  mbedtls_des3_context ctx;
  mbedtls_des3_init(&ctx);
  const bool encrypt = isEncrypt(op);
  // With 16 bytes the library uses the first key half again as the third key. The direction is
  // fixed here by the choice of key schedule, which is why the ECB call below takes no direction.
  if (key.length() == 16) {
    if (encrypt)
      mbedtls_des3_set2key_enc(&ctx, key.data());
    else
      mbedtls_des3_set2key_dec(&ctx, key.data());
  } else {
    if (encrypt)
      mbedtls_des3_set3key_enc(&ctx, key.data());
    else
      mbedtls_des3_set3key_dec(&ctx, key.data());
  }

  WipedBlock result(length);
  if (isCbc(op)) {
    // The library advances the chaining value in place, so it works on a copy and the caller's iv
    // stays unchanged.
    unsigned char chain[8];
    std::memcpy(chain, iv.data(), 8);
    mbedtls_des3_crypt_cbc(&ctx, encrypt ? MBEDTLS_DES_ENCRYPT : MBEDTLS_DES_DECRYPT, length, chain, in.data(),
                           result.data());
    secureWipe(chain, sizeof chain);
  } else {
    for (unsigned i = 0; i < length; i += 8) mbedtls_des3_crypt_ecb(&ctx, in.data() + i, result.data() + i);
  }
  mbedtls_des3_free(&ctx);

  // out is replaced only once the whole result exists, so in and out may be the same object and a
  // refused call leaves out as it was.
  out.clear();
  out.append(result.data(), length);
  return 0;
}

int CalcAES(ByteArray& out, SYMM_OP_TYPE op, const ByteArray& in, const ByteArray& key, const ByteArray& iv) {
  const unsigned length = in.length();
  // The length must be whole blocks because nothing is padded here: 32 passes, 20 gives -1, and 0
  // passes with an empty result.
  if (!validOp(op) || length % 16 != 0) return -1;
  if (key.length() != 16 && key.length() != 24 && key.length() != 32) return -1;
  if (isCbc(op) && iv.length() != 16) return -1;

  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  const bool encrypt = isEncrypt(op);
  // The library wants the key size in bits: 16, 24 and 32 bytes become 128, 192 and 256.
  const unsigned keyBits = key.length() * 8;
  if (encrypt)
    mbedtls_aes_setkey_enc(&ctx, key.data(), keyBits);
  else
    mbedtls_aes_setkey_dec(&ctx, key.data(), keyBits);

  const int mode = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
  WipedBlock result(length);
  if (isCbc(op)) {
    unsigned char chain[16];
    std::memcpy(chain, iv.data(), 16);
    mbedtls_aes_crypt_cbc(&ctx, mode, length, chain, in.data(), result.data());
    secureWipe(chain, sizeof chain);
  } else {
    for (unsigned i = 0; i < length; i += 16) mbedtls_aes_crypt_ecb(&ctx, mode, in.data() + i, result.data() + i);
  }
  mbedtls_aes_free(&ctx);

  out.clear();
  out.append(result.data(), length);
  return 0;
}

int CalcSM4(ByteArrayBuffer& out, SYMM_OP_TYPE op, const ByteArray& in, const ByteArray& key, const ByteArray& iv) {
  const unsigned length = in.length();
  if (!validOp(op) || length % kSm4Block != 0 || key.length() != 16) return -1;
  if (isCbc(op) && iv.length() != 16) return -1;
  // A result the caller's buffer cannot take is a failure, not an empty success.
  if (length > out.capacity()) return -1;

  // The key set-up takes a non-const pointer, so it gets a local copy, wiped as soon as the round
  // keys exist.
  unsigned char keyCopy[16];
  std::memcpy(keyCopy, key.data(), 16);
  SM4_CTX ctx;
  if (isEncrypt(op))
    sm4_setkey_enc(&ctx, keyCopy);
  else
    sm4_setkey_dec(&ctx, keyCopy);
  secureWipe(keyCopy, sizeof keyCopy);

  out.clear();
  WipedBlock result(length);
  // The cast only meets the cipher's parameter type; the output goes to the scratch block, not
  // over the input.
  unsigned char* input = const_cast<unsigned char*>(in.data());
  if (isCbc(op)) {
    unsigned char chain[16];
    std::memcpy(chain, iv.data(), 16);
    // This flag must agree with the key set-up chosen above, since CBC chains differently in the
    // two directions.
    sm4_crypt_cbc(&ctx, op == SYMM_CBC_ENCRYPT ? 1 : 0, static_cast<int>(length), chain, input, result.data());
    secureWipe(chain, sizeof chain);
  } else {
    sm4_crypt_ecb(&ctx, 1, static_cast<int>(length), input, result.data());
  }
  // The round keys are as sensitive as the key itself, so the context is wiped before returning.
  secureWipe(&ctx, sizeof ctx);
  out.append(result.data(), length);
  return 0;
}

void AddSM4Padding(const ByteArray& in, ByteArrayBuffer& out) {
  // m is never 0: 20 bytes leave a remainder of 4 and get 12 padding bytes, while 16 bytes get a
  // full block of 16.
  const unsigned char m = static_cast<unsigned char>(kSm4Block - in.length() % kSm4Block);
  unsigned char pad[kSm4Block];
  std::memset(pad, m, sizeof pad);
  out.append(in);
  out.append(pad, m);
}

int DelteSM4Padding(const ByteArray& in, ByteArrayBuffer& out) {
  const unsigned length = in.length();
  if (length == 0) return -1;
  const unsigned m = in.data()[length - 1];
  if (m > kSm4Block) return -1;
  // When m equals length the text was empty, and the call succeeds with nothing appended. The test
  // also keeps the unsigned length - m from wrapping.
  if (m < length) out.append(in.data(), length - m);
  return 0;
}

int CalcPadSM4(ByteArrayBuffer& out, SYMM_OP_TYPE op, const ByteArray& in, const ByteArray& key,
               const ByteArray& iv) {
  if (!validOp(op)) return -1;
  if (isEncrypt(op)) {
    // The padded form must fit a default buffer.
    if (in.length() > ByteArrayBuffer::kDefaultCapacity - kSm4Block) return -1;
    ByteArrayBuffer padded;
    AddSM4Padding(in, padded);
    return CalcSM4(out, op, padded.toByteArray(), key, iv);
  }
  // Decrypting into a local buffer keeps what out already holds, because CalcSM4 clears its
  // target.
  ByteArrayBuffer plain;
  const int rc = CalcSM4(plain, op, in, key, iv);
  if (rc != 0) return rc;
  if (plain.length() == 0) return -1;
  // The last byte is read ahead of DelteSM4Padding so that the free room can be checked first: 32
  // decrypted bytes ending in 4 need 28 free bytes in out.
  const unsigned m = plain.data()[plain.length() - 1];
  // Refuse rather than drop the data when out cannot take the result.
  if (m <= kSm4Block && m < plain.length() && plain.length() - m > out.capacity() - out.length()) return -1;
  return DelteSM4Padding(plain.toByteArray(), out);
}
