/*
 * Turns the pop-up's raw reply bytes into a result code and, for PIN requests, the PIN blocks.
 * Each judge first empties its outputs, then looks at the status byte, and copies a block only
 * after its length fields agree and it fits within the received bytes. Where a judge fails, its
 * output buffers are left empty.
 */
#include "PopupReply.h"

#include <cstddef>

#include "PopupRecords.h"
#include "UKeyError.h"

namespace {

const std::size_t kLengthAAt = offsetof(tagPopReplyStruct, lengthA);
const std::size_t kBlockAAt = offsetof(tagPopReplyStruct, blocks);

std::uint32_t wordA(const unsigned char* reply) { return popWord(reply + offsetof(tagPopReplyStruct, wordA)); }
std::uint32_t wordB(const unsigned char* reply) { return popWord(reply + offsetof(tagPopReplyStruct, wordB)); }

// Block A with its length in word A, repeated in the length byte; expected
// 0 takes any length.
int takeBlockA(const unsigned char* reply, std::size_t length, std::uint32_t expected, ByteArrayBuffer& out) {
  if (length < kBlockAAt) return UKEY_BAD_POPUP_REPLY;
  const std::uint32_t a = wordA(reply);
  if (expected != 0 && a != expected) return UKEY_BAD_POPUP_REPLY;
  // The length byte limits a to 255, so the sum cannot overflow once the first test has passed.
  if (reply[kLengthAAt] != a || kBlockAAt + a > length) return UKEY_BAD_POPUP_REPLY;
  // Reached only when the caller accepts any length, as a fixed expected length has already ruled
  // out 0.
  if (a == 0) return UKEY_FAIL;
  if (a > out.capacity()) return UKEY_BUFFER_TOO_SMALL;
  out.append(reply + kBlockAAt, a);
  return 0;
}

// One byte is enough for the status; the judges that read further check the length again.
bool usable(const unsigned char* reply, int length) { return reply != nullptr && length >= 1; }

}  // namespace

int judgePinEntryReply(const unsigned char* reply, int length, bool directLink, ByteArrayBuffer& pinBlock) {
  pinBlock.clear();
  if (!usable(reply, length)) return UKEY_BAD_POPUP_REPLY;
  if (reply[0] == kPopStatusCancelled) return UKEY_CANCELLED;
  if (reply[0] != kPopStatusDone) return UKEY_BAD_POPUP_REPLY;
  const int rc = takeBlockA(reply, static_cast<std::size_t>(length), directLink ? 0 : kPinBlockLength, pinBlock);
  if (rc != 0) pinBlock.clear();
  return rc;
}

int judgeFirstPinReply(const unsigned char* reply, int length, ByteArrayBuffer& pinBlock) {
  pinBlock.clear();
  if (!usable(reply, length)) return UKEY_BAD_POPUP_REPLY;
  // Any status other than done counts as cancelled here, whereas judgePinEntryReply reports an
  // unknown status as a bad reply.
  if (reply[0] != kPopStatusDone) return UKEY_CANCELLED;
  const int rc = takeBlockA(reply, static_cast<std::size_t>(length), kPinBlockLength, pinBlock);
  if (rc != 0) pinBlock.clear();
  return rc;
}

int judgeChangePinReply(const unsigned char* reply, int length, ByteArrayBuffer& oldBlock,
                        ByteArrayBuffer& newBlock) {
  oldBlock.clear();
  newBlock.clear();
  if (!usable(reply, length)) return UKEY_BAD_POPUP_REPLY;
  if (reply[0] != kPopStatusDone) return UKEY_CANCELLED;
  const std::size_t received = static_cast<std::size_t>(length);
  if (received < kBlockAAt) return UKEY_BAD_POPUP_REPLY;
  const std::uint32_t a = wordA(reply);
  const std::uint32_t b = wordB(reply);
  if (a != kPinBlockLength || b != kPinBlockLength) return UKEY_BAD_DATA;
  // The order matters: block B's position follows from a, and its start is checked against the
  // received length before B's length byte is read. The last test then covers the end of block B.
  if (reply[kLengthAAt] != a || popReplyBlockBAt(a) > received || reply[popReplyLengthBAt(a)] != b ||
      popReplyBlockBAt(a) + b > received)
    return UKEY_BAD_POPUP_REPLY;
  if (a > oldBlock.capacity() || b > newBlock.capacity()) return UKEY_BUFFER_TOO_SMALL;
  oldBlock.append(reply + kBlockAAt, a);
  newBlock.append(reply + popReplyBlockBAt(a), b);
  // The caller gets both blocks or neither, so one empty buffer clears the other too.
  if (oldBlock.isEmpty() || newBlock.isEmpty()) {
    oldBlock.clear();
    newBlock.clear();
    return UKEY_FAIL;
  }
  return 0;
}

int judgeTipReply(const unsigned char* reply, int length) {
  if (!usable(reply, length)) return UKEY_BAD_POPUP_REPLY;
  return reply[0] != kPopStatusDone ? UKEY_CANCELLED : 0;
}
