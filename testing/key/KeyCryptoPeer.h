/*
 * Wraps OpenSSL so that tests can check a key's signatures, encrypt for it and convert SM2
 * ciphertexts. sm2Key and rsaPublicKey turn raw numbers into an owning Pkey, whose raw pointer the
 * verify and encrypt functions borrow. toDer and fromDer translate between the fixed-width
 * ciphertext layout and DER, built on the small DER helpers between them. No state is kept between
 * calls.
 */
#ifndef TUVK_TEST_KEYCRYPTOPEER_H
#define TUVK_TEST_KEYCRYPTOPEER_H

// OpenSSL's libcrypto as the independent peer of the key's asymmetric
// operations, on the token library's byte strings: SM2 keys from the key's
// X || Y, RSA and SM2 signature checks, and the SM2 ciphertext forms. Header
// only: its users link the token library and OpenSSL::Crypto.

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>

#include "ByteArray.h"

namespace keypeer {

// Deleter that lets unique_ptr release the key through OpenSSL; unique_ptr skips it for a null
// key.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline ByteArray digestOf(const EVP_MD* md, const ByteArray& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.length(), out, &n, md, nullptr);
  return ByteArray(out, n);
}

// An SM2 key from X || Y (and d when given) as the key and the emulator hold them.
inline Pkey sm2Key(const ByteArray& xy, const std::string& dHex = "") {
  // The byte 0x04 marks an uncompressed point, so 64 bytes of X || Y become the 65-byte encoding
  // OpenSSL reads.
  ByteArray point(static_cast<unsigned char>(0x04), 1);
  point.append(xy);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.length());
  BIGNUM* d = nullptr;
  if (!dHex.empty()) {
    BN_hex2bn(&d, dHex.c_str());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
  }
  // The builder refers to point and d until this call copies them into params, so both must stay
  // alive up to here.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) == 1)
    EVP_PKEY_fromdata(ctx, &key, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(d);
  // key is still null when OpenSSL rejects the values, so callers get an empty Pkey.
  return Pkey(key);
}

// The signer id defaults to the usual 16 bytes "1234567812345678".
inline bool sm2Verify(EVP_PKEY* key, const ByteArray& message, const ByteArray& rs,
                      const char* id = "1234567812345678") {
  // r and s are 32 bytes each, without any DER framing.
  if (rs.length() != 64) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // The signature object takes over both numbers, so freeing it frees them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // EVP_DigestVerify expects the DER form, so the raw pair is encoded first; OpenSSL allocates
  // der, which is released below.
  const int derLength = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
  // The id must be set before EVP_DigestVerifyInit, because SM2 hashes it together with the public
  // key ahead of the message.
  EVP_PKEY_CTX_set1_id(pctx, id, strlen(id));
  EVP_MD_CTX_set_pkey_ctx(md, pctx);
  const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                  EVP_DigestVerify(md, der, static_cast<size_t>(derLength), message.data(), message.length()) == 1;
  EVP_MD_CTX_free(md);
  // A context attached with EVP_MD_CTX_set_pkey_ctx stays the caller's, so freeing md does not
  // free it.
  EVP_PKEY_CTX_free(pctx);
  OPENSSL_free(der);
  return ok;
}

// Takes a finished digest, not the message: md only tells OpenSSL which hash identifier the PKCS
// #1 padding must contain and how long the digest must be.
inline bool rsaVerify(EVP_PKEY* key, const EVP_MD* md, const ByteArray& digest, const ByteArray& signatureBigEndian) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
                  EVP_PKEY_verify(ctx, signatureBigEndian.data(), signatureBigEndian.length(), digest.data(),
                                  digest.length()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// An RSA public key from its modulus and exponent, most significant byte
// first; the exponent defaults to 65537.
inline Pkey rsaPublicKey(const ByteArray& modulusBigEndian, const ByteArray& exponentBigEndian = ByteArray()) {
  BIGNUM* n = BN_bin2bn(modulusBigEndian.data(), static_cast<int>(modulusBigEndian.length()), nullptr);
  BIGNUM* e = BN_new();
  if (exponentBigEndian.isEmpty()) {
    BN_set_word(e, 65537);
  } else {
    BN_bin2bn(exponentBigEndian.data(), static_cast<int>(exponentBigEndian.length()), e);
  }
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // The builder holds only pointers to n and e, so they are freed after the parameters have been
  // made.
  BN_free(n);
  BN_free(e);
  return Pkey(key);
}

// A ciphertext made by OpenSSL under a public key: RSA with the given
// padding (RSA_PKCS1_PADDING, RSA_NO_PADDING), SM2 in OpenSSL's DER form.
// Empty when OpenSSL refuses.
inline ByteArray encryptFor(EVP_PKEY* key, const ByteArray& message, int rsaPadding = RSA_PKCS1_PADDING) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  bool ok = EVP_PKEY_encrypt_init(ctx) == 1;
  // The padding setting exists only for RSA; an SM2 context would refuse it and fail the whole
  // call.
  if (ok && EVP_PKEY_is_a(key, "RSA")) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, rsaPadding) == 1;
  size_t length = 0;
  // With no output buffer this only asks for the room needed; the second call writes the
  // ciphertext and sets length to its real size.
  ok = ok && EVP_PKEY_encrypt(ctx, nullptr, &length, message.data(), message.length()) == 1;
  std::string out(length, '\0');
  ok = ok && EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(&out[0]), &length, message.data(),
                              message.length()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return ByteArray();
  // Uses length rather than out.size(), since an SM2 ciphertext can be shorter than the room asked
  // for.
  return ByteArray(reinterpret_cast<const unsigned char*>(out.data()), static_cast<unsigned>(length));
}

// SM2 ciphertext forms: the key's x1 || y1 || C3 || C2 and OpenSSL's DER.

inline void derLength(std::string& out, std::size_t n) {
  // Lengths below 128 take one byte; longer ones get a prefix giving the number of length bytes.
  // So 200 becomes 81 C8 and 300 becomes 82 01 2C. Two length bytes are the most written here,
  // which limits n to 65535.
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += '\x81';
    out += static_cast<char>(n);
  } else {
    out += '\x82';
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  }
}

// Appends tag, length and body. The body must be complete beforehand because its size is written
// in front of it.
inline void derItem(std::string& out, char tag, const std::string& body) {
  out += tag;
  derLength(out, body.size());
  out += body;
}

inline std::string derInteger(const unsigned char* big, std::size_t n) {
  // Skips leading zeros, as DER wants the shortest form, but keeps the last byte so that zero is
  // still encoded as one 00.
  std::size_t i = 0;
  while (i + 1 < n && big[i] == 0) ++i;
  std::string body;
  // A set top bit would make the DER integer negative, so a zero byte goes in front: the input 00
  // 80 is cut to 80 and then written as 00 80.
  if (big[i] & 0x80) body += '\0';
  body.append(reinterpret_cast<const char*>(big + i), n - i);
  return body;
}

// Expects x1, y1 and C3 of 32 bytes each, then C2, so c must hold at least 96 bytes. The
// coordinates become integers and the other two octet strings, in the same order, inside one
// sequence.
inline ByteArray toDer(const ByteArray& c) {
  const unsigned c2 = c.length() - 96;
  std::string body;
  derItem(body, 0x02, derInteger(c.data(), 32));
  derItem(body, 0x02, derInteger(c.data() + 32, 32));
  derItem(body, 0x04, std::string(reinterpret_cast<const char*>(c.data() + 64), 32));
  derItem(body, 0x04, std::string(reinterpret_cast<const char*>(c.data() + 96), c2));
  std::string der;
  derItem(der, 0x30, body);
  return ByteArray(reinterpret_cast<const unsigned char*>(der.data()), static_cast<unsigned>(der.size()));
}

// Reads one DER item at pos: tag check, body out; false on any mismatch.
inline bool derRead(const ByteArray& der, unsigned& pos, unsigned char tag, ByteArray& body) {
  if (pos + 2 > der.length() || der[pos] != tag) return false;
  unsigned n = der[pos + 1];
  pos += 2;
  // In the long form the low seven bits count the length bytes that follow: 82 01 2C gives count 2
  // and n = 300. A count of zero, the indefinite form, is refused, as is anything above two.
  if (n & 0x80) {
    const unsigned count = n & 0x7F;
    if (count == 0 || count > 2 || pos + count > der.length()) return false;
    n = 0;
    for (unsigned i = 0; i < count; ++i) n = n << 8 | der[pos++];
  }
  // The body must lie wholly inside the input. On success pos ends just behind the item, so
  // repeated calls walk through its siblings.
  if (pos + n > der.length()) return false;
  body = der.sub(pos, n);
  pos += n;
  return true;
}

// Undoes derInteger's variable width: a 33-byte integer with a leading zero loses that byte, and a
// 31-byte one gains a zero in front. The value must fit in 32 bytes.
inline ByteArray fixed32(const ByteArray& integer) {
  ByteArray v = integer;
  while (v.length() > 32 && v[0] == 0) v.remove(0, 1);
  ByteArray out(static_cast<unsigned char>(0), 32 - v.length());
  out.append(v);
  return out;
}

inline ByteArray fromDer(const ByteArray& der) {
  unsigned pos = 0, inner = 0;
  ByteArray seq, x, y, c3, c2;
  if (!derRead(der, pos, 0x30, seq)) return ByteArray();
  // inner counts within the sequence body, apart from pos in the outer data. The reads follow the
  // order toDer writes, and any mismatch gives an empty result.
  if (!derRead(seq, inner, 0x02, x) || !derRead(seq, inner, 0x02, y) || !derRead(seq, inner, 0x04, c3) ||
      !derRead(seq, inner, 0x04, c2))
    return ByteArray();
  return fixed32(x) + fixed32(y) + c3 + c2;
}

}  // namespace keypeer

#endif
