// CryptoService: construction, SM4-ECB with padding, SM3, the keyed SM3
// values, Base64 and hexadecimal texts, user-defined curves. The SM2 members
// are in CryptoService_sm2.cpp.
#include "CryptoService.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "crypto/evp/e_sm4.h"
#include "crypto/objects/ovisa_objects.h"
#include "crypto/sm3/sm3.h"

// Turns caller buffers into ciphertext, digests, keyed SM3 values or text, through OpenSSL's EVP
// layer and the library's own SM3. Both SM4 directions run through SM4Internal, which drives one
// cipher context from key setup to the final block and frees it before returning. The two keyed
// SM3 methods check their arguments, allocate 32 bytes and store the pointer in *mac only on
// success. Nothing here reads m_group or m_key except the destructor, so these methods work with
// no SM2 key loaded.
extern "C" const unsigned char hexTable1[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

namespace {

constexpr int kSm4Padding = 17;  // one padding block plus the closing zero byte

// HMAC-SM3 (RFC 2104, 64-byte blocks) into mac (32 bytes).
void hmac_sm3(const unsigned char* key, size_t key_len, const unsigned char* text,
              size_t text_len, unsigned char mac[OVISA_SM3_DIGEST_LENGTH]) {
  // The zero fill is part of the construction: a key shorter than 64 bytes is padded with zeros,
  // and a longer one becomes its 32-byte SM3 value followed by 32 zeros. A key of exactly 64 bytes
  // is used as it is.
  unsigned char k[OVISA_SM3_CBLOCK] = {};
  if (key_len > OVISA_SM3_CBLOCK) {
    ovisa_sm3(key, key_len, k);
  } else if (key_len != 0) {
    // An empty key skips the copy, because standardHMAC lets a null pointer through when the
    // length is 0.
    std::memcpy(k, key, key_len);
  }
  unsigned char pad[OVISA_SM3_CBLOCK];
  unsigned char inner[OVISA_SM3_DIGEST_LENGTH];
  ovisa_sm3_ctx ctx;
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = k[i] ^ 0x36;
  ovisa_sm3_init(&ctx);
  ovisa_sm3_update(&ctx, pad, sizeof pad);
  ovisa_sm3_update(&ctx, text, text_len);
  ovisa_sm3_final(inner, &ctx);
  // The outer pad is built from k again, not from the inner pad, so k must stay unchanged until
  // this loop has run.
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = k[i] ^ 0x5c;
  ovisa_sm3_init(&ctx);
  ovisa_sm3_update(&ctx, pad, sizeof pad);
  ovisa_sm3_update(&ctx, inner, sizeof inner);
  ovisa_sm3_final(mac, &ctx);
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(&ctx, sizeof ctx);
}

}  // namespace

// The null pointers matter: the SM2 members free the old group and key before loading new ones,
// and test m_key to see whether a key is loaded.
CryptoService::CryptoService() : m_group(nullptr), m_key(nullptr) {}

CryptoService::~CryptoService() {
  if (m_group != nullptr) {
    EC_GROUP_free(m_group);
    m_group = nullptr;
  }
  if (m_key != nullptr) {
    EC_KEY_free(m_key);
    m_key = nullptr;
  }
}

int CryptoService::SM4Encrypt(unsigned char* key, int keyLen, unsigned char* text, int textLength,
                              unsigned char** cipherText) {
  return SM4Internal(key, keyLen, 1, text, textLength, cipherText);
}

int CryptoService::SM4Decrypt(unsigned char* sm4Key, int keyLen, unsigned char* cipherText,
                              int cipherLength, unsigned char** text) {
  return SM4Internal(sm4Key, keyLen, 0, cipherText, cipherLength, text);
}

// Returns the output length or a code: -11 for the key length, cipher or context, -2 for a null
// output pointer or failed allocation, -12 for key setup, -13 for unusable input or a failed
// update, -14 for the final step. When decrypting, -14 covers a length that is not a multiple of
// 16 and wrong padding. On success the caller owns the buffer.
int CryptoService::SM4Internal(unsigned char* sm4Key, int keyLen, int encFlag, unsigned char* text,
                               int textLength, unsigned char** cipherText) {
  const EVP_CIPHER* cipher = ovisa_evp_sm4_128_ecb();
  // The fallback 16 only feeds the message below; without a descriptor the call is refused
  // whatever keyLen is.
  const int expected = cipher ? EVP_CIPHER_key_length(cipher) : 16;
  if (cipher == nullptr || keyLen != expected) {
    std::fprintf(stderr, "Key length doesn't match, got %d expected %lu\n", keyLen,
                 static_cast<unsigned long>(expected));
    return -11;
  }
  if (cipherText == nullptr) return -2;
  // A length that is negative, that cannot take the padding room, or that
  // names bytes which are not there cannot go through the update step.
  if (textLength < 0 || textLength > INT_MAX - kSm4Padding ||
      (text == nullptr && textLength != 0)) {
    return -13;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return -11;
  // A null key is refused here because EVP_CipherInit_ex takes null as "key comes later" and not
  // as an error.
  if (sm4Key == nullptr ||
      EVP_CipherInit_ex(ctx, cipher, nullptr, sm4Key, nullptr, encFlag ? 1 : 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return -12;
  }
  EVP_CIPHER_CTX_set_padding(ctx, 1);

  const size_t size = static_cast<size_t>(textLength) + kSm4Padding;
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  *cipherText = out;
  if (out == nullptr) {
    EVP_CIPHER_CTX_free(ctx);
    return -2;
  }
  std::memset(out, 0, size);

  // Stands in for a null text of length 0. Encrypting an empty text gives one 16-byte block of
  // padding; decrypting one fails in the final step with -14.
  static const unsigned char kEmpty[1] = {0};
  int update_len = 0;
  int final_len = 0;
  int rc = 0;
  if (EVP_CipherUpdate(ctx, out, &update_len, text ? text : kEmpty, textLength) != 1) {
    rc = -13;
  } else if (EVP_CipherFinal_ex(ctx, out + update_len, &final_len) != 1) {
    rc = -14;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (rc != 0) {
    // A failed decryption may already have written plaintext, so the buffer is wiped before it is
    // freed.
    OPENSSL_cleanse(out, size);
    std::free(out);
    *cipherText = nullptr;
    return rc;
  }
  // Encrypting 16 bytes gives 16 from the update and 16 from the final step, so total is 32 and
  // out[32] is the last of the 33 bytes allocated.
  const int total = update_len + final_len;
  out[total] = 0;
  return total;
}

int CryptoService::SM3Hash(const unsigned char* data, size_t dataLength, unsigned char* md,
                           int mdLength) {
  // The comparison is made on signed values, so a negative mdLength is refused too.
  if (md == nullptr || mdLength < static_cast<int>(OVISA_SM3_DIGEST_LENGTH)) return -15;
  // Bytes that are not there cannot be hashed; reported like an unusable buffer.
  if (data == nullptr && dataLength != 0) return -15;
  ovisa_sm3(data, dataLength, md);
  return 1;
}

// Computes SM3((K || K) XOR SM3(text)), where K is the first 16 key bytes. Later key bytes have no
// influence, and the result differs from standardHMAC's, so both sides of an exchange must use the
// same method.
int CryptoService::HMAC(const unsigned char* text, int textLength, const unsigned char* sm4Key,
                        int sm4KeyLen, unsigned char** mac) {
  // The construction reads 16 key bytes; a shorter or missing key is refused.
  if (sm4Key == nullptr || sm4KeyLen < 16 || mac == nullptr || textLength < 0 ||
      (text == nullptr && textLength != 0)) {
    return 0;
  }
  unsigned char h[OVISA_SM3_DIGEST_LENGTH];
  ovisa_sm3(text, static_cast<size_t>(textLength), h);
  unsigned char x[OVISA_SM3_DIGEST_LENGTH];
  for (int i = 0; i < 16; ++i) x[i] = sm4Key[i] ^ h[i];
  // The key repeats for the upper half: x[20], for example, is sm4Key[4] ^ h[20].
  for (int i = 16; i < 32; ++i) x[i] = sm4Key[i - 16] ^ h[i];
  auto* out = static_cast<unsigned char*>(std::malloc(OVISA_SM3_DIGEST_LENGTH));
  if (out == nullptr) {
    // XORing x with SM3(text) gives the key bytes back, so x is wiped on this exit as well as
    // after the hash.
    OPENSSL_cleanse(x, sizeof x);
    std::fprintf(stderr, "SM3 hash failed!\n");
    return 0;
  }
  ovisa_sm3(x, sizeof x, out);
  OPENSSL_cleanse(x, sizeof x);
  *mac = out;
  return static_cast<int>(OVISA_SM3_DIGEST_LENGTH);
}

int CryptoService::standardHMAC(const unsigned char* text, int textLength, const unsigned char* key,
                                int keyLen, unsigned char** mac) {
  if (mac == nullptr || textLength < 0 || keyLen < 0 || (text == nullptr && textLength != 0) ||
      (key == nullptr && keyLen != 0)) {
    return 0;
  }
  auto* out = static_cast<unsigned char*>(std::malloc(OVISA_SM3_DIGEST_LENGTH));
  if (out == nullptr) return 0;
  hmac_sm3(key, static_cast<size_t>(keyLen), text, static_cast<size_t>(textLength), out);
  *mac = out;
  return static_cast<int>(OVISA_SM3_DIGEST_LENGTH);
}

char* CryptoService::encodeBase64(const char* input, int length) {
  if (length < 0 || (input == nullptr && length != 0)) return nullptr;
  // Each started group of 3 bytes takes 4 characters: a length of 4 gives 4 * (6 / 3) + 1 = 9,
  // eight characters and the zero byte.
  const size_t size = 4 * ((static_cast<size_t>(length) + 2) / 3) + 1;
  auto* out = static_cast<char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  // An empty input thus returns an empty string, which the caller must free, and not null.
  out[0] = '\0';
  if (length > 0) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out),
                    reinterpret_cast<const unsigned char*>(input), length);
  }
  return out;
}

char* CryptoService::decodeBase64(char* input, int& length) {
  const size_t in_len = input ? std::strlen(input) : 0;
  // Cleared first, so the caller sees 0 on every path that returns null.
  length = 0;
  if (in_len == 0 || in_len > static_cast<size_t>(INT_MAX) - 1) return nullptr;
  auto* out = static_cast<char*>(std::calloc(in_len + 1, 1));
  if (out == nullptr) return nullptr;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out),
                          reinterpret_cast<const unsigned char*>(input), static_cast<int>(in_len));
  if (n > 0) {
    // The block decoder counts the bytes behind "=" padding as data.
    size_t end = in_len;
    // The decoder skips trailing white space, so it must be passed over here before the "=" signs
    // can be counted. For "QUI=" plus a newline the decoder reports 3 bytes, one pad is found and
    // n becomes 2, the bytes "AB".
    while (end > 0 && (input[end - 1] == ' ' || input[end - 1] == '\t' || input[end - 1] == '\r' ||
                       input[end - 1] == '\n')) {
      --end;
    }
    int pads = 0;
    while (end > 0 && input[end - 1] == '=' && pads < 2) {
      --end;
      ++pads;
    }
    n -= pads;
    std::memset(out + n, 0, static_cast<size_t>(pads));
  }
  if (n <= 0) {
    std::free(out);
    return nullptr;
  }
  length = n;
  return out;
}

unsigned char* CryptoService::byte2HEX(unsigned char byte) {
  auto* out = static_cast<unsigned char*>(std::malloc(3));
  if (out == nullptr) return nullptr;
  // The high half comes first: 0x3C gives index 3 and then 12, the text "3C".
  out[0] = hexTable1[byte >> 4];
  out[1] = hexTable1[byte & 0x0f];
  out[2] = 0;
  return out;
}

unsigned char* CryptoService::data2HEXString(unsigned char* data, size_t dataLength) {
  // The bound keeps 2 * dataLength + 1 from wrapping round to a small allocation.
  if ((data == nullptr && dataLength != 0) || dataLength > (SIZE_MAX - 1) / 2) return nullptr;
  // calloc supplies the closing zero byte, so no data at all yields an empty string.
  auto* out = static_cast<unsigned char*>(std::calloc(2 * dataLength + 1, 1));
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < dataLength; ++i) {
    out[2 * i] = hexTable1[data[i] >> 4];
    out[2 * i + 1] = hexTable1[data[i] & 0x0f];
  }
  return out;
}

EC_GROUP* CryptoService::getUDFCurve(char* hex_p, char* hex_a, char* hex_b, char* hex_Gx,
                                     char* hex_Gy, char* hex_order) {
  // All six texts are required. The loaded SM2 group and key are left as they are, since the new
  // curve goes only to the caller.
  if (!hex_p || !hex_a || !hex_b || !hex_Gx || !hex_Gy || !hex_order) return nullptr;
  return ovisa_ec_group_from_hex(hex_p, hex_a, hex_b, hex_Gx, hex_Gy, hex_order, true);
}
