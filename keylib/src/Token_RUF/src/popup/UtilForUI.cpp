#include "UtilForUI.h"

#include <cstring>
#include <vector>

#include "PopupPipe.h"
#include "SecureWipe.h"
#include "UKeyError.h"

namespace {

const int kRecordHead = 9;
const unsigned kPinBlockLength = 128;

void putLE32(unsigned char* out, unsigned v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned getLE32(const unsigned char* in) {
  return static_cast<unsigned>(in[0]) | static_cast<unsigned>(in[1]) << 8 | static_cast<unsigned>(in[2]) << 16 |
         static_cast<unsigned>(in[3]) << 24;
}

// A received reply and its fields.
struct Reply {
  std::vector<unsigned char> bytes;
  int length = 0;

  unsigned char status() const { return bytes[0]; }
  unsigned wordA() const { return getLE32(&bytes[1]); }
  unsigned wordB() const { return getLE32(&bytes[5]); }
  bool has(unsigned count) const { return static_cast<unsigned>(length) >= count; }
  ~Reply() { secureWipe(bytes.data(), bytes.size()); }
};

// Sends one request and reads its reply: 0, or 0x8100 when the channel fails.
int exchange(unsigned char type, unsigned wordA, unsigned wordB, const ByteArray* payload, int replyCapacity,
             ReplyWait wait, bool directLink, Reply& reply) {
  if (checkPipFile() != 0) return UKEY_POPUP_FAILED;
  const unsigned payloadLength = payload != nullptr ? payload->length() : 1;
  if (payloadLength > static_cast<unsigned>(kPopupMessageMax - kRecordHead - 16)) return UKEY_POPUP_FAILED;
  std::vector<unsigned char> record(kRecordHead + payloadLength + 1, 0);
  record[0] = type;
  putLE32(&record[1], wordA);
  putLE32(&record[5], wordB);
  if (payload != nullptr && payload->length() > 0) std::memcpy(&record[kRecordHead], payload->data(), payload->length());
  const int sent = pipSendMsg(record.data(), static_cast<int>(kRecordHead + payloadLength), directLink);
  secureWipe(record.data(), record.size());
  if (sent < 0) return UKEY_POPUP_FAILED;

  reply.bytes.assign(static_cast<std::size_t>(replyCapacity), 0);
  reply.length = pipRecvMsg(reply.bytes.data(), replyCapacity, directLink, wait);
  if (reply.length < 1) return UKEY_POPUP_FAILED;
  return 0;
}

// Block A of a reply (length in word A, repeated at byte 9).
int blockA(const Reply& reply, unsigned expected, ByteArrayBuffer& out) {
  if (!reply.has(10)) return UKEY_BAD_POPUP_REPLY;
  const unsigned a = reply.wordA();
  if (expected != 0 && (a != expected || reply.bytes[9] != expected)) return UKEY_BAD_POPUP_REPLY;
  if (reply.bytes[9] != a || !reply.has(10 + a)) return UKEY_BAD_POPUP_REPLY;
  out.clear();
  if (a == 0) return -1;
  if (a > out.capacity()) return UKEY_BUFFER_TOO_SMALL;
  out.append(&reply.bytes[10], a);
  return 0;
}

int tip(unsigned char type, unsigned wordA, unsigned wordB, ReplyWait wait, bool directLink) {
  Reply reply;
  const int rc = exchange(type, wordA, wordB, nullptr, 256, wait, directLink, reply);
  if (rc != 0) return rc;
  return reply.status() != 0 ? UKEY_CANCELLED : 0;
}

}  // namespace

UtilForUI::UtilForUI() = default;

int UtilForUI::showUiForInputPin(ByteArray payload, ByteArrayBuffer& pinBlock, bool& directLink) {
  Reply reply;
  const int rc =
      exchange(kPinEntry, 0, payload.length(), &payload, 256, ReplyWait::kWhilePopupRuns, directLink, reply);
  payload.clear();
  if (rc != 0) return rc;
  if (reply.status() == 2) return UKEY_CANCELLED;
  if (reply.status() != 0) return UKEY_BAD_POPUP_REPLY;
  // The plain build answers an RSA block; the direct-link build the PIN itself.
  return blockA(reply, directLink ? 0 : kPinBlockLength, pinBlock);
}

int UtilForUI::showUiForChangePin(ByteArray payload, ByteArrayBuffer& oldBlock, ByteArrayBuffer& newBlock,
                                  bool& directLink) {
  Reply reply;
  const int rc =
      exchange(kChangePin, 0, payload.length(), &payload, 1024, ReplyWait::kWhilePopupRuns, directLink, reply);
  payload.clear();
  if (rc != 0) return rc;
  if (reply.status() != 0) return UKEY_CANCELLED;
  if (!reply.has(10)) return UKEY_BAD_POPUP_REPLY;
  const unsigned a = reply.wordA();
  const unsigned b = reply.wordB();
  if (a != kPinBlockLength || b != kPinBlockLength) return UKEY_BAD_DATA;
  if (!reply.has(11 + a + b) || reply.bytes[9] != a || reply.bytes[10 + a] != b) return UKEY_BAD_POPUP_REPLY;
  oldBlock.clear();
  newBlock.clear();
  if (a > oldBlock.capacity() || b > newBlock.capacity()) return UKEY_BUFFER_TOO_SMALL;
  oldBlock.append(&reply.bytes[10], a);
  newBlock.append(&reply.bytes[11 + a], b);
  if (oldBlock.isEmpty() || newBlock.isEmpty()) {
    oldBlock.clear();
    newBlock.clear();
    return -1;
  }
  return 0;
}

int UtilForUI::showUiForChangeInitPin(ByteArray payload, ByteArrayBuffer& pinBlock, bool& directLink) {
  Reply reply;
  const int rc =
      exchange(kFirstPin, 0, payload.length(), &payload, 256, ReplyWait::kWhilePopupRuns, directLink, reply);
  payload.clear();
  if (rc != 0) return rc;
  if (reply.status() != 0) return UKEY_CANCELLED;
  return blockA(reply, kPinBlockLength, pinBlock);
}

int UtilForUI::showTipsForLcdSignature(bool& directLink) {
  return tip(kConfirmTrade, 0, 1, ReplyWait::kBounded, directLink);
}

int UtilForUI::closeTipsForLcdSignature(bool& directLink) {
  return tip(kCloseWindow, 0, 1, ReplyWait::kBounded, directLink);
}

int UtilForUI::showTipsForLastTwoTimes(int tries, bool& directLink) {
  return tip(kPressKeyTip, 0, static_cast<unsigned>(tries), ReplyWait::kBounded, directLink);
}

int UtilForUI::closeTips(bool& directLink) { return tip(kCloseWindow, 0, 0, ReplyWait::kBounded, directLink); }

int UtilForUI::showTipsForChangePin(bool& directLink) {
  return tip(kPressKeyTip, 1, 0, ReplyWait::kBounded, directLink);
}

int UtilForUI::showTipsForGeneral(unsigned code, bool& directLink) {
  return tip(kGeneralTip, code, 0, ReplyWait::kBounded, directLink);
}

int UtilForUI::showPinRetryTimes(int tries, bool& directLink) {
  Reply reply;
  const int rc = exchange(kMessageBox, 0xE1, static_cast<unsigned>(tries), nullptr, 256, ReplyWait::kWhilePopupRuns,
                          directLink, reply);
  return rc != 0 ? rc : 0;  // the user's answer does not matter
}

int UtilForUI::showModelessUiForGenKeyPair(bool&) { return 0; }
int UtilForUI::showTipsForInitPin(bool&) { return 0; }
int UtilForUI::closeNotModalWindow(bool&) { return 0; }
