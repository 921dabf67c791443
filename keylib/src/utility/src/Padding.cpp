/*
 * Pads and unpads data for block ciphers, and builds and opens the RSA blocks around a message or
 * digest. Block and key lengths are tested first, because the unsigned arithmetic that follows
 * would wrap on bad values. RSA blocks are laid out most significant byte first and reversed as
 * the last step; the decoding side reverses a copy before it reads. The only data shared between
 * calls is a constant table of hashes.
 */
#include "Padding.h"

#include <cstring>

#include "DigestInfoPrefixes.h"
#include "KeyRandom.h"

namespace {

// Pad counts are written as one byte.
bool usableBlockLength(int blockLength) { return blockLength > 0 && blockLength <= 255; }
bool usableRsaKeyLength(int keyLength) { return keyLength == 128 || keyLength == 256; }

struct SignatureHash {
  int kind;
  unsigned digestLength;
  // DER bytes that stand directly before the digest in the block; null with length 0 when the
  // digest goes in bare.
  const unsigned char* prefix;
  unsigned prefixLength;
};

const SignatureHash kSignatureHashes[] = {
    {Padding::kHashMd5, 16, MD5OID, sizeof(MD5OID)},
    {Padding::kHashSha1, 20, SHA1OID, sizeof(SHA1OID)},
    {Padding::kHashSha256, 32, SHA256OID, sizeof(SHA256OID)},
    {Padding::kHashSha384, 48, SHA384OID, sizeof(SHA384OID)},
    {Padding::kHashSha512, 64, SHA512OID, sizeof(SHA512OID)},
    {Padding::kHashMd5Sha1, 36, nullptr, 0},
};

}  // namespace

ByteArray Padding::doPKCS5Padding(const ByteArray& data, int blockLength) {
  ByteArray padded(data);
  if (!usableBlockLength(blockLength)) return padded;
  // m runs from 1 to blockLength and is never 0, so the last byte is a pad count even for full
  // blocks: with blocks of 16, 13 bytes get three 0x03 and 16 bytes get sixteen 0x10.
  const unsigned m = static_cast<unsigned>(blockLength) - data.length() % static_cast<unsigned>(blockLength);
  padded += ByteArray(static_cast<unsigned char>(m), m);
  return padded;
}

bool Padding::removePKCS5Padding(ByteArray& data, int blockLength) {
  if (!usableBlockLength(blockLength)) return false;
  const unsigned n = data.length();
  if (n == 0 || n % static_cast<unsigned>(blockLength) != 0) return false;
  const unsigned m = data.data()[n - 1];
  if (m == 0 || m > static_cast<unsigned>(blockLength)) return false;
  for (unsigned i = n - m; i < n; ++i) {
    if (data.data()[i] != m) return false;
  }
  data.remove(n - m, ByteArray::npos);
  return true;
}

ByteArray Padding::doPBOCPadding(const ByteArray& data, int blockLength) {
  ByteArray padded(data);
  if (!usableBlockLength(blockLength)) return padded;
  const unsigned m = static_cast<unsigned>(blockLength) - data.length() % static_cast<unsigned>(blockLength);
  padded.append(static_cast<unsigned char>(0x80));
  if (m > 1) padded += ByteArray(static_cast<unsigned char>(0x00), m - 1);
  return padded;
}

bool Padding::removePBOCPadding(ByteArray& data, int blockLength) {
  if (!usableBlockLength(blockLength)) return false;
  // Searching from the end keeps an 0x80 that belongs to the data in front of the marker.
  const unsigned marker = data.lastIndexOf(static_cast<unsigned char>(0x80));
  if (marker == ByteArray::npos) return false;
  const unsigned padLength = data.length() - marker;
  if (padLength < 1 || padLength > static_cast<unsigned>(blockLength)) return false;
  data.remove(marker, ByteArray::npos);
  return true;
}

bool Padding::paddingForRsaPubKeyEnc(const ByteArray& data, int keyLength, ByteArray& out) {
  if (!usableRsaKeyLength(keyLength)) return false;
  const unsigned k = static_cast<unsigned>(keyLength);
  const unsigned n = data.length();
  if (n == 0 || n > k - 11) return false;

  // Layout: 00 02, m random bytes, 00, data. With n at most k - 11, m is at least 8: k = 128 and n
  // = 117 give exactly 8. The 00 at index 2 + m is left from the zero fill.
  const unsigned m = k - n - 3;
  ByteArray block(static_cast<unsigned char>(0x00), k);
  if (block.length() != k) return false;
  unsigned char* b = block.data();
  if (!keyRandomBytes(b + 2, m)) return false;
  for (unsigned i = 2; i < 2 + m; ++i) {
    // A zero inside the random part would be taken for the separator when the block is opened.
    if (b[i] == 0x00) b[i] = 0x80;
  }
  b[1] = 0x02;
  std::memcpy(b + 3 + m, data.data(), n);
  out = block.reverse();
  return true;
}

bool Padding::removePaddingForRsaPrvKeyDec(const ByteArray& block, int keyLength, ByteArray& out) {
  if (keyLength < 0 || block.length() != static_cast<unsigned>(keyLength)) return false;
  ByteArray copy(block);
  copy.reverse();
  const unsigned k = copy.length();
  if (k < 2) return false;
  const unsigned char* b = copy.data();
  if (b[0] != 0x00 || b[1] != 0x02) return false;
  const unsigned separator = copy.indexOf(static_cast<unsigned char>(0x00), 2);
  if (separator == ByteArray::npos) return false;
  out = copy.sub(separator + 1);
  return true;
}

bool Padding::paddingForRsaSignature(const ByteArray& digest, int hashKind, int keyLength, ByteArray& out) {
  if (!usableRsaKeyLength(keyLength) || digest.isEmpty()) return false;
  const SignatureHash* hash = nullptr;
  for (const SignatureHash& h : kSignatureHashes) {
    if (h.kind == hashKind) hash = &h;
  }
  if (hash == nullptr || digest.length() != hash->digestLength) return false;

  const unsigned k = static_cast<unsigned>(keyLength);
  // For kHashMd5Sha1 and a 128-byte key, fill is 128 - 3 - 0 - 36 = 89: 0xFF at indexes 2 to 90,
  // the 00 at 91, the digest from 92 to 127.
  const unsigned fill = k - 3 - hash->prefixLength - hash->digestLength;
  ByteArray block(static_cast<unsigned char>(0xFF), k);
  if (block.length() != k) return false;
  unsigned char* b = block.data();
  b[0] = 0x00;
  b[1] = 0x01;
  b[2 + fill] = 0x00;
  if (hash->prefixLength > 0) std::memcpy(b + 3 + fill, hash->prefix, hash->prefixLength);
  std::memcpy(b + 3 + fill + hash->prefixLength, digest.data(), hash->digestLength);
  out = block.reverse();
  return true;
}
