/*
 * Pads a record to whole 16-byte blocks and encrypts it with SM4-ECB, or reverses both steps. Both
 * directions take the key from GetSM4Key, work in a local buffer of kPopupMessageMax bytes and
 * wipe that buffer and the cipher context after use. The two decrypt functions share decryptFrame
 * and differ only in the smallest pad count they accept.
 */
#include "PopupFraming.h"

#include <cstring>

#include "SecureWipe.h"
#include "sm4.h"

#ifndef TUVK_POPUP_CHANNEL_KEY
#error "TUVK_POPUP_CHANNEL_KEY must be set by the build"
#endif

namespace {

unsigned char hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 0;
}

}  // namespace

const unsigned char* GetSM4Key() {
  static unsigned char key[16];
  static const bool made = [] {
    const char* hex = TUVK_POPUP_CHANNEL_KEY;
    // The first test stops at the terminator, so the second does not read beyond it.
    for (int i = 0; i < 16 && hex[2 * i] && hex[2 * i + 1]; ++i)
      key[i] = static_cast<unsigned char>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
    return true;
  }();
  (void)made;
  return key;
}

void GetSM4Key(unsigned char* key) {
  if (key != nullptr) std::memcpy(key, GetSM4Key(), 16);
}

int msg_Encrypt(unsigned char* out, int* outLength, const unsigned char* in, int inLength) {
  if (out == nullptr || outLength == nullptr || (in == nullptr && inLength > 0) || inLength < 0) return -1;
  // 20 bytes get 12 of padding and 16 bytes get a further 16; both make 32.
  const int pad = 16 - inLength % 16;
  // Subtracting on the right keeps a huge inLength from overflowing. The longest record is 4095
  // bytes, with a pad of 1.
  if (inLength > kPopupMessageMax - pad) return -1;
  const int total = inLength + pad;
  unsigned char plain[kPopupMessageMax];
  if (inLength > 0) std::memcpy(plain, in, static_cast<std::size_t>(inLength));
  std::memset(plain + inLength, pad, static_cast<std::size_t>(pad));
  SM4_CTX ctx;
  sm4_setkey_enc(&ctx, const_cast<unsigned char*>(GetSM4Key()));
  // out must have room for total bytes; *outLength is not read on entry here, unlike in
  // decryptFrame.
  sm4_crypt_ecb(&ctx, 1, total, plain, out);
  secureWipe(&ctx, sizeof ctx);
  secureWipe(plain, static_cast<std::size_t>(total));
  *outLength = total;
  return 0;
}

namespace {

int decryptFrame(const unsigned char* in, int inLength, unsigned char* out, int* outLength, int smallestPad) {
  if (in == nullptr || out == nullptr || outLength == nullptr) return -1;
  if (inLength <= 0 || inLength % 16 != 0 || inLength > kPopupMessageMax) return -1;
  unsigned char plain[kPopupMessageMax];
  SM4_CTX ctx;
  sm4_setkey_dec(&ctx, const_cast<unsigned char*>(GetSM4Key()));
  sm4_crypt_ecb(&ctx, 0, inLength, const_cast<unsigned char*>(in), plain);
  secureWipe(&ctx, sizeof ctx);
  const int pad = plain[inLength - 1];
  int rc = -1;
  // With smallestPad 0 the upper limit of 16 falls away too. A 32-byte message ending in 12 yields
  // 20 bytes.
  if (pad >= smallestPad && (smallestPad == 0 || pad <= 16) && pad <= inLength) {
    const int length = inLength - pad;
    // When the room is too small, out and *outLength stay as they were.
    if (length <= *outLength) {
      std::memcpy(out, plain, static_cast<std::size_t>(length));
      *outLength = length;
      rc = 0;
    }
  }
  secureWipe(plain, static_cast<std::size_t>(inLength));
  return rc;
}

}  // namespace

int msg_Decrypt(const unsigned char* in, int inLength, unsigned char* out, int* outLength) {
  return decryptFrame(in, inLength, out, outLength, 1);
}

int msg_DecryptRequest(const unsigned char* in, int inLength, unsigned char* out, int* outLength) {
  return decryptFrame(in, inLength, out, outLength, 0);
}
