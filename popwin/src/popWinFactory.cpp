#include "popWinFactory.h"

#include "ChangePinDlg.h"
#include "GetUserPin.h"
#include "KeyInitDlg.h"

ZQWnd_Base* popWinFactory::createPopWin(WndType type) {
  switch (type) {
    case WndType::kPinEntry:
    case WndType::kPinEntryAlt:
      return new GetUserPin;
    case WndType::kChangePin:
      return new ChangePinDlg;
    case WndType::kFirstPin:
      return new KeyInitDlg;
    default:
      return nullptr;
  }
}
