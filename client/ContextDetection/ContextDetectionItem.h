#pragma once
// CContextDetectionItem: one line of the diagnosis list, the check it runs
// and its last result.

#include <string>

class CContextDetectionItem {
 public:
  CContextDetectionItem() { Init(); }
  // Name empty, no check, no result, no group, index 0.
  void Init();

  std::string m_strTestItemName;
  std::string m_strTestItemNameEN;
  int m_nTestFunction;  // 0 package, 1 operating system, 2 key driver, -1 none
  int m_nTestResult;    // 1 passed, 0 failed, 2 warning, -1 none yet
  std::string m_strTestItemResult;
  std::string m_strTestItemResultEN;
  int m_nTestType;         // list group: 0 system, 5 package, 2 USB key, -1 none
  int m_nTestVectorIndex;  // index in the bank list's Setup or USBKey list
};
