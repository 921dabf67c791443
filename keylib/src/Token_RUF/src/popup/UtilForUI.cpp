/*
 * Each pop-up operation becomes one request record sent over the pipe and one reply read back and
 * judged. The PIN operations give their payload to exchange and then pass the reply to a judge
 * function, which fills the output blocks; the tips go through tip, where the status alone
 * decides. exchange holds the conversation from before the send until the reply is in. directLink
 * picks the pipe pair and is only read here, although the methods take it by reference.
 */
#include "UtilForUI.h"

#include <cstring>
#include <vector>

#include "PopupPipe.h"
#include "PopupRecords.h"
#include "PopupReply.h"
#include "SecureWipe.h"
#include "UIDynamiLoad.h"
#include "UKeyError.h"

namespace {

// A received reply, wiped when it goes.
struct Reply {
  std::vector<unsigned char> bytes;
  int length = 0;

  const unsigned char* data() const { return bytes.data(); }
  // Wipes the full capacity, not just length bytes. exchange sizes the buffer once per Reply;
  // growing it later would leave an unwiped copy in freed memory.
  ~Reply() { secureWipe(bytes.data(), bytes.size()); }
};

// The request record: head and payload, or head and one zero byte.
std::vector<unsigned char> requestRecord(WndType type, unsigned wordA, unsigned wordB, const ByteArray* payload) {
  // A null payload gives 9 + 1 = 10 bytes, a 144-byte PIN payload 153. An empty but non-null
  // payload gives the 9-byte head alone.
  const std::size_t dataLength = payload != nullptr ? payload->length() : 1;
  std::vector<unsigned char> record(kPopHeadLength + dataLength, 0);
  record[offsetof(tagPopMsgStruct, type)] = static_cast<unsigned char>(type);
  setPopWord(&record[offsetof(tagPopMsgStruct, wordA)], wordA);
  setPopWord(&record[offsetof(tagPopMsgStruct, wordB)], wordB);
  // Without the length test an empty payload would index one past the end of the record.
  if (payload != nullptr && payload->length() > 0)
    std::memcpy(&record[offsetof(tagPopMsgStruct, data)], payload->data(), payload->length());
  return record;
}

// Sends one request and reads its reply: 0, or 0x8100 when the channel fails.
int exchange(WndType type, unsigned wordA, unsigned wordB, const ByteArray* payload, int replyCapacity,
             ReplyWait wait, bool directLink, Reply& reply) {
  if (checkPipFile() != 0) return UKEY_POPUP_FAILED;
  // The pop-up takes in 2048 bytes at most, so the longest payload is 2048 - 9 = 2039 bytes.
  if (payload != nullptr && payload->length() > static_cast<unsigned>(kPopRequestMax) - kPopHeadLength)
    return UKEY_POPUP_FAILED;
  std::vector<unsigned char> record = requestRecord(type, wordA, wordB, payload);
  // Held until this function returns, so that no other conversation can take the reply that
  // belongs to this request.
  const PopupConversation conversation;
  if (!conversation.held()) return UKEY_POPUP_FAILED;
  const int sent = pipSendMsg(record.data(), static_cast<int>(record.size()), directLink);
  // Stands before the check of sent, so a failed send clears the record too.
  secureWipe(record.data(), record.size());
  if (sent < 0) return UKEY_POPUP_FAILED;

  reply.bytes.assign(static_cast<std::size_t>(replyCapacity), 0);
  reply.length = pipRecvMsg(reply.bytes.data(), replyCapacity, directLink, wait);
  // An empty reply counts as a channel failure, so the judges get at least the status byte.
  if (reply.length < 1) return UKEY_POPUP_FAILED;
  return 0;
}

int tip(WndType type, unsigned wordA, unsigned wordB, ReplyWait wait, bool directLink) {
  Reply reply;
  const int rc = exchange(type, wordA, wordB, nullptr, kTipReplyCapacity, wait, directLink, reply);
  return rc != 0 ? rc : judgeTipReply(reply.data(), reply.length);
}

}  // namespace

UtilForUI::UtilForUI() { Singleton<UIDynamiLoad>::getInstance().load(); }

int UtilForUI::showUiForInputPin(ByteArray payload, ByteArrayBuffer& pinBlock, bool& directLink) {
  pinBlock.clear();
  Reply reply;
  // Word B tells the pop-up how many payload bytes follow the head.
  const int rc = exchange(WndType::kPinEntry, 0, payload.length(), &payload, kPinReplyCapacity,
                          ReplyWait::kWhilePopupRuns, directLink, reply);
  // Comes before the check of rc, so the payload is dropped after a failed exchange as well.
  payload.clear();
  if (rc != 0) return rc;
  return judgePinEntryReply(reply.data(), reply.length, directLink, pinBlock);
}

int UtilForUI::showUiForChangePin(ByteArray payload, ByteArrayBuffer& oldBlock, ByteArrayBuffer& newBlock,
                                  bool& directLink) {
  oldBlock.clear();
  newBlock.clear();
  Reply reply;
  // Needs the larger reply buffer: two 128-byte blocks make 10 + 128 + 1 + 128 = 267 bytes, more
  // than the 256 of the other PIN operations.
  const int rc = exchange(WndType::kChangePin, 0, payload.length(), &payload, kChangePinReplyCapacity,
                          ReplyWait::kWhilePopupRuns, directLink, reply);
  payload.clear();
  if (rc != 0) return rc;
  return judgeChangePinReply(reply.data(), reply.length, oldBlock, newBlock);
}

int UtilForUI::showUiForChangeInitPin(ByteArray payload, ByteArrayBuffer& pinBlock, bool& directLink) {
  pinBlock.clear();
  Reply reply;
  const int rc = exchange(WndType::kFirstPin, 0, payload.length(), &payload, kPinReplyCapacity,
                          ReplyWait::kWhilePopupRuns, directLink, reply);
  payload.clear();
  if (rc != 0) return rc;
  return judgeFirstPinReply(reply.data(), reply.length, pinBlock);
}

int UtilForUI::showTipsForLcdSignature(bool& directLink) {
  return tip(WndType::kConfirmTrade, 0, 1, ReplyWait::kBounded, directLink);
}

int UtilForUI::closeTipsForLcdSignature(bool& directLink) {
  // Word B is 1 here and 0 in closeTips; nothing else tells the two close requests apart.
  return tip(WndType::kCloseWindow, 0, 1, ReplyWait::kBounded, directLink);
}

int UtilForUI::showTipsForLastTwoTimes(int tries, bool& directLink) {
  return tip(WndType::kPressKeyTip, 0, static_cast<unsigned>(tries), ReplyWait::kBounded, directLink);
}

int UtilForUI::closeTips(bool& directLink) {
  return tip(WndType::kCloseWindow, 0, 0, ReplyWait::kBounded, directLink);
}

int UtilForUI::showTipsForChangePin(bool& directLink) {
  // Word A 1 marks this tip; showTipsForLastTwoTimes sends the same type with word A 0 and the
  // tries in word B.
  return tip(WndType::kPressKeyTip, 1, 0, ReplyWait::kBounded, directLink);
}

int UtilForUI::showTipsForGeneral(unsigned code, bool& directLink) {
  return tip(WndType::kGeneralTip, code, 0, ReplyWait::kBounded, directLink);
}

int UtilForUI::showPinRetryTimes(int tries, bool& directLink) {
  Reply reply;
  // Waits as the PIN windows do, not bounded like the tips, and reports only a channel failure.
  const int rc = exchange(WndType::kMessageBox, 0xE1, static_cast<unsigned>(tries), nullptr, kTipReplyCapacity,
                          ReplyWait::kWhilePopupRuns, directLink, reply);
  return rc != 0 ? rc : 0;  // the user's answer does not matter
}

int UtilForUI::showModelessUiForGenKeyPair(bool&) { return 0; }
int UtilForUI::showTipsForInitPin(bool&) { return 0; }
int UtilForUI::closeNotModalWindow(bool&) { return 0; }
