/*
 * Runs whole 8-byte blocks through DES or triple DES, as laid down by a context that is prepared
 * once. DES_InitContext picks the key schedules and a block function for the type and direction;
 * DES_Encrypt and DES_Decrypt then share run, which checks the arguments and calls that function.
 * Schedules are stored in the order they are applied, so the block loops need no direction test.
 * Between calls only the chaining value changes, and no padding is added or removed.
 */
#include "desblapi.h"

#include <cstring>
#include <new>

#include "SecureWipe.h"

namespace {

inline void xor8(unsigned char* a, const unsigned char* b) {
  for (int i = 0; i < 8; ++i) a[i] ^= b[i];
}

// Applies the schedules in slot order. Whether that means E-D-E or D-E-D was settled when
// DES_InitContext filled the slots. The second and third passes work in place on out.
inline void ede3(DESContextStr* c, const unsigned char* in, unsigned char* out) {
  DES_Do1Block(c->schedule1, in, out);
  DES_Do1Block(c->schedule2, out, out);
  DES_Do1Block(c->schedule3, out, out);
}

void DES_ECB(DESContextStr* c, unsigned char* out, const unsigned char* in, unsigned length) {
  for (unsigned i = 0; i < length; i += 8) DES_Do1Block(c->schedule1, in + i, out + i);
}

void DES_EDE3_ECB(DESContextStr* c, unsigned char* out, const unsigned char* in, unsigned length) {
  for (unsigned i = 0; i < length; i += 8) ede3(c, in + i, out + i);
}

void DES_CBCEn(DESContextStr* c, unsigned char* out, const unsigned char* in, unsigned length) {
  for (unsigned i = 0; i < length; i += 8) {
    // The block is encrypted inside chain, which leaves the ciphertext there as the next block's
    // chaining value. Input is read before out is written, so both may be the same buffer.
    xor8(c->chain, in + i);
    DES_Do1Block(c->schedule1, c->chain, c->chain);
    std::memcpy(out + i, c->chain, 8);
  }
}

void DES_CBCDe(DESContextStr* c, unsigned char* out, const unsigned char* in, unsigned length) {
  unsigned char cipher[8];
  for (unsigned i = 0; i < length; i += 8) {
    // Saved first because out may be the same buffer as in: decrypting would otherwise overwrite
    // the ciphertext that the next block is XORed with.
    std::memcpy(cipher, in + i, 8);
    DES_Do1Block(c->schedule1, cipher, out + i);
    xor8(out + i, c->chain);
    std::memcpy(c->chain, cipher, 8);
  }
}

void DES_EDE3CBCEn(DESContextStr* c, unsigned char* out, const unsigned char* in, unsigned length) {
  for (unsigned i = 0; i < length; i += 8) {
    xor8(c->chain, in + i);
    ede3(c, c->chain, c->chain);
    std::memcpy(out + i, c->chain, 8);
  }
}

void DES_EDE3CBCDe(DESContextStr* c, unsigned char* out, const unsigned char* in, unsigned length) {
  unsigned char cipher[8];
  for (unsigned i = 0; i < length; i += 8) {
    std::memcpy(cipher, in + i, 8);
    ede3(c, cipher, out + i);
    xor8(out + i, c->chain);
    std::memcpy(c->chain, cipher, 8);
  }
}

void DES_MAC8(DESContextStr* c, unsigned char* out, const unsigned char* in, unsigned length) {
  for (unsigned i = 0; i < length; i += 8) {
    xor8(c->chain, in + i);
    DES_Do1Block(c->schedule1, c->chain, c->chain);
  }
  std::memcpy(out, c->chain, 8);
}

void DES2_MAC8(DESContextStr* c, unsigned char* out, const unsigned char* in, unsigned length) {
  for (unsigned i = 0; i < length; i += 8) {
    xor8(c->chain, in + i);
    DES_Do1Block(c->schedule1, c->chain, c->chain);
  }
  // Every block has gone through single DES under K1. Decrypting with K2 and encrypting with K1
  // again extends only the last block to triple DES.
  DES_Do1Block(c->schedule2, c->chain, c->chain);
  DES_Do1Block(c->schedule3, c->chain, c->chain);
  std::memcpy(out, c->chain, 8);
}

// The context stores no type, so a MAC is recognised by its block function. A further MAC function
// must be added here, or run would report inLength bytes instead of 8.
bool isMac(const DESContextStr* c) { return c->blockFunction == DES_MAC8 || c->blockFunction == DES2_MAC8; }

int run(DESContextStr* context, unsigned direction, unsigned char* out, unsigned* outLength, unsigned outCapacity,
        const unsigned char* in, unsigned inLength) {
  // The direction test also covers MAC contexts, although their schedules are the same either way:
  // one made with encrypt 0 is accepted only through DES_Decrypt.
  if (context == nullptr || context->direction != direction || context->blockFunction == nullptr) return -1;
  if (inLength % 8 != 0) return -1;
  const unsigned produced = isMac(context) ? 8 : inLength;
  if (outCapacity < inLength || outCapacity < produced) return -1;
  // Null buffers pass only when nothing is read or written. A MAC produces 8 bytes even for an
  // empty message and so needs both pointers; an empty ECB or CBC call may pass null.
  if ((out == nullptr || in == nullptr) && (produced != 0 || inLength != 0)) return -1;
  context->blockFunction(context, out, in, inLength);
  if (outLength != nullptr) *outLength = produced;
  return 0;
}

}  // namespace

int DES_InitContext(DESContextStr* context, const unsigned char* key, unsigned /*keyLength*/,
                    const unsigned char* iv, int type, unsigned encrypt, unsigned /*reserved*/) {
  if (context == nullptr || key == nullptr || type < DES_TYPE_ECB || type > DES_TYPE_RETAIL_MAC_ALT) return -1;
  const bool chained = type != DES_TYPE_ECB && type != DES_TYPE_EDE3_ECB && type != DES_TYPE_EDE2_ECB;
  if (chained && iv == nullptr) return -1;

  const DESDirection enc = DES_DIRECTION_ENCRYPT;
  const DESDirection dec = DES_DIRECTION_DECRYPT;
  const unsigned char* k1 = key;
  const unsigned char* k2 = key + 8;
  const unsigned char* k3 = key + 16;

  // Clears slots the type leaves unused. This happens before iv is copied, so neither iv nor key
  // may point into the context.
  std::memset(context, 0, sizeof *context);
  context->direction = encrypt ? enc : dec;
  switch (type) {
    case DES_TYPE_ECB:
    case DES_TYPE_CBC:
      DES_MakeSchedule(context->schedule1, k1, encrypt ? enc : dec);
      if (type == DES_TYPE_ECB)
        context->blockFunction = DES_ECB;
      else
        context->blockFunction = encrypt ? DES_CBCEn : DES_CBCDe;
      break;
    case DES_TYPE_EDE3_ECB:
    case DES_TYPE_EDE3_CBC:
    case DES_TYPE_EDE2_ECB:
    case DES_TYPE_EDE2_CBC: {
      // Two-key types reuse the first 8 key bytes, so bytes 16 to 23 are not read.
      if (type == DES_TYPE_EDE2_ECB || type == DES_TYPE_EDE2_CBC) k3 = k1;
      if (encrypt) {
        DES_MakeSchedule(context->schedule1, k1, enc);
        DES_MakeSchedule(context->schedule2, k2, dec);
        DES_MakeSchedule(context->schedule3, k3, enc);
      } else {
        // Decryption undoes the three steps from the last to the first, hence K3, K2, K1 with each
        // direction flipped.
        DES_MakeSchedule(context->schedule1, k3, dec);
        DES_MakeSchedule(context->schedule2, k2, enc);
        DES_MakeSchedule(context->schedule3, k1, dec);
      }
      if (type == DES_TYPE_EDE3_ECB || type == DES_TYPE_EDE2_ECB)
        context->blockFunction = DES_EDE3_ECB;
      else
        context->blockFunction = encrypt ? DES_EDE3CBCEn : DES_EDE3CBCDe;
      break;
    }
    case DES_TYPE_MAC:
    case DES_TYPE_MAC_ALT:
      // MAC schedules ignore the encrypt argument, because a MAC is computed with the forward
      // cipher on both sides.
      DES_MakeSchedule(context->schedule1, k1, enc);
      context->blockFunction = DES_MAC8;
      break;
    default:  // retail MAC
      DES_MakeSchedule(context->schedule1, k1, enc);
      DES_MakeSchedule(context->schedule2, k2, dec);
      DES_MakeSchedule(context->schedule3, k1, enc);
      context->blockFunction = DES2_MAC8;
      break;
  }
  if (chained) std::memcpy(context->chain, iv, 8);
  return 0;
}

DESContextStr* DES_CreateContext(const unsigned char* key, const unsigned char* iv, int type, bool encrypt) {
  DESContextStr* context = new (std::nothrow) DESContextStr();
  if (context == nullptr) return nullptr;
  if (DES_InitContext(context, key, 0, iv, type, encrypt ? 1 : 0, 0) != 0) {
    DES_DestroyContext(context, true);
    return nullptr;
  }
  return context;
}

void DES_DestroyContext(DESContextStr* context, bool /*freeIt*/) {
  if (context == nullptr) return;
  // The schedules are equivalent to the key, so they are wiped before the memory is released. The
  // context must come from DES_CreateContext, since it is deleted here.
  secureWipe(context, sizeof *context);
  delete context;
}

int DES_Encrypt(DESContextStr* context, unsigned char* out, unsigned* outLength, unsigned outCapacity,
                const unsigned char* in, unsigned inLength) {
  return run(context, DES_DIRECTION_ENCRYPT, out, outLength, outCapacity, in, inLength);
}

int DES_Decrypt(DESContextStr* context, unsigned char* out, unsigned* outLength, unsigned outCapacity,
                const unsigned char* in, unsigned inLength) {
  return run(context, DES_DIRECTION_DECRYPT, out, outLength, outCapacity, in, inLength);
}
