#ifndef TUVK_WORD_BYTES_H
#define TUVK_WORD_BYTES_H

#include <cstdint>

// 32-bit word helpers shared by the SM3 and SM4 code of the key library:
// rotation and big-endian loads and stores.
namespace tuvk_word {

constexpr uint32_t rotl(uint32_t x, unsigned n) {
  return (n & 31) == 0 ? x : (x << (n & 31)) | (x >> (32 - (n & 31)));
}

inline uint32_t loadBE(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void storeBE(uint32_t v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

}  // namespace tuvk_word

#endif
