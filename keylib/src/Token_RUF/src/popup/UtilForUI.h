#ifndef TUVK_UTILFORUI_H
#define TUVK_UTILFORUI_H

#include "ByteArray.h"

// The key libraries' client of the PIN pop-up program. Each operation is one
// request and one reply over the pipe pair of the device (the "_DEZO" pair
// for a direct-link key). Results: 0, 0x8100 channel failure, 0x8101
// cancelled or refused, 0x8003 wrong block sizes, 0x8203 malformed reply,
// 0x8204 an output buffer too small, -1 empty result. The output blocks are
// emptied first and are filled only on success (PopupReply.h).
class UtilForUI {
 public:
  UtilForUI();

  int showUiForInputPin(ByteArray payload, ByteArrayBuffer& pinBlock, bool& directLink);
  int showUiForChangePin(ByteArray payload, ByteArrayBuffer& oldBlock, ByteArrayBuffer& newBlock, bool& directLink);
  int showUiForChangeInitPin(ByteArray payload, ByteArrayBuffer& pinBlock, bool& directLink);
  int showTipsForLcdSignature(bool& directLink);
  int closeTipsForLcdSignature(bool& directLink);
  int showTipsForLastTwoTimes(int tries, bool& directLink);
  int closeTips(bool& directLink);
  int showTipsForChangePin(bool& directLink);
  int showTipsForGeneral(unsigned code, bool& directLink);
  int showPinRetryTimes(int tries, bool& directLink);
  int showModelessUiForGenKeyPair(bool& directLink);
  int showTipsForInitPin(bool& directLink);
  int closeNotModalWindow(bool& directLink);
};

#endif
