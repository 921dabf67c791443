#pragma once
// What a pass of CLoadingWnd posts to the main loop; private to the window.

#include <string>

#include "LoadingWnd.h"

// Pass kinds, as ContextOperate takes them.
constexpr int kScanPass = 0;
constexpr int kRepairPass = 3;

// One record per report, freed by the idle callback that takes it. The
// window pointer is only a key: the callback asks whether that window still
// lives and still shows pass nPass.
struct CLoadingWnd::PassReport {
  CLoadingWnd* pWnd = nullptr;
  unsigned nPass = 0;
  int nKind = kScanPass;
  std::string strText;  // "正在检测:" + name, or name + result text
  int nIndex = -1;      // item report: the item, its result and group
  int nResult = -1;
  int nItemType = -1;
  int nFailed = 0;  // pass report
};
