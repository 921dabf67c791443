#pragma once
// Test rig of the update controller: a controller that records the update
// steps it is asked for, a parent window carrying the main window's
// "VOMU-message" signal, an answerer for the message dialogs, and a scratch
// program folder served by a local server.

#include <gtk/gtk.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FlowLogText.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "UpdateWnd.h"
#include "Utility.h"
#include "xlog.h"

inline constexpr const char* kInstalledVersion = "1.0.3.7";
inline constexpr const char* kResourceName = "res.dat";
inline constexpr const char* kResourceBody = "resource file of the client\n";
inline constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
// The answers to a worker's result.
inline constexpr const char* kUpdatedText = "更新成功，点击“确定”按钮，\n重启客户端完成升级。";
inline constexpr const char* kDownloadFailedText = "客户端更新下载失败。";

// The package and resource steps only counted.
class RecordingUpdateWnd : public CUpdateWnd {
 public:
  int UpdateSetUp() override {
    ++m_nSetUp;
    return 0;
  }
  int UpdateResFile() override {
    ++m_nResFile;
    return 0;
  }
  int m_nSetUp = 0;
  int m_nResFile = 0;
};

// A toplevel registered like the main window; records each message text and
// whether it was destroyed (the installer's start destroys the main window).
class ParentWindow {
 public:
  ParentWindow() {
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref(m_pWindow);
    g_signal_connect(m_pWindow, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer p) { ++static_cast<ParentWindow*>(p)->m_nDestroyed; }),
                     this);
    if (g_signal_lookup("VOMU-message", G_OBJECT_TYPE(m_pWindow)) == 0) {
      g_signal_new("VOMU-message", G_OBJECT_TYPE(m_pWindow), G_SIGNAL_RUN_FIRST, 0, nullptr,
                   nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_POINTER);
    }
    g_signal_connect(m_pWindow, "VOMU-message", G_CALLBACK(OnMessage), this);
  }
  ~ParentWindow() {
    g_signal_handlers_disconnect_by_data(m_pWindow, this);
    gtk_widget_destroy(m_pWindow);
    g_object_unref(m_pWindow);
  }
  ParentWindow(const ParentWindow&) = delete;
  ParentWindow& operator=(const ParentWindow&) = delete;

  GtkWidget* m_pWindow = nullptr;
  std::vector<std::string> m_vecMessages;
  int m_nDestroyed = 0;

 private:
  static void OnMessage(GtkWidget*, gpointer pszText, gpointer pThis) {
    static_cast<ParentWindow*>(pThis)->m_vecMessages.push_back(static_cast<const char*>(pszText));
  }
};

// Answers every message dialog that appears on this thread's main loop and
// records its text; stops when destroyed. The responses are given in turn,
// the last one for every dialog after; m_onDialog runs before each answer.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(int nResponse) : DialogAnswerer(std::vector<int>{nResponse}) {}
  explicit DialogAnswerer(std::vector<int> vecResponses) : m_vecResponses(std::move(vecResponses)) {
    m_nSource = g_timeout_add(50, Tick, this);
  }
  ~DialogAnswerer() { g_source_remove(m_nSource); }
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;

  std::vector<std::string> m_vecTexts;
  std::vector<std::string> m_vecTitles;
  std::function<void(const std::string&)> m_onDialog;

 private:
  static gboolean Tick(gpointer pThis) {
    auto* self = static_cast<DialogAnswerer*>(pThis);
    GList* pList = gtk_window_list_toplevels();
    for (GList* p = pList; p != nullptr; p = p->next) {
      if (!GTK_IS_MESSAGE_DIALOG(p->data) || !gtk_widget_get_visible(GTK_WIDGET(p->data))) continue;
      gchar* pszText = nullptr;
      g_object_get(p->data, "text", &pszText, nullptr);
      self->m_vecTexts.push_back(pszText ? pszText : "");
      g_free(pszText);
      const char* pszTitle = gtk_window_get_title(GTK_WINDOW(p->data));
      self->m_vecTitles.push_back(pszTitle ? pszTitle : "");
      if (self->m_onDialog) self->m_onDialog(self->m_vecTexts.back());
      const size_t nIndex = std::min(self->m_vecTexts.size(), self->m_vecResponses.size()) - 1;
      gtk_dialog_response(GTK_DIALOG(p->data), self->m_vecResponses[nIndex]);
    }
    g_list_free(pList);
    return G_SOURCE_CONTINUE;
  }

  std::vector<int> m_vecResponses;
  guint m_nSource = 0;
};

// A program folder (the current directory) with client_ec.cfg, an installed
// bank list, one resource file and a stand-in dpkg first on PATH, served by
// a local HTTP server.
class CheckRig {
 public:
  // With bTls the server speaks HTTPS under a test CA that the system bundle
  // (bind-mounted over in this test's private mount namespace) trusts.
  explicit CheckRig(bool bTls = false)
      : m_scratch("update"),
        m_strProgram(m_scratch.path() + "/program"),
        m_strServed(m_scratch.path() + "/served"),
        m_cwd((Mkdir(m_strProgram), Mkdir(m_strServed), m_strProgram)),
        m_path("PATH", (m_scratch.path() + "/bin:" + getenv("PATH")).c_str()),
        m_bTls(bTls),
        m_server(ServerOptions(m_strServed, bTls ? TrustTestCa(m_scratch.path() + "/pki") : "")) {
    Mkdir(m_scratch.path() + "/bin");
    testsupport::WriteAll(m_scratch.path() + "/bin/dpkg",
             "#!/bin/sh\nprintf 'Package: harbrowMRV\\nStatus: install ok installed\\n"
             "Version: %s\\n' \"$(cat " + m_scratch.path() + "/version)\"\n");
    chmod((m_scratch.path() + "/bin/dpkg").c_str(), 0755);
    SetInstalledVersion(kInstalledVersion);
    testsupport::WriteAll(m_strProgram + "/" + kResourceName, kResourceBody);
    m_strListName = CUtility::GetBankListName();
  }

  static std::string BankList(const std::string& strBankId, const std::string& strVersion,
                              const std::string& strFileEntry,
                              const std::string& strAssistUrl = "https://update.example.cn/harbrowMRV.deb",
                              const std::string& strAssistDigest = "00") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EBankConf>\n  <BankID>" + strBankId +
           "</BankID>\n  <BankNameEN>Marovia Bank</BankNameEN>\n  <AssistVersion>" +
           strVersion + "</AssistVersion>\n  <AssistUrl>" + strAssistUrl +
           "</AssistUrl>\n  <AssistDigest>" + strAssistDigest +
           "</AssistDigest>\n  <MustBeUpdate>0</MustBeUpdate>\n"
           "  <Resource><FileHash>" + strFileEntry + "</FileHash></Resource>\n</EBankConf>\n";
  }
  // The resource file's manifest entry: its digest, or another digest with
  // the file's own among the older ones.
  static std::string CurrentEntry() { return Entry(testsupport::OpensslSm3Hex(kResourceBody), "", "0"); }
  static std::string Entry(const std::string& strDigest, const std::string& strOld,
                           const std::string& strSilent) {
    std::string strOlds = strOld.empty() ? "" : "<Olds><Old>" + strOld + "</Old></Olds>";
    return std::string("<File><DownloadUrl>https://update.example.cn/") + kResourceName +
           "</DownloadUrl><Digest>" + strDigest + "</Digest><Silent>" + strSilent +
           "</Silent><Ignore>0</Ignore>" + strOlds + "</File>";
  }
  // Any manifest entry; strOld empty: no older digest.
  static std::string File(const std::string& strUrl, const std::string& strDigest,
                          const std::string& strMiddlePath, const std::string& strOld,
                          const std::string& strIgnore, const std::string& strRestart) {
    std::string strEntry = "<File><MiddlePath>" + strMiddlePath + "</MiddlePath><DownloadUrl>" +
                           strUrl + "</DownloadUrl><Digest>" + strDigest +
                           "</Digest><Silent>0</Silent><Ignore>" + strIgnore +
                           "</Ignore><Restart>" + strRestart + "</Restart>";
    if (!strOld.empty()) strEntry += "<Olds><Old>" + strOld + "</Old></Olds>";
    return strEntry + "</File>";
  }
  static std::string Encrypt(const std::string& strPlain) {
    return testsupport::OpensslSm4Encrypt(strPlain, HARBROW_TEST_FILE_KEY);
  }

  void SetInstalledVersion(const std::string& strVersion) {
    testsupport::WriteAll(m_scratch.path() + "/version", strVersion);
  }
  void WriteConfig(const std::string& strUrl) {
    testsupport::WriteAll(m_strProgram + "/client_ec.cfg", Encrypt(strUrl));
  }
  void ServeList(const std::string& strBytes) {
    testsupport::WriteAll(m_strServed + "/" + m_strListName, strBytes);
    WriteConfig(m_server.Url("/files/" + m_strListName));
  }
  void InstallList(const std::string& strBytes, mode_t mode = 0644) {
    const std::string strPath = InstalledListPath();
    testsupport::WriteAll(strPath, strBytes);
    chmod(strPath.c_str(), mode);
  }
  std::string InstalledListPath() const { return m_strProgram + "/" + m_strListName; }
  std::string DownloadedListPath() const { return m_strProgram + "/tmp_file/" + m_strListName; }
  int Requests() const { return m_server.CountLog("REQUEST"); }
  bool TlsReady() const { return m_server.Url("/").rfind("https://", 0) == 0; }
  ~CheckRig() {
    if (m_bFlowLog) xlog_close();
    if (m_bTls) umount2(kSystemBundle, MNT_DETACH);
  }
  // The controller's flow log, in the program folder's "log".
  void StartFlowLog() {
    m_bFlowLog = xlog_init((m_strProgram + "/log").c_str(), "harbrow", false, nullptr);
  }
  std::string FlowLog() const { return FlowLogText(m_strProgram + "/log", "harbrow"); }
  // The last result handed to OnAppUpdate, or -1 before any.
  int LoggedResult() const {
    const std::string strLog = FlowLog();
    const std::string strKey = "OnAppUpdate ret:";
    const std::string::size_type at = strLog.rfind(strKey);
    return at == std::string::npos ? -1 : atoi(strLog.c_str() + at + strKey.size());
  }
  tuvktest::TestHttpServer& Server() { return m_server; }
  const std::string& Program() const { return m_strProgram; }
  const std::string& Served() const { return m_strServed; }
  std::string Scratch() const { return m_scratch.path(); }

 private:
  static void Mkdir(const std::string& strPath) { mkdir(strPath.c_str(), 0755); }
  static std::string TrustTestCa(const std::string& strPki) {
    if (!tuvktest::MakeTestPki(strPki, kSystemBundle)) return "";
    const std::string strBundle = strPki + "/trusted-bundle.pem";
    if (mount(strBundle.c_str(), kSystemBundle, nullptr, MS_BIND, nullptr) != 0) return "";
    return strPki;
  }
  static tuvktest::TestHttpServer::Options ServerOptions(const std::string& strRoot,
                                                         const std::string& strPki) {
    tuvktest::TestHttpServer::Options options;
    if (!strPki.empty()) {
      options.tlsCert = strPki + "/server.pem";
      options.tlsKey = strPki + "/server.key";
    }
    options.root = strRoot;
    options.logFile = strRoot + "/../server.log";
    return options;
  }

  testsupport::ScratchDir m_scratch;
  std::string m_strProgram;
  std::string m_strServed;
  testsupport::ScopedCwd m_cwd;
  testsupport::ScopedEnv m_path;
  bool m_bTls;
  tuvktest::TestHttpServer m_server;
  std::string m_strListName;
  bool m_bFlowLog = false;
};

