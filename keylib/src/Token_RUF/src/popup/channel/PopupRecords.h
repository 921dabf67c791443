#ifndef TUVK_POPUPRECORDS_H
#define TUVK_POPUPRECORDS_H

#include <cstddef>
#include <cstdint>

// The records that travel between the key libraries and the PIN pop-up
// program, before the framing. Both sides read and write them byte by byte:
// every field is a byte array, words are 32-bit little-endian.

// The window type, byte 0 of a request.
enum class WndType : unsigned char {
  kPinEntry = 0x71,      // 'q'
  kChangePin = 0x72,     // 'r'
  kFirstPin = 0x73,      // 's'
  kPressKeyTip = 0x74,   // 't'
  kPinEntryAlt = 0x75,   // 'u', served by the pop-up; no library request uses it
  kMessageBox = 0x76,    // 'v'
  kConfirmTrade = 0x77,  // 'w'
  kGeneralTip = 0xA1,
  kCloseWindow = 0xA3,
};

// The longest request the pop-up takes in (its receive buffer) and the
// longest reply the library takes in (the change-PIN reply buffer).
constexpr int kPopRequestMax = 2048;
constexpr int kPopReplyMax = 1024;

// Request: type, word A, word B, then the payload of a PIN request (word B
// bytes) or one zero byte for every other request.
struct tagPopMsgStruct {
  unsigned char type;
  unsigned char wordA[4];
  unsigned char wordB[4];
  unsigned char data[kPopRequestMax - 9];
};

// Reply: status, word A (length of block A), word B (length of block B,
// change PIN only), the length byte of block A, block A; for change PIN then
// the length byte of block B at 10 + A and block B from 11 + A. Tip replies
// need only the status byte; the pop-up sends 10 bytes.
struct tagPopReplyStruct {
  unsigned char status;
  unsigned char wordA[4];
  unsigned char wordB[4];
  unsigned char lengthA;
  unsigned char blocks[kPopReplyMax - 10];
};

constexpr std::size_t kPopHeadLength = 9;       // type or status, word A, word B
constexpr std::size_t kPopTipRequestLength = 10;  // head and one zero byte
constexpr std::size_t kPopStatusReplyLength = 10;

// Reply status byte.
constexpr unsigned char kPopStatusDone = 0;
constexpr unsigned char kPopStatusFailed = 1;
constexpr unsigned char kPopStatusCancelled = 2;

// Offsets of block B's length byte and of block B in a change-PIN reply.
constexpr std::size_t popReplyLengthBAt(std::size_t lengthA) { return offsetof(tagPopReplyStruct, blocks) + lengthA; }
constexpr std::size_t popReplyBlockBAt(std::size_t lengthA) { return popReplyLengthBAt(lengthA) + 1; }

// The PIN request payload: a fresh challenge, then the modulus of the PIN
// transport key pair, least significant byte first.
constexpr std::size_t kPinChallengeLength = 16;
constexpr std::size_t kPinTransportModulusLength = 128;
constexpr std::size_t kPinRequestPayloadLength = kPinChallengeLength + kPinTransportModulusLength;

// The PIN block of the plain build: RSA (exponent 65537) under the request's
// transport modulus over 128 bytes, both least significant byte first:
// challenge, PIN length, PIN, 00, 0x80 filler, 02, 00 (padding mode 0x2105).
// The direct-link build answers the PIN characters instead.
constexpr std::size_t kPinBlockLength = 128;
constexpr std::size_t kPinMinLength = 6;
constexpr std::size_t kPinMaxLength = 16;
constexpr unsigned kPinBlockPaddingMode = 0x2105;

inline std::uint32_t popWord(const unsigned char* w) {
  return static_cast<std::uint32_t>(w[0]) | static_cast<std::uint32_t>(w[1]) << 8 |
         static_cast<std::uint32_t>(w[2]) << 16 | static_cast<std::uint32_t>(w[3]) << 24;
}

inline void setPopWord(unsigned char* w, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) w[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The layouts are an interface between programs: pin them down.
static_assert(sizeof(tagPopMsgStruct) == kPopRequestMax);
static_assert(offsetof(tagPopMsgStruct, type) == 0);
static_assert(offsetof(tagPopMsgStruct, wordA) == 1);
static_assert(offsetof(tagPopMsgStruct, wordB) == 5);
static_assert(offsetof(tagPopMsgStruct, data) == kPopHeadLength);
static_assert(sizeof(tagPopReplyStruct) == kPopReplyMax);
static_assert(offsetof(tagPopReplyStruct, status) == 0);
static_assert(offsetof(tagPopReplyStruct, wordA) == 1);
static_assert(offsetof(tagPopReplyStruct, wordB) == 5);
static_assert(offsetof(tagPopReplyStruct, lengthA) == 9);
static_assert(offsetof(tagPopReplyStruct, blocks) == 10);
static_assert(popReplyLengthBAt(kPinBlockLength) == 138 && popReplyBlockBAt(kPinBlockLength) == 139);
static_assert(sizeof(WndType) == 1);
static_assert(kPinRequestPayloadLength == 144);

#endif
