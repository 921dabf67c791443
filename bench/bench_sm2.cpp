// SM2 signatures per second: CryptoService on a loaded key (Z and e computed
// per signature, as for any message) against OpenSSL 3.0's EVP_DigestSign /
// EVP_DigestVerify with an SM2 key and the same user ID. The exported
// functions, which load and check the key on every call, are measured on
// their own.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "Hex.h"
#include "ovisa.h"

namespace {

constexpr char kUserId[] = "1234567812345678";
constexpr size_t kMessageLength = 64;

// Holds one key pair in two forms: the EVP_PKEY for OpenSSL's calls and hex text for CryptoService
// and the exported functions. Both sides therefore work with the same key.
struct SharedKey {
  EVP_PKEY* pkey = nullptr;
  std::string private_hex;
  std::string public_hex;

  SharedKey() {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    // Starting from null makes EVP_PKEY_get_bn_param allocate the number, which the caller then
    // owns. BN_clear_free wipes the private value as it frees it.
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    // BN_bn2hex returns a string from OpenSSL's allocator. It is copied into private_hex and then
    // released with OPENSSL_free, not delete.
    char* dh = BN_bn2hex(d);
    private_hex = dh;
    OPENSSL_free(dh);
    BN_clear_free(d);
    // An uncompressed point takes 1 + 32 + 32 = 65 bytes. Without the prefix byte, 64 bytes
    // remain, which gives 128 hex digits.
    unsigned char pub[65];
    size_t len = 0;
    EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len);
    // x || y without the 04 prefix, upper-case as the exported interface reads it.
    public_hex = testsupport::ToHex(pub + 1, len - 1, testsupport::HexCase::Upper);
  }
};

// The key is generated at the first call and shared from then on. The benchmarks first reach it
// while setting up, so generation stays out of the timed loops.
SharedKey& shared_key() {
  static SharedKey key;
  return key;
}

std::string message() { return std::string(kMessageLength, 'm'); }

// Prepares md for one signature or verification with the shared key. The loops call it for each
// message, so OpenSSL also computes Z anew every time.
void init_openssl(EVP_MD_CTX* md, bool sign) {
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_PKEY* pkey = shared_key().pkey;
  if (sign) {
    EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, pkey, nullptr);
  } else {
    EVP_DigestVerifyInit_ex(md, &pctx, "SM3", nullptr, nullptr, pkey, nullptr);
  }
  // pctx belongs to md and is not freed separately. The user ID must be set after the init call,
  // which supplies pctx, and before any message data, because Z covers the ID and is hashed ahead
  // of the message. The size leaves out the terminator, giving 16 bytes.
  EVP_PKEY_CTX_set1_id(pctx, kUserId, sizeof kUserId - 1);
}

void BM_SignOurs(benchmark::State& state) {
  SharedKey& key = shared_key();
  CryptoService service;
  // These are local copies because the interface takes non-const pointers, which data() gives on a
  // non-const string.
  std::string pub = key.public_hex, priv = key.private_hex, m = message();
  // The key is loaded once, outside the loop, so its parsing and checking do not count towards the
  // signing time.
  if (service.SM2InitKey(pub.data(), priv.data()) != 1) state.SkipWithError("key");
  for (auto _ : state) {
    unsigned char* sig = nullptr;
    int len = 0;
    // The service hands back a new array through sig, which the caller releases with delete[].
    // Resetting sig to null in each iteration keeps that delete harmless when no array was
    // returned.
    if (service.SM2Sign(m.data(), static_cast<int>(m.size()), &sig, len) != 1) {
      state.SkipWithError("sign");
    }
    delete[] sig;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SignRef(benchmark::State& state) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string m = message();
  // A DER signature holds two integers of up to 33 bytes, each with a 2-byte header, inside a
  // 2-byte sequence header: at most 2 + 2 * 35 = 72 bytes.
  unsigned char sig[80];
  for (auto _ : state) {
    // len carries the buffer's capacity in and the signature's length out, so it has to be reset
    // before every call.
    size_t len = sizeof sig;
    init_openssl(md, true);
    if (EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(m.data()),
                       m.size()) != 1) {
      state.SkipWithError("sign");
    }
  }
  EVP_MD_CTX_free(md);
  state.SetItemsProcessed(state.iterations());
}

// Signs the fixed message with OpenSSL for the verify benchmarks. Our verifier thus has to accept
// a signature made by the other implementation, not just one of its own.
std::vector<unsigned char> reference_signature() {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string m = message();
  std::vector<unsigned char> sig(80);
  size_t len = sig.size();
  init_openssl(md, true);
  EVP_DigestSign(md, sig.data(), &len, reinterpret_cast<const unsigned char*>(m.data()),
                 m.size());
  EVP_MD_CTX_free(md);
  // Cuts the vector to the length actually written, since the verifiers take its size as the
  // signature's length.
  sig.resize(len);
  return sig;
}

void BM_VerifyOurs(benchmark::State& state) {
  SharedKey& key = shared_key();
  CryptoService service;
  std::string pub = key.public_hex, m = message();
  std::vector<unsigned char> sig = reference_signature();
  // Verification needs only the public half, so no private key is loaded here.
  if (service.SM2InitPublicKey(pub.data()) != 1) state.SkipWithError("key");
  for (auto _ : state) {
    if (service.SM2Verify(m.data(), static_cast<int>(m.size()), sig.data(),
                          static_cast<int>(sig.size())) != 1) {
      state.SkipWithError("verify");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_VerifyRef(benchmark::State& state) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string m = message();
  std::vector<unsigned char> sig = reference_signature();
  for (auto _ : state) {
    init_openssl(md, false);
    // The result is 1 for a valid signature, 0 for a mismatch and negative for other errors;
    // comparing with 1 catches both kinds of failure.
    if (EVP_DigestVerify(md, sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(m.data()),
                         m.size()) != 1) {
      state.SkipWithError("verify");
    }
  }
  EVP_MD_CTX_free(md);
  state.SetItemsProcessed(state.iterations());
}

// The exported functions parse and check the key texts on every call.
void BM_ExportedSign(benchmark::State& state) {
  SharedKey& key = shared_key();
  std::string pub = key.public_hex, priv = key.private_hex, m = message();
  for (auto _ : state) {
    unsigned char* sig = nullptr;
    int len = 0;
    // The key texts go in with every call instead of being loaded beforehand. The gap between this
    // row and BM_SignOurs therefore shows what loading and checking the key costs.
    if (SM2Sign(pub.data(), priv.data(), m.data(), static_cast<int>(m.size()), &sig, len) != 1) {
      state.SkipWithError("sign");
    }
    delete[] sig;
  }
  state.SetItemsProcessed(state.iterations());
}

// Counterpart of BM_VerifyOurs with the public key text passed on every call. The signature is
// made before the loop and is not timed.
void BM_ExportedVerify(benchmark::State& state) {
  std::string pub = shared_key().public_hex, m = message();
  std::vector<unsigned char> sig = reference_signature();
  for (auto _ : state) {
    if (SM2Verify(pub.data(), m.data(), static_cast<int>(m.size()), sig.data(),
                  static_cast<int>(sig.size())) != 1) {
      state.SkipWithError("verify");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SignOurs)->Name("sm2_sign/ours/loaded_key");
BENCHMARK(BM_SignRef)->Name("sm2_sign/ref/loaded_key");
BENCHMARK(BM_VerifyOurs)->Name("sm2_verify/ours/loaded_key");
BENCHMARK(BM_VerifyRef)->Name("sm2_verify/ref/loaded_key");
BENCHMARK(BM_ExportedSign)->Name("sm2_exported/SM2Sign");
BENCHMARK(BM_ExportedVerify)->Name("sm2_exported/SM2Verify");
