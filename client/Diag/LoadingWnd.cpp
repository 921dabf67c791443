// The window side of CLoadingWnd: building, buttons, the result list and
// the idle callbacks that show a pass's reports.
#include "LoadingWnd.h"

#include <cstdio>
#include <memory>
#include <string>

#include "GtkUtility.h"
#include "LoadingWndReport.h"
#include "ScreenResolution.h"

namespace {

const char kLoadingText[] = "正在加载，请稍候...";
const char kErrorIcon[] = "/res/skin/list/list_TreeStateError.png";
const char kWarningIcon[] = "/res/skin/list/list_TreeStateWaring.png";
const char kOkIcon[] = "/res/skin/list/list_TreeStateOK.png";

// These helpers accept null because the layout may lack a widget and CloseWindow resets every
// widget pointer.
void SetLabel(GtkWidget* pLabel, const std::string& strText) {
  if (pLabel != nullptr) gtk_label_set_text(GTK_LABEL(pLabel), strText.c_str());
}

void SetButtonLabel(GtkWidget* pButton, const char* pszText) {
  if (pButton != nullptr) gtk_button_set_label(GTK_BUTTON(pButton), pszText);
}

void SetShown(GtkWidget* pWidget, bool bShown) {
  if (pWidget != nullptr) gtk_widget_set_visible(pWidget, bShown);
}

// The format must hold exactly one int conversion. Text beyond 127 bytes is cut off.
std::string Format(const char* pszFormat, int nValue) {
  char szText[128];
  snprintf(szText, sizeof(szText), pszFormat, nValue);
  return szText;
}

}  // namespace

// m_pLoadingWindow doubles as the "open" flag: while it is set a second call does nothing, and
// after CloseWindow has reset it the window is built anew.
void CLoadingWnd::InitLoadingWnd() {
  if (m_pLoadingWindow != nullptr) return;
  {
    // Reports of a pass started before this window never land in it.
    std::lock_guard<std::mutex> lock(m_MutexSysDiagRunning);
    m_nShownPass = 0;
  }
  const bool bLarge = UseLargeResources(ScreenDpi());
  const char* pszUi = bLarge ? "/res/loading1.5.ui" : "/res/loading.ui";
  const char* pszCss = bLarge ? "/res/style1.5.css" : "/res/style.css";
  // A builder can be left from an earlier call that found no window in its layout, since that path
  // returns without CloseWindow.
  if (m_Loading_pbuilder != nullptr) g_object_unref(m_Loading_pbuilder);
  m_Loading_pbuilder = gtk_builder_new();
  if (!gtk_builder_add_from_resource(m_Loading_pbuilder, pszUi, nullptr))
    printf("Failed to load res/loading.ui resource\n");
  auto widget = [this](const char* pszId) {
    GObject* pObject = gtk_builder_get_object(m_Loading_pbuilder, pszId);
    return pObject ? GTK_WIDGET(pObject) : nullptr;
  };
  m_pLoadingWindow = widget("window_loading");
  m_pTabNoteBook = widget("myNoteBook");
  m_pImageLoadBk = widget("image_loadbk");
  m_pImageGif = widget("image_gif");
  m_pLabelview = widget("label_view");
  m_pProgressDownload = widget("progress_download");
  m_pLabelSpeed = widget("label_speed");
  m_pLabelcontext = widget("label_context");
  m_pButtonScan = widget("button_scan");
  m_pButtonRepair = widget("button_repair");
  m_pButtonClose = widget("button_close");
  m_pScrollWindow = widget("scroll_context");
  // Returns before the list is created, so InitListView has nothing to fill and returns too.
  if (m_pLoadingWindow == nullptr) return;

  GtkWindow* pWindow = GTK_WINDOW(m_pLoadingWindow);
  gtk_window_set_decorated(pWindow, FALSE);
  gtk_window_set_skip_taskbar_hint(pWindow, TRUE);
  gtk_window_set_position(pWindow, GTK_WIN_POS_CENTER);
  if (m_pParentWnd != nullptr) gtk_window_set_transient_for(pWindow, GTK_WINDOW(m_pParentWnd));
  gtk_window_set_resizable(pWindow, FALSE);
  gtk_widget_add_events(m_pLoadingWindow, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(m_pLoadingWindow, "button-press-event", G_CALLBACK(on_button_press), this);
  // A close request of the window manager closes as the close button does,
  // so the gate is never left shut with the window gone.
  g_signal_connect(m_pLoadingWindow, "delete-event", G_CALLBACK(on_delete_event), this);
  if (m_pScrollWindow != nullptr)
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_pScrollWindow), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);

  if (m_pTabNoteBook != nullptr) gtk_notebook_set_current_page(GTK_NOTEBOOK(m_pTabNoteBook), tab_type);
  if (m_pImageGif != nullptr) gtk_image_set_from_resource(GTK_IMAGE(m_pImageGif), "/res/skin/gif/gif_login2.gif");
  if (m_pImageLoadBk != nullptr) gtk_image_set_from_resource(GTK_IMAGE(m_pImageLoadBk), "/res/harbrow.png");
  AddResourceCss(pszCss);

  if (m_pButtonScan != nullptr) g_signal_connect(m_pButtonScan, "clicked", G_CALLBACK(button_scan_click), this);
  if (m_pButtonRepair != nullptr)
    g_signal_connect(m_pButtonRepair, "clicked", G_CALLBACK(button_repair_click), this);
  if (m_pButtonClose != nullptr) g_signal_connect(m_pButtonClose, "clicked", G_CALLBACK(button_close_click), this);
  // The list belongs to this window alone: CloseWindow deletes it and the next build makes
  // another.
  m_pList = new CList();
  if (m_pScrollWindow != nullptr) gtk_container_add(GTK_CONTAINER(m_pScrollWindow), m_pList->widget());
  g_signal_connect(m_pList->widget(), "row-activated", G_CALLBACK(on_list_item_clicked), this);

  gtk_widget_show_all(m_pLoadingWindow);
  // show_all ignores a page switch made while the pages were hidden.
  if (m_pTabNoteBook != nullptr) gtk_notebook_set_current_page(GTK_NOTEBOOK(m_pTabNoteBook), tab_type);
  // show_all has just shown these three as well. The bar returns with the first progress report,
  // the scan button when a pass ends clean or can't start.
  SetShown(m_pProgressDownload, false);
  SetShown(m_pLabelSpeed, false);
  SetShown(m_pButtonScan, false);
}

// Empties the list and adds the five result folders again. RemoveAll frees the old nodes, so the
// folder pointers are stale until they are reassigned below.
void CLoadingWnd::InitListView() {
  if (m_pList == nullptr) return;
  m_pList->RemoveAll();
  auto folder = [this](const char* pszName, const char* pszColour) {
    FriendListItemInfo info;
    info.folder = true;
    info.description = pszName;
    Node* pNode = m_pList->AddNode(info, nullptr);
    if (pszColour != nullptr)
      CGtkUtility::setWidgetColor(pNode->data().ListItem_.label, GTK_STATE_FLAG_NORMAL, pszColour);
    // A folder stays hidden until one_item_finish_callback files the first result in it, so empty
    // groups never show.
    gtk_widget_hide(GTK_WIDGET(pNode->data().list_elment_));
    return pNode;
  };
  // The order of these calls is the order on screen, with errors and warnings on top.
  m_pError = folder("错误项", "red");
  m_pWaring = folder("警告项", "#ffca00");
  m_pSystem = folder("系统环境", nullptr);
  m_pSetup = folder("其他组件", nullptr);
  m_pUsbkey = folder("UKEY用户相关", nullptr);
}

// Can be called with parts already missing, since each pointer is tested or may be null. The
// object itself stays and InitLoadingWnd can open a new window.
void CLoadingWnd::CloseWindow() {
  {
    std::lock_guard<std::mutex> lock(m_MutexSysDiagRunning);
    // Done first, so that reports still waiting in the main loop no longer count as belonging to
    // the shown pass.
    m_nShownPass = 0;
  }
  // The rows go before the window, which would otherwise take them along.
  delete m_pList;
  m_pList = nullptr;
  // These pointed at nodes of the list just deleted.
  m_pError = m_pWaring = m_pSystem = m_pUsbkey = m_pSetup = nullptr;
  if (m_pLoadingWindow != nullptr) gtk_widget_destroy(m_pLoadingWindow);
  m_pLoadingWindow = nullptr;
  // Destroying the window destroyed its children, so every widget pointer is cleared for the null
  // tests elsewhere.
  m_pTabNoteBook = m_pImageLoadBk = m_pImageGif = m_pLabelview = nullptr;
  m_pProgressDownload = m_pLabelSpeed = m_pLabelcontext = nullptr;
  m_pButtonScan = m_pButtonRepair = m_pButtonClose = m_pScrollWindow = nullptr;
  if (m_Loading_pbuilder != nullptr) g_object_unref(m_Loading_pbuilder);
  m_Loading_pbuilder = nullptr;
}

void CLoadingWnd::SetStatus(const char* pszText, const char* pszColour) {
  SetLabel(m_pLabelcontext, pszText);
  CGtkUtility::setWidgetColor(m_pLabelcontext, GTK_STATE_FLAG_NORMAL, pszColour);
}

// Without an open window there is nowhere to show the failure and nothing happens. Otherwise it
// switches to page 1 and offers the scan button for another try.
void CLoadingWnd::ShowStartFailure() {
  if (m_pLoadingWindow == nullptr) return;
  tab_type = TAB_SYSDIAG;
  if (m_pTabNoteBook != nullptr) gtk_notebook_set_current_page(GTK_NOTEBOOK(m_pTabNoteBook), 1);
  SetStatus("检测修复线程启动失败，请稍后重试!", "red");
  SetButtonLabel(m_pButtonScan, "检测");
  SetButtonLabel(m_pButtonClose, "忽略");
  SetShown(m_pButtonScan, true);
  SetShown(m_pButtonRepair, false);
}

gboolean CLoadingWnd::on_button_press(GtkWidget* pWidget, GdkEventButton* pEvent, gpointer) {
  // Presses that reach here from the list's scrolled area carry that area's
  // coordinates: only the window's own surface is the title strip.
  if (pEvent->window != gtk_widget_get_window(pWidget)) return FALSE;
  return DragByTitleStrip(pWidget, pEvent, 60);
}

void CLoadingWnd::button_scan_click(GtkWidget*, gpointer pThis) {
  static_cast<CLoadingWnd*>(pThis)->StartFromButton(kScanPass);
}

void CLoadingWnd::button_repair_click(GtkWidget*, gpointer pThis) {
  static_cast<CLoadingWnd*>(pThis)->StartFromButton(kRepairPass);
}

// The buttons reuse the items; whoever changes the bank list rebuilds them.
void CLoadingWnd::StartFromButton(int nKind) {
  if (IsPassRunning()) {
    printf("检测修复线程正在运行！\n");
    return;
  }
  SetButtonLabel(m_pButtonScan, "取消");
  // Drops the last pass's rows, so it has to come after the running test and before StartPass: a
  // running pass keeps its rows, and a new one reports into fresh folders.
  InitListView();
  StartPass(nKind);
}

// Stops the download and the pass, then closes the window, and only then tells the owner. Code 2
// means closed from the window, 1 that a scan found failures, 0 that a pass ended clean and the
// window closed itself.
void CLoadingWnd::button_close_click(GtkWidget*, gpointer pThis) {
  auto* self = static_cast<CLoadingWnd*>(pThis);
  self->m_cdc.m_Dlf.StopDownlaod();
  self->CancelScanOrRepair();
  SetLabel(self->m_pLabelcontext, kLoadingText);
  self->tab_type = TAB_LOADING;
  if (self->m_pTabNoteBook != nullptr) gtk_notebook_set_current_page(GTK_NOTEBOOK(self->m_pTabNoteBook), 0);
  // Taken before the call: no code follows 2.
  PCALLBACKTESTFINISH pfnFinish = self->m_pCallBackTestFinish;
  // Cleared before closing, so the callback can't be called again for this run.
  self->m_pCallBackTestFinish = nullptr;
  self->CloseWindow();
  if (pfnFinish != nullptr) pfnFinish(self->m_pvoid, 2);
}

gboolean CLoadingWnd::on_delete_event(GtkWidget*, GdkEvent*, gpointer pThis) {
  button_close_click(nullptr, pThis);
  // TRUE stops GTK's default handler, which would destroy a window that CloseWindow has already
  // destroyed.
  return TRUE;
}

void CLoadingWnd::on_list_item_clicked(GtkListBox*, GtkListBoxRow* pRow, gpointer pThis) {
  auto* self = static_cast<CLoadingWnd*>(pThis);
  // CList::AddNode stored this pointer. CanExpand turns down null and item rows, so only folders
  // with items fold.
  auto* pNode = static_cast<Node*>(g_object_get_data(G_OBJECT(pRow), "custom-data"));
  if (self->m_pList != nullptr && self->m_pList->CanExpand(pNode))
    self->m_pList->SetChildVisible(pNode, !pNode->data().child_visible_);
  printf("List %d item clicked!\n", gtk_list_box_row_get_index(pRow));
}

gboolean CLoadingWnd::pass_start_callback(gpointer pReport) {
  // Takes over the report, so each return path frees it, also when the receiver is gone.
  // G_SOURCE_REMOVE matters for the same reason: a second run would use a freed report.
  std::unique_ptr<PassReport> report(static_cast<PassReport*>(pReport));
  CLoadingWnd* self = Receiver(*report);
  if (self != nullptr) CGtkUtility::setWidgetColor(self->m_pLabelcontext, GTK_STATE_FLAG_NORMAL, "black");
  return G_SOURCE_REMOVE;
}

gboolean CLoadingWnd::scan_callback(gpointer pReport) {
  std::unique_ptr<PassReport> report(static_cast<PassReport*>(pReport));
  CLoadingWnd* self = Receiver(*report);
  if (self == nullptr) return G_SOURCE_REMOVE;
  SetLabel(self->m_pLabelview, report->strText);
  SetLabel(self->m_pLabelcontext, report->strText);
  return G_SOURCE_REMOVE;
}

// Files one result in the list. Result 0 goes to the errors and 2 to the warnings whatever the
// item type; only result 1 is sorted by type. So type 5 with result 1 lands under m_pSetup, but
// with result 0 under m_pError.
gboolean CLoadingWnd::one_item_finish_callback(gpointer pReport) {
  std::unique_ptr<PassReport> report(static_cast<PassReport*>(pReport));
  CLoadingWnd* self = Receiver(*report);
  if (self == nullptr) return G_SOURCE_REMOVE;
  SetShown(self->m_pProgressDownload, false);
  Node* pFolder = nullptr;
  const char* pszIcon = kOkIcon;
  if (report->nResult == 0) {
    pFolder = self->m_pError;
    pszIcon = kErrorIcon;
  } else if (report->nResult == 2) {
    pFolder = self->m_pWaring;
    pszIcon = kWarningIcon;
  } else if (report->nResult == 1) {
    if (report->nItemType == 0) pFolder = self->m_pSystem;
    if (report->nItemType == 5) pFolder = self->m_pSetup;
    if (report->nItemType == 2) pFolder = self->m_pUsbkey;
  }
  // An unknown result, or result 1 with a type other than 0, 2 or 5, has no folder and adds no
  // row.
  if (pFolder == nullptr || self->m_pList == nullptr) return G_SOURCE_REMOVE;
  // Has to come before AddNode, which hides a new row whose parent row is hidden.
  gtk_widget_show(GTK_WIDGET(pFolder->data().list_elment_));
  FriendListItemInfo info;
  info.test_index = report->nIndex;
  info.logo = pszIcon;
  info.description = report->strText;
  self->m_pList->AddNode(info, pFolder);
  return G_SOURCE_REMOVE;
}

// Picks one of four endings from the failure count, the kind of pass and the current tab: a scan
// with failures offers repair, a repair with failures reports what is left, a clean pass on the
// loading tab closes the window, and a clean pass elsewhere shows success.
gboolean CLoadingWnd::all_item_finish_callback(gpointer pReport) {
  std::unique_ptr<PassReport> report(static_cast<PassReport*>(pReport));
  CLoadingWnd* self = Receiver(*report);
  if (self == nullptr) return G_SOURCE_REMOVE;
  const int nFailed = report->nFailed;
  const bool bRepair = report->nKind == kRepairPass;
  SetButtonLabel(self->m_pButtonScan, "检测");
  if (nFailed > 0 && !bRepair) {
    SetButtonLabel(self->m_pButtonClose, "忽略");
    SetShown(self->m_pButtonRepair, true);
    SetShown(self->m_pButtonScan, false);
    self->SetStatus(Format("检测结束，有%d项目需要修复!", nFailed).c_str(), "red");
    // The callback stays set here, unlike for codes 0 and 2, because the window remains open and
    // closing it later still has to be reported.
    if (self->m_pCallBackTestFinish != nullptr) self->m_pCallBackTestFinish(self->m_pvoid, 1);
  } else if (nFailed > 0) {
    SetButtonLabel(self->m_pButtonClose, "忽略");
    // Leaves the loading tab, so a later clean pass that finds this value shows its success
    // instead of closing the window.
    self->tab_type = TAB_SYSDIAG;
    if (self->m_pTabNoteBook != nullptr) gtk_notebook_set_current_page(GTK_NOTEBOOK(self->m_pTabNoteBook), 1);
    self->SetStatus(Format("修复结束，有%d项目需要修复!", nFailed).c_str(), "red");
  } else if (self->tab_type == TAB_LOADING) {
    SetLabel(self->m_pLabelcontext, kLoadingText);
    // Copied and cleared before the window closes, so the owner hears code 0 once and with the
    // window already gone.
    PCALLBACKTESTFINISH pfnFinish = self->m_pCallBackTestFinish;
    self->m_pCallBackTestFinish = nullptr;
    self->CloseWindow();
    if (pfnFinish != nullptr) pfnFinish(self->m_pvoid, 0);
  } else {
    SetButtonLabel(self->m_pButtonClose, "确定");
    self->SetStatus(bRepair ? "修复成功，一切正常!" : "检测结束，一切正常!", "green");
    SetShown(self->m_pButtonRepair, false);
    SetShown(self->m_pButtonScan, true);
  }
  return G_SOURCE_REMOVE;
}

// Hands the data to the main loop, where widgets may be touched; g_idle_add can be called from
// another thread. UpdateProgress then owns pData.
void CLoadingWnd::DownloadCallback(SharedData* pData) { g_idle_add(UpdateProgress, pData); }

gboolean CLoadingWnd::UpdateProgress(gpointer pSharedData) {
  std::unique_ptr<SharedData> data(static_cast<SharedData*>(pSharedData));
  // The nested record is owned separately, so both are freed on every return below.
  std::unique_ptr<CurDownloadInfo> info(data->doanloadparam);
  auto* self = static_cast<CLoadingWnd*>(data->pvoid);
  // IsLive comes first, before any member is read, because the object may have gone while this
  // call was queued.
  if (!IsLive(self) || self->m_pLoadingWindow == nullptr || self->m_pProgressDownload == nullptr || !info)
    return G_SOURCE_REMOVE;
  double dFraction = 0;
  // An unknown total of 0 shows an empty bar and avoids a division by zero. 30 of 120 bytes gives
  // 0.25; 150 of 120 gives 1.25, which is cut to 1.
  if (info->llTotalFileLen != 0)
    dFraction = static_cast<double>(info->llCurDownloadLen) / static_cast<double>(info->llTotalFileLen);
  if (dFraction < 0) dFraction = 0;
  if (dFraction > 1) dFraction = 1;
  gtk_widget_show(self->m_pProgressDownload);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->m_pProgressDownload), dFraction);
  return G_SOURCE_REMOVE;
}
