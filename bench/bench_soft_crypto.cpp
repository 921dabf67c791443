// Key middleware software crypto against OpenSSL: the own DES, SM3 (both
// styles) and SM4 on 4 KiB messages.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <vector>

#include "SoftSM3.h"
#include "desblapi.h"
#include "sm3.h"
#include "sm4.h"

namespace {

// A multiple of both block sizes, 512 DES blocks of 8 bytes or 256 SM4 blocks of 16, so the
// ciphers need no padding and output buffers of this size are enough.
constexpr std::size_t kMessage = 4096;

std::vector<unsigned char> message() { return std::vector<unsigned char>(kMessage, 0x5A); }

// Call it after the loop, when iterations() is final: 1000 rounds count as 4,096,000 bytes, from
// which the library derives bytes per second.
void setBytes(benchmark::State& state) { state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessage)); }

void runEvpCipher(benchmark::State& state, const char* name, std::size_t keyLength) {
  // Static locals load the providers once per process, and the handles are kept until it ends.
  // Single DES lives in OpenSSL's legacy provider; loading a provider explicitly turns off the
  // automatic fallback to the default one, so that must be loaded too for the other ciphers.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)base;
  // Fetched outside the loop, so the lookup is not timed. A failed fetch skips the row before the
  // context exists, leaving nothing to free.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (cipher == nullptr) {
    state.SkipWithError("cipher not available");
    return;
  }
  std::vector<unsigned char> key(keyLength, 0x11), iv(16, 0x22), in = message(), out(kMessage + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    // Each round sets key and IV anew, so key setup is part of the measured time and CBC chaining
    // restarts from the same IV.
    EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  setBytes(state);
}

void runEvpDigest(benchmark::State& state, const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  std::vector<unsigned char> in = message();
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), out, &n, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_free(md);
  setBytes(state);
}

void DesEcbOurs(benchmark::State& state) {
  std::vector<unsigned char> key(8, 0x11), in = message(), out(kMessage);
  // Created outside the loop, so only DES_Encrypt is timed here, while Tdes2CbcOurs also times
  // creating and destroying its context.
  DESContextStr* ctx = DES_CreateContext(key.data(), nullptr, DES_TYPE_ECB, true);
  for (auto _ : state) {
    DES_Encrypt(ctx, out.data(), nullptr, kMessage, in.data(), kMessage);
    benchmark::DoNotOptimize(out.data());
  }
  DES_DestroyContext(ctx, true);
  setBytes(state);
}
void DesEcbRef(benchmark::State& state) { runEvpCipher(state, "DES-ECB", 8); }

void Tdes2CbcOurs(benchmark::State& state) {
  std::vector<unsigned char> key(16, 0x11), iv(8, 0x22), in = message(), out(kMessage);
  for (auto _ : state) {
    DESContextStr* ctx = DES_CreateContext(key.data(), iv.data(), DES_TYPE_EDE2_CBC, true);
    DES_Encrypt(ctx, out.data(), nullptr, kMessage, in.data(), kMessage);
    DES_DestroyContext(ctx, true);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}
void Tdes2CbcRef(benchmark::State& state) { runEvpCipher(state, "DES-EDE-CBC", 16); }

void Sm3Ours(benchmark::State& state) {
  std::vector<unsigned char> in = message();
  unsigned char out[32];
  for (auto _ : state) {
    _SM3_CTX ctx;
    SM3_HASH_INIT(&ctx);
    SM3_HASH_UPDATE(&ctx, in.data(), kMessage);
    SM3_HASH_FINAL(out, &ctx);
    benchmark::DoNotOptimize(out);
  }
  setBytes(state);
}
void Sm3LibraryStyleOurs(benchmark::State& state) {
  std::vector<unsigned char> in = message();
  unsigned char out[32];
  for (auto _ : state) {
    tuvk_sm3(in.data(), in.size(), out);
    benchmark::DoNotOptimize(out);
  }
  setBytes(state);
}
void Sm3Ref(benchmark::State& state) { runEvpDigest(state, "SM3"); }

void Sm4CbcOurs(benchmark::State& state) {
  std::vector<unsigned char> key(16, 0x11), in = message(), out(kMessage);
  for (auto _ : state) {
    SM4_CTX ctx;
    // Declared inside the loop so that each round starts from the same IV, first byte 0x22 and the
    // rest 0, whatever the call writes to the array.
    unsigned char iv[16] = {0x22};
    sm4_setkey_enc(&ctx, key.data());
    sm4_crypt_cbc(&ctx, 1, static_cast<int>(kMessage), iv, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state);
}
void Sm4CbcRef(benchmark::State& state) { runEvpCipher(state, "SM4-CBC", 16); }

}  // namespace

// The ratio table in bench/main.cpp pairs rows by name, so two partners may differ only in "ours"
// and "ref"; a row without a partner gets no ratio.
BENCHMARK(DesEcbOurs)->Name("des_ecb/ours/4KiB");
BENCHMARK(DesEcbRef)->Name("des_ecb/ref/4KiB");
BENCHMARK(Tdes2CbcOurs)->Name("tdes2_cbc/ours/4KiB");
BENCHMARK(Tdes2CbcRef)->Name("tdes2_cbc/ref/4KiB");
BENCHMARK(Sm3Ours)->Name("sm3/ours/4KiB");
BENCHMARK(Sm3LibraryStyleOurs)->Name("sm3_library_style/ours/4KiB");
BENCHMARK(Sm3Ref)->Name("sm3/ref/4KiB");
// Sm3Ref is registered a second time because the sm3_library_style group needs a ref row of its
// own.
BENCHMARK(Sm3Ref)->Name("sm3_library_style/ref/4KiB");
BENCHMARK(Sm4CbcOurs)->Name("sm4_cbc/ours/4KiB");
BENCHMARK(Sm4CbcRef)->Name("sm4_cbc/ref/4KiB");
