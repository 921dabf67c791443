// 32-bit word helpers shared by the SM3 and SM4 code: rotation and big-endian
// loads and stores.
#ifndef OVISA_CRYPTO_WORD32_H
#define OVISA_CRYPTO_WORD32_H

#include <cstdint>

namespace ovisa_word32 {

constexpr uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }

inline uint32_t load_be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

}  // namespace ovisa_word32

#endif
