// Symmetric encryption and MAC with a container's session key. A key set
// with SKF_SetSymmKey for SM4 in ECB serves one SKF_Encrypt or SKF_Decrypt
// in software; every other call goes to what the device holds under the
// key's inner handle.

#include <cstring>
#include <vector>

#include "SecureWipe.h"
#include "SkfObjects.h"
#include "SymmAlgorithms.h"
#include "TokenApi.h"
#include "sm4.h"

namespace {

constexpr ULONG kBlock = 16;

// Rounds up to whole blocks: 16 stays 16, 17 becomes 32 and 0 stays 0. withPadBlock differs on
// exact multiples, where 16 becomes 32.
ULONG roundUp(ULONG length) { return (length + kBlock - 1) / kBlock * kBlock; }
// What the device path may produce for length bytes: whole blocks and one more.
ULONG withPadBlock(ULONG length) { return length / kBlock * kBlock + kBlock; }

// The caller must already have compared *outLength with from.length(); nothing is checked here. An
// empty result skips memcpy, whose pointers must be valid even for zero bytes, and still sets the
// length to 0.
void copyOut(const ByteArrayBuffer& from, BYTE* out, ULONG* outLength) {
  if (from.length() != 0) std::memcpy(out, from.data(), from.length());
  *outLength = from.length();
}

}  // namespace

// The inner handle is looked up only to prove that the slot exists, then discarded. Each later
// call looks it up again.
ULONG CContainerObj::encryptInit(uint32_t key) const {
  Handle inner;
  return slotInner(key, &inner) ? SAR_OK : SAR_KEYNOTFOUNTERR;
}

ULONG CContainerObj::decryptInit(uint32_t key) const { return encryptInit(key); }

ULONG CContainerObj::encrypt(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
  Handle inner;
  if (!slotInner(key, &inner)) return SAR_KEYNOTFOUNTERR;
  // Must come before the size query below, because the two paths answer differently: for 16 bytes
  // software reports 16, while the device path reports 32.
  if (softwareSm4Ready()) return softwareSm4(true, in, length, out, outLength);
  if (out == nullptr) {
    *outLength = withPadBlock(length);
    return SAR_OK;
  }
  return deviceCipher(true, inner, in, length, out, outLength);
}

ULONG CContainerObj::decrypt(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
  Handle inner;
  if (!slotInner(key, &inner)) return SAR_KEYNOTFOUNTERR;
  if (softwareSm4Ready()) return softwareSm4(false, in, length, out, outLength);
  // Reports an upper bound without touching the device; deviceCipher later stores the real count.
  if (out == nullptr) {
    *outLength = roundUp(length);
    return SAR_OK;
  }
  return deviceCipher(false, inner, in, length, out, outLength);
}

// Whole blocks only, and never past the caller's buffer: a refused call
// keeps the key for the next one.
ULONG CContainerObj::softwareSm4(bool encrypt, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) {
  // No padding is added in software, so 20 bytes are refused while 32 pass. The test precedes the
  // size query, so a query with a partial block fails as well.
  if (length % kBlock != 0) return SAR_INVALIDPARAMERR;
  if (out == nullptr) {
    *outLength = length;
    return SAR_OK;
  }
  if (*outLength < length) {
    *outLength = length;
    return SAR_BUFFER_TOO_SMALL;
  }
  unsigned char keyBytes[16];
  // Reads 16 bytes from symmKey, so this method may be called only once softwareSm4Ready() has
  // held, as encrypt and decrypt make sure.
  std::memcpy(keyBytes, symmKey.data(), sizeof keyBytes);
  SM4_CTX context;
  if (encrypt) {
    sm4_setkey_enc(&context, keyBytes);
  } else {
    sm4_setkey_dec(&context, keyBytes);
  }
  // Working from a copy lets the caller pass the same buffer as input and output, and keeps the
  // const input away from the cipher call.
  std::vector<unsigned char> input(in, in + length);
  sm4_crypt_ecb(&context, 1, static_cast<int>(length), input.data(), out);
  // The context holds the round keys, from which the key can be worked out, and when encrypting
  // the input copy is plaintext, so all three buffers are wiped before they are released.
  secureWipe(&context, sizeof context);
  secureWipe(keyBytes, sizeof keyBytes);
  secureWipe(input.data(), input.size());
  *outLength = length;
  forgetSymmKey();
  return SAR_OK;
}

ULONG CContainerObj::deviceCipher(bool encrypt, const Handle& inner, const BYTE* in, ULONG length, BYTE* out,
                                  ULONG* outLength) const {
  // Decryption is refused before any data reaches the device, so the caller can retry with a
  // larger buffer. For 17 bytes it must offer 32.
  if (!encrypt && *outLength < roundUp(length)) return SAR_BUFFER_TOO_SMALL;
  ByteArrayBuffer part(length + 2 * kBlock);
  ByteArrayBuffer last(2 * kBlock);
  if (T_SymmCalcUpdate(device, inner, ByteArray(in, length), part) != UKEY_OK) return SAR_FAIL;
  if (T_SymmCalcFinal(device, inner, last) != UKEY_OK) return SAR_FAIL;
  // Update and final output form one result. If update yields 16 bytes and final another 16, the
  // caller needs 32, and the final bytes go in at offset 16.
  const ULONG joined = part.length() + last.length();
  if (*outLength < joined) return SAR_BUFFER_TOO_SMALL;
  if (part.length() != 0) std::memcpy(out, part.data(), part.length());
  if (last.length() != 0) std::memcpy(out + part.length(), last.data(), last.length());
  *outLength = joined;
  return SAR_OK;
}

ULONG CContainerObj::cipherUpdate(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) const {
  Handle inner;
  if (!slotInner(key, &inner)) return SAR_KEYNOTFOUNTERR;
  // Two spare blocks leave room for bytes that the device kept from earlier chunks and releases
  // with this one.
  ByteArrayBuffer part(length + 2 * kBlock);
  if (T_SymmCalcUpdate(device, inner, ByteArray(in, length), part) != UKEY_OK) return SAR_FAIL;
  if (out == nullptr) {
    *outLength = part.length();
    return SAR_OK;
  }
  if (*outLength < part.length()) return SAR_BUFFER_TOO_SMALL;
  copyOut(part, out, outLength);
  return SAR_OK;
}

ULONG CContainerObj::cipherFinal(uint32_t key, BYTE* out, ULONG* outLength) const {
  Handle inner;
  if (!slotInner(key, &inner)) return SAR_KEYNOTFOUNTERR;
  if (out == nullptr) {
    *outLength = kBlock;
    return SAR_OK;
  }
  // Tested before T_SymmCalcFinal, which ends the operation: a buffer under 16 bytes is turned
  // away while the call can still be repeated.
  if (*outLength < kBlock) return SAR_BUFFER_TOO_SMALL;
  ByteArrayBuffer last(2 * kBlock);
  if (T_SymmCalcFinal(device, inner, last) != UKEY_OK) return SAR_FAIL;
  // The device was given room for two blocks, so the real length is compared again before copying.
  if (*outLength < last.length()) return SAR_BUFFER_TOO_SMALL;
  copyOut(last, out, outLength);
  return SAR_OK;
}

ULONG CContainerObj::encryptUpdate(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) const {
  return cipherUpdate(key, in, length, out, outLength);
}

ULONG CContainerObj::decryptUpdate(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) const {
  return cipherUpdate(key, in, length, out, outLength);
}

ULONG CContainerObj::encryptFinal(uint32_t key, BYTE* out, ULONG* outLength) const {
  return cipherFinal(key, out, outLength);
}

ULONG CContainerObj::decryptFinal(uint32_t key, BYTE* out, ULONG* outLength) const {
  return cipherFinal(key, out, outLength);
}

// The MAC handle is the key handle itself, so MAC calls find the same slot and inner handle as
// cipher calls on that key. The two therefore share one device operation and must not be
// interleaved.
ULONG CContainerObj::macInit(uint32_t key, const BLOCKCIPHERPARAM* param, uint32_t* mac) const {
  Handle inner;
  if (!slotInner(key, &inner)) return SAR_KEYNOTFOUNTERR;
  if (param->IVLen == 0) return SAR_INVALIDHANDLEERR;
  *mac = key;
  return SAR_OK;
}

ULONG CContainerObj::mac(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) const {
  Handle inner;
  if (!slotInner(key, &inner)) return SAR_KEYNOTFOUNTERR;
  // A 20-byte message needs a 32-byte buffer, and so does a 16-byte one.
  const ULONG needed = withPadBlock(length);
  if (out == nullptr) {
    *outLength = needed;
    return SAR_OK;
  }
  // Needed here because deviceCipher makes its early size check for decryption only; without this
  // one a short buffer would be noticed after the device had finished.
  if (*outLength < needed) return SAR_BUFFER_TOO_SMALL;
  return deviceCipher(true, inner, in, length, out, outLength);
}

ULONG CContainerObj::macUpdate(uint32_t key, const BYTE* in, ULONG length) const {
  Handle inner;
  if (!slotInner(key, &inner)) return SAR_KEYNOTFOUNTERR;
  // The device call wants somewhere to put its output, but only the state it carries forward
  // matters until macFinal.
  ByteArrayBuffer dropped(length + 2 * kBlock);
  return T_SymmCalcUpdate(device, inner, ByteArray(in, length), dropped) == UKEY_OK ? SAR_OK : SAR_FAIL;
}

ULONG CContainerObj::macFinal(uint32_t key, BYTE* out, ULONG* outLength) const {
  return cipherFinal(key, out, outLength);
}
