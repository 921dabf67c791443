/*
 * Resets an item to blank; the constructor depends on it to set the int members.
 */
#include "ContextDetectionItem.h"

void CContextDetectionItem::Init() {
  m_strTestItemName.clear();
  m_strTestItemNameEN.clear();
  m_nTestFunction = -1;
  m_nTestResult = -1;
  m_strTestItemResult.clear();
  m_strTestItemResultEN.clear();
  m_nTestType = -1;
  m_nTestVectorIndex = 0;
}
