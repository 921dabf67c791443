// RSA-1024 key generation: the key library's PIN transport pair (made each
// time a key library is loaded) beside OpenSSL's RSA key generation. Every
// repetition times one key pair; the rows report the median and the 99th
// percentile over the repetitions.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "RsaCalc.h"

namespace {

// With one iteration per repetition, this is also the number of samples behind the median and
// percentile99.
const int kRuns = 60;

// Works on a sorted copy because the library passes its samples as const. For 60 samples the rank
// is ceil(59.4) = 60, index 59, so the reported p99 is the slowest run.
double percentile99(const std::vector<double>& values) {
  if (values.empty()) return 0;
  std::vector<double> sorted(values);
  std::sort(sorted.begin(), sorted.end());
  // Nearest rank.
  const size_t rank = static_cast<size_t>(std::ceil(0.99 * sorted.size()));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

// Times a single call of generate, which returns whether it succeeded. The duration reaches the
// library through SetIterationTime, so a benchmark using this helper must be registered with
// UseManualTime.
template <typename Generate>
void timeOneKeyPair(benchmark::State& state, Generate generate) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = generate();
    const auto stop = std::chrono::steady_clock::now();
    // A failed generation leaves the loop before its time is recorded, so it cannot pass as a fast
    // run.
    if (!ok) {
      state.SkipWithError("key generation failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

void BM_RsaKeygenOurs(benchmark::State& state) {
  // A 1024-bit modulus takes 128 bytes; the primes and CRT values are half as long, 64 bytes each.
  unsigned char d[128], n[128], p[64], q[64], dP[64], dQ[64], qInv[64], e[4], pubN[128];
  // Both structures only point at the arrays above, so the arrays must outlive the call that fills
  // them.
  RSAPrivateKeyRef priv = {d, n, p, q, dP, dQ, qInv};
  RSAPublicKey pub = {e, pubN};
  timeOneKeyPair(state, [&] {
    // The first byte is cleared so that old contents cannot pass the check below. A modulus of
    // full length has its top bit set, so its first byte is at least 0x80.
    pubN[0] = 0;
    RSA_GenerateKey(&priv, &pub);
    benchmark::DoNotOptimize(pubN);
    return pubN[0] >= 0x80;
  });
}

void BM_RsaKeygenRef(benchmark::State& state) {
  timeOneKeyPair(state, [] {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    // The chain stops at the first failing step, and key then stays null. Both free functions
    // accept null, so one clean-up serves success and failure. Creating and freeing the context is
    // part of the measured time.
    const bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024) == 1 && EVP_PKEY_generate(ctx, &key) == 1;
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    return ok;
  });
}

}  // namespace

BENCHMARK(BM_RsaKeygenOurs)
    ->Name("rsa_keygen/ours/1024")
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p99", percentile99);
// The settings match those of the other row, so both medians and p99 values come from equally many
// single runs.
BENCHMARK(BM_RsaKeygenRef)
    ->Name("rsa_keygen/ref/1024")
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p99", percentile99);
