// The pass side of CLoadingWnd: starting a pass, its worker, the reports it
// posts, and waiting for it to end.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>

#include "DetailedLog.h"
#include "LoadingWnd.h"
#include "LoadingWndReport.h"

// StartPass creates its worker through this pointer, so a replacement has to take pthread_create's
// arguments and return 0 or an error number; any non-zero value leads to the start-failure branch.
int (*CLoadingWnd::s_pfnCreateThread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
    pthread_create;

namespace {

// Pass numbers are unique in the process, so a report never matches a
// later pass, nor a window made later at the same address.
std::atomic<unsigned> g_nPassNumbers{0};

// The windows alive now; idle callbacks look their window up here.
std::mutex g_liveLock;
// The pointers are only compared, never followed, so a lookup works even for an address whose
// window is already gone.
std::set<const CLoadingWnd*> g_live;

}  // namespace

CLoadingWnd::CLoadingWnd(GtkWidget* pParentWnd) : m_pParentWnd(pParentWnd) {
  m_cdc.SetWnd(this);
  m_cdc.SetdownloadCb(DownloadCallback);
  std::lock_guard<std::mutex> lock(g_liveLock);
  g_live.insert(this);
}

CLoadingWnd::~CLoadingWnd() {
  {
    // Leaving the set first makes Receiver drop whatever the worker still posts while StopPass
    // waits. The braces release g_liveLock before that unbounded wait.
    std::lock_guard<std::mutex> lock(g_liveLock);
    g_live.erase(this);
  }
  StopPass(-1);
}

bool CLoadingWnd::IsLive(const CLoadingWnd* pWnd) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  return g_live.count(pWnd) != 0;
}

// The order of the checks matters: the report's pointer may dangle, so it is followed only after
// IsLive has found it. If the window has gone from pass 4 to pass 5, a late report numbered 4 gets
// null.
CLoadingWnd* CLoadingWnd::Receiver(const PassReport& report) {
  if (!IsLive(report.pWnd)) return nullptr;
  CLoadingWnd* self = report.pWnd;
  {
    std::lock_guard<std::mutex> lock(self->m_MutexSysDiagRunning);
    if (self->m_nShownPass != report.nPass) return nullptr;
  }
  return self->m_pLoadingWindow != nullptr ? self : nullptr;
}

void CLoadingWnd::AllItemsScan() { StartPass(kScanPass); }

void CLoadingWnd::AllItemScanRepair() { StartPass(kRepairPass); }

// The running flag is tested and set under one lock, so two callers cannot both start a pass. It
// is set before the thread exists, so IsPassRunning is true at once and the worker finds its
// number already in m_nRunningPass.
void CLoadingWnd::StartPass(int nKind) {
  const bool bRepair = nKind == kRepairPass;
  {
    std::lock_guard<std::mutex> lock(m_MutexSysDiagRunning);
    if (m_bIsSysDiagRunning) {
      printf("检测修复线程正在运行！\n");
      return;
    }
    m_bIsSysDiagRunning = true;
    m_nRunningPass = ++g_nPassNumbers;
    m_nShownPass = m_nRunningPass;
  }
  {
    // Cleared here rather than by the worker: a close that comes before the
    // worker runs still stops it.
    std::lock_guard<std::mutex> lock(m_mCancelFlag);
    m_bCancelFlag = false;
  }
  if (bRepair) FLOW_LOG(LOG_INFO, "++++++++++开始修复++++++++++");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // No one joins the worker; its end is known through m_bIsSysDiagRunning and m_passEnded instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const int nError =
      s_pfnCreateThread(&m_threadSysDiag, &attr, bRepair ? ContextScanRepairThread : ContextScanThread, this);
  pthread_attr_destroy(&attr);
  if (nError == 0) return;

  // No report will come: end the pass here and leave the window on the
  // diagnosis page, whose close button opens the gate.
  {
    std::lock_guard<std::mutex> lock(m_MutexSysDiagRunning);
    m_bIsSysDiagRunning = false;
    // Marking the number as ended releases WaitPassEnd, which then returns 0 for this pass, the
    // same value as for a pass without failures.
    m_nEndedPass = m_nRunningPass;
    m_nEndedFailed = 0;
  }
  m_passEnded.notify_all();
  if (bRepair)
    printf("Failed to create thread ContextScanRepairThread.\n");
  else
    FLOW_LOG(LOG_ERROR, "Failed to create thread ContextScanThread.");
  ShowStartFailure();
}

void* CLoadingWnd::ContextScanThread(void* pThis) {
  auto* self = static_cast<CLoadingWnd*>(pThis);
  self->ContextOperate(kScanPass);
  self->EndPass(kScanPass);
  return nullptr;
}

void* CLoadingWnd::ContextScanRepairThread(void* pThis) {
  auto* self = static_cast<CLoadingWnd*>(pThis);
  self->ContextOperate(kRepairPass);
  self->EndPass(kRepairPass);
  return nullptr;
}

void CLoadingWnd::EndPass(int nKind) {
  // The counts are copied while the pass still counts as running, because the next pass sets them
  // back to zero.
  const int nAll = m_cdc.m_nAllCount;
  const int nFailed = m_cdc.m_nFailedCount;
  auto* pReport = new PassReport();
  pReport->pWnd = this;
  pReport->nKind = nKind;
  pReport->nFailed = nFailed;
  {
    std::lock_guard<std::mutex> lock(m_MutexSysDiagRunning);
    pReport->nPass = m_nRunningPass;
    m_nEndedPass = m_nRunningPass;
    m_nEndedFailed = nFailed;
    m_bIsSysDiagRunning = false;
    // Notifying under the lock keeps the object alive for this call: a destructor waiting in
    // StopPass cannot return before the lock is free.
    m_passEnded.notify_all();
  }
  // The object may be gone from here on: only the copies above are used.
  g_idle_add(all_item_finish_callback, pReport);
  if (nKind == kScanPass) {
    FLOW_LOG(LOG_INFO, "ContextScanThread结束");
    FLOW_LOG(LOG_INFO, "++++++++++检测完成:total:%d,failed:%d,++++++++++", nAll, nFailed);
  } else {
    FLOW_LOG(LOG_INFO, "++++++++++修复完成:total:%d,failed:%d,++++++++++", nAll, nFailed);
  }
}

// Called directly, this neither sets the running flag nor posts an end report, and its item
// reports carry the number of the last pass started. Another kind, such as 1, returns 0 and leaves
// the counts alone.
int CLoadingWnd::ContextOperate(int nType) {
  if (nType != kScanPass && nType != kRepairPass) return 0;
  OneKeyRepair(nType);
  return m_cdc.m_nFailedCount;
}

bool CLoadingWnd::OneKeyRepair(int nType) {
  const bool bRepair = nType == kRepairPass;
  unsigned nPass;
  {
    std::lock_guard<std::mutex> lock(m_MutexSysDiagRunning);
    nPass = m_nRunningPass;
  }
  auto report = [this, nPass, nType]() {
    auto* pReport = new PassReport();
    pReport->pWnd = this;
    pReport->nPass = nPass;
    pReport->nKind = nType;
    return pReport;
  };
  if (!bRepair) FLOW_LOG(LOG_INFO, "++++++++++开始检测++++++++++");
  // With five items, one of type -1 and the others giving 1, 0, 2 and 1, the pass ends with 4 in
  // all, 2 successes, 1 failure and 1 warning. A result outside 0 to 2 raises only the total.
  m_cdc.m_nAllCount = m_cdc.m_nSuccessCount = m_cdc.m_nFailedCount = m_cdc.m_nWarningCount = 0;
  Post(pass_start_callback, report());
  for (size_t i = 0; i < m_cdc.m_itemList.size(); ++i) {
    const CContextDetectionItem& item = m_cdc.m_itemList[i];
    if (item.m_nTestType == -1) continue;
    ++m_cdc.m_nAllCount;
    PassReport* pScan = report();
    pScan->strText = (bRepair ? "正在修复:" : "正在检测:") + item.m_strTestItemName;
    FLOW_LOG(bRepair ? LOG_INFO : LOG_CHECK, "%s", pScan->strText.c_str());
    Post(scan_callback, pScan);

    const int nResult = m_cdc.OnDetection(static_cast<int>(i), bRepair);
    if (nResult == 0) ++m_cdc.m_nFailedCount;
    if (nResult == 2) ++m_cdc.m_nWarningCount;
    if (nResult == 1) ++m_cdc.m_nSuccessCount;
    PassReport* pItem = report();
    // The index is the position in m_itemList, skipped items included, so it can run ahead of
    // m_nAllCount.
    pItem->nIndex = static_cast<int>(i);
    pItem->nResult = nResult;
    pItem->nItemType = item.m_nTestType;
    pItem->strText = item.m_strTestItemName + item.m_strTestItemResult;
    FLOW_LOG(LOG_CH_RESULT, "%s", pItem->strText.c_str());
    Post(one_item_finish_callback, pItem);
    // Tested after the item, so a pass cancelled before it begins still runs its first item that
    // is not skipped. The result is true after a cancel too.
    if (IsCancelled()) break;
  }
  return true;
}

// Ownership of the record passes to the callback. g_idle_add only queues, so the worker can finish
// even while the main thread is blocked waiting for it.
void CLoadingWnd::Post(GSourceFunc pfnCallback, PassReport* pReport) { g_idle_add(pfnCallback, pReport); }

void CLoadingWnd::CancelScanOrRepair() {
  std::lock_guard<std::mutex> lock(m_mCancelFlag);
  m_bCancelFlag = true;
}

bool CLoadingWnd::IsCancelled() {
  std::lock_guard<std::mutex> lock(m_mCancelFlag);
  return m_bCancelFlag;
}

bool CLoadingWnd::IsPassRunning() {
  std::lock_guard<std::mutex> lock(m_MutexSysDiagRunning);
  return m_bIsSysDiagRunning;
}

unsigned CLoadingWnd::LastPassNumber() {
  std::lock_guard<std::mutex> lock(m_MutexSysDiagRunning);
  return m_nRunningPass;
}

int CLoadingWnd::WaitPassEnd(unsigned nPass, int nMilliseconds) {
  std::unique_lock<std::mutex> lock(m_MutexSysDiagRunning);
  // Numbers only grow, so "at least" also covers a pass that a later one has followed.
  auto ended = [&] { return m_nEndedPass >= nPass; };
  if (nMilliseconds < 0)
    m_passEnded.wait(lock, ended);
  else if (!m_passEnded.wait_for(lock, std::chrono::milliseconds(nMilliseconds), ended))
    return -1;
  // Only the latest failed count is kept: asking for pass 3 after pass 5 has ended gives 0, not
  // pass 3's count.
  return m_nEndedPass == nPass ? m_nEndedFailed : 0;
}

bool CLoadingWnd::StopPass(int nMilliseconds) {
  // Cleared before the window closes, so that closing cannot reach the owner.
  m_pCallBackTestFinish = nullptr;
  CloseWindow();
  m_cdc.m_Dlf.StopDownlaod();
  // The cancel flag must be set before the wait, otherwise the worker would go through all
  // remaining items first.
  CancelScanOrRepair();
  std::unique_lock<std::mutex> lock(m_MutexSysDiagRunning);
  auto idle = [this] { return !m_bIsSysDiagRunning; };
  if (nMilliseconds < 0) {
    m_passEnded.wait(lock, idle);
    return true;
  }
  return m_passEnded.wait_for(lock, std::chrono::milliseconds(nMilliseconds), idle);
}
