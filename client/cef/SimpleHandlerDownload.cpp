// Downloads of the browser handler: the save prompt on the user's download
// folder, the count of running downloads that the exit prompt asks about,
// the last completed file, and pop-ups that only carried a download.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BrowserEngine.h"
#include "DownloadDialog.h"
#include "SimpleHandler.h"
#include "UserUmask.h"
#include "Utility.h"

namespace {

// How a download failed, kept on the download until its end.
const char kFailureKey[] = "harbrow-failure";
enum Failure { kNoFailure = 0, kFailed = 1, kCancelled = 2 };

std::string HomeFolder() {
  const char* pszHome = getenv("HOME");
  if (pszHome != nullptr && pszHome[0] != '\0') return pszHome;
  fprintf(stderr, "Failed to get home directory.\n");
  struct passwd entry;
  struct passwd* pFound = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &pFound) == 0 &&
      pFound != nullptr && pFound->pw_dir != nullptr && pFound->pw_dir[0] != '\0')
    return pFound->pw_dir;
  return g_get_tmp_dir();
}

std::string DownloadFolder() {
  const std::string strFolder =
      HomeFolder() + (CUtility::getOstype().find("kylin") != std::string::npos ? "/下载"
                                                                                : "/Downloads");
  printf("Download directory: %s\n", strFolder.c_str());
  return strFolder;
}

// The server names the file: only its last path segment counts, so no name
// leads out of the download folder.
std::string PlainFileName(const std::string& strName) {
  const std::string::size_type nSlash = strName.find_last_of('/');
  const std::string strLast = nSlash == std::string::npos ? strName : strName.substr(nSlash + 1);
  if (strLast.empty() || strLast == "." || strLast == "..") return "download";
  return strLast;
}

gboolean OnDecideDestination(WebKitDownload* pDownload, gchar* pszSuggested, gpointer pThis) {
  static_cast<SimpleHandler*>(pThis)->OnBeforeDownload(pDownload,
                                                       pszSuggested ? pszSuggested : "");
  return TRUE;
}

void OnDownloadFailed(WebKitDownload* pDownload, GError* pError, gpointer) {
  const bool bCancelled =
      g_error_matches(pError, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  g_object_set_data(G_OBJECT(pDownload), kFailureKey,
                    GINT_TO_POINTER(bCancelled ? kCancelled : kFailed));
}

void OnDownloadFinished(WebKitDownload* pDownload, gpointer pThis) {
  static_cast<SimpleHandler*>(pThis)->OnDownloadEnded(pDownload);
}

// Runs only when the handler's own answer is gone, that is for a question
// that comes after the download ended: claimed, so the engine saves nothing
// on its own, and never answered.
gboolean OnDecideDestinationAfterEnd(WebKitDownload*, gchar*, gpointer) { return TRUE; }

void OnContextDownloadStarted(WebKitWebContext*, WebKitDownload* pDownload, gpointer pThis) {
  static_cast<SimpleHandler*>(pThis)->OnDownloadStarted(pDownload);
}

// A page's response that the engine cannot show is saved; so are PDF
// documents, which are never shown. (WebKit's own default drops responses
// it cannot show.)
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* pDecision,
                        WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* pResponseDecision = WEBKIT_RESPONSE_POLICY_DECISION(pDecision);
  WebKitURIResponse* pResponse = webkit_response_policy_decision_get_response(pResponseDecision);
  const char* pszType = webkit_uri_response_get_mime_type(pResponse);
  const bool bPdf = pszType != nullptr && g_ascii_strcasecmp(pszType, "application/pdf") == 0;
  if (!bPdf && webkit_response_policy_decision_is_mime_type_supported(pResponseDecision))
    return FALSE;
  webkit_policy_decision_download(pDecision);
  return TRUE;
}

}  // namespace

void SimpleHandler::ConnectDownloads() {
  if (BrowserEngineContext() == nullptr) return;
  m_nDownloadStarted = g_signal_connect(BrowserEngineContext(), "download-started",
                                        G_CALLBACK(OnContextDownloadStarted), this);
}

void SimpleHandler::DisconnectDownloads() {
  if (m_nDownloadStarted != 0 && BrowserEngineContext() != nullptr)
    g_signal_handler_disconnect(BrowserEngineContext(), m_nDownloadStarted);
  m_nDownloadStarted = 0;
  while (!m_Downloads.empty()) ForgetDownload(m_Downloads.back());
}

// A download counts from its start until the first of: its end ("finished",
// which also follows every failure) or the engine dropping it unfinished.
// Signals that come after that change nothing.
void SimpleHandler::OnDownloadStarted(WebKitDownload* pDownload) {
  if (IsRunning(pDownload)) return;
  m_Downloads.push_back(pDownload);
  g_object_weak_ref(G_OBJECT(pDownload), OnDownloadGone, this);
  g_signal_connect(pDownload, "decide-destination", G_CALLBACK(OnDecideDestination), this);
  g_signal_connect(pDownload, "failed", G_CALLBACK(OnDownloadFailed), this);
  g_signal_connect(pDownload, "finished", G_CALLBACK(OnDownloadFinished), this);
  g_signal_connect(pDownload, "decide-destination", G_CALLBACK(OnDecideDestinationAfterEnd),
                   nullptr);
}

bool SimpleHandler::IsRunning(WebKitDownload* pDownload) const {
  return std::find(m_Downloads.begin(), m_Downloads.end(), pDownload) != m_Downloads.end();
}

bool SimpleHandler::ForgetDownload(WebKitDownload* pDownload) {
  auto it = std::find(m_Downloads.begin(), m_Downloads.end(), pDownload);
  if (it == m_Downloads.end()) return false;
  m_Downloads.erase(it);
  g_signal_handlers_disconnect_by_data(pDownload, this);
  g_object_weak_unref(G_OBJECT(pDownload), OnDownloadGone, this);
  return true;
}

void SimpleHandler::OnDownloadGone(gpointer pThis, GObject* pGone) {
  auto& running = static_cast<SimpleHandler*>(pThis)->m_Downloads;
  running.erase(std::remove(running.begin(), running.end(), reinterpret_cast<WebKitDownload*>(pGone)),
                running.end());
}

void SimpleHandler::ConnectDownloadPolicy(WebKitWebView* pView) {
  g_signal_connect(pView, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
}

std::string SimpleHandler::GetDownloadPath(const std::string& file_name) {
  return DownloadFolder() + "/" + PlainFileName(file_name);
}

void SimpleHandler::SetLastDownloadFile(const std::string& fileName) {
  m_LastDownloadFile = fileName;
  printf("LastDownloadFile:%s", fileName.c_str());
}

void SimpleHandler::OnBeforeDownload(WebKitDownload* pDownload,
                                     const std::string& suggested_name) {
  WebKitWebView* pView = webkit_download_get_web_view(pDownload);
  if (pView != nullptr) HidePopup(pView);

  const std::string strPath = GetDownloadPath(suggested_name);
  // The prompt can only propose a folder that exists.
  const std::string strFolder = strPath.substr(0, strPath.rfind('/'));
  if (MakeUserFolder(strFolder) != 0 && errno != EEXIST)
    fprintf(stderr, "Create download directory failed: %s\n", strFolder.c_str());

  // The prompt belongs to the view's window, or to the main window when
  // the view is a (hidden) pop-up or has none.
  GtkWidget* pAnchor = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_BrowserMutex);
    for (const Browser& b : browser_list_)
      if (b.pView == pView && b.pPopupWindow == nullptr) pAnchor = GTK_WIDGET(pView);
    if (pAnchor == nullptr && !browser_list_.empty() &&
        browser_list_.front().pPopupWindow == nullptr)
      pAnchor = GTK_WIDGET(browser_list_.front().pView);
  }
  GtkWidget* pTop = pAnchor != nullptr ? gtk_widget_get_toplevel(pAnchor) : nullptr;
  GtkWindow* pParent = pTop != nullptr && GTK_IS_WINDOW(pTop) ? GTK_WINDOW(pTop) : nullptr;
  AskDownloadDestination(pDownload, strPath, pParent);
}

void SimpleHandler::OnDownloadEnded(WebKitDownload* pDownload) {
  if (!ForgetDownload(pDownload)) return;
  const int nFailure = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pDownload), kFailureKey));
  if (nFailure == kNoFailure) {
    gchar* pszPath = nullptr;
    if (const char* pszUri = webkit_download_get_destination(pDownload))
      pszPath = g_filename_from_uri(pszUri, nullptr, nullptr);
    // Written by WebKit's network process under the private umask: it gets
    // the mode taken when the user chose it.
    if (pszPath != nullptr) GiveUserFileMode(pszPath, DownloadFileMode(pDownload));
    SetLastDownloadFile(pszPath != nullptr ? pszPath : "");
    g_free(pszPath);
  }
  // A pop-up that only carried the download closes now, unless it is the
  // last browser, whose close would end the client.
  WebKitWebView* pView = webkit_download_get_web_view(pDownload);
  if (pView != nullptr && PopupWindowOf(pView) != nullptr && GetBrowserCount() > 1)
    CloseBrowser(pView, true);
}
