#include "SecureObject.h"

#include "UKeyError.h"

namespace {

struct AlgorithmEntry {
  int code;
  int id;
};

// In code order, so the first entry with an id is the smallest code for it.
const AlgorithmEntry kAlgorithms[] = {
    {0x10, 0xD1},                              // RSA-1024
    {0x11, 0xD2},                              // RSA-2048
    {0x12, 0xD3}, {0x13, 0xD3}, {0x14, 0xD3},  // SM2
    {0x20, 1},                                 // DES
    {0x21, 2},                                 // two-key 3DES
    {0x22, 3},                                 // three-key 3DES
    {0x23, 4},    {0x24, 5},    {0x25, 6},     // AES-128, -192, -256
    {0x26, 33},                                // symmetric key on the key (object 0xA7)
    {0x27, 34},                                // accepted by no operation
    {0x28, 35},                                // symmetric key on the key (object 0xA9)
    {0x29, 35},                                // SM4
    {0x30, 0xE0},                              // MD5
    {0x31, 0xE1},                              // SHA-1
    {0x32, 0xE2},                              // SHA-256
    {0x33, 0xE4},                              // SHA-384
    {0x34, 0xE3},                              // SHA-512
    {0x35, 0xE5},                              // accepted by no operation
    {0x36, 0xE7},                              // SM3
    {0x37, 0xE6},                              // accepted by no operation
};

}  // namespace

SecureObject::SecureObject(UKeyDevice* device, int kind, int id) : id_(id), kind_(kind), device_(device) {
  if (kind <= OBJECT_TYPE_UNDEFINED || kind >= OBJECT_TYPE_COUNT) throw UKeyError(UKEY_BAD_ARGUMENT);
}

SecureObject::~SecureObject() = default;

int SecureObject::getAlgoId(int algorithm) {
  for (const AlgorithmEntry& entry : kAlgorithms) {
    if (entry.code == algorithm) return entry.id;
  }
  return 0;
}

int SecureObject::getAlgoType(int id) {
  for (const AlgorithmEntry& entry : kAlgorithms) {
    if (entry.id == id) return entry.code;
  }
  return 0;
}
