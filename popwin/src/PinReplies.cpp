/*
 * Packs PIN blocks into reply records and works out how many bytes to send. changePinReply starts
 * from oneBlockReply and adds the second length byte and block at offsets that depend on the first
 * block's length. Each PinReply copy wipes its own record when destroyed.
 */
#include "PinReplies.h"

#include <cstring>

#include "SecureWipe.h"

namespace popwin {

PinReply::~PinReply() { secureWipe(&record, sizeof record); }

PinReply oneBlockReply(const ByteArray& block) {
  PinReply reply;
  const unsigned length = block.length();
  reply.record.status = kPopStatusDone;
  setPopWord(reply.record.wordA, length);
  reply.record.lengthA = static_cast<unsigned char>(length);
  std::memcpy(reply.record.blocks, block.data(), length);
  // Only the used part counts: 10 + 128 = 138 bytes for a PIN block.
  reply.length = static_cast<int>(offsetof(tagPopReplyStruct, blocks) + length);
  return reply;
}

PinReply changePinReply(const ByteArray& oldBlock, const ByteArray& newBlock) {
  PinReply reply = oneBlockReply(oldBlock);
  const std::size_t lengthA = oldBlock.length();
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&reply.record);
  setPopWord(reply.record.wordB, newBlock.length());
  bytes[popReplyLengthBAt(lengthA)] = static_cast<unsigned char>(newBlock.length());
  // With two 128-byte blocks this one starts at 139, and 139 + 128 + 1 = 268. The last byte is
  // already zero because the record starts zeroed.
  std::memcpy(bytes + popReplyBlockBAt(lengthA), newBlock.data(), newBlock.length());
  // The block is followed by one zero byte.
  reply.length = static_cast<int>(popReplyBlockBAt(lengthA) + newBlock.length() + 1);
  return reply;
}

}  // namespace popwin
