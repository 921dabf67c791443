// SM4-CCM descriptor (NIST SP 800-38C): CBC-MAC over B0, the additional data
// and the message, and counter-mode encryption with the same nonce.
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "crypto/evp/e_sm4.h"
#include "crypto/evp/e_sm4_internal.h"
#include "crypto/sm4/sm4.h"

namespace {

using ovisa_evp::data;

// Runs SM4-CCM for EVP contexts, taking the message in one call because its length is part of the
// first MAC block. Tag and nonce sizes go in through ccm_ctrl, key and nonce through ccm_init;
// ccm_cipher then takes the total length (both pointers null), the additional data (out null) and
// the message, in that order. ccm_start builds B0, and ccm_aad and ccm_crypt carry the MAC on in
// the shared context. The tag is read after encrypting but must be set before decrypting.
struct CcmCtx {
  ovisa_sm4_key ks;
  // Finishing a message clears the last three but leaves key_set, so the next message needs a new
  // nonce but not a new key.
  bool key_set, iv_set, tag_set, len_set;
  int L;  // size of the length field, 2..8
  int M;  // tag size, 4..16 even
  unsigned char tag[16];     // expected tag (decrypting)
  unsigned char b0[16];      // flags || nonce || message length
  unsigned char mac[16];     // running CBC-MAC
  size_t mac_fill;           // bytes of the current MAC block absorbed
  size_t msg_len;
  bool have_aad;
  bool data_done;            // the message went through; the MAC is final
  unsigned char s0[16];      // E(A0), masks the tag
};

// A partly filled block stays in mac between calls, so the length prefix and the additional data
// run together as one stream.
void mac_bytes(CcmCtx* c, const unsigned char* p, size_t n) {
  while (n > 0) {
    c->mac[c->mac_fill++] ^= *p++;
    --n;
    if (c->mac_fill == 16) {
      ovisa_sm4_encrypt(c->mac, c->mac, &c->ks);
      c->mac_fill = 0;
    }
  }
}

// Zero padding needs no XOR, as XOR with 0 changes nothing; encrypting the part-filled block is
// enough. On a block boundary nothing is added.
void mac_pad(CcmCtx* c) {
  if (c->mac_fill != 0) {
    ovisa_sm4_encrypt(c->mac, c->mac, &c->ks);
    c->mac_fill = 0;
  }
}

// Counter block A_i: flags (L - 1) || nonce || i.
void counter_block(const CcmCtx* c, uint64_t i, unsigned char out[16]) {
  std::memcpy(out, c->b0, 16);
  out[0] = static_cast<unsigned char>(c->L - 1);
  // The counter fills the last L bytes, highest byte first. With L = 3 these are bytes 13 to 15,
  // and the nonce keeps bytes 1 to 12.
  for (int k = 15; k >= 16 - c->L; --k) {
    out[k] = static_cast<unsigned char>(i);
    i >>= 8;
  }
}

// Starts a message of msg_len bytes with the nonce of the context's IV.
int ccm_start(EVP_CIPHER_CTX* ctx, CcmCtx* c, size_t msg_len) {
  // The length must fit in L bytes: L = 2 allows at most 65535. L = 8 is left out because shifting
  // a 64-bit value by 64 is undefined.
  if (c->L < 8 && (msg_len >> (8 * c->L)) != 0) return 0;
  const unsigned char* nonce = EVP_CIPHER_CTX_iv_noconst(ctx);
  std::memset(c->b0, 0, 16);
  // Packs both sizes into the flags byte: the defaults M = 12 and L = 8 give 5 << 3 | 7 = 0x2F.
  // Both must therefore be set before the message starts.
  c->b0[0] = static_cast<unsigned char>(((c->M - 2) / 2) << 3 | (c->L - 1));
  std::memcpy(c->b0 + 1, nonce, static_cast<size_t>(15 - c->L));
  uint64_t q = msg_len;
  for (int k = 15; k >= 16 - c->L; --k) {
    c->b0[k] = static_cast<unsigned char>(q);
    q >>= 8;
  }
  std::memset(c->mac, 0, 16);
  c->mac_fill = 0;
  c->msg_len = msg_len;
  c->have_aad = false;
  c->data_done = false;
  return 1;
}

void ccm_aad(CcmCtx* c, const unsigned char* aad, size_t n) {
  if (n == 0) return;
  // The bit announcing additional data must be set before B0 is encrypted. Empty data returns
  // above with the bit clear, and ccm_crypt then encrypts B0 itself.
  c->b0[0] |= 0x40;
  unsigned char b0[16];
  std::memcpy(b0, c->b0, 16);
  ovisa_sm4_encrypt(b0, c->mac, &c->ks);  // MAC of B0 (mac was zero)
  unsigned char enc_len[10];
  size_t k = 0;
  const uint64_t a = n;
  // 20 bytes are announced as 00 14; 65280 bytes (0xFF00) already need the longer form, FF FE 00
  // 00 FF 00.
  if (a < 0xFF00) {
    enc_len[k++] = static_cast<unsigned char>(a >> 8);
    enc_len[k++] = static_cast<unsigned char>(a);
  } else {
    const int width = (a >> 32) != 0 ? 8 : 4;
    enc_len[k++] = 0xFF;
    enc_len[k++] = width == 8 ? 0xFF : 0xFE;
    for (int i = width - 1; i >= 0; --i) enc_len[k++] = static_cast<unsigned char>(a >> (8 * i));
  }
  mac_bytes(c, enc_len, k);
  mac_bytes(c, aad, n);
  // Closes the last block, so that the message starts on a fresh one.
  mac_pad(c);
  c->have_aad = true;
}

// Enciphers or deciphers the whole message and completes the MAC.
void ccm_crypt(CcmCtx* c, unsigned char* out, const unsigned char* in, size_t len, bool enc) {
  if (!c->have_aad) ovisa_sm4_encrypt(c->b0, c->mac, &c->ks);
  unsigned char a[16], s[16];
  // Message blocks count from 1, because counter block 0 is kept for masking the tag.
  uint64_t i = 1;
  for (size_t off = 0; off < len; off += 16, ++i) {
    const size_t n = len - off < 16 ? len - off : 16;
    counter_block(c, i, a);
    ovisa_sm4_encrypt(a, s, &c->ks);
    // The MAC covers the plaintext. Encrypting reads it before the XOR, which may overwrite it
    // when in and out are the same buffer; decrypting reads it from out afterwards.
    if (enc) mac_bytes(c, in + off, n);
    for (size_t k = 0; k < n; ++k) out[off + k] = in[off + k] ^ s[k];
    if (!enc) mac_bytes(c, out + off, n);
  }
  mac_pad(c);
  counter_block(c, 0, a);
  ovisa_sm4_encrypt(a, c->s0, &c->ks);
  // From here on mac holds the finished tag, and data_done blocks further input to it.
  for (int k = 0; k < 16; ++k) c->mac[k] ^= c->s0[k];
  c->data_done = true;
  OPENSSL_cleanse(s, sizeof s);
}

int ccm_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  auto* c = data<CcmCtx>(ctx);
  const bool enc = EVP_CIPHER_CTX_encrypting(ctx) != 0;
  switch (type) {
    case EVP_CTRL_INIT:
      c->key_set = c->iv_set = c->tag_set = c->len_set = false;
      c->L = 8;
      c->M = 12;
      return 1;
    case EVP_CTRL_AEAD_SET_IVLEN:
      // Turns a nonce length into L: 12 bytes give L = 3. It must come before the nonce, as
      // ccm_init copies 15 - L bytes.
      arg = 15 - arg;
      [[fallthrough]];
    case EVP_CTRL_CCM_SET_L:
      if (arg < 2 || arg > 8) return 0;
      c->L = arg;
      return 1;
    case EVP_CTRL_AEAD_SET_TAG:
      // Tag sizes are even, from 4 to 16. An encrypting caller passes a null pointer to choose the
      // size alone; a decrypting one must hand over the expected tag.
      if ((arg & 1) || arg < 4 || arg > 16) return 0;
      if (enc && ptr != nullptr) return 0;
      if (!enc) {
        if (ptr == nullptr) return 0;
        std::memcpy(c->tag, ptr, static_cast<size_t>(arg));
        c->tag_set = true;
      }
      c->M = arg;
      return 1;
    case EVP_CTRL_AEAD_GET_TAG:
      if (!enc || !c->tag_set || !c->data_done || arg < c->M || ptr == nullptr) return 0;
      std::memcpy(ptr, c->mac, static_cast<size_t>(c->M));
      // The tag can be fetched once; a second request fails because tag_set is now clear.
      c->tag_set = c->iv_set = c->len_set = false;
      return 1;
    default:
      return -1;
  }
}

// Key and nonce may come in separate calls. The nonce is copied here because EVP_CIPH_CUSTOM_IV
// leaves that to the cipher.
int ccm_init(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv, int) {
  auto* c = data<CcmCtx>(ctx);
  if (key == nullptr && iv == nullptr) return 1;
  if (key != nullptr) {
    if (ovisa_private_sm4_set_encrypt_key(key, &c->ks) < 0) {
      ERR_raise(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
      return 0;
    }
    c->key_set = true;
  }
  if (iv != nullptr) {
    std::memcpy(EVP_CIPHER_CTX_iv_noconst(ctx), iv, static_cast<size_t>(15 - c->L));
    c->iv_set = true;
  }
  return 1;
}

// Returns a byte count, or -1 on failure, as EVP expects of a custom cipher; an empty message
// gives 0, which is no error.
int ccm_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* c = data<CcmCtx>(ctx);
  const bool enc = EVP_CIPHER_CTX_encrypting(ctx) != 0;
  if (!c->key_set) return -1;
  if (in == nullptr && out != nullptr) return 0;  // the final step gives no data
  if (!c->iv_set) return -1;
  if (!enc && !c->tag_set) return -1;
  if (out == nullptr) {
    if (in == nullptr) {  // total message length
      if (!ccm_start(ctx, c, len)) return -1;
      c->len_set = true;
      return static_cast<int>(len);
    }
    if (!c->len_set && len != 0) return -1;  // additional data needs the length first
    // Additional data is taken in one piece, since its length is encoded in front of it.
    if (c->have_aad || c->data_done) return -1;
    ccm_aad(c, in, len);
    return static_cast<int>(len);
  }
  if (!c->len_set) {
    if (!ccm_start(ctx, c, len)) return -1;
    c->len_set = true;
  }
  if (c->data_done || len != c->msg_len) return -1;  // the message goes in one piece
  if (enc) {
    ccm_crypt(c, out, in, len, true);
    // When encrypting, tag_set means that a tag is ready to be fetched.
    c->tag_set = true;
    return static_cast<int>(len);
  }
  ccm_crypt(c, out, in, len, false);
  int rv = -1;
  // Compares M bytes in a time that does not depend on where they differ; on a mismatch the
  // plaintext already in out is wiped.
  if (CRYPTO_memcmp(c->mac, c->tag, static_cast<size_t>(c->M)) == 0) rv = static_cast<int>(len);
  if (rv == -1) OPENSSL_cleanse(out, len);
  c->iv_set = c->tag_set = c->len_set = false;
  return rv;
}

int ccm_cleanup(EVP_CIPHER_CTX* ctx) {
  if (auto* c = data<CcmCtx>(ctx)) OPENSSL_cleanse(c, sizeof *c);
  return 1;
}

}  // namespace

const EVP_CIPHER* ovisa_evp_sm4_128_ccm() {
  // EVP_CIPH_CTRL_INIT makes OpenSSL send EVP_CTRL_INIT, which gives L and M their defaults before
  // use. CcmCtx holds no pointers, so a bytewise copy of a context needs no special handling.
  static const EVP_CIPHER* const c = ovisa_evp::make_cipher(
      {NID_undef, 1, 16, 12,
       EVP_CIPH_CCM_MODE | EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CTRL_INIT |
           EVP_CIPH_FLAG_CUSTOM_CIPHER,
       sizeof(CcmCtx), ccm_init, ccm_cipher, ccm_ctrl, ccm_cleanup});
  return c;
}
