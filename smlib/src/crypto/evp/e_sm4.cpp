// SM4 descriptors of the block and stream modes: ECB, CBC, OFB, CFB128,
// CFB1, CFB8 and CTR. The flag bits are OpenSSL 3.0's; the old "default
// ASN.1 parameters" and "FIPS permitted" bits have no effect there.
#include <climits>
#include <cstring>

#include <openssl/err.h>
#include <openssl/modes.h>
#include <openssl/obj_mac.h>

#include "crypto/evp/e_sm4.h"
#include "crypto/evp/e_sm4_internal.h"
#include "crypto/sm4/sm4.h"

namespace ovisa_evp {

// Builds SM4 descriptors as EVP method objects and supplies the functions behind them. A getter at
// the end calls plain_cipher once, which fills a spec that make_cipher turns into a method, or
// into null if a setter fails. OpenSSL then calls plain_init to expand the key and the mode's
// cipher function for the data, so a key must be set first. PlainCtx holds the key schedule for
// one context, while the IV and the position inside a block live in the EVP context, which lets
// stream modes resume in the middle of a block.
EVP_CIPHER* make_cipher(const CipherSpec& spec) {
  EVP_CIPHER* c = EVP_CIPHER_meth_new(spec.nid, spec.block_size, spec.key_length);
  if (c == nullptr) return nullptr;
  bool ok = EVP_CIPHER_meth_set_iv_length(c, spec.iv_length) &&
            EVP_CIPHER_meth_set_flags(c, spec.flags) &&
            EVP_CIPHER_meth_set_impl_ctx_size(c, static_cast<int>(spec.ctx_size)) &&
            EVP_CIPHER_meth_set_init(c, spec.init) &&
            EVP_CIPHER_meth_set_do_cipher(c, spec.cipher);
  if (ok && spec.ctrl) ok = EVP_CIPHER_meth_set_ctrl(c, spec.ctrl);
  if (ok && spec.cleanup) ok = EVP_CIPHER_meth_set_cleanup(c, spec.cleanup);
  if (!ok) {
    EVP_CIPHER_meth_free(c);
    return nullptr;
  }
  return c;
}

}  // namespace ovisa_evp

namespace {

using ovisa_evp::data;

// Lives in raw memory that OpenSSL zeroes and copies byte by byte, with no constructor run, so
// members must stay plain data.
struct PlainCtx {
  ovisa_sm4_key ks;
  unsigned char ecount[OVISA_SM4_BLOCK_SIZE];  // CTR key stream of the current block
  unsigned char* iv;  // the EVP context's IV, looked up once (the lookup is not cheap)
};

unsigned char* iv_of(EVP_CIPHER_CTX* ctx, PlainCtx* d) {
  // A null pointer means "not looked up yet", which holds at first because the memory starts
  // zeroed.
  if (d->iv == nullptr) d->iv = EVP_CIPHER_CTX_iv_noconst(ctx);
  return d->iv;
}

// A copied context must use its own IV, not the original's.
int plain_ctrl(EVP_CIPHER_CTX*, int type, int, void* ptr) {
  // -1 tells the EVP layer that a control is not supported; 0 would mean that it failed.
  if (type != EVP_CTRL_COPY) return -1;
  auto* copy = static_cast<EVP_CIPHER_CTX*>(ptr);
  data<PlainCtx>(copy)->iv = EVP_CIPHER_CTX_iv_noconst(copy);
  return 1;
}

// Without a key the schedule stays as it was, so a caller can set a new IV alone. The IV argument
// is unused because OpenSSL stores it in the context itself. One schedule serves both directions,
// since SM4 decrypts with the same round keys in reverse order.
int plain_init(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  if (key == nullptr) return 1;
  auto* d = data<PlainCtx>(ctx);
  if (ovisa_private_sm4_set_encrypt_key(key, &d->ks) < 0) {
    ERR_raise(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
    return 0;
  }
  return 1;
}

int ecb_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* d = data<PlainCtx>(ctx);
  // With a block size of 16 the EVP layer passes whole blocks and does the buffering and padding
  // itself; bytes beyond the last whole block would not be processed.
  const size_t blocks = len / OVISA_SM4_BLOCK_SIZE;
  if (EVP_CIPHER_CTX_encrypting(ctx)) {
    ovisa_sm4_encrypt_blocks(in, out, blocks, &d->ks);
  } else {
    ovisa_sm4_decrypt_blocks(in, out, blocks, &d->ks);
  }
  return 1;
}

int cbc_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* d = data<PlainCtx>(ctx);
  ovisa_sm4_cbc_encrypt(in, out, len, &d->ks, iv_of(ctx, d),
                        EVP_CIPHER_CTX_encrypting(ctx));
  return 1;
}

int ofb_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* d = data<PlainCtx>(ctx);
  // num is the number of key-stream bytes already used in the current block, 0 to 15. After a
  // first call with 20 bytes it is 4, and the next call goes on with byte 4 of the second block.
  const int start = EVP_CIPHER_CTX_num(ctx);
  int num = start;
  CRYPTO_ofb128_encrypt(in, out, len, &d->ks, iv_of(ctx, d), &num,
                        ovisa_sm4_encrypt);
  if (num != start) EVP_CIPHER_CTX_set_num(ctx, num);
  return 1;
}

int cfb128_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* d = data<PlainCtx>(ctx);
  const int start = EVP_CIPHER_CTX_num(ctx);
  int num = start;
  // Both directions run the forward cipher; the direction flag only tells which side is the
  // ciphertext to feed back.
  CRYPTO_cfb128_encrypt(in, out, len, &d->ks, iv_of(ctx, d), &num,
                        EVP_CIPHER_CTX_encrypting(ctx), ovisa_sm4_encrypt);
  if (num != start) EVP_CIPHER_CTX_set_num(ctx, num);
  return 1;
}

int cfb8_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* d = data<PlainCtx>(ctx);
  const int start = EVP_CIPHER_CTX_num(ctx);
  int num = start;
  CRYPTO_cfb128_8_encrypt(in, out, len, &d->ks, iv_of(ctx, d), &num,
                          EVP_CIPHER_CTX_encrypting(ctx), ovisa_sm4_encrypt);
  if (num != start) EVP_CIPHER_CTX_set_num(ctx, num);
  return 1;
}

// Lengths are in bits when the context asks for it, else in bytes, fed in
// chunks whose bit count fits a size_t.
int cfb1_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* d = data<PlainCtx>(ctx);
  const int start = EVP_CIPHER_CTX_num(ctx);
  int num = start;
  unsigned char* iv = iv_of(ctx, d);
  const int enc = EVP_CIPHER_CTX_encrypting(ctx);
  // In this mode len already counts bits and must not be multiplied by 8.
  if (EVP_CIPHER_CTX_test_flags(ctx, EVP_CIPH_FLAG_LENGTH_BITS)) {
    CRYPTO_cfb128_1_encrypt(in, out, len, &d->ks, iv, &num, enc, ovisa_sm4_encrypt);
    EVP_CIPHER_CTX_set_num(ctx, num);
    return 1;
  }
  // With a 64-bit size_t this is 2^60 bytes, so n * 8 is at most 2^63; multiplying a larger len
  // directly could wrap.
  constexpr size_t kChunk = size_t(1) << (sizeof(size_t) * 8 - 4);
  while (len > 0) {
    const size_t n = len < kChunk ? len : kChunk;
    CRYPTO_cfb128_1_encrypt(in, out, n * 8, &d->ks, iv, &num, enc, ovisa_sm4_encrypt);
    len -= n;
    in += n;
    out += n;
  }
  if (num != start) EVP_CIPHER_CTX_set_num(ctx, num);
  return 1;
}

// The whole IV is one 128-bit big-endian counter. `num` is the position in
// the current key-stream block, kept with the block between calls.
int ctr_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* d = data<PlainCtx>(ctx);
  unsigned char* counter = iv_of(ctx, d);
  const unsigned int start = static_cast<unsigned int>(EVP_CIPHER_CTX_num(ctx));
  unsigned int num = start;
  // Uses up the key stream left from the last call. Afterwards either num is 0 or no input
  // remains, so the block steps below start on a block boundary.
  while (num != 0 && len > 0) {
    *out++ = *in++ ^ d->ecount[num];
    --len;
    num = (num + 1) % OVISA_SM4_BLOCK_SIZE;
  }
  const size_t blocks = len / OVISA_SM4_BLOCK_SIZE;
  if (blocks != 0) {
    // The tail below encrypts counter as it stands, so it depends on counter having moved on by
    // this many blocks.
    ovisa_sm4_ctr128_blocks(in, out, blocks, &d->ks, counter);
    in += blocks * OVISA_SM4_BLOCK_SIZE;
    out += blocks * OVISA_SM4_BLOCK_SIZE;
    len -= blocks * OVISA_SM4_BLOCK_SIZE;
  }
  if (len != 0) {
    // The counter is encrypted first and raised afterwards, so between calls it names the next
    // unused block.
    ovisa_sm4_encrypt(counter, d->ecount, &d->ks);
    // Carries from the last byte upwards and stops at the first byte that does not wrap: 00 FF
    // becomes 01 00.
    for (int i = 15; i >= 0; --i) {
      if (++counter[i] != 0) break;
    }
    for (; len > 0; --len, ++num) *out++ = *in++ ^ d->ecount[num];
  }
  if (num != start) EVP_CIPHER_CTX_set_num(ctx, static_cast<int>(num));
  return 1;
}

// EVP_CIPH_CUSTOM_COPY is what makes OpenSSL call plain_ctrl on a copy; without it, the copied iv
// pointer would still lead to the original context. A block size of 1 marks a stream mode, for
// which the EVP layer adds no padding.
const EVP_CIPHER* plain_cipher(int nid, int block, int iv, unsigned long mode,
                               ovisa_evp::CipherFn fn) {
  return ovisa_evp::make_cipher({nid, block, 16, iv, mode | EVP_CIPH_CUSTOM_COPY, sizeof(PlainCtx),
                                 plain_init, fn, plain_ctrl, nullptr});
}

}  // namespace

const EVP_CIPHER* ovisa_evp_sm4_128_ecb() {
  // The static is initialised once, even with several threads calling. A null from a failed build
  // is kept as well, so callers must test for it.
  static const EVP_CIPHER* const c = plain_cipher(NID_sm4_ecb, 16, 0, EVP_CIPH_ECB_MODE, ecb_cipher);
  return c;
}
const EVP_CIPHER* ovisa_evp_sm4_128_cbc() {
  static const EVP_CIPHER* const c = plain_cipher(NID_sm4_cbc, 16, 16, EVP_CIPH_CBC_MODE, cbc_cipher);
  return c;
}
const EVP_CIPHER* ovisa_evp_sm4_128_ofb() {
  static const EVP_CIPHER* const c = plain_cipher(NID_sm4_ofb128, 1, 16, EVP_CIPH_OFB_MODE, ofb_cipher);
  return c;
}
const EVP_CIPHER* ovisa_evp_sm4_128_cfb128() {
  static const EVP_CIPHER* const c =
      plain_cipher(NID_sm4_cfb128, 1, 16, EVP_CIPH_CFB_MODE, cfb128_cipher);
  return c;
}
const EVP_CIPHER* ovisa_evp_sm4_128_cfb1() {
  static const EVP_CIPHER* const c = plain_cipher(NID_sm4_cfb1, 1, 16, EVP_CIPH_CFB_MODE, cfb1_cipher);
  return c;
}
const EVP_CIPHER* ovisa_evp_sm4_128_cfb8() {
  static const EVP_CIPHER* const c = plain_cipher(NID_sm4_cfb8, 1, 16, EVP_CIPH_CFB_MODE, cfb8_cipher);
  return c;
}
const EVP_CIPHER* ovisa_evp_sm4_128_ctr() {
  static const EVP_CIPHER* const c = plain_cipher(NID_sm4_ctr, 1, 16, EVP_CIPH_CTR_MODE, ctr_cipher);
  return c;
}
const EVP_CIPHER* ovisa_evp_sm4_128_cbc_hmac_sm3() { return nullptr; }
