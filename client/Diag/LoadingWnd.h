#pragma once
// CLoadingWnd: the loading and diagnosis window, and the start-up gate.
// Page 0 shows "正在加载，请稍候..." while a pass runs; page 1 lists the
// results with the buttons scan, repair and close. A pass runs the items of
// m_cdc on a worker thread (scan: check only; repair: check and repair);
// every result reaches the window through an idle callback. The owner hears
// through m_pCallBackTestFinish: 0 every item passed on the loading page
// (the window then closes), 1 a scan found failures, 2 the user closed the
// window.
//
// One pass at a time: a start while one runs does nothing. Every report
// carries the number of its pass, so reports of an earlier pass, or of a
// pass whose window was closed, change nothing. The object must outlive its
// worker: StopPass before deleting it.

#include <gtk/gtk.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "ContextDetection.h"
#include "DiagList.h"

typedef void (*PCALLBACKTESTFINISH)(void* pvoid, int nret);

enum TAB_TYPE { TAB_LOADING = 0, TAB_SYSDIAG = 1 };

class CLoadingWnd {
 public:
  explicit CLoadingWnd(GtkWidget* pParentWnd);
  // Waits for a running worker (see StopPass for a bounded wait).
  ~CLoadingWnd();
  CLoadingWnd(const CLoadingWnd&) = delete;
  CLoadingWnd& operator=(const CLoadingWnd&) = delete;

  // The page to open with; call before InitLoadingWnd.
  void SetLoadingWndTabType(TAB_TYPE nTYpe) { tab_type = nTYpe; }
  TAB_TYPE GetLoadingWndTabType() const { return tab_type; }

  // Builds and shows the window from a fresh builder; nothing when open.
  void InitLoadingWnd();
  // Empties the list and adds the five hidden folder rows.
  void InitListView();
  // Start a pass on a worker thread and return at once.
  void AllItemsScan();
  void AllItemScanRepair();
  // The running pass stops after its current item.
  void CancelScanOrRepair();
  // One pass of kind 0 (scan) or 3 (repair) on the calling thread; the
  // number of failed items.
  int ContextOperate(int nType);
  bool OneKeyRepair(int nType);

  bool IsPassRunning();
  // Number of the last pass started (0 before any).
  unsigned LastPassNumber();
  // Waits until pass nPass has ended; its failed count, -1 when it did not
  // end within nMilliseconds (negative: no bound).
  int WaitPassEnd(unsigned nPass, int nMilliseconds);
  // Closes the window without a callback, stops the download and the pass
  // and waits up to nMilliseconds for the worker: true when none runs.
  bool StopPass(int nMilliseconds);

  // Creates the detached worker; a test may put a failing one in place.
  static int (*s_pfnCreateThread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

  GtkWidget* m_pParentWnd;
  GtkBuilder* m_Loading_pbuilder = nullptr;
  GtkWidget* m_pLoadingWindow = nullptr;
  GtkWidget* m_pTabNoteBook = nullptr;
  GtkWidget* m_pImageLoadBk = nullptr;
  GtkWidget* m_pImageGif = nullptr;
  GtkWidget* m_pLabelview = nullptr;
  GtkWidget* m_pProgressDownload = nullptr;
  GtkWidget* m_pLabelSpeed = nullptr;
  GtkWidget* m_pLabelcontext = nullptr;
  GtkWidget* m_pButtonScan = nullptr;
  GtkWidget* m_pButtonRepair = nullptr;
  GtkWidget* m_pButtonClose = nullptr;
  GtkWidget* m_pScrollWindow = nullptr;
  CContextDetection m_cdc;
  PCALLBACKTESTFINISH m_pCallBackTestFinish = nullptr;
  void* m_pvoid = nullptr;
  pthread_t m_threadSysDiag{};
  CList* m_pList = nullptr;
  Node* m_pError = nullptr;
  Node* m_pWaring = nullptr;
  Node* m_pSystem = nullptr;
  Node* m_pUsbkey = nullptr;
  Node* m_pSetup = nullptr;
  TAB_TYPE tab_type = TAB_LOADING;

  std::mutex m_MutexSysDiagRunning;
  bool m_bIsSysDiagRunning = false;
  std::mutex m_mCancelFlag;
  bool m_bCancelFlag = false;

  // Signal handlers and idle callbacks (main thread).
  static gboolean on_button_press(GtkWidget* pWidget, GdkEventButton* pEvent, gpointer pThis);
  static void button_scan_click(GtkWidget*, gpointer pThis);
  static void button_repair_click(GtkWidget*, gpointer pThis);
  static void button_close_click(GtkWidget*, gpointer pThis);
  static void on_list_item_clicked(GtkListBox*, GtkListBoxRow* pRow, gpointer pThis);
  static gboolean scan_callback(gpointer pReport);
  static gboolean one_item_finish_callback(gpointer pReport);
  static gboolean all_item_finish_callback(gpointer pReport);
  static gboolean UpdateProgress(gpointer pSharedData);
  // The detection object's download progress: queues UpdateProgress.
  static void DownloadCallback(SharedData* pData);

 private:
  struct PassReport;
  static gboolean pass_start_callback(gpointer pReport);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer pThis);
  static void* ContextScanThread(void* pThis);
  static void* ContextScanRepairThread(void* pThis);
  // The window that may take this report, or null.
  static CLoadingWnd* Receiver(const PassReport& report);
  static bool IsLive(const CLoadingWnd* pWnd);
  void StartPass(int nKind);
  void StartFromButton(int nKind);
  void EndPass(int nKind);
  void ShowStartFailure();
  void Post(GSourceFunc pfnCallback, PassReport* pReport);
  void CloseWindow();
  void SetStatus(const char* pszText, const char* pszColour);
  bool IsCancelled();

  std::condition_variable m_passEnded;
  unsigned m_nRunningPass = 0;  // under m_MutexSysDiagRunning
  unsigned m_nEndedPass = 0;    // under m_MutexSysDiagRunning
  int m_nEndedFailed = 0;       // under m_MutexSysDiagRunning
  unsigned m_nShownPass = 0;    // main thread: the pass the window shows
};
