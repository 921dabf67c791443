#ifndef TUVK_PADDING_H
#define TUVK_PADDING_H

#include "ByteArray.h"

// Padding of the token's symmetric sessions (PKCS#5/PKCS#7, PBOC) and the
// PKCS#1 v1.5 blocks of RSA operations on the key. RSA blocks are returned
// and taken reversed (least significant byte first). On failure the methods
// answer false and leave their output, or the data they strip, unchanged.
class Padding {
 public:
  // Token layer's hash kinds for signature blocks.
  static const int kHashMd5 = 48;
  static const int kHashSha1 = 49;
  static const int kHashSha256 = 50;
  static const int kHashSha384 = 51;
  static const int kHashSha512 = 52;
  static const int kHashMd5Sha1 = 55;

  static ByteArray doPKCS5Padding(const ByteArray& data, int blockLength);
  static bool removePKCS5Padding(ByteArray& data, int blockLength);
  static ByteArray doPBOCPadding(const ByteArray& data, int blockLength);
  static bool removePBOCPadding(ByteArray& data, int blockLength);
  static bool paddingForRsaPubKeyEnc(const ByteArray& data, int keyLength, ByteArray& out);
  static bool removePaddingForRsaPrvKeyDec(const ByteArray& block, int keyLength, ByteArray& out);
  static bool paddingForRsaSignature(const ByteArray& digest, int hashKind, int keyLength, ByteArray& out);
};

#endif
