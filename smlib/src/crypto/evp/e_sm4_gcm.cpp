// SM4-GCM descriptor over OpenSSL's GCM engine (<openssl/modes.h>), with the
// IV controls and the in-place TLS record form.
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/modes.h>
#include <openssl/rand.h>

#include "crypto/evp/e_sm4.h"
#include "crypto/evp/e_sm4_internal.h"
#include "crypto/sm4/sm4.h"

namespace {

using ovisa_evp::data;

// Drives SM4-GCM through an EVP cipher context: a control function for IV, tag and TLS header
// settings, an init function, and a cipher function that takes associated data, payload and the
// final step. GcmCtx is the state they share, and its flags enforce the order: a key and an IV
// must be in place before data, and finishing a message drops the IV, so the next one needs its
// own. A pending TLS header turns the next cipher call into the processing of one whole record.
constexpr int kTagLength = 16;
constexpr int kTlsHeaderLength = 13;     // EVP_AEAD_TLS1_AAD_LEN
constexpr int kTlsExplicitIvLength = 8;  // EVP_GCM_TLS_EXPLICIT_IV_LEN

struct GcmCtx {
  // The GCM engine keeps a pointer to this schedule, so the struct must not move while gcm is
  // alive.
  ovisa_sm4_key ks;
  GCM128_CONTEXT* gcm;
  bool key_set;
  bool iv_set;
  // True once SET_IV_FIXED has supplied an IV to count from; gcm_init clears it, so that control
  // must come after init.
  bool iv_gen;
  unsigned char* iv;  // the context's IV area, or an allocation for long IVs
  int ivlen;
  int taglen;         // -1 until a tag exists (encrypting) or is given (decrypting)
  unsigned char tag[kTagLength];
  int tls_aad_len;    // -1 when no TLS header is pending
  unsigned char tls_header[kTlsHeaderLength];
};

// Counter-mode stream for the GCM engine: the last four IV bytes are a
// 32-bit big-endian counter. As in CTR, the key stream is not wiped.
void ctr32_blocks(const unsigned char* in, unsigned char* out, size_t blocks, const void* key,
                  const unsigned char ivec[16]) {
  constexpr size_t kBatch = 8;
  unsigned char counter[16];
  unsigned char stream[kBatch * 16];
  std::memcpy(counter, ivec, 16);
  // The counter is only read from ivec; the engine advances its own copy by the number of blocks.
  // It wraps from FFFFFFFF to 0 without a carry into the first 12 bytes, as GCM requires.
  uint32_t c = (uint32_t(counter[12]) << 24) | (uint32_t(counter[13]) << 16) |
               (uint32_t(counter[14]) << 8) | uint32_t(counter[15]);
  const auto* ks = static_cast<const ovisa_sm4_key*>(key);
  while (blocks > 0) {
    // 17 blocks run as batches of 8, 8 and 1.
    const size_t n = blocks < kBatch ? blocks : kBatch;
    for (size_t i = 0; i < n; ++i, ++c) {
      std::memcpy(stream + 16 * i, counter, 12);
      stream[16 * i + 12] = static_cast<unsigned char>(c >> 24);
      stream[16 * i + 13] = static_cast<unsigned char>(c >> 16);
      stream[16 * i + 14] = static_cast<unsigned char>(c >> 8);
      stream[16 * i + 15] = static_cast<unsigned char>(c);
    }
    ovisa_sm4_encrypt_blocks(stream, stream, n, ks);
    for (size_t i = 0; i < n * 16; ++i) out[i] = in[i] ^ stream[i];
    in += n * 16;
    out += n * 16;
    blocks -= n;
  }
}

void free_iv(EVP_CIPHER_CTX* ctx, GcmCtx* g) {
  // Only an allocated buffer is freed; the context's own IV area belongs to EVP. ivlen must still
  // be the old length here, as it sets how much is wiped.
  if (g->iv != nullptr && g->iv != EVP_CIPHER_CTX_iv_noconst(ctx)) {
    OPENSSL_clear_free(g->iv, static_cast<size_t>(g->ivlen));
  }
  g->iv = nullptr;
}

void increment_be64(unsigned char* counter) {
  for (int i = 7; i >= 0; --i) {
    if (++counter[i] != 0) break;
  }
}

// Returns 0 for a refused request and -1 for an unknown one. Success is 1, except for the TLS
// header, which returns the tag length so that the caller can reserve room for it.
int gcm_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  auto* g = data<GcmCtx>(ctx);
  const bool enc = EVP_CIPHER_CTX_encrypting(ctx) != 0;
  switch (type) {
    case EVP_CTRL_INIT:
      free_iv(ctx, g);
      g->key_set = false;
      g->iv_set = false;
      g->iv_gen = false;
      g->ivlen = EVP_CIPHER_iv_length(EVP_CIPHER_CTX_cipher(ctx));
      g->iv = EVP_CIPHER_CTX_iv_noconst(ctx);
      g->taglen = -1;
      g->tls_aad_len = -1;
      return 1;

    case EVP_CTRL_AEAD_SET_IVLEN:
      if (arg <= 0) return 0;
      // From the default length of 12, a request for 16 keeps the context's area and one for 20
      // allocates. The new buffer starts zeroed, so the length has to be set before the IV.
      if (arg > EVP_MAX_IV_LENGTH && arg > g->ivlen) {
        // Allocate before letting go of the old buffer, so a failure leaves
        // the context as it was.
        auto* fresh = static_cast<unsigned char*>(OPENSSL_zalloc(static_cast<size_t>(arg)));
        if (fresh == nullptr) return 0;
        free_iv(ctx, g);
        g->iv = fresh;
      }
      g->ivlen = arg;
      return 1;

    case EVP_CTRL_AEAD_GET_TAG:
      // A tag can be read only after the final encrypting call has set taglen; a shorter arg
      // yields a truncated tag.
      if (arg <= 0 || arg > kTagLength || !enc || g->taglen < 0) return 0;
      std::memcpy(ptr, g->tag, static_cast<size_t>(arg));
      return 1;

    case EVP_CTRL_AEAD_SET_TAG:
      if (arg <= 0 || arg > kTagLength || enc || ptr == nullptr) return 0;
      std::memcpy(g->tag, ptr, static_cast<size_t>(arg));
      g->taglen = arg;
      return 1;

    case EVP_CTRL_GCM_SET_IV_FIXED:
      // An arg of -1 means that ptr holds the whole IV, not just its fixed part.
      if (arg == -1) {
        std::memcpy(g->iv, ptr, static_cast<size_t>(g->ivlen));
        g->iv_gen = true;
        return 1;
      }
      // At least 4 fixed bytes and 8 generated ones: with a 12-byte IV only arg 4 passes. The
      // encrypting side starts the rest at random, while the decrypting side gets it from each
      // record.
      if (arg < 4 || g->ivlen - arg < 8) return 0;
      std::memcpy(g->iv, ptr, static_cast<size_t>(arg));
      if (enc && RAND_bytes(g->iv + arg, g->ivlen - arg) <= 0) return 0;
      g->iv_gen = true;
      return 1;

    case EVP_CTRL_GCM_IV_GEN:
      if (!g->iv_gen || !g->key_set) return 0;
      // The engine takes the current IV before the increment below, so each generated IV is used
      // once and the stored one is already the next. With ivlen 12 and arg 8, bytes 4 to 11 are
      // handed out and then counted up.
      CRYPTO_gcm128_setiv(g->gcm, g->iv, static_cast<size_t>(g->ivlen));
      if (arg <= 0 || arg > g->ivlen) arg = g->ivlen;
      std::memcpy(ptr, g->iv + g->ivlen - arg, static_cast<size_t>(arg));
      increment_be64(g->iv + g->ivlen - 8);
      g->iv_set = true;
      return 1;

    case EVP_CTRL_GCM_SET_IV_INV:
      if (!g->iv_gen || !g->key_set || enc) return 0;
      if (arg <= 0 || arg > g->ivlen) return 0;
      // Replaces only the tail sent by the peer; the fixed bytes in front stay as they were set.
      std::memcpy(g->iv + g->ivlen - arg, ptr, static_cast<size_t>(arg));
      CRYPTO_gcm128_setiv(g->gcm, g->iv, static_cast<size_t>(g->ivlen));
      g->iv_set = true;
      return 1;

    case EVP_CTRL_AEAD_TLS1_AAD: {
      if (arg != kTlsHeaderLength) return 0;
      std::memcpy(g->tls_header, ptr, kTlsHeaderLength);
      // The last two header bytes hold the record length, which still includes the explicit IV
      // and, when decrypting, the tag. GCM authenticates the bare payload length, so 40 becomes 40
      // - 8 - 16 = 16 when decrypting, and 24 becomes 16 when encrypting.
      unsigned int len = (unsigned(g->tls_header[11]) << 8) | g->tls_header[12];
      if (len < kTlsExplicitIvLength) return 0;
      len -= kTlsExplicitIvLength;
      if (!enc) {
        if (len < kTagLength) return 0;
        len -= kTagLength;
      }
      g->tls_header[11] = static_cast<unsigned char>(len >> 8);
      g->tls_header[12] = static_cast<unsigned char>(len);
      g->tls_aad_len = arg;
      return kTagLength;
    }

    case EVP_CTRL_COPY:
      // The GCM engine's state is opaque and cannot be duplicated.
      return 0;

    default:
      return -1;
  }
}

int gcm_init(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv, int) {
  auto* g = data<GcmCtx>(ctx);
  // EVP calls this even with nothing to set, because of the ALWAYS_CALL_INIT flag.
  if (key == nullptr && iv == nullptr) return 1;
  if (key != nullptr) {
    if (ovisa_private_sm4_set_encrypt_key(key, &g->ks) < 0) {
      ERR_raise(ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
      return 0;
    }
    if (g->gcm == nullptr) {
      g->gcm = CRYPTO_gcm128_new(&g->ks, ovisa_sm4_encrypt);
      if (g->gcm == nullptr) return 0;
    } else {
      // Resets the engine for the new key and drops its IV, which is why an IV is set again below.
      CRYPTO_gcm128_init(g->gcm, &g->ks, ovisa_sm4_encrypt);
    }
    // An IV that arrived before the key was parked in g->iv and takes effect now.
    if (iv == nullptr && g->iv_set) iv = g->iv;
    if (iv != nullptr) {
      CRYPTO_gcm128_setiv(g->gcm, iv, static_cast<size_t>(g->ivlen));
      g->iv_set = true;
    }
    g->key_set = true;
  } else {
    if (g->key_set) {
      CRYPTO_gcm128_setiv(g->gcm, iv, static_cast<size_t>(g->ivlen));
    } else {
      // The engine cannot take an IV without a key, so keep it until one comes.
      std::memcpy(g->iv, iv, static_cast<size_t>(g->ivlen));
    }
    g->iv_set = true;
  }
  g->iv_gen = false;
  return 1;
}

// One TLS record in place: explicit IV, payload, tag.
int gcm_tls_cipher(EVP_CIPHER_CTX* ctx, GcmCtx* g, unsigned char* out, const unsigned char* in,
                   size_t len) {
  const bool enc = EVP_CIPHER_CTX_encrypting(ctx) != 0;
  int rv = -1;
  // The record must be in place, since the explicit IV is written to or read from its first 8
  // bytes. The control call also loads the engine's IV, which has to happen before the header is
  // authenticated.
  if (out == in && len >= size_t(kTlsExplicitIvLength + kTagLength) &&
      gcm_ctrl(ctx, enc ? EVP_CTRL_GCM_IV_GEN : EVP_CTRL_GCM_SET_IV_INV, kTlsExplicitIvLength,
               out) > 0 &&
      CRYPTO_gcm128_aad(g->gcm, g->tls_header, static_cast<size_t>(g->tls_aad_len)) == 0) {
    in += kTlsExplicitIvLength;
    out += kTlsExplicitIvLength;
    const size_t payload = len - kTlsExplicitIvLength - kTagLength;
    if (enc) {
      if (CRYPTO_gcm128_encrypt_ctr32(g->gcm, in, out, payload, ctr32_blocks) == 0) {
        CRYPTO_gcm128_tag(g->gcm, out + payload, kTagLength);
        rv = static_cast<int>(len);
      }
    } else if (CRYPTO_gcm128_decrypt_ctr32(g->gcm, in, out, payload, ctr32_blocks) == 0) {
      unsigned char tag[kTagLength];
      CRYPTO_gcm128_tag(g->gcm, tag, kTagLength);
      if (CRYPTO_memcmp(tag, in + payload, kTagLength) == 0) {
        // Encrypting returns the whole record length, decrypting only the payload's: 16 for a
        // 40-byte record.
        rv = static_cast<int>(payload);
      } else {
        // Plaintext that failed the tag check must not remain in the caller's buffer.
        OPENSSL_cleanse(out, payload);
      }
    }
  }
  // Reached on success and failure alike, so each record needs a new header. iv_gen stays set and
  // the IV sequence goes on.
  g->iv_set = false;
  g->tls_aad_len = -1;
  return rv;
}

int gcm_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* g = data<GcmCtx>(ctx);
  if (!g->key_set) return -1;
  if (g->tls_aad_len >= 0) return gcm_tls_cipher(ctx, g, out, in, len);
  if (!g->iv_set) return -1;
  const bool enc = EVP_CIPHER_CTX_encrypting(ctx) != 0;
  if (in != nullptr) {
    // Input without an output buffer is associated data; the engine rejects it once payload has
    // been processed.
    if (out == nullptr) {
      if (CRYPTO_gcm128_aad(g->gcm, in, len) != 0) return -1;
    } else if (enc) {
      if (CRYPTO_gcm128_encrypt_ctr32(g->gcm, in, out, len, ctr32_blocks) != 0) return -1;
    } else {
      if (CRYPTO_gcm128_decrypt_ctr32(g->gcm, in, out, len, ctr32_blocks) != 0) return -1;
    }
    return static_cast<int>(len);
  }
  // A null input ends the message. Decrypting needs the expected tag by now, and plaintext
  // returned by earlier calls is unauthenticated until this succeeds.
  if (!enc) {
    if (g->taglen < 0) return -1;
    const int bad = CRYPTO_gcm128_finish(g->gcm, g->tag, static_cast<size_t>(g->taglen));
    g->iv_set = false;
    return bad ? -1 : 0;
  }
  CRYPTO_gcm128_tag(g->gcm, g->tag, kTagLength);
  g->taglen = kTagLength;
  g->iv_set = false;
  return 0;
}

int gcm_cleanup(EVP_CIPHER_CTX* ctx) {
  auto* g = data<GcmCtx>(ctx);
  if (g == nullptr) return 1;
  if (g->gcm != nullptr) CRYPTO_gcm128_release(g->gcm);  // wipes the state
  g->gcm = nullptr;
  free_iv(ctx, g);
  OPENSSL_cleanse(&g->ks, sizeof g->ks);
  return 1;
}

}  // namespace

const EVP_CIPHER* ovisa_evp_sm4_128_gcm() {
  // Block size 1 keeps EVP from buffering or padding. CTRL_INIT makes EVP send EVP_CTRL_INIT
  // before gcm_init, and CUSTOM_COPY routes context copies to the control function, which refuses
  // them.
  static const EVP_CIPHER* const c = ovisa_evp::make_cipher(
      {NID_undef, 1, 16, 12,
       EVP_CIPH_GCM_MODE | EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CTRL_INIT |
           EVP_CIPH_FLAG_CUSTOM_CIPHER | EVP_CIPH_FLAG_AEAD_CIPHER | EVP_CIPH_CUSTOM_COPY,
       sizeof(GcmCtx), gcm_init, gcm_cipher, gcm_ctrl, gcm_cleanup});
  return c;
}
