#pragma once
// CUpdateWnd: the update check and its answers. startUpdate runs on the main
// window's update thread; every window and dialog lives on the GTK main
// thread, reached from the worker through idle callbacks.

#include <gtk/gtk.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "FileVerifyAndIntegrity.h"
#include "downloadfile.h"

class CUpdateWnd;
class CCheckUpdateWnd;

// Heap record handed to OnAppUpdate, which frees it together with the int.
struct APP_UPDATE_PARAM {
  CUpdateWnd* pUpdateWnd;
  int* pnResult;
};

// Version facts of the installed bank list; only m_strVer decides anything.
class CAppVer {
 public:
  std::string m_strVer;
  std::string m_strMustBeUpdate;
  std::string m_strLatestMustBeUpdateVer = "0.0.0.0";
  std::string m_strUpdateDeadline;
  std::string m_strIgnoreUpdate = "0";
  std::string m_strBankName;
};

// The progress window's byte count for one report (empty when the total is
// unknown or the current length is out of the total's range) and its bar.
std::string DownloadProgressText(int64_t llCurrent, int64_t llTotal);
double DownloadProgressFraction(int64_t llCurrent, int64_t llTotal);

class CUpdateWnd {
 public:
  CUpdateWnd();
  virtual ~CUpdateWnd();
  CUpdateWnd(const CUpdateWnd&) = delete;
  CUpdateWnd& operator=(const CUpdateWnd&) = delete;

  void SetParentWnd(GtkWidget* pWnd) { m_pParentWnd = pWnd; }
  // One check on the calling worker thread: 0, 1, 6, 8, 28, 29 or 32.
  int startUpdate(bool bBlock, bool bSilent);
  // Accepts a downloaded bank list: it decrypts, parses and names this bank.
  bool CheckXmlConfig(const std::string& strfilename);
  // Version facts of the installed bank list.
  bool GetAppInfo(CAppVer* pAppVer, std::string& strAssistUrl, std::string& strAssistDigest);
  // Installed client package version ("dpkg -s harbrowMRV"), or empty.
  static std::string GetLocalSetupversion();
  // Makes a running silent check visible; any thread.
  void ShowCheckUpdate();
  // Idle callback on the main thread; data is an APP_UPDATE_PARAM.
  static gboolean OnAppUpdate(gpointer data);

  // Package and resource updates: each opens the progress window and starts
  // its worker, which posts OnAppUpdate once with 4, 5 or 8 (package) or 30,
  // 31 or 33 (resources). Return 0.
  virtual int UpdateSetUp();
  virtual int UpdateResFile();
  static void* UpdateSetUpThread(void* arg);
  static void* UpdateResFileThread(void* arg);
  // The resource manifest of the installed bank list, read as
  // CFileVerifyAndIntegrity reads it (each forwards to the function of the
  // same name there).
  bool GetFileHashInfo(std::vector<CFileHash>& vecFileHash);
  int CheckResFileHash(std::vector<CFileHash>& vecResFile);
  bool GetXMLNodeValue(TiXmlElement* pElement, const char* pszNode, std::string& str);
  std::string GetFilePathName(const std::string& strURL, const std::string& strPath);
  // The download file of a target: its name in the folder "tmp" beside it;
  // strTmpPath receives that folder with a trailing "/".
  static std::string GetTmpFilePathName(const std::string& strFilePathName,
                                        std::string& strTmpPath);

  // The download progress window (main thread): opened over the parent,
  // closed once whoever comes first, the user or the result.
  void OpenDownloadWindow();
  void CloseDownloadWindow();
  static gboolean on_window_close(GtkWidget* pWidget, GdkEvent* pEvent, gpointer pThis);
  static void on_updatewnd_destroy_callback(GtkWidget* pWidget, gpointer pThis);
  static void button_checkupclose_click(GtkWidget* pWidget, gpointer pThis);
  // Progress reports from the downloading thread, shown on the main thread.
  static void DownloadCallback(SharedData* pshareddate);
  static gboolean UpdateProgress(gpointer data);

  CCheckUpdateWnd* m_pCheckupWnd = nullptr;  // main thread only
  Cdownloadfile m_Dlf;
  GtkWidget* m_pParentWnd = nullptr;
  pthread_t m_pid{};
  GtkBuilder* m_pdownload_pbuilder = nullptr;
  GtkWidget* m_pDownload_dWin = nullptr;
  GtkLabel* m_pSpeedLabel = nullptr;
  GtkProgressBar* m_pDownload_Progress = nullptr;
  // The progress window was closed since the worker started: its download
  // counts as stopped even when the close came before the download began.
  std::atomic<bool> m_bDownloadClosed{false};
  std::atomic<bool> m_bSilent{true};
  std::atomic<bool> m_bUserCancel{false};
  std::atomic<bool> m_bUpdateFrist{false};

 private:
  int RunCheck(bool bBlock);
  int CompareVersions();
  int MessageBox(GtkButtonsType buttons, const char* pszText);
  void Quit();
  void Restart();
  // GetAppInfo with its failure logged.
  bool ReadAppInfo(CAppVer& appVer, std::string& strAssistUrl, std::string& strAssistDigest);
  // Worker halves, on the worker's thread; each returns the result code.
  int RunPackageUpdate();
  int RunResourceUpdate();
  // Starts a detached worker on m_pid (argument: this); logs pszFailure
  // when it cannot be started.
  void StartWorker(void* (*pfnWorker)(void*), const char* pszFailure);
  void PostResult(int nResult);
  // Starts "install.sh" for the package in the program folder and destroys
  // the main window. Refused: the name is unsafe or the package is not the
  // one the bank list names (any more).
  enum class InstallerStart { kStarted, kRefused, kFailed };
  InstallerStart LaunchInstaller();
  // Main-thread halves of the checking window's life.
  static gboolean CreateCheckWindow(gpointer pThis);
  static gboolean DestroyCheckWindow(gpointer pThis);
  static gboolean RevealCheckWindow(gpointer pThis);
};
