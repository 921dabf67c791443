// The page members behind the sender check whose page functions come with
// later work (file path, log export) and the update dialogs' "VOMU-message":
// signals built by a test connection on the private bus go straight to the
// dispatch; replies come back to that connection. Dialogs are answered by a
// watcher that runs inside their own loops.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChannelNames.h"
#include "DeathTestChild.h"
#include "FileChooserRig.h"
#include "KeptFileChoosers.h"
#include "MainWindowRig.h"
#include "ModalDialogs.h"
#include "PrintToFileDriver.h"
#include "ShareMemory.h"
#include "SlowFolderStat.h"
#include "TestSupport.h"
#include "UserUmask.h"

namespace {

// What the watcher does with the next file chooser or message dialog.
struct DialogScript {
  bool bAccept = false;
  std::string strPath;  // open: the file; save: the full name to save as
  // Seen on the dialogs.
  std::string strTitle, strFolder, strName, strMessage;
  int nChoosers = 0;
  bool bChosen = false;
  bool bFolderSet = false;  // an open chooser's: changed to the file's folder
  int nWaits = 0;           // rounds spent waiting for the chooser to take the path
  GtkWidget* pLast = nullptr;
};

gboolean AnswerDialogs(gpointer p) {
  auto* pScript = static_cast<DialogScript*>(p);
  GList* pList = gtk_window_list_toplevels();
  for (GList* it = pList; it != nullptr; it = it->next) {
    GtkWidget* pWidget = GTK_WIDGET(it->data);
    if (!gtk_widget_get_visible(pWidget)) continue;
    if (GTK_IS_MESSAGE_DIALOG(pWidget)) {
      char* pszText = nullptr;
      g_object_get(pWidget, "text", &pszText, nullptr);
      pScript->strMessage = pszText ? pszText : "";
      g_free(pszText);
      gtk_dialog_response(GTK_DIALOG(pWidget), GTK_RESPONSE_OK);
      break;
    }
    if (!GTK_IS_FILE_CHOOSER_DIALOG(pWidget)) continue;
    GtkFileChooser* pChooser = GTK_FILE_CHOOSER(pWidget);
    if (pWidget != pScript->pLast) {
      // The folder is known once the chooser has loaded it.
      char* pszFolder = gtk_file_chooser_get_current_folder(pChooser);
      const bool bSave = gtk_file_chooser_get_action(pChooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
      if (pszFolder == nullptr && bSave && ++pScript->nWaits < 100) break;
      pScript->pLast = pWidget;
      ++pScript->nChoosers;
      pScript->strTitle = gtk_window_get_title(GTK_WINDOW(pWidget));
      pScript->strFolder = pszFolder ? pszFolder : "";
      g_free(pszFolder);
      pScript->nWaits = 0;
      if (gtk_file_chooser_get_action(pChooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        char* pszName = gtk_file_chooser_get_current_name(pChooser);
        pScript->strName = pszName ? pszName : "";
        g_free(pszName);
      }
    }
    if (!pScript->bAccept) {
      gtk_dialog_response(GTK_DIALOG(pWidget), GTK_RESPONSE_CANCEL);
      break;
    }
    if (!pScript->bChosen) {
      if (gtk_file_chooser_get_action(pChooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gchar* pszDir = g_path_get_dirname(pScript->strPath.c_str());
        gchar* pszBase = g_path_get_basename(pScript->strPath.c_str());
        gtk_file_chooser_set_current_folder(pChooser, pszDir);
        gtk_file_chooser_set_current_name(pChooser, pszBase);
        g_free(pszDir);
        g_free(pszBase);
        pScript->bChosen = true;
        break;
      }
      // As she does: the file's folder first, its row once the list shows it.
      gchar* pszDir = g_path_get_dirname(pScript->strPath.c_str());
      gchar* pszBase = g_path_get_basename(pScript->strPath.c_str());
      const std::vector<std::string> vecListed = FileChooserDriver::ListedNames(pChooser, pszDir);
      if (std::find(vecListed.begin(), vecListed.end(), pszBase) != vecListed.end() || ++pScript->nWaits > 100) {
        FileChooserDriver::PickRows(pChooser, {pszBase});
        pScript->bChosen = true;
        pScript->nWaits = 0;
      } else if (!pScript->bFolderSet) {
        gtk_file_chooser_set_current_folder(pChooser, pszDir);
        pScript->bFolderSet = true;
      }
      g_free(pszDir);
      g_free(pszBase);
      break;
    }
    char* pszFile = gtk_file_chooser_get_filename(pChooser);
    const bool bReady = pszFile != nullptr && pScript->strPath == pszFile;
    g_free(pszFile);
    // A chooser that never takes the path is answered all the same, so that
    // a fault shows as a wrong answer, not as a hang.
    if (bReady || ++pScript->nWaits > 100) {
      gtk_dialog_response(GTK_DIALOG(pWidget), GTK_RESPONSE_ACCEPT);
      pScript->bChosen = false;
      pScript->bFolderSet = false;
    }
    break;
  }
  g_list_free(pList);
  return G_SOURCE_CONTINUE;
}

class ReceiverDispatchTest : public ::testing::Test {
 public:
  // The page member as the peer's signal, handed to the dispatch; its serial.
  dbus_uint32_t Dispatch(const char* pszMember, const char* pszFirst = "", const char* pszSecond = "") {
    DBusMessage* pSignal = dbus_message_new_signal(CLIENT_DBUS_PATH, CLIENT_DBUS_INTERFACE, pszMember);
    dbus_message_append_args(pSignal, DBUS_TYPE_STRING, &pszFirst, DBUS_TYPE_STRING, &pszSecond, DBUS_TYPE_INVALID);
    dbus_message_set_sender(pSignal, dbus_bus_get_unique_name(m_pPeer));
    const dbus_uint32_t nSerial = ++m_nSerial;
    dbus_message_set_serial(pSignal, nSerial);
    m_pWnd->DispatchPageSignal(pSignal);
    dbus_message_unref(pSignal);
    return nSerial;
  }

 protected:
  static void SetUpTestSuite() {
    // The print dialog offers its file printer alone.
    setenv("GTK_PRINT_BACKENDS", "file", 1);
    s_pRig = new MainWindowRig();
    ASSERT_TRUE(s_pRig->ok());
    const std::string strHome = s_pRig->folder() + "/home";
    for (const std::string& strDir : {strHome, strHome + "/Desktop", strHome + "/桌面"}) mkdir(strDir.c_str(), 0755);
    setenv("HOME", strHome.c_str(), 1);
  }
  static void TearDownTestSuite() { delete s_pRig; }

  void SetUp() override {
    m_pWnd = s_pRig->OpenWindow();
    DBusError error;
    dbus_error_init(&error);
    m_pPeer = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    ASSERT_NE(m_pPeer, nullptr);
    m_nTimer = g_timeout_add(100, AnswerDialogs, &m_script);
    m_nLogStart = s_pRig->FlowLog().size();
  }
  void TearDown() override {
    if (m_nTimer != 0) g_source_remove(m_nTimer);
    m_pWnd.reset();
    dbus_connection_close(m_pPeer);
    dbus_connection_unref(m_pPeer);
  }

  // The string of the method return to nSerial, or "<none>" when none came.
  std::string Reply(dbus_uint32_t nSerial, int nSeconds = 20) {
    std::string strAnswer = "<none>";
    testdesktop::SpinMainContext(
        [&] {
          dbus_connection_read_write(m_pPeer, 0);
          while (DBusMessage* pMessage = dbus_connection_pop_message(m_pPeer)) {
            const char* pszText = nullptr;
            if (dbus_message_get_type(pMessage) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                dbus_message_get_reply_serial(pMessage) == nSerial &&
                dbus_message_get_args(pMessage, nullptr, DBUS_TYPE_STRING, &pszText, DBUS_TYPE_INVALID))
              strAnswer = pszText;
            dbus_message_unref(pMessage);
          }
          return strAnswer != "<none>";
        },
        nSeconds);
    return strAnswer;
  }

  std::string NewLog() const { return s_pRig->FlowLog().substr(m_nLogStart); }

  static MainWindowRig* s_pRig;
  std::unique_ptr<CContextWnd> m_pWnd;
  DBusConnection* m_pPeer = nullptr;
  DialogScript m_script;
  guint m_nTimer = 0;
  dbus_uint32_t m_nSerial = 100;
  size_t m_nLogStart = 0;
};

MainWindowRig* ReceiverDispatchTest::s_pRig = nullptr;

TEST_F(ReceiverDispatchTest, ExportLogExAnswersByType) {
  struct {
    const char* pszType;
    bool bAccept;
    std::string strAnswer;
    int nDialogs;
  } cases[] = {
      {"1", false, "1", 0}, {"2", false, "-1", 0}, {"", false, "-1", 0}, {"0", false, "-1", 1},  // cancelled
      {"0", true, "", 1},  // accepted: the page gets the archive's path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("type ") + c.pszType + (c.bAccept ? " accepted" : ""));
    m_script = DialogScript();
    m_script.bAccept = c.bAccept;
    m_script.strPath = s_pRig->folder() + "/home/Desktop/mylog.zip";
    const size_t nLogStart = s_pRig->FlowLog().size();
    unlink(m_script.strPath.c_str());
    EXPECT_EQ(Reply(Dispatch("vomu_cef_exportlog_ex", c.pszType)), c.bAccept ? m_script.strPath : c.strAnswer);
    EXPECT_EQ(m_script.nChoosers, c.nDialogs);
    const std::string strLog = s_pRig->FlowLog().substr(nLogStart);
    EXPECT_EQ(strLog.find("日志导出成功！") != std::string::npos, c.bAccept) << strLog;
    EXPECT_EQ(strLog.find("日志导出失败！"), std::string::npos) << strLog;
    EXPECT_EQ(access(m_script.strPath.c_str(), F_OK) == 0, c.bAccept);
    EXPECT_TRUE(m_script.strMessage.empty());  // the page's export shows no result dialog
  }
}

// The log export over a file the user chose to overwrite keeps that file's
// mode (a private 0600 archive stays unreadable to others); a new archive
// gets 0666 less her umask. The client runs with its private umask and the
// user's kept, as it does in her program folder.
TEST_F(ReceiverDispatchTest, ExportOverAFileKeepsItsModeANewFileGetsTheUsersUmask) {
  struct {
    mode_t nUserMask;
    int nOldMode;  // the file there before; -1: none
    mode_t nMode;
  } cases[] = {
      {022, 0600, 0600}, {022, 0640, 0640}, {022, -1, 0644}, {027, 0664, 0664}, {027, -1, 0640},
  };
  const mode_t nOldUmask = umask(077);
  const std::string strPath = s_pRig->folder() + "/home/Desktop/kept.zip";
  for (const auto& c : cases) {
    char szTrace[64];
    snprintf(szTrace, sizeof szTrace, "umask %03o, before %03o", c.nUserMask, static_cast<unsigned>(c.nOldMode));
    SCOPED_TRACE(c.nOldMode >= 0 ? szTrace : std::string(szTrace, 9) + ", no file before");
    SetUserUmask(static_cast<int>(c.nUserMask));
    unlink(strPath.c_str());
    if (c.nOldMode >= 0) {
      testsupport::WriteAll(strPath, "an archive of hers");
      ASSERT_EQ(chmod(strPath.c_str(), static_cast<mode_t>(c.nOldMode)), 0);
    }
    m_script = DialogScript();
    m_script.bAccept = true;
    m_script.strPath = strPath;
    EXPECT_EQ(Reply(Dispatch("vomu_cef_exportlog_ex", "0")), strPath);
    struct stat st {};
    ASSERT_EQ(stat(strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.nMode);
    EXPECT_NE(testsupport::ReadAll(strPath), "an archive of hers") << "not written";
  }
  SetUserUmask(-1);
  umask(nOldUmask);
  unlink(strPath.c_str());
}

TEST_F(ReceiverDispatchTest, SaveDialogProposesTheLogNameOnTheDesktop) {
  const std::string strHome = s_pRig->folder() + "/home";
  const std::string strIssue = s_pRig->folder() + "/issue-kylin";
  testsupport::WriteAll(strIssue, "Kylin V10 SP1\n");
  struct {
    bool bKylin;
    std::string strFolder;
  } cases[] = {{false, strHome + "/Desktop"}, {true, strHome + "/桌面"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strFolder);
    if (c.bKylin) {
      ASSERT_EQ(mount(strIssue.c_str(), "/etc/issue", nullptr, MS_BIND, nullptr), 0);
    }
    m_script = DialogScript();
    const time_t before = time(nullptr);
    EXPECT_EQ(Reply(Dispatch("vomu_cef_exportlog_ex", "0")), "-1");
    if (c.bKylin) umount("/etc/issue");
    EXPECT_EQ(m_script.strTitle, "Save File");
    EXPECT_EQ(m_script.strFolder, c.strFolder);
    char szTime[64] = {0};
    struct tm local {};
    localtime_r(&before, &local);
    strftime(szTime, sizeof(szTime), "MRV_LOG_%Y-%m-%d_%H-", &local);
    EXPECT_EQ(m_script.strName.rfind(szTime, 0), 0u) << m_script.strName;
    EXPECT_EQ(m_script.strName.size(), std::string("MRV_LOG_2024-05-06_14-03-09").size());
  }
}

TEST_F(ReceiverDispatchTest, ExportLogShowsItsResultDialog) {
  m_script.bAccept = true;
  m_script.strPath = s_pRig->folder() + "/home/Desktop/plain.zip";
  Dispatch("vomu_cef_exportlog");
  EXPECT_TRUE(testdesktop::SpinMainContext([&] { return !m_script.strMessage.empty(); }, 20))
      << "save dialogs seen: " << m_script.nChoosers << ", folder \"" << m_script.strFolder
      << "\", path set: " << m_script.bChosen << ", rounds waited: " << m_script.nWaits;
  EXPECT_EQ(m_script.strMessage, "日志导出成功") << NewLog();
  EXPECT_NE(NewLog().find("日志导出成功！"), std::string::npos) << NewLog();
  EXPECT_EQ(access(m_script.strPath.c_str(), F_OK), 0);
}

// The minimise of a page while the save dialog is open is carried out.
TEST_F(ReceiverDispatchTest, SignalsAreCarriedOutWhileTheSaveDialogIsOpen) {
  g_source_remove(m_nTimer);
  struct Round {
    CContextWnd* pWnd;
    bool bIconified = false;
  } round{m_pWnd.get()};
  m_nTimer = g_timeout_add(
      100,
      [](gpointer p) -> gboolean {
        auto* pRound = static_cast<Round*>(p);
        CContextWnd* pWnd = pRound->pWnd;
        GList* pList = gtk_window_list_toplevels();
        GtkWidget* pChooser = nullptr;
        for (GList* it = pList; it != nullptr; it = it->next)
          if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
            pChooser = GTK_WIDGET(it->data);
        g_list_free(pList);
        if (pChooser == nullptr) return G_SOURCE_CONTINUE;
        WebKitWebView* pView = pWnd->m_pHandler->GetBrowserFromId(1);
        RunPageScript(pView, "zelq.vomu_cef_minimize(); return '';");
        pRound->bIconified = testdesktop::SpinMainContext(
            [&] {
              return (gdk_window_get_state(gtk_widget_get_window(pWnd->window)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
            },
            10);
        gtk_dialog_response(GTK_DIALOG(pChooser), GTK_RESPONSE_CANCEL);
        return G_SOURCE_CONTINUE;
      },
      &round);
  EXPECT_EQ(Reply(Dispatch("vomu_cef_exportlog_ex", "0")), "-1");
  EXPECT_TRUE(round.bIconified);
}

// The log export's save dialog and the page's file chooser, used again and
// again by a user who picks another folder on the shown chooser and answers
// at once: the client goes on (a chooser destroyed while its path bar still
// looked up the icons of the buttons the folder change replaced aborted it
// in GTK), and each use starts anew and answers what she chose.
TEST_F(ReceiverDispatchTest, ChoosersOutliveFolderChangesAndAnswers) {
  g_source_remove(m_nTimer);
  m_nTimer = 0;
  const std::string strHome = s_pRig->folder() + "/home";
  const std::string strFolders[] = {strHome + "/picked/a/b/c", strHome + "/other/d/e"};
  // Each folder shows something under either chooser's filter.
  for (const std::string& strFolder : strFolders) {
    ASSERT_EQ(g_mkdir_with_parents(strFolder.c_str(), 0755), 0);
    testsupport::WriteAll(strFolder + "/page.txt", "x");
    testsupport::WriteAll(strFolder + "/old.zip", "x");
  }
  testsupport::WriteAll(strHome + "/Desktop/old.zip", "x");
  const int kUses = 100;
  FileChooserDriver driver;
  int nUses = 0;
  std::string strFirstOpenFolder, strLastChosen;
  std::map<std::string, int> nReceived;  // the page's answers: how often each
  for (const bool bAccept : {true, false}) {
    for (int i = 0; i < kUses; ++i) {
      SCOPED_TRACE(std::string(bAccept ? "accepted" : "cancelled") + " use " + std::to_string(i));
      const std::string& strFolder = strFolders[i % 2];
      const std::string strArchive = strFolder + (bAccept ? "/log" : "/cancelled") + std::to_string(i) + ".zip";
      driver.Next({strArchive, bAccept, strHome + "/Desktop", {}, FileChooserDriver::Cancel::kButton});
      std::string strPath;
      const int nExport = m_pWnd->ExportLog(0, strPath);
      ASSERT_EQ(nExport, bAccept ? 0 : -1);
      if (bAccept) {
        ASSERT_EQ(strPath, strArchive);
      }
      // Shown as a new one: the desktop, the log's name, the one filter.
      FileChooserDriver::Shown shown = driver.LastShown();
      ASSERT_EQ(shown.strTitle, "Save File");
      ASSERT_EQ(shown.strFolder, strHome + "/Desktop");
      ASSERT_EQ(shown.strName.rfind("MRV_LOG_", 0), 0u) << shown.strName;
      ASSERT_EQ(shown.nFilters, 1);

      driver.Next({strFolder + "/page.txt", bAccept, "", {}, FileChooserDriver::Cancel::kButton});
      m_pWnd->m_selectedfilepath.clear();
      CContextWnd::file_dialog_callback(m_pWnd.get());
      ASSERT_EQ(m_pWnd->m_selectedfilepath, bAccept ? strFolder + "/page.txt" : "");
      ++nReceived[m_pWnd->m_selectedfilepath];
      // Where a new chooser opens (the first use's), nothing of the last
      // use selected once its list shows that folder, one file, no filter:
      // neither the save dialog's use nor its own last one shows.
      shown = driver.LastShown();
      if (nUses == 0) strFirstOpenFolder = shown.strFolder;
      ASSERT_EQ(shown.strTitle, "Open File");
      ASSERT_EQ(shown.strFolder, strFirstOpenFolder);
      if (!strLastChosen.empty()) {
        ASSERT_NE(shown.strSelected, strLastChosen);
      }
      ASSERT_TRUE(shown.strSelected.empty() || shown.strSelected.rfind(strFirstOpenFolder + "/", 0) == 0)
          << shown.strSelected;
      ASSERT_EQ(shown.nFilters, 0);
      ASSERT_FALSE(shown.bMultiple);
      if (bAccept) strLastChosen = strFolder + "/page.txt";
      nUses += 2;
    }
  }
  EXPECT_TRUE(testdesktop::SpinMainContext([&] { return driver.Answered() == nUses; }, 10)) << driver.Answered();
  EXPECT_EQ(driver.Lapses(), 0);
  // What she sees: an archive for each export she accepted, none for the
  // others; the page got her file each time, or nothing.
  int nArchives = 0, nCancelledArchives = 0;
  for (int i = 0; i < kUses; ++i) {
    const std::string strNumber = std::to_string(i) + ".zip";
    nArchives += access((strFolders[i % 2] + "/log" + strNumber).c_str(), F_OK) == 0;
    nCancelledArchives += access((strFolders[i % 2] + "/cancelled" + strNumber).c_str(), F_OK) == 0;
  }
  EXPECT_EQ(nArchives, kUses);
  EXPECT_EQ(nCancelledArchives, 0);
  EXPECT_EQ(nReceived,
            (std::map<std::string, int>{
                {"", kUses}, {strFolders[0] + "/page.txt", kUses / 2}, {strFolders[1] + "/page.txt", kUses / 2}}));
}

// The file choosers shown while it lives, each counted once when first
// shown, and the choosers of the process destroyed meanwhile.
class ChooserCount {
 public:
  ChooserCount() : m_nDestroyedBefore(s_nDestroyed) {
    m_nHook = g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, OnMap, this, nullptr);
  }
  ~ChooserCount() { g_signal_remove_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), m_nHook); }
  ChooserCount(const ChooserCount&) = delete;
  ChooserCount& operator=(const ChooserCount&) = delete;
  int Shown() const { return m_nShown; }
  int Destroyed() const { return s_nDestroyed - m_nDestroyedBefore; }

 private:
  static gboolean OnMap(GSignalInvocationHint*, guint, const GValue* pValues, gpointer pThis) {
    GObject* pWidget = G_OBJECT(g_value_get_object(&pValues[0]));
    if (!GTK_IS_FILE_CHOOSER_DIALOG(pWidget)) return TRUE;
    static_cast<ChooserCount*>(pThis)->m_nShown += g_object_get_data(pWidget, "test-seen") == pThis ? 0 : 1;
    // Watched once for the process's life: a chooser may outlive the count.
    if (g_object_get_data(pWidget, "test-seen") == nullptr)
      g_signal_connect(pWidget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { ++s_nDestroyed; }), nullptr);
    g_object_set_data(pWidget, "test-seen", pThis);
    return TRUE;
  }

  static int s_nDestroyed;
  const int m_nDestroyedBefore;
  int m_nShown = 0;
  guint m_nHook = 0;
};
int ChooserCount::s_nDestroyed = 0;

// Two file inputs on the view's page, one for a file and one for many
// plain texts, each telling the page what it was given (its files' names,
// or a cancel) in window.answers, which starts empty.
bool AddFileInputs(WebKitWebView* pView) {
  return RunPageScript(pView, R"(
      window.answers = [];
      if (document.getElementById('one')) return 'ready';
      document.body.insertAdjacentHTML('beforeend',
          '<input type="file" id="one"><input type="file" id="many" multiple accept="text/plain">');
      for (const input of document.querySelectorAll('input')) {
        input.addEventListener('change', () =>
            answers.push(input.id + ':' + Array.from(input.files, f => f.name).sort().join(',')));
        input.addEventListener('cancel', () => answers.push(input.id + ':cancel'));
      }
      return 'ready';)") == "ready";
}

// Emptied first, so that choosing the same files again is a change.
void ClickFileInput(WebKitWebView* pView, const std::string& strId) {
  EXPECT_EQ(RunPageScript(pView, "const input = document.getElementById('" + strId +
                                     "'); input.value = ''; input.click(); return '';"),
            "");
}

// The page's nth answer, once it has that many; "" when it never has.
std::string NthAnswer(WebKitWebView* pView, int n) {
  std::string strSeen;
  testdesktop::SpinMainContext(
      [&] {
        strSeen = RunPageScript(
            pView, "return answers.length >= " + std::to_string(n) + " ? answers[" + std::to_string(n - 1) + "] : '';");
        return !strSeen.empty();
      },
      60);
  return strSeen;
}

// The shown file chooser once one shows, or null.
GtkWidget* WaitForShownChooser() {
  GtkWidget* pShown = nullptr;
  testdesktop::SpinMainContext(
      [&] {
        pShown = FileChooserDriver::ShownChooser();
        return pShown != nullptr;
      },
      20);
  return pShown;
}

// A page's own file input, used again and again by a user who picks another
// folder on the shown chooser and answers at once, one file or two, or
// cancels, at once or once she has picked her files: each answer reaches
// the page (a cancel gets none of the files she had picked), the client
// goes on a minute after, and the engine never made a chooser of its own
// (its own is made and destroyed for each use, and a chooser destroyed
// while its path bar looks up icons ends the process in GTK): the one shown
// is the client's kept Open chooser, listing the files the input takes
// (plain texts for "many") and as many as it takes.
TEST_F(ReceiverDispatchTest, PageFileInputUsesTheKeptChooser) {
  g_source_remove(m_nTimer);
  m_nTimer = 0;
  const std::string strHome = s_pRig->folder() + "/home";
  const std::string strFolders[] = {strHome + "/input/a/b/c", strHome + "/input/d/e"};
  for (const std::string& strFolder : strFolders) {
    ASSERT_EQ(g_mkdir_with_parents(strFolder.c_str(), 0755), 0);
    for (const char* pszName : {"one.txt", "two.txt", "three.pdf"})
      testsupport::WriteAll(strFolder + "/" + pszName, "x");
  }
  WebKitWebView* pView = m_pWnd->m_pHandler->GetBrowserFromId(1);
  ASSERT_NE(pView, nullptr);
  ASSERT_TRUE(AddFileInputs(pView));
  ChooserCount count;
  FileChooserDriver driver;
  const int kUses = 200;
  int nUses = 0;
  for (int i = 0; i < kUses; ++i) {
    const bool bMany = i % 2 == 1;
    const bool bAccept = i % 4 < 2;
    const bool bPickFirst = (i / 4) % 2 == 1;
    const bool bPicks = bAccept || bPickFirst;
    const char* pszHow = bAccept ? " accepted" : bPicks ? " picked, cancelled" : " cancelled";
    SCOPED_TRACE(std::string(bMany ? "many" : "one") + pszHow + ", use " + std::to_string(i));
    const std::string& strFolder = strFolders[(i / 8) % 2];
    const std::vector<std::string> vecMore = bMany ? std::vector<std::string>{"two.txt"} : std::vector<std::string>{};
    driver.Next({strFolder + "/one.txt", bAccept, "", vecMore, FileChooserDriver::Cancel::kButton, bPickFirst});
    const std::string strId = bMany ? "many" : "one";
    ClickFileInput(pView, strId);
    ASSERT_EQ(NthAnswer(pView, i + 1), strId + ":" + (!bAccept ? "cancel" : bMany ? "one.txt,two.txt" : "one.txt"));
    ++nUses;
    const FileChooserDriver::Shown& shown = driver.LastShown();
    ASSERT_EQ(shown.strTitle, "Open File");
    ASSERT_EQ(shown.bMultiple, bMany);
    ASSERT_EQ(shown.nFilters, bMany ? 1 : 0);
    if (bPicks) {
      const std::vector<std::string> vecListed = bMany ? std::vector<std::string>{"one.txt", "two.txt"}
                                                       : std::vector<std::string>{"one.txt", "three.pdf", "two.txt"};
      ASSERT_EQ(shown.vecListed, vecListed);
    }
  }
  EXPECT_TRUE(testdesktop::SpinMainContext([&] { return driver.Answered() == nUses; }, 10)) << driver.Answered();
  EXPECT_EQ(driver.Lapses(), 0);
  testdesktop::SpinMainContext([] { return false; }, 70);
  EXPECT_TRUE(gtk_widget_get_visible(m_pWnd->window));
  // What the page received, by kind: a quarter each.
  EXPECT_EQ(RunPageScript(pView, R"(
      const counts = {};
      for (const answer of answers) counts[answer] = (counts[answer] || 0) + 1;
      return Object.keys(counts).sort().map(k => k + '=' + counts[k]).join(' ');)"),
            "many:cancel=" + std::to_string(kUses / 4) + " many:one.txt,two.txt=" + std::to_string(kUses / 4) +
                " one:cancel=" + std::to_string(kUses / 4) + " one:one.txt=" + std::to_string(kUses / 4));
  EXPECT_EQ(count.Shown(), 1);
  EXPECT_EQ(count.Destroyed(), 0);
}

// A file input whose page goes while the chooser shows: the chooser goes
// back, kept, and the next page's input gets it. After a signal's end
// (EndModalDialogs) the shown one is cancelled and later ones never show;
// the end is for good in a process: that part runs in a child of its own.
TEST_F(ReceiverDispatchTest, PageFileInputIsCancelledWhenItsPageOrTheClientEnds) {
  g_source_remove(m_nTimer);
  m_nTimer = 0;
  const std::string strFolder = s_pRig->folder() + "/home/gone";
  ASSERT_EQ(g_mkdir_with_parents(strFolder.c_str(), 0755), 0);
  testsupport::WriteAll(strFolder + "/one.txt", "x");
  ChooserCount count;
  WebKitWebView* pSecond = s_pRig->OpenSecondBrowser(*m_pWnd, s_pRig->site());
  ASSERT_TRUE(AddFileInputs(pSecond));
  ClickFileInput(pSecond, "one");
  GtkWidget* pChooser = WaitForShownChooser();
  ASSERT_NE(pChooser, nullptr);
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(pSecond)));
  EXPECT_TRUE(testdesktop::SpinMainContext([&] { return !gtk_widget_get_visible(pChooser); }, 10));
  WebKitWebView* pView = m_pWnd->m_pHandler->GetBrowserFromId(1);
  ASSERT_TRUE(AddFileInputs(pView));
  {
    FileChooserDriver driver;
    driver.Next({strFolder + "/one.txt", true, "", {}, FileChooserDriver::Cancel::kButton});
    ClickFileInput(pView, "one");
    EXPECT_EQ(NthAnswer(pView, 1), "one:one.txt");
  }
  EXPECT_EQ(count.Shown(), 1);
  EXPECT_EQ(count.Destroyed(), 0);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        WebKitWebView* pPage = m_pWnd->m_pHandler->GetBrowserFromId(1);
        EXPECT_TRUE(AddFileInputs(pPage));
        ClickFileInput(pPage, "one");
        GtkWidget* pShown = WaitForShownChooser();
        EXPECT_NE(pShown, nullptr);
        EndModalDialogs();
        EXPECT_EQ(NthAnswer(pPage, 1), "one:cancel");
        EXPECT_TRUE(pShown == nullptr || !gtk_widget_get_visible(pShown));
        ClickFileInput(pPage, "many");
        EXPECT_EQ(NthAnswer(pPage, 2), "many:cancel");
        EXPECT_EQ(count.Shown(), 1);
        exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// A page's file input answered by Escape, and by the window manager's close,
// on the shown chooser right after she changed its folder, or, every fourth
// use, once she has picked her file there: the page gets a cancel each time,
// none of the files she picked, and the one kept chooser serves every use
// (GTK's dialog would destroy the window it was asked to close).
TEST_F(ReceiverDispatchTest, PageFileInputClosedByEscapeOrTheWindowManagerIsCancelledAndKept) {
  g_source_remove(m_nTimer);
  m_nTimer = 0;
  const std::string strFolder = s_pRig->folder() + "/home/closed";
  ASSERT_EQ(g_mkdir_with_parents(strFolder.c_str(), 0755), 0);
  testsupport::WriteAll(strFolder + "/one.txt", "x");
  WebKitWebView* pView = m_pWnd->m_pHandler->GetBrowserFromId(1);
  ASSERT_TRUE(AddFileInputs(pView));
  ChooserCount count;
  FileChooserDriver driver;
  const int kUses = 20;
  int nUses = 0;
  for (const auto cancel : {FileChooserDriver::Cancel::kEscape, FileChooserDriver::Cancel::kWindowManager}) {
    for (int i = 0; i < kUses; ++i) {
      SCOPED_TRACE(std::string(cancel == FileChooserDriver::Cancel::kEscape ? "Escape" : "closed") + ", use " +
                   std::to_string(i));
      const bool bPickFirst = i % 4 == 0;
      driver.Next({strFolder + "/one.txt", false, "", {}, cancel, bPickFirst});
      ClickFileInput(pView, "one");
      ++nUses;
      ASSERT_EQ(NthAnswer(pView, nUses), "one:cancel");
      ASSERT_EQ(driver.LastShown().vecListed,
                bPickFirst ? std::vector<std::string>{"one.txt"} : std::vector<std::string>{});
    }
  }
  EXPECT_TRUE(testdesktop::SpinMainContext([&] { return driver.Answered() == 2 * kUses; }, 10)) << driver.Answered();
  EXPECT_EQ(driver.Lapses(), 0);
  EXPECT_EQ(RunPageScript(pView, "return answers.filter(a => a === 'one:cancel').length + ' of ' + answers.length;"),
            std::to_string(2 * kUses) + " of " + std::to_string(2 * kUses));
  EXPECT_EQ(count.Shown(), 1);
  EXPECT_EQ(count.Destroyed(), 0);
}

// The engine's print dialog, from a page's window.print() before the client
// made any chooser of its own: the chooser of "Print to File", which GTK
// makes and destroys for each use, changed between a folder on the desktop,
// the folder that holds it (Alt+Up, among the path bar's buttons) and one
// outside the home folder while the look-ups of the home and desktop
// folders are slow (as on a loaded machine or a slow home folder), nine
// changes a round, 13 rounds. GTK's path bar freed the buttons it dropped
// while their icons were looked up, and aborted when a look-up ended (or,
// its data not yet reused, logged a critical). The process goes on without
// a GTK warning and ends 0: it runs in a child of its own, where no chooser
// was made.
TEST_F(ReceiverDispatchTest, PrintToFileChooserOutlivesFolderChangesBeforeAnyOtherChooser) {
  g_source_remove(m_nTimer);
  m_nTimer = 0;
  const std::string strHome = s_pRig->folder() + "/home";
  const std::string strInside = strHome + "/Desktop/inside", strOutside = s_pRig->folder() + "/outside";
  const std::string strUp = PrintToFileDriver::kUp;
  const std::vector<std::string> vecFolders{strInside, strOutside, strInside, strOutside, strInside,
                                            strUp,     strOutside, strInside, strOutside};
  for (const std::string& strFolder : {strInside, strOutside}) {
    ASSERT_EQ(g_mkdir_with_parents(strFolder.c_str(), 0755), 0);
    testsupport::WriteAll(strFolder + "/old.pdf", "x");
  }
  // Within the minute the page script that asks waits for its answer: the
  // print dialog runs its rounds before the answer comes.
  const int kRounds = 13;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GList* pWindows = gtk_window_list_toplevels();
        for (GList* p = pWindows; p != nullptr; p = p->next) EXPECT_FALSE(GTK_IS_FILE_CHOOSER(p->data));
        g_list_free(pWindows);
        WebKitWebView* pView = m_pWnd->m_pHandler->GetBrowserFromId(1);
        // GTK's warnings and criticals from here on: a button's data read
        // after it was freed shows as one when it does not abort.
        static std::vector<std::string> s_vecGtkWarnings;
        for (const char* pszDomain : {"Gtk", "GLib-GObject"})
          g_log_set_handler(
              pszDomain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
              [](const gchar* pszFrom, GLogLevelFlags, const gchar* pszMessage, gpointer) {
                s_vecGtkWarnings.push_back(std::string(pszFrom) + ": " + pszMessage);
                g_printerr("%s\n", s_vecGtkWarnings.back().c_str());
              },
              nullptr);
        PrintToFileDriver driver(vecFolders, kRounds);
        SlowFolderStats({strHome, strHome + "/Desktop"}, 300);
        EXPECT_EQ(RunPageScript(pView, "setTimeout(() => print(), 0); return 'asked';"), "asked");
        EXPECT_TRUE(testdesktop::SpinMainContext([&] { return driver.Done(); }, 60 + kRounds * 10));
        SlowFolderStats({}, 0);
        EXPECT_EQ(driver.Rounds(), kRounds);
        EXPECT_EQ(driver.Lapses(), 0);
        EXPECT_GT(driver.Ups(), 0);
        EXPECT_GT(SlowedFolderStats(), 0);
        EXPECT_TRUE(s_vecGtkWarnings.empty()) << s_vecGtkWarnings.size() << ", the first: " << s_vecGtkWarnings.front();
        EXPECT_TRUE(gtk_widget_get_visible(m_pWnd->window));
        EndDeathTestChild();
      },
      testing::ExitedWithCode(0), "");
}

// The file a page asks for: the answer record and the answer semaphore as
// the renderer sees them.
class FileRequest {
 public:
  FileRequest() { m_records.InitLocalFilePathShareMemory(); }
  ~FileRequest() { m_records.ReleaseLocalFilePathShareMemory(); }

  // Asks for a file; the answered record once the semaphore is posted.
  std::string Ask(ReceiverDispatchTest& test, DialogScript& script, bool bAccept, const std::string& strPath,
                  int* pnPosts) {
    script = DialogScript();
    script.bAccept = bAccept;
    script.strPath = strPath;
    LOCAL_FILE_PATH_MEMORY stale;
    memset(&stale, 'z', sizeof(stale));
    stale.szLocalFilePath[sizeof(stale.szLocalFilePath) - 1] = '\0';
    m_records.WriteLocalFilePathParam(stale);
    // The renderer's part: a semaphore of its own, named in the signal.
    AnswerSemaphore answer;
    EXPECT_TRUE(answer.Create(CLIENT_SEM_GET_LOCAL_FILE_PATH));
    if (!answer.IsOpen()) return "<no semaphore>";
    test.Dispatch("vomu_cef_GetLocalFilePath", answer.Tag().c_str());
    sem_t* pSem = answer.Get();
    int nValue = 0;
    testdesktop::SpinMainContext([&] { return sem_getvalue(pSem, &nValue) == 0 && nValue > 0; }, 20);
    testdesktop::SpinMainContext([] { return false; }, 1);
    sem_getvalue(pSem, pnPosts);
    answer.Close();
    LOCAL_FILE_PATH_MEMORY record;
    memset(&record, 0, sizeof(record));
    m_records.GetLocalFilePathParam(record);
    return std::string(record.szLocalFilePath, strnlen(record.szLocalFilePath, sizeof(record.szLocalFilePath)));
  }

  CShareMemory m_records;
};

TEST_F(ReceiverDispatchTest, FilePathIsAnsweredOnceAndCutTo260Bytes) {
  FileRequest request;
  // A file whose full path is 300 bytes.
  std::string strPath = s_pRig->folder() + "/files";
  mkdir(strPath.c_str(), 0755);
  while (strPath.size() + 1 + 100 < 300) {
    strPath += "/" + std::string(std::min<size_t>(100, 300 - strPath.size() - 1 - 101), 'd');
    if (strPath.back() == '/') break;
    mkdir(strPath.c_str(), 0755);
  }
  strPath += "/" + std::string(300 - strPath.size() - 1, 'f');
  ASSERT_EQ(strPath.size(), 300u);
  testsupport::WriteAll(strPath, "x");
  const std::string strShort = s_pRig->folder() + "/files/short.txt";
  testsupport::WriteAll(strShort, "x");

  struct {
    bool bAccept;
    std::string strPath, strAnswer;
  } cases[] = {
      {true, strShort, strShort},
      {false, strShort, ""},  // a cancel after a choice answers nothing
      {true, strPath, strPath.substr(0, 260)},
      {false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strAnswer);
    int nPosts = 0;
    EXPECT_EQ(request.Ask(*this, m_script, c.bAccept, c.strPath, &nPosts), c.strAnswer);
    EXPECT_EQ(nPosts, 1);
    EXPECT_EQ(m_script.nChoosers, 1);
  }
}

// A request whose tag names no semaphore of this user's own (none, a
// malformed tag, another user's semaphore open to all) opens no dialog,
// posts nothing, is logged, and the client goes on.
TEST_F(ReceiverDispatchTest, FilePathWithoutItsSemaphoreIsLoggedAndTheClientGoesOn) {
  const std::string strForeignTag = NewChannelTag();
  const std::string strForeign = std::string(CLIENT_SEM_GET_LOCAL_FILE_PATH) + "." + strForeignTag;
  const mode_t nMask = umask(0);
  sem_t* pForeign = sem_open(strForeign.c_str(), O_CREAT | O_EXCL, 0666, 0);
  umask(nMask);
  ASSERT_NE(pForeign, SEM_FAILED);
  ASSERT_EQ(chown(("/dev/shm/sem." + strForeign.substr(1)).c_str(), 65534, 65534), 0);
  for (const std::string& strTag : {std::string(), std::string("../x"), NewChannelTag(), strForeignTag}) {
    SCOPED_TRACE(strTag);
    const size_t nLogStart = NewLog().size();
    Dispatch("vomu_cef_GetLocalFilePath", strTag.c_str());
    testdesktop::SpinMainContext([] { return false; }, 1);
    EXPECT_NE(NewLog().substr(nLogStart).find("sem_open failed"), std::string::npos);
    EXPECT_EQ(m_script.nChoosers, 0);
  }
  int nValue = -1;
  sem_getvalue(pForeign, &nValue);
  EXPECT_EQ(nValue, 0) << "the other user's semaphore was posted";
  sem_close(pForeign);
  sem_unlink(strForeign.c_str());
  m_pWnd->m_strGetLocalFilePathSenmName = "/no/such/semaphore";
  Dispatch("vomu_cef_GetLocalFilePath", NewChannelTag().c_str());
  testdesktop::SpinMainContext([] { return false; }, 1);
  EXPECT_EQ(m_script.nChoosers, 0);
  EXPECT_EQ(Reply(Dispatch("vomu_cef_exportlog_ex", "1")), "1");
}

// "vomu_restart_client" ends the process it runs in (client_shell_restart
// checks it in a browser process of its own); other texts do nothing.
TEST_F(ReceiverDispatchTest, OtherUpdateDialogMessagesDoNothing) {
  for (const char* pszText : {"vomu_other", ""}) {
    SCOPED_TRACE(pszText);
    const size_t nLogStart = s_pRig->FlowLog().size();
    g_signal_emit_by_name(m_pWnd->window, "VOMU-message", const_cast<char*>(pszText));
    const std::string strLog = s_pRig->FlowLog().substr(nLogStart);
    EXPECT_EQ(strLog.find("程序退出"), std::string::npos);
    EXPECT_TRUE(gtk_widget_get_visible(m_pWnd->window));
  }
}

}  // namespace

namespace {

// The sender check's process test: a child of this process running the
// named program passes; the program alone (a grandchild) or the parentage
// alone (another program) does not.
TEST(PageSenderCheckTest, OnlyChildrenRunningTheRendererProgramPass) {
  const pid_t nChild = fork();
  if (nChild == 0) {
    // A grandchild running sleep, then the child itself becomes sleep.
    if (fork() == 0) {
      execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(nChild, 0);
  pid_t nGrandchild = -1;
  EXPECT_TRUE(testdesktop::WaitUntil(
      [&] {
        const std::string strChildren =
            testsupport::ReadAll("/proc/" + std::to_string(nChild) + "/task/" + std::to_string(nChild) + "/children");
        if (strChildren.empty()) return false;
        nGrandchild = atoi(strChildren.c_str());
        return true;
      },
      5));
  // Until its exec the child still runs this test's program: wait for the
  // link to name sleep, each look read whole and on its own.
  std::string strSleep;
  EXPECT_TRUE(testdesktop::WaitUntil(
      [&] {
        char szLink[4096];
        const ssize_t n = readlink(("/proc/" + std::to_string(nChild) + "/exe").c_str(), szLink, sizeof(szLink));
        if (n <= 0 || n == static_cast<ssize_t>(sizeof(szLink))) return false;
        strSleep.assign(szLink, n);
        return strSleep.substr(strSleep.rfind('/') + 1) == "sleep";
      },
      5))
      << strSleep;
  if (nGrandchild == -1 || strSleep.substr(strSleep.rfind('/') + 1) != "sleep") {
    if (nGrandchild > 0) kill(nGrandchild, SIGKILL);
    kill(nChild, SIGKILL);
    waitpid(nChild, nullptr, 0);
    FAIL() << "the child did not start sleep";
  }
  struct {
    std::string strProgram;
    pid_t nPid;
    bool bOwn;
  } cases[] = {
      {strSleep, nChild, true},    {strSleep, nGrandchild, false}, {"/bin/true", nChild, false},
      {strSleep, getpid(), false}, {strSleep, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strProgram + " " + std::to_string(c.nPid));
    EXPECT_EQ(CPageSenderCheck(c.strProgram).IsOwnRendererProcess(c.nPid), c.bOwn);
  }
  kill(nGrandchild, SIGKILL);
  kill(nChild, SIGKILL);
  waitpid(nChild, nullptr, 0);
}

}  // namespace
