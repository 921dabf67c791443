// SM4-XTS descriptor (IEEE 1619): one data unit per call, the IV is the tweak,
// with ciphertext stealing for a partial last block.
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "crypto/evp/e_sm4.h"
#include "crypto/evp/e_sm4_internal.h"
#include "crypto/sm4/sm4.h"

namespace {

using ovisa_evp::data;

struct XtsCtx {
  ovisa_sm4_key data_key;
  ovisa_sm4_key tweak_key;
  bool keys_set;
};

// Multiplies the tweak by x in GF(2^128), little-endian byte order.
void next_tweak(unsigned char t[16]) {
  unsigned carry = 0;
  for (int i = 0; i < 16; ++i) {
    const unsigned next = t[i] >> 7;
    t[i] = static_cast<unsigned char>((t[i] << 1) | carry);
    carry = next;
  }
  if (carry) t[0] ^= 0x87;
}

void xts_block(const XtsCtx* x, bool enc, const unsigned char* in, unsigned char* out,
               const unsigned char t[16]) {
  unsigned char b[16];
  for (int i = 0; i < 16; ++i) b[i] = in[i] ^ t[i];
  if (enc) {
    ovisa_sm4_encrypt(b, b, &x->data_key);
  } else {
    ovisa_sm4_decrypt(b, b, &x->data_key);
  }
  for (int i = 0; i < 16; ++i) out[i] = b[i] ^ t[i];
}

int xts_ctrl(EVP_CIPHER_CTX* ctx, int type, int, void*) {
  if (type != EVP_CTRL_INIT) return -1;
  data<XtsCtx>(ctx)->keys_set = false;
  return 1;
}

int xts_init(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv, int) {
  auto* x = data<XtsCtx>(ctx);
  if (key != nullptr) {
    if (ovisa_private_sm4_set_encrypt_key(key, &x->data_key) < 0 ||
        ovisa_private_sm4_set_encrypt_key(key + 16, &x->tweak_key) < 0) {
      ERR_raise(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
      return 0;
    }
    x->keys_set = true;
  }
  if (iv != nullptr) std::memcpy(EVP_CIPHER_CTX_iv_noconst(ctx), iv, 16);
  return 1;
}

int xts_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* x = data<XtsCtx>(ctx);
  if (!x->keys_set || out == nullptr || in == nullptr || len < 16) return 0;
  const bool enc = EVP_CIPHER_CTX_encrypting(ctx) != 0;
  unsigned char t[16];
  ovisa_sm4_encrypt(EVP_CIPHER_CTX_iv_noconst(ctx), t, &x->tweak_key);
  const size_t tail = len % 16;
  size_t full = len / 16;
  if (tail != 0) --full;  // the last full block takes part in the stealing
  for (size_t i = 0; i < full; ++i) {
    xts_block(x, enc, in, out, t);
    next_tweak(t);
    in += 16;
    out += 16;
  }
  if (tail != 0) {
    unsigned char t_next[16], b[16];
    std::memcpy(t_next, t, 16);
    next_tweak(t_next);
    // Encrypting, the last full block goes with tweak t and the stolen block
    // with the next one; decrypting, the other way round.
    xts_block(x, enc, in, b, enc ? t : t_next);
    unsigned char last[16];
    std::memcpy(last, in + 16, tail);
    std::memcpy(last + tail, b + tail, 16 - tail);
    std::memcpy(out + 16, b, tail);
    xts_block(x, enc, last, out, enc ? t_next : t);
    OPENSSL_cleanse(b, sizeof b);
    OPENSSL_cleanse(last, sizeof last);
  }
  return 1;
}

int xts_cleanup(EVP_CIPHER_CTX* ctx) {
  if (auto* x = data<XtsCtx>(ctx)) OPENSSL_cleanse(x, sizeof *x);
  return 1;
}

}  // namespace

const EVP_CIPHER* ovisa_evp_sm4_128_xts() {
  static const EVP_CIPHER* const c = ovisa_evp::make_cipher(
      {NID_undef, 1, 32, 16,
       EVP_CIPH_XTS_MODE | EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CTRL_INIT,
       sizeof(XtsCtx), xts_init, xts_cipher, xts_ctrl, xts_cleanup});
  return c;
}
