// SM2 encryption on the key under a container's signing key.

#include <cstddef>
#include <cstring>

#include "SkfObjects.h"
#include "TokenApi.h"

namespace {

// The key answers x1 (32) || y1 (32) || C3 (32) || C2.
constexpr ULONG kCipherOverhead = 96;
// What the blob holds before its ciphertext: X, Y, HASH and CipherLen.
constexpr size_t kBlobHead = offsetof(ECCCIPHERBLOB, Cipher);
constexpr ULONG kMalformedAnswer = 0xFFFFFFFF;

}  // namespace

ULONG CContainerObj::eccPubEncrypt(const BYTE* data, ULONG length, ECCCIPHERBLOB* cipher) const {
  if (!signKey.isValid()) return SAR_FAIL;
  ByteArrayBuffer answer(length + kCipherOverhead + 1);
  if (T_PublicKeyEncrypt(device, signKey, false, ByteArray(data, length), answer) != UKEY_OK) return SAR_FAIL;
  if (answer.length() != length + kCipherOverhead) return kMalformedAnswer;
  const unsigned char* a = answer.data();
  // Only the bytes the blob's fields take: its head and length bytes of ciphertext.
  std::memset(cipher, 0, kBlobHead + length);
  std::memcpy(cipher->XCoordinate + 32, a, 32);
  std::memcpy(cipher->YCoordinate + 32, a + 32, 32);
  std::memcpy(cipher->HASH, a + 64, 32);
  cipher->CipherLen = length;
  std::memcpy(cipher->Cipher, a + kCipherOverhead, length);
  return SAR_OK;
}
