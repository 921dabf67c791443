#ifndef TUVK_POPWIN_POPWINFACTORY_H
#define TUVK_POPWIN_POPWINFACTORY_H

#include "PopupRecords.h"

class ZQWnd_Base;

class popWinFactory {
 public:
  // A new window (no parent) for the window-type byte, or none.
  static ZQWnd_Base* createPopWin(WndType type);
};

#endif
