// Small helpers shared by the SM4 tests.
#ifndef OVISA_TESTS_SM4_TEST_UTIL_H
#define OVISA_TESTS_SM4_TEST_UTIL_H

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "Hex.h"

namespace ovisa_test {

using Bytes = testsupport::Bytes;

using testsupport::FromHex;
using testsupport::ToHex;

inline Bytes random_bytes(std::mt19937& rng, size_t n) {
  Bytes v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// Runs a whole message through EVP in pieces of the given sizes (the rest in
// one last piece). Returns false when a step fails.
inline bool evp_crypt(const EVP_CIPHER* cipher, int enc, const Bytes& key, const Bytes& iv,
                      const Bytes& in, const std::vector<size_t>& pieces, bool padding, Bytes* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                              enc) == 1;
  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
  out->assign(in.size() + 32, 0);
  size_t off = 0;
  int total = 0;
  for (size_t i = 0; ok && off <= in.size(); ++i) {
    const size_t n = i < pieces.size() ? std::min(pieces[i], in.size() - off) : in.size() - off;
    int len = 0;
    ok = EVP_CipherUpdate(ctx, out->data() + total, &len, in.data() + off, static_cast<int>(n)) == 1;
    total += len;
    off += n;
    if (off == in.size()) break;
  }
  int len = 0;
  if (ok) ok = EVP_CipherFinal_ex(ctx, out->data() + total, &len) == 1;
  total += len;
  out->resize(static_cast<size_t>(total));
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace ovisa_test

#endif  // OVISA_TESTS_SM4_TEST_UTIL_H
