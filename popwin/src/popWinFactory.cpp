/*
 * Turns a request's window type into a new dialog, with both PIN entry types sharing GetUserPin.
 * An unlisted type gives null, so the result must be checked before use.
 */
#include "popWinFactory.h"

#include "ChangePinDlg.h"
#include "GetUserPin.h"
#include "KeyInitDlg.h"
#include "PinConfirm.h"
#include "XmlShow.h"
#include "msgDlg.h"

ZQWnd_Base* popWinFactory::createPopWin(WndType type) {
  switch (type) {
    case WndType::kPinEntry:
    case WndType::kPinEntryAlt:
      return new GetUserPin;
    case WndType::kChangePin:
      return new ChangePinDlg;
    case WndType::kFirstPin:
      return new KeyInitDlg;
    case WndType::kPressKeyTip:
      return new PinConfirm;
    case WndType::kMessageBox:
      return new msgDlg;
    case WndType::kConfirmTrade:
      return new XmlShow;
    default:
      return nullptr;
  }
}
