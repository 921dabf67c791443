// CryptoService's SM2 members: key loading from hexadecimal text, and
// encryption, decryption, signing and verification with the loaded key.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "CryptoService.h"
#include "crypto/objects/ovisa_objects.h"
#include "crypto/sm3/sm3.h"
#include "sm2/sm2_local.h"
#include "sm2/sm2_z_coordinates.h"
#include "sm2/sm2dsa.h"
#include "sm2/sm2ed.h"

using namespace ovisa_sm2;

namespace {

// Loads SM2 keys from hexadecimal text into m_group and m_key and runs the four SM2 operations
// with them. An init call must succeed first, and it replaces the earlier key; only SM2InitKey
// takes both halves. Encryption and verification ask for the public half, decryption and signing
// for the private one, and each returns -5 when it is absent. Signing and verification share
// message_digest, so both work on the same value e for the same text and public key.
constexpr int kCoordinateChars = 64;
constexpr int kCoordinateBytes = 32;
constexpr int kCipherOverhead = 96;  // x1 (32) || y1 (32) || C3 (32)

// Reads one hexadecimal number up to its first non-hexadecimal character; the
// text must start with a digit (no sign, no blank).
bool read_hex(const char* text, BIGNUM** out) {
  // The cast matters for characters above 0x7F: where char is signed, isxdigit would get a
  // negative value, which is undefined.
  if (!std::isxdigit(static_cast<unsigned char>(text[0]))) return false;
  // *out must already point to a BIGNUM. BN_hex2bn then fills that object instead of allocating
  // one, so the caller's smart pointer stays the owner.
  return BN_hex2bn(out, text) > 0;
}

// Characters 1-64 and 65-128 of a public key text as x and y. Texts shorter
// than 128 characters are refused rather than read past their end.
bool read_coordinates(const char* publicKey, BIGNUM** x, BIGNUM** y) {
  // Characters after the 128th are ignored. The text has no point-format prefix: a leading "04"
  // would be read as the first two digits of x.
  if (strnlen(publicKey, 2 * kCoordinateChars) < 2 * kCoordinateChars) return false;
  // The halves are copied out because the number reader runs to the first non-hexadecimal
  // character; without the zero byte after 64 digits, x would take in the digits of y.
  char half[kCoordinateChars + 1];
  std::memcpy(half, publicKey, kCoordinateChars);
  half[kCoordinateChars] = '\0';
  if (!read_hex(half, x)) return false;
  std::memcpy(half, publicKey + kCoordinateChars, kCoordinateChars);
  half[kCoordinateChars] = '\0';
  return read_hex(half, y);
}

// Frees a half-loaded key and its group, leaving no key loaded.
void drop_key(EC_KEY*& key, EC_GROUP*& group) {
  EC_KEY_free(key);
  key = nullptr;
  EC_GROUP_free(group);
  group = nullptr;
}

// e = SM3(Z || M), Z over the default user ID and the loaded public key.
bool message_digest(EC_KEY* key, const char* text, int textLength, unsigned char e[32]) {
  unsigned char z[32];
  size_t zlen = sizeof z;
  if (SM2DSA_calc_z(SM2_DEFAULT_USER_ID, SM2_DEFAULT_USER_ID_LEN, key, z, &zlen) != 1) {
    return false;
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const bool ok = md != nullptr && EVP_DigestInit_ex(md, ovisa_evp_sm2dsa(), nullptr) &&
                  EVP_DigestUpdate(md, z, zlen) && EVP_DigestUpdate(md, text, textLength) &&
                  EVP_DigestFinal_ex(md, e, nullptr);
  EVP_MD_CTX_free(md);
  return ok;
}

}  // namespace

// Returns 1, -5 for a bad text or failed step, or -8 without a curve. A null text or a failed
// BIGNUM allocation returns before the earlier key is touched, while a text that cannot be used
// leaves no key loaded. With only the public half set, SM2Decrypt and SM2Sign return -5.
int CryptoService::SM2InitPublicKey(char* publicKey) {
  if (publicKey == nullptr) return -5;
  BnPtr x(BN_new()), y(BN_new());
  if (!x || !y) return -5;
  EC_GROUP_free(m_group);
  m_group = ovisa_ec_group_new_by_curve_name(OVISA_NID_SM2);
  if (m_group == nullptr) return -8;
  EC_KEY_free(m_key);
  m_key = EC_KEY_new();
  // EC_KEY_set_group copies the group, so m_group stays the object's own and is freed apart from
  // the key.
  if (m_key == nullptr || !EC_KEY_set_group(m_key, m_group)) {
    drop_key(m_key, m_group);
    return -5;
  }
  BIGNUM* xp = x.get();
  BIGNUM* yp = y.get();
  PointPtr point(EC_POINT_new(m_group));
  // OpenSSL refuses a point that is not on the curve.
  if (!read_coordinates(publicKey, &xp, &yp) || !point ||
      !EC_POINT_set_affine_coordinates(m_group, point.get(), xp, yp, nullptr) ||
      !EC_KEY_set_public_key(m_key, point.get())) {
    drop_key(m_key, m_group);
    return -5;
  }
  return 1;
}

// Sets the private half alone and derives no public point from it, so SM2Encrypt and SM2Verify
// return -5 afterwards.
int CryptoService::SM2InitPrivateKey(char* privateKey) {
  if (privateKey == nullptr) return -6;
  BnPtr d(BN_secure_new());
  if (!d) return -6;
  EC_GROUP_free(m_group);
  m_group = ovisa_ec_group_new_by_curve_name(OVISA_NID_SM2);
  if (m_group == nullptr) return -8;
  EC_KEY_free(m_key);
  m_key = EC_KEY_new();
  BIGNUM* dp = d.get();
  if (m_key == nullptr || !EC_KEY_set_group(m_key, m_group) || !read_hex(privateKey, &dp) ||
      !EC_KEY_set_private_key(m_key, dp)) {
    drop_key(m_key, m_group);
    return -6;
  }
  return 1;
}

int CryptoService::SM2InitKey(char* publicKey, char* privateKey) {
  if (publicKey == nullptr) return -5;
  if (privateKey == nullptr) return -6;
  BnPtr d(BN_secure_new()), x(BN_new()), y(BN_new());
  if (!d || !x || !y) return -6;
  EC_GROUP_free(m_group);
  m_group = ovisa_ec_group_new_by_curve_name(OVISA_NID_SM2);
  if (m_group == nullptr) return -8;
  EC_KEY_free(m_key);
  m_key = EC_KEY_new();
  if (m_key == nullptr || !EC_KEY_set_group(m_key, m_group)) {
    // The failure paths from here on drop the key but keep m_group, which the next init call or
    // the destructor frees.
    EC_KEY_free(m_key);
    m_key = nullptr;
    return -5;
  }
  BIGNUM* dp = d.get();
  BIGNUM* xp = x.get();
  BIGNUM* yp = y.get();
  if (!read_hex(privateKey, &dp) || !EC_KEY_set_private_key(m_key, dp) ||
      !read_coordinates(publicKey, &xp, &yp)) {
    EC_KEY_free(m_key);
    m_key = nullptr;
    return -5;
  }
  // The public point is taken as given: a point on the curve becomes the key's
  // public key, and in any case its coordinates make the Z value.
  PointPtr point(EC_POINT_new(m_group));
  // The result is not treated as an error: for a point off the curve the key stays without a
  // public key, and SM2Encrypt and SM2Verify return -5 even though this method returned 1.
  if (point && EC_POINT_set_affine_coordinates(m_group, point.get(), xp, yp, nullptr)) {
    EC_KEY_set_public_key(m_key, point.get());
  }
  if (!set_z_coordinates(m_key, xp, yp)) {
    EC_KEY_free(m_key);
    m_key = nullptr;
    return -5;
  }
  return 1;
}

// Writes x1 and y1 first, then C3 and C2 for type 0, or C2 and C3 for type 1. A 5-byte text gives
// 101 bytes: type 0 puts C3 at 64 to 95 and C2 at 96 to 100, type 1 puts C2 at 64 to 68 and C3 at
// 69 to 100.
int CryptoService::SM2Encrypt(int type, char* text, int textLength,
                              unsigned char** cipheredText) {
  if (text == nullptr || textLength <= 0) return -1;
  if (cipheredText == nullptr) return -2;
  if (m_key == nullptr || EC_KEY_get0_public_key(m_key) == nullptr) return -5;
  // The result length must fit an int.
  if (textLength > INT_MAX - kCipherOverhead) return -1;
  if (type != 0 && type != 1) return -7;
  std::unique_ptr<SM2ED_CTXT, void (*)(SM2ED_CTXT*)> ctext(
      SM2ED_do_encrypt(reinterpret_cast<const unsigned char*>(text),
                       static_cast<size_t>(textLength), m_key),
      SM2ED_CTXT_free);
  // The copies below use textLength and 32 as sizes, so both strings must have just these lengths.
  if (!ctext || ASN1_STRING_length(ctext->c2) != textLength ||
      ASN1_STRING_length(ctext->c3) != kCoordinateBytes) {
    return -7;
  }
  const size_t total = static_cast<size_t>(textLength) + kCipherOverhead;
  auto* out = static_cast<unsigned char*>(std::calloc(total, 1));
  if (out == nullptr) return -16;
  if (!bn_to_fixed(ctext->c1_x, out, kCoordinateBytes) ||
      !bn_to_fixed(ctext->c1_y, out + kCoordinateBytes, kCoordinateBytes)) {
    std::free(out);
    return -7;
  }
  const unsigned char* c2 = ASN1_STRING_get0_data(ctext->c2);
  const unsigned char* c3 = ASN1_STRING_get0_data(ctext->c3);
  unsigned char* p = out + 2 * kCoordinateBytes;
  if (type == 0) {
    std::memcpy(p, c3, kCoordinateBytes);
    std::memcpy(p + kCoordinateBytes, c2, textLength);
  } else {
    std::memcpy(p, c2, textLength);
    std::memcpy(p + textLength, c3, kCoordinateBytes);
  }
  *cipheredText = out;
  return static_cast<int>(total);
}

// Takes the order that SM2Encrypt writes for type 0, with C3 at offset 64 and C2 from 96. There is
// no type argument, so C2 placed before C3 would be read as the wrong parts.
int CryptoService::SM2Decrypt(char* cipheredText, int cipheredTextLength, unsigned char** text) {
  if (cipheredText == nullptr) return -2;
  if (cipheredTextLength <= 0) return -4;
  if (text == nullptr) return -1;
  // x1, y1 and C3 take 96 bytes; C2 needs at least one more.
  if (cipheredTextLength <= kCipherOverhead) return -4;
  if (m_key == nullptr || EC_KEY_get0_private_key(m_key) == nullptr) return -5;
  const size_t plain_len = static_cast<size_t>(cipheredTextLength) - kCipherOverhead;
  // The extra byte stays zero behind the plaintext and is not counted in the returned length.
  auto* out = static_cast<unsigned char*>(std::calloc(plain_len + 1, 1));
  if (out == nullptr) return -16;
  const auto* in = reinterpret_cast<const unsigned char*>(cipheredText);
  std::unique_ptr<SM2ED_CTXT, void (*)(SM2ED_CTXT*)> ctext(SM2ED_CTXT_new(), SM2ED_CTXT_free);
  size_t outlen = plain_len;
  // The order matters: ctext is tested before its members are used, and its parts are filled
  // before decryption. A plaintext of another length than C2 also counts as failure.
  const bool ok =
      ctext && BN_bin2bn(in, kCoordinateBytes, ctext->c1_x) &&
      BN_bin2bn(in + kCoordinateBytes, kCoordinateBytes, ctext->c1_y) &&
      ASN1_OCTET_STRING_set(ctext->c3, in + 2 * kCoordinateBytes, kCoordinateBytes) &&
      ASN1_OCTET_STRING_set(ctext->c2, in + kCipherOverhead, static_cast<int>(plain_len)) &&
      SM2ED_do_decrypt(out, &outlen, ctext.get(), m_key) == 1 && outlen == plain_len;
  if (!ok) {
    // Plaintext may have been written before the failure, so it is wiped and *text is left unset.
    OPENSSL_cleanse(out, plain_len + 1);
    std::free(out);
    return -10;
  }
  *text = out;
  return static_cast<int>(plain_len);
}

// The signature is allocated with new[], unlike the buffers of SM2Encrypt and SM2Decrypt, which
// come from calloc; the caller must release it with delete[].
int CryptoService::SM2Sign(char* text, int textLength, unsigned char** signText,
                           int& signTextLength) {
  if (text == nullptr) return -1;
  if (textLength < 1) return -3;
  if (signText == nullptr) return -2;
  if (m_key == nullptr || EC_KEY_get0_private_key(m_key) == nullptr) return -5;
  unsigned char e[32];
  if (!message_digest(m_key, text, textLength, e)) return -1;
  const int max_len = SM2DSA_size(m_key);
  if (max_len <= 0) return -1;
  const unsigned int room = static_cast<unsigned int>(max_len) + 10;
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[room]);
  if (!work) return -1;
  // Goes in as the size of the work buffer and comes back as the signature's length, which sets
  // the size of the exact copy below.
  unsigned int len = room;
  if (SM2DSA_sign(0, e, sizeof e, work.get(), &len, m_key) != 1 || len == 0) return -1;
  auto* out = new (std::nothrow) unsigned char[len];
  if (out == nullptr) return -1;
  std::memcpy(out, work.get(), len);
  *signText = out;
  signTextLength = static_cast<int>(len);
  return 1;
}

int CryptoService::SM2Verify(char* text, int textLength, unsigned char* signText,
                             int signTextLength) {
  if (text == nullptr) return -1;
  if (textLength < 1) return -3;
  if (signText == nullptr) return -2;
  if (m_key == nullptr || EC_KEY_get0_public_key(m_key) == nullptr) return -5;
  unsigned char e[32];
  if (!message_digest(m_key, text, textLength, e)) return -19;
  // Results other than 1 become -19, the code also used for a failed digest, so callers cannot
  // tell a malformed signature from a wrong one.
  return SM2DSA_verify(0, e, sizeof e, signText, signTextLength, m_key) == 1 ? 1 : -19;
}
