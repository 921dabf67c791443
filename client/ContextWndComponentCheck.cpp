// The component re-check after a replaced bank list.
#include <condition_variable>
#include <functional>
#include <mutex>

#include "ContextWnd.h"
#include "DetailedLog.h"

namespace {

// Lives on the stack of the waiting thread, so nothing may touch it once that thread has seen
// bDone.
struct MainLoopCall {
  std::function<void()> fn;
  std::mutex lock;
  std::condition_variable doneSignal;
  bool bDone = false;
};

gboolean RunMainLoopCall(gpointer pCall) {
  auto* pMainCall = static_cast<MainLoopCall*>(pCall);
  pMainCall->fn();
  // Flag and notification both happen under the lock: the waiter cannot return and destroy the
  // call before the lock is released.
  std::lock_guard<std::mutex> lock(pMainCall->lock);
  pMainCall->bDone = true;
  pMainCall->doneSignal.notify_all();
  return G_SOURCE_REMOVE;
}

// Runs fn on the main loop (at once when called there) and waits for it:
// the bank list and the check window belong to the main thread.
void RunOnMainLoop(std::function<void()> fn) {
  MainLoopCall call;
  call.fn = std::move(fn);
  g_main_context_invoke(nullptr, RunMainLoopCall, &call);
  std::unique_lock<std::mutex> lock(call.lock);
  // The predicate also covers a call that finished before the wait began, whose notification
  // nobody heard.
  call.doneSignal.wait(lock, [&] { return call.bDone; });
}

}  // namespace

// Tries until it finds the check window idle. Testing for a running pass and starting a new one
// share one main loop call, so nothing else on that loop can start a pass in between. A busy round
// waits for that pass to end and tries again.
gpointer CContextWnd::CheckEBankComponentStateThread(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  FLOW_LOG(LOG_INFO, "CheckEBankComponentStateThread 线程启动");
  CLoadingWnd* pLoading = nullptr;
  unsigned nPass = 0;
  for (;;) {
    bool bBusy = false;
    RunOnMainLoop([&] {
      if (self->m_pLoadingWnd == nullptr) self->m_pLoadingWnd = new CLoadingWnd(self->window);
      pLoading = self->m_pLoadingWnd;
      // The items are rebuilt only while no pass walks them.
      if (pLoading->IsPassRunning()) {
        bBusy = true;
        return;
      }
      self->m_CefSsl.m_Bank.CleanUp();
      self->m_CefSsl.m_Bank = *self->m_pBank;
      if (!self->m_parse.LoadBankList(self->m_pBank)) FLOW_LOG(LOG_ERROR, "LoadBankList 失败");
      pLoading->m_cdc.m_Bank.CleanUp();
      pLoading->m_cdc.m_Bank = *self->m_pBank;
      pLoading->m_cdc.m_pBank = &pLoading->m_cdc.m_Bank;
      // With no callback this pass does not reach TestFinish, which would open the browser a
      // second time or begin a repair.
      pLoading->m_pCallBackTestFinish = nullptr;
      pLoading->InitListView();
      pLoading->m_cdc.InitAllTestItem();
      pLoading->AllItemsScan();
      // Noted right after the start, so the wait below is for this very pass. That wait stays on
      // this thread and leaves the main loop free.
      nPass = pLoading->LastPassNumber();
    });
    if (!bBusy) break;
    pLoading->WaitPassEnd(pLoading->LastPassNumber(), -1);
  }
  if (pLoading->WaitPassEnd(nPass, -1) > 0) {
    FLOW_LOG(LOG_INFO, "检测到网银组件更新，请关闭所有浏览器后重新启动客户端,完成初始化");
    // The box is GTK work and so is left to the main loop.
    g_idle_add(ComponetUpdateMessage, self);
  }
  return nullptr;
}

gboolean CContextWnd::ComponetUpdateMessage(gpointer pThis) {
  auto* self = static_cast<CContextWnd*>(pThis);
  // The answer is not used: the box informs, and the client runs on until the user restarts it.
  show_message_dialog(self->window, "检测到网银组件更新，请关闭所有浏览器\n后重新启动客户端,完成初始化", "提示",
                      GTK_BUTTONS_OK);
  return G_SOURCE_REMOVE;
}
