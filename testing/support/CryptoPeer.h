#ifndef TUVK_TEST_CRYPTOPEER_H
#define TUVK_TEST_CRYPTOPEER_H

// Seeded random inputs and OpenSSL's libcrypto as the independent peer of
// software digests and ciphers (header only: its users link OpenSSL::Crypto).
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Hex.h"

namespace peer {

using Bytes = testsupport::Bytes;


inline Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<unsigned char>(rng());
  return out;
}

// Single DES lives in the legacy provider of OpenSSL 3: a test suite loads it
// beside the default provider in its set-up and unloads both in its tear-down.
struct LoadedProviders {
  OSSL_PROVIDER* legacy = nullptr;
  OSSL_PROVIDER* base = nullptr;
};
inline LoadedProviders& providers() {
  static LoadedProviders loaded;
  return loaded;
}

inline void loadLegacyProviders() {
  LoadedProviders& p = providers();
  if (p.legacy == nullptr) p.legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  if (p.base == nullptr) p.base = OSSL_PROVIDER_load(nullptr, "default");
  if (p.legacy == nullptr || p.base == nullptr) throw std::runtime_error("OpenSSL legacy provider not available");
}

inline void unloadLegacyProviders() {
  LoadedProviders& p = providers();
  if (p.legacy != nullptr) OSSL_PROVIDER_unload(p.legacy);
  if (p.base != nullptr) OSSL_PROVIDER_unload(p.base);
  p = LoadedProviders();
}

inline Bytes digest(const char* name, const Bytes& data) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) throw std::runtime_error(std::string("no digest ") + name);
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
  EVP_MD_free(md);
  out.resize(n);
  return out;
}

// Cipher over whole blocks; padding off unless asked for.
inline Bytes cipher(const char* name, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data,
                    bool pad = false) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (c == nullptr) throw std::runtime_error(std::string("no cipher ") + name);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex2(ctx, c, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  Bytes out(data.size() + 32);
  int n = 0, tail = 0;
  bool ok = EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  if (!ok) throw std::runtime_error(std::string("cipher failed ") + name);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

}  // namespace peer

#endif
