// Random helpers of softAlgorithm.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "SecureWipe.h"
#include "softAlgorithm.h"

namespace {

// A number that differs between calls and between processes; it only keeps
// the DRBG personalisation texts apart, the entropy collector supplies the
// randomness.
uint32_t personalisationNumber() {
  // One counter serves the whole process. Relaxed order is enough, because threads need only get
  // different values and no other data depends on it.
  static std::atomic<uint32_t> counter{0};
  const uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // The odd multiplier spreads neighbouring counter values over all 32 bits without making two of
  // them equal.
  return (n * 0x9E3779B1u) ^ (static_cast<uint32_t>(getpid()) << 16) ^ static_cast<uint32_t>(ticks) ^
         static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32);
}

// The number in lowercase hex without leading zeros, each of its characters
// again as two lowercase hex digits, then "RANDOM_GEN".
std::string personalisationText(uint32_t number) {
  // Eight hex digits and the terminator. For example, 0x1a is printed as 1a, whose characters are
  // 0x31 and 0x61, so the text becomes 3161RANDOM_GEN.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%x", number);
  std::string text;
  for (const char* p = digits; *p != '\0'; ++p) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(*p));
    text += pair;
  }
  return text + "RANDOM_GEN";
}

}  // namespace

int GenRandom(unsigned char* buffer, int n) {
  if (buffer == nullptr) return 0;
  std::random_device device;
  std::uniform_int_distribution<int> byteValue(1, 255);
  for (int i = 0; i < n; ++i) {
    // Each byte has its own generator, seeded by a new draw from the device, so n bytes cost n
    // draws.
    std::mt19937 generator(device());
    buffer[i] = static_cast<unsigned char>(byteValue(generator));
  }
  return n;
}

int GenRandomByLength(int n, ByteArrayBuffer& out) {
  if (n < 1) return -1;
  if (static_cast<unsigned>(n) > out.capacity()) {
    out.clear();
    return -1;
  }

  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  const std::string personal = personalisationText(personalisationNumber());
  int rc = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                 reinterpret_cast<const unsigned char*>(personal.data()), personal.size());

  std::vector<unsigned char> bytes(static_cast<std::size_t>(n));
  // The library refuses a single request above its limit, so long outputs are drawn in chunks:
  // with a limit of 1024, 2500 bytes take 1024, 1024 and 452. A failed seeding skips the loop, and
  // a failed chunk ends it.
  for (std::size_t done = 0; rc == 0 && done < bytes.size();) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, MBEDTLS_CTR_DRBG_MAX_REQUEST);
    rc = mbedtls_ctr_drbg_random(&drbg, bytes.data() + done, chunk);
    done += chunk;
  }
  // Both contexts are released on success and failure alike; the generator goes first because it
  // refers to the entropy context.
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);

  // A generator failure leaves out untouched, unlike the capacity failure above, which empties it.
  if (rc == 0) {
    out.clear();
    out.append(bytes.data(), static_cast<unsigned>(n));
  }
  secureWipe(bytes.data(), bytes.size());
  return rc == 0 ? 0 : -1;
}
