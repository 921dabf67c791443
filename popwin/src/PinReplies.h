#ifndef TUVK_POPWIN_PINREPLIES_H
#define TUVK_POPWIN_PINREPLIES_H

#include "ByteArray.h"
#include "PopupRecords.h"

namespace popwin {

// A reply record on its way out; wiped when it goes (it may carry PIN
// characters).
struct PinReply {
  tagPopReplyStruct record{};
  int length = 0;

  PinReply() = default;
  PinReply(const PinReply& other) = default;
  ~PinReply();
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(&record); }
};

// Status 0 with one block: the PIN block (138 bytes) or, in the
// direct-link build, the PIN characters (10 + n bytes).
PinReply oneBlockReply(const ByteArray& block);
// Status 0 with the old and the new PIN's blocks and a trailing zero byte
// (268 bytes).
PinReply changePinReply(const ByteArray& oldBlock, const ByteArray& newBlock);

}  // namespace popwin

#endif
