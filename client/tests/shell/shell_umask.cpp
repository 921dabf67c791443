// The real client as an ordinary user in a program folder of the user's,
// started under her umask 022 and 027: what it saves where she chooses (a
// download, the downloads folder it makes, the log export) gets the modes
// her shell gives under that umask; the programs it starts (the desktop's
// opener the page's web process starts, the restart's start script) get
// what the same program started from her session gets: no descriptor above
// 2, no blocked or ignored signal, her umask (the start probe stands in for
// both); and everything the client, WebKit's network process and the web
// processes write in the program folder is private, so that the next start
// keeps the folder as it is.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ClientRig.h"
#include "ClientWindows.h"
#include "StartProbe.h"
#include "TestSupport.h"
#include "Wait.h"
#include "Window.h"
#include "XSession.h"

namespace {

using testdesktop::WaitUntil;
using testdesktop::XSession;

const uid_t kUser = 65534;

mode_t Mode(const std::string& strPath) {
  struct stat st {};
  return lstat(strPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// The page opens a web address through the desktop's opener, offers a
// download and, once the test lets it, exports the log (the save dialog
// without result messages), shows the archive's path in its title and asks
// for the restart.
const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>umask page</title></head>
<body><a id="d" href="/data.bin" download="data.bin">data</a><script>
window.onload = function() {
  zelq.vomu_cef_usebrowser_openurl('1', 'http://127.0.0.1:9/from-page');
  document.getElementById('d').click();
  function poll() {
    fetch('/go-export.txt', {cache: 'no-store'}).then(function(r) {
      if (!r.ok) { setTimeout(poll, 200); return; }
      document.title = 'exported ' + zelq.vomu_cef_exportlog_ex('0');
      setTimeout(function() { zelq.vomu_cef_relogin(); }, 300);
    }, function() { setTimeout(poll, 200); });
  }
  poll();
};
</script></body></html>)";

class ClientUmaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("XDG_RUNTIME_DIR");
    m_pX = std::make_unique<XSession>(true);
    ASSERT_TRUE(m_pX->ok());
    m_pRig = std::make_unique<ClientRig>();
  }
  void TearDown() override {
    m_pRig.reset();
    m_pX.reset();
  }
  // Started under the umask nMask, as her session would start it.
  pid_t StartUnder(mode_t nMask, const std::vector<std::string>& vecArgs) {
    const mode_t nOld = umask(nMask);
    const pid_t pid = m_pRig->Start(vecArgs);
    umask(nOld);
    return pid;
  }
  std::unique_ptr<XSession> m_pX;
  std::unique_ptr<ClientRig> m_pRig;
};

// Every entry below the folder (links excepted: their mode means nothing)
// with a group or other bit.
std::vector<std::string> OpenToOthers(const std::string& strFolder) {
  std::vector<std::string> vecOpen;
  if ((Mode(strFolder) & 077) != 0) vecOpen.push_back(strFolder);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(strFolder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string strPath = it->path().string();
    if (it->is_symlink(error)) continue;
    if ((Mode(strPath) & 077) != 0) vecOpen.push_back(strPath);
  }
  return vecOpen;
}

// The one report the start probe left in strFolder (waited for), taken out
// of the folder so that the next start's is the only one there.
testsupport::StartProbeReport TakeProbeReport(const std::string& strFolder) {
  std::vector<testsupport::StartProbeReport> vecReports;
  WaitUntil([&] { return !(vecReports = testsupport::ReadStartProbeReports(strFolder)).empty(); }, 20);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(strFolder, error))
    std::filesystem::remove(entry.path(), error);
  EXPECT_LE(vecReports.size(), 1u) << "more than one start";
  return vecReports.empty() ? testsupport::StartProbeReport() : vecReports.front();
}

TEST_F(ClientUmaskTest, SavedFilesAndStartedProgramsGetTheUsersUmaskAndTheProgramFolderStaysPrivate) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as an ordinary user";
  m_pRig->AddPage("umask.html", kPage);
  m_pRig->AddPage("data.bin", std::string(200000, 'd'));
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("umask.html")));
  ASSERT_TRUE(m_pRig->RunAs(kUser));
  const std::string strHome = m_pRig->Home();
  const std::string strPages = m_pRig->Folder() + "/../pages";

  // The desktop's opener: the start probe, copied where the user can run
  // it. Its reports go to a folder of the user's in the test's own, named
  // in the environment the client and its web processes pass on.
  testsupport::ScratchDir bin("opener");
  ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  std::filesystem::copy_file(testsupport::StartProbePath(), bin.file("xdg-open"));
  ASSERT_EQ(chmod(bin.file("xdg-open").c_str(), 0755), 0);
  testsupport::ScopedEnv path("PATH", (bin.path() + ":" + getenv("PATH")).c_str());
  testsupport::ScratchDir probes("start-probes");
  ASSERT_EQ(chown(probes.path().c_str(), kUser, kUser), 0);
  testsupport::ScopedEnv probeOut("TUVK_START_PROBE_OUT", probes.path().c_str());
  const std::string strBankList = testsupport::ReadAll(m_pRig->Folder() + "/ebankconf05.xml");
  ASSERT_FALSE(strBankList.empty());

  for (const mode_t nUser : {mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(nUser);
    // Her shell under that umask: the peer of what the client saves.
    testsupport::ScratchDir peer("umask-peer");
    {
      const mode_t nOld = umask(nUser);
      std::string strIgnored;
      EXPECT_EQ(testsupport::RunProgram({"sh", "-c", "cd \"$1\" && : > file && mkdir folder", "sh", peer.path()}, "",
                                        &strIgnored),
                0);
      umask(nOld);
    }
    // The probe started from her session under that umask: the peer of
    // every program the client starts.
    const std::string strSession = testsupport::DescribeStartProbe(testsupport::StartProbeFromSession(nUser));
    // A private program folder of hers with the bank list; a desktop for
    // the export; no downloads folder yet.
    // Its parent is hers, so that a start that finds the folder open to
    // others can set it aside beside it.
    testsupport::ScratchDir scratch("umask-home");
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(scratch.path().c_str(), kUser, kUser), 0);
    const std::string strFolder = scratch.file("harbrowmrv");
    ASSERT_EQ(mkdir(strFolder.c_str(), 0700), 0);
    testsupport::WriteAll(strFolder + "/ebankconf05.xml", strBankList);
    ASSERT_EQ(chmod((strFolder + "/ebankconf05.xml").c_str(), 0600), 0);
    // Her own start script, which the restart runs: the start probe (the
    // restart runs it through bash, which hands descriptors, signal mask,
    // ignored signals and umask on unchanged).
    std::filesystem::copy_file(testsupport::StartProbePath(), strFolder + "/harbrowmrv.sh");
    ASSERT_EQ(chmod((strFolder + "/harbrowmrv.sh").c_str(), 0700), 0);
    std::string strIgnored;
    const std::string strOwner = std::to_string(kUser) + ":" + std::to_string(kUser);
    ASSERT_EQ(testsupport::RunProgram({"chown", "-R", strOwner, strFolder}, "", &strIgnored), 0);
    std::filesystem::remove_all(strHome + "/Downloads");
    std::filesystem::remove(strPages + "/go-export.txt");
    mkdir((strHome + "/Desktop").c_str(), 0755);
    ASSERT_EQ(chown((strHome + "/Desktop").c_str(), kUser, kUser), 0);
    testsupport::ScopedEnv folder("HARBROW_PROGRAM_FOLDER", strFolder.c_str());

    const pid_t pid = StartUnder(nUser, {});
    ASSERT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange umask page", 30)) << m_pRig->Stderr(pid);

    // The opener, started by the page's web process.
    EXPECT_EQ(testsupport::DescribeStartProbe(TakeProbeReport(probes.path())), strSession) << "the opener";

    // The download, saved where proposed: in the downloads folder the
    // client made for it.
    const std::string strSave = testdesktop::WaitForWindow("^保存文件$", 0, 30);
    ASSERT_FALSE(strSave.empty()) << m_pRig->Stderr(pid);
    AnswerPrompt(strSave, "Return");
    const std::string strDownload = strHome + "/Downloads/data.bin";
    EXPECT_TRUE(WaitUntil([&] { return m_pRig->Stdout(pid).find("LastDownloadFile:" + strDownload) != std::string::npos; },
                          30))
        << m_pRig->Stdout(pid);
    EXPECT_EQ(testsupport::ReadAll(strDownload), std::string(200000, 'd'));
    EXPECT_EQ(Mode(strHome + "/Downloads"), Mode(peer.file("folder")));
    EXPECT_EQ(Mode(strDownload), Mode(peer.file("file")));

    // The log export, saved where proposed (her desktop).
    testsupport::WriteAll(strPages + "/go-export.txt", "go");
    const std::string strExportDialog = testdesktop::WaitForWindow("^Save File$", 0, 30);
    ASSERT_FALSE(strExportDialog.empty()) << m_pRig->Stderr(pid);
    AnswerPrompt(strExportDialog, "Return");
    ASSERT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange exported ", 40)) << m_pRig->Stdout(pid);
    std::smatch match;
    const std::string strOut = m_pRig->Stdout(pid);
    ASSERT_TRUE(std::regex_search(strOut, match, std::regex("OnTitleChange exported (/[^\n]*)\n"))) << strOut;
    const std::string strExport = match[1];
    EXPECT_EQ(strExport.rfind(strHome + "/Desktop/", 0), 0u) << strExport;
    EXPECT_EQ(Mode(strExport), Mode(peer.file("file"))) << strExport;

    // The restart: the start script runs once the client has ended.
    ASSERT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
    EXPECT_EQ(testsupport::DescribeStartProbe(TakeProbeReport(probes.path())), strSession) << "the start script";

    // The client's own files, WebKit's cache and databases included.
    for (const char* pszName : {"log", "cache", "ssltype.db", "cache/hsts-storage.sqlite"})
      EXPECT_NE(Mode(strFolder + "/" + pszName), 07777u) << pszName << " was not made";
    EXPECT_EQ(OpenToOthers(strFolder), std::vector<std::string>());

    // A second start (with a user type to write) keeps the folder as it is.
    struct stat before {};
    ASSERT_EQ(stat(strFolder.c_str(), &before), 0);
    const pid_t second = StartUnder(nUser, {"3", m_pRig->PageUrl("start.html"), "1"});
    ASSERT_TRUE(m_pRig->WaitForStdout(second, "OnTitleChange start page", 30)) << m_pRig->Stderr(second);
    kill(second, SIGTERM);
    EXPECT_EQ(m_pRig->WaitExit(second, 30), 0) << m_pRig->Stderr(second);
    struct stat after {};
    ASSERT_EQ(stat(strFolder.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the second start made the folder anew";
    EXPECT_NE(Mode(strFolder + "/config.ini"), 07777u) << "the user type was not written";
    EXPECT_EQ(OpenToOthers(strFolder), std::vector<std::string>());
    std::vector<std::string> vecBeside;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path(), error))
      vecBeside.push_back(entry.path().filename().string());
    EXPECT_EQ(vecBeside, std::vector<std::string>{"harbrowmrv"}) << "a leftover beside the folder";
  }
}

}  // namespace
