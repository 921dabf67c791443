// libovisa's SM3 and SM4 (ECB, CBC, CTR) against OpenSSL 3.0's own, both
// through the EVP interface with a context set up once; SM4-GCM is ours only
// (OpenSSL 3.0 has none).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "crypto/evp/e_sm4.h"
#include "crypto/sm3/sm3.h"

namespace {

struct Size {
  const char* name;
  size_t bytes;
};
// All sizes are multiples of SM4's 16-byte block, which cipher() relies on because it turns
// padding off. The smallest shows mostly the cost per call, the largest mostly the throughput.
constexpr Size kSizes[] = {{"16B", 16}, {"1KiB", 1024}, {"16KiB", 16384}};

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0};

void digest(benchmark::State& state, const EVP_MD* md, size_t bytes) {
  std::vector<unsigned char> data(bytes, 0x5a);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    // Starting afresh in each iteration makes it hash one complete message, with initialisation
    // and final padding included. Only the context's allocation is left out.
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void cipher(benchmark::State& state, const EVP_CIPHER* c, size_t bytes) {
  // The output has room to spare because an EVP update may in general write up to a block more
  // than its input.
  std::vector<unsigned char> in(bytes, 0x5a), out(bytes + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The key schedule is computed once here, so the loop measures encryption alone.
  EVP_EncryptInit_ex(ctx, c, nullptr, kKey, kIv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  for (auto _ : state) {
    // The context is not restarted between iterations, so CBC chains on from the last ciphertext
    // block and CTR keeps counting. In effect the loop encrypts one long stream.
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(bytes));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// One whole GCM message per iteration: IV, data, tag.
void gcm(benchmark::State& state, size_t bytes) {
  std::vector<unsigned char> in(bytes, 0x5a), out(bytes + 16);
  unsigned char tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Sets the cipher and key but no IV yet, which keeps the key setup out of the timed loop.
  EVP_EncryptInit_ex(ctx, ovisa_evp_sm4_128_gcm(), nullptr, kKey, nullptr);
  int len = 0;
  for (auto _ : state) {
    // Passing only an IV keeps the cipher and key and starts a new message.
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(bytes));
    // For GCM this step adds no ciphertext but completes the tag, so it must come before the tag
    // is read.
    EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Registers the benchmarks at run time, since their names combine algorithm, side and size. Each
// size gets two for SM3, six for the three SM4 mode pairs and one for GCM: 9 per size, 27 in all.
int register_all() {
  struct CipherPair {
    const char* group;
    const EVP_CIPHER* (*ours)();
    const EVP_CIPHER* (*ref)();
  };
  static const CipherPair pairs[] = {{"sm4_ecb", ovisa_evp_sm4_128_ecb, EVP_sm4_ecb},
                                     {"sm4_cbc", ovisa_evp_sm4_128_cbc, EVP_sm4_cbc},
                                     {"sm4_ctr", ovisa_evp_sm4_128_ctr, EVP_sm4_ctr}};
  for (const Size& s : kSizes) {
    // The lambdas run long after this loop has ended, so they capture copies of the size and
    // function pointers instead of references to the loop variables.
    const size_t n = s.bytes;
    benchmark::RegisterBenchmark((std::string("sm3/ours/") + s.name).c_str(),
                                 [n](benchmark::State& st) { digest(st, ovisa_evp_sm3(), n); });
    benchmark::RegisterBenchmark((std::string("sm3/ref/") + s.name).c_str(),
                                 [n](benchmark::State& st) { digest(st, EVP_sm3(), n); });
    for (const CipherPair& p : pairs) {
      auto ours = p.ours;
      auto ref = p.ref;
      benchmark::RegisterBenchmark((std::string(p.group) + "/ours/" + s.name).c_str(),
                                   [n, ours](benchmark::State& st) { cipher(st, ours(), n); });
      benchmark::RegisterBenchmark((std::string(p.group) + "/ref/" + s.name).c_str(),
                                   [n, ref](benchmark::State& st) { cipher(st, ref(), n); });
    }
    benchmark::RegisterBenchmark((std::string("sm4_gcm/ours/") + s.name).c_str(),
                                 [n](benchmark::State& st) { gcm(st, n); });
  }
  return 0;
}

// Initialising this constant runs the registration before main starts, so the benchmarks are known
// when the library begins its run. The value itself carries no information.
const int registered = register_all();

}  // namespace
