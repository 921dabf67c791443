#ifndef TUVK_POPUPREPLY_H
#define TUVK_POPUPREPLY_H

#include "ByteArray.h"

// How the key libraries judge a pop-up reply, after it was cut to the
// operation's reply buffer. Results: 0, 0x8101 cancelled or refused, 0x8003
// wrong block sizes, 0x8203 malformed reply, 0x8204 an output buffer too
// small for its block, -1 empty result. The output blocks are cleared first
// and hold a block only when the result is 0.

// The reply buffer of each operation.
const int kPinReplyCapacity = 256;
const int kChangePinReplyCapacity = 1024;
const int kTipReplyCapacity = 256;

// PIN entry: the plain build answers a 128-byte PIN block, the direct-link
// build the PIN characters.
int judgePinEntryReply(const unsigned char* reply, int length, bool directLink, ByteArrayBuffer& pinBlock);
int judgeFirstPinReply(const unsigned char* reply, int length, ByteArrayBuffer& pinBlock);
int judgeChangePinReply(const unsigned char* reply, int length, ByteArrayBuffer& oldBlock, ByteArrayBuffer& newBlock);
// Tips and confirmations: only the status counts.
int judgeTipReply(const unsigned char* reply, int length);

#endif
