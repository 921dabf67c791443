// The client package update on a real X display: the worker against a local
// server in a scratch program folder with a stand-in dpkg and a stand-in
// "install.sh", its answers, and the real "install.sh" with a stand-in
// pkexec.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "GtkDisplayTest.h"
#include "StartProbe.h"
#include "TestSupport.h"
#include "UpdateRig.h"
#include "UpdateWnd.h"
#include "UserUmask.h"
#include "Wait.h"

using testdesktop::SpinMainContext;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

constexpr const char* kNewVersion = "1.0.4.0";
constexpr const char* kPackage = "harbrowMRV_1.0.4.0_amd64.deb";
constexpr const char* kUpdated = kUpdatedText;
constexpr const char* kFailed = kDownloadFailedText;
constexpr const char* kLatest = "当前已是最新版本";

using PackageTest = GtkDisplayTest;

bool Exists(const std::string& strPath) {
  struct stat st {};
  return stat(strPath.c_str(), &st) == 0;
}

// The package's bytes: a pattern unlike any file of the folder.
std::string PackageBytes(size_t nSize) {
  std::string strBytes(nSize, '\0');
  for (size_t i = 0; i < nSize; ++i) strBytes[i] = static_cast<char>((i * 7 + 3) % 256);
  return strBytes;
}

std::vector<std::string> Lines(const std::string& strText) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = strText.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(strText.substr(start, end - start));
  return lines;
}

// What the stand-in "install.sh" was started with, and the bytes of the
// package file it was given at that moment.
struct InstallerCall {
  std::string strScript;
  std::string strPackage;
  std::string strFolder;
  std::string strBytes;
};

// A check rig whose bank list names a new client version and a package; the
// program folder has a stand-in "install.sh" that records its arguments,
// working folder and the package's bytes, then becomes the start probe
// (which reports what the installer inherited where TUVK_START_PROBE_OUT
// names a place; the client runs the script with bash, which hands all of
// that on unchanged).
class PackageRig : public CheckRig {
 public:
  explicit PackageRig(bool bTls = false) : CheckRig(bTls) {
    WriteAll(Program() + "/install.sh", "#!/bin/sh\ncat \"$1\" > " + InstallerLog() +
                                            ".bytes\nprintf '%s\\n' \"$0\" \"$@\" \"$PWD\" > " +
                                            InstallerLog() + "\nexec '" + testsupport::StartProbePath() +
                                            "'\n");
    StartFlowLog();
  }
  InstallerCall Call() const {
    InstallerCall call;
    const std::vector<std::string> lines = Lines(ReadAll(InstallerLog()));
    if (lines.size() == 3) call = {lines[0], lines[1], lines[2], ReadAll(InstallerLog() + ".bytes")};
    return call;
  }
  // Installs a bank list that names the package at strUrl with strDigest.
  void NamePackage(const std::string& strUrl, const std::string& strDigest) {
    InstallList(Encrypt(BankList("0022", kNewVersion, CurrentEntry(), strUrl, strDigest)));
  }
  std::string InstallerLog() const { return Scratch() + "/installer.log"; }
};

// The installer got a private copy with the package's bytes: a file of its
// own 0700 folder of this user, outside the program folder.
void ExpectPrivateCopy(const std::string& strCopy, const std::string& strBytes) {
  EXPECT_EQ(strCopy.rfind("/tmp/harbrow-install-", 0), 0u) << strCopy;
  EXPECT_EQ(strCopy.substr(strCopy.rfind('/') + 1), kPackage);
  struct stat st {};
  ASSERT_EQ(stat(strCopy.substr(0, strCopy.rfind('/')).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(ReadAll(strCopy), strBytes);
}

// Runs the package update as OnAppUpdate's answer to 6 would, and waits for
// its result and the dialogs that follow it.
int RunPackageUpdate(PackageRig& rig, CUpdateWnd& update, DialogAnswerer& answerer,
                     size_t nDialogs) {
  update.UpdateSetUp();
  EXPECT_TRUE(SpinMainContext([&] { return rig.LoggedResult() != -1; }, 30));
  SpinMainContext([&] { return answerer.m_vecTexts.size() >= nDialogs; }, 10);
  // Whatever else the answer does happens on this loop now.
  SpinMainContext([] { return false; }, 1);
  return rig.LoggedResult();
}

// The stand-in installer has run (it is waited for only when expected: a
// start that should not happen has had the settling second already).
bool InstallerRan(const PackageRig& rig, bool bExpected) {
  const auto ran = [&] { return !ReadAll(rig.InstallerLog()).empty(); };
  return bExpected ? testdesktop::WaitUntil(ran, 5) : ran();
}

TEST_F(PackageTest, NewPackageOverHttpsIsShownStoredAndInstalled) {
  PackageRig rig(true);
  ASSERT_TRUE(rig.TlsReady());
  const std::string strBytes = PackageBytes(300 * 1024);
  WriteAll(rig.Served() + "/" + kPackage, strBytes);
  // Served slowly: the total shows only once a progress poll has seen the
  // transfer under way (a download that ends between two polls reports no
  // total at all).
  rig.NamePackage(rig.Server().Url(std::string("/slowfiles/") + kPackage),
                  testsupport::OpensslSm3Hex(strBytes));
  ParentWindow parent;
  CUpdateWnd update;
  update.SetParentWnd(parent.m_pWindow);
  DialogAnswerer answerer(GTK_RESPONSE_OK);

  update.UpdateSetUp();
  ASSERT_NE(update.m_pDownload_dWin, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(update.m_pDownload_dWin));
  std::vector<std::string> vecShown;
  g_signal_connect(update.m_pSpeedLabel, "notify::label",
                   G_CALLBACK(+[](GObject* pLabel, GParamSpec*, gpointer p) {
                     static_cast<std::vector<std::string>*>(p)->push_back(
                         gtk_label_get_text(GTK_LABEL(pLabel)));
                   }),
                   &vecShown);
  ASSERT_TRUE(SpinMainContext([&] { return rig.LoggedResult() != -1; }, 30));
  ASSERT_TRUE(SpinMainContext([&] { return parent.m_nDestroyed == 1; }, 10));

  EXPECT_EQ(rig.LoggedResult(), 4);
  ASSERT_FALSE(vecShown.empty());
  EXPECT_EQ(vecShown.back(), "300.00Kb/300.00Kb");
  EXPECT_EQ(update.m_pDownload_dWin, nullptr);
  EXPECT_EQ(ReadAll(rig.Program() + "/" + kPackage), strBytes);
  EXPECT_FALSE(Exists(rig.Program() + "/tmp_file/" + kPackage));
  EXPECT_EQ(answerer.m_vecTexts, std::vector<std::string>{kUpdated});
  ASSERT_TRUE(InstallerRan(rig, true));
  const InstallerCall call = rig.Call();
  EXPECT_EQ(call.strScript, rig.Program() + "/install.sh");
  EXPECT_EQ(call.strFolder, rig.Program());
  ExpectPrivateCopy(call.strPackage, strBytes);
  EXPECT_TRUE(parent.m_vecMessages.empty());
}

enum class Served { kRight, kWrong };
enum class Address { kServed, kNoSlash, kDotDot };

struct PackageCase {
  const char* pszName;
  Address address;
  Served served;
  bool bInPlace;           // the right package already in the program folder
  const char* pszInstalled;  // the installed version dpkg reports
  bool bForced;
  int nResponse;
  int nResult;
  std::vector<std::string> vecDialogs;
  bool bInstaller;
  bool bQuit;
  int nRequests;
  bool bDownloadKept;  // the download stays in "tmp_file"
};

TEST_F(PackageTest, ResultsAndAnswers) {
  const PackageCase cases[] = {
      {"in place, OK", Address::kServed, Served::kRight, true, kInstalledVersion, false,
       GTK_RESPONSE_OK, 4, {kUpdated}, true, false, 0, false},
      {"in place, cancel", Address::kServed, Served::kRight, true, kInstalledVersion, false,
       GTK_RESPONSE_CANCEL, 4, {kUpdated}, false, false, 0, false},
      {"in place, forced cancel", Address::kServed, Served::kRight, true, kInstalledVersion, true,
       GTK_RESPONSE_CANCEL, 4, {kUpdated}, false, true, 0, false},
      {"wrong digest", Address::kServed, Served::kWrong, false, kInstalledVersion, false,
       GTK_RESPONSE_OK, 5, {kFailed}, false, false, 1, true},
      {"wrong digest, forced", Address::kServed, Served::kWrong, false, kInstalledVersion, true,
       GTK_RESPONSE_OK, 5, {kFailed}, false, true, 1, true},
      {"no slash", Address::kNoSlash, Served::kRight, false, kInstalledVersion, false,
       GTK_RESPONSE_OK, 5, {kFailed}, false, false, 0, false},
      {"ends in ..", Address::kDotDot, Served::kRight, false, kInstalledVersion, false,
       GTK_RESPONSE_OK, 5, {kFailed}, false, false, 0, false},
      {"installed meanwhile", Address::kServed, Served::kRight, false, kNewVersion, false,
       GTK_RESPONSE_OK, 8, {}, false, false, 0, false},
      {"installed meanwhile, forced", Address::kServed, Served::kRight, false, kNewVersion, true,
       GTK_RESPONSE_OK, 8, {}, false, true, 0, false},
  };
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    PackageRig rig;
    const std::string strBytes = PackageBytes(64 * 1024);
    WriteAll(rig.Served() + "/" + kPackage,
             c.served == Served::kRight ? strBytes : PackageBytes(64 * 1024 + 1));
    if (c.bInPlace) WriteAll(rig.Program() + "/" + kPackage, strBytes);
    const std::string strUrl =
        c.address == Address::kServed  ? rig.Server().Url(std::string("/files/") + kPackage)
        : c.address == Address::kNoSlash ? std::string(kPackage)
                                         : rig.Server().Url("/files/..");
    rig.NamePackage(strUrl, testsupport::OpensslSm3Hex(strBytes));
    rig.SetInstalledVersion(c.pszInstalled);
    ParentWindow parent;
    CUpdateWnd update;
    update.SetParentWnd(parent.m_pWindow);
    update.m_bUpdateFrist = c.bForced;
    DialogAnswerer answerer(c.nResponse);

    EXPECT_EQ(RunPackageUpdate(rig, update, answerer, c.vecDialogs.size()), c.nResult);
    EXPECT_EQ(update.m_pDownload_dWin, nullptr);
    EXPECT_EQ(answerer.m_vecTexts, c.vecDialogs);
    EXPECT_EQ(InstallerRan(rig, c.bInstaller), c.bInstaller);
    EXPECT_EQ(parent.m_nDestroyed, c.bInstaller ? 1 : 0);
    EXPECT_EQ(parent.m_vecMessages,
              c.bQuit ? std::vector<std::string>{"vomu_quit_client"} : std::vector<std::string>{});
    EXPECT_EQ(rig.Requests(), c.nRequests);
    EXPECT_EQ(Exists(rig.Program() + "/tmp_file/" + kPackage), c.bDownloadKept);
    if (c.address != Address::kServed) {
      EXPECT_FALSE(Exists(rig.Program() + "/tmp_file"));
    }
    if (!c.bInPlace) {
      EXPECT_FALSE(Exists(rig.Program() + "/" + kPackage));
    }
  }
}

// The client runs with its private umask, descriptors of its own and
// signals ignored and blocked; the installer it starts gets what the same
// program started from the user's session gets: no descriptor above 2, no
// blocked or ignored signal, her umask.
TEST_F(PackageTest, InstallerStartsWithTheUsersUmaskAndNothingOfTheClients) {
  for (const mode_t nUser : {mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(nUser);
    const std::string strSession = testsupport::DescribeStartProbe(testsupport::StartProbeFromSession(nUser));
    const mode_t nOld = umask(nUser);
    KeepPrivateUmask();
    {
      testsupport::DirtyStarter dirty;
      PackageRig rig;
      const std::string strReport = rig.Scratch() + "/start-probe";
      testsupport::ScopedEnv probeOut("TUVK_START_PROBE_OUT", strReport.c_str());
      const std::string strBytes = PackageBytes(64 * 1024);
      WriteAll(rig.Served() + "/" + kPackage, strBytes);
      rig.NamePackage(rig.Server().Url(std::string("/files/") + kPackage), testsupport::OpensslSm3Hex(strBytes));
      ParentWindow parent;
      CUpdateWnd update;
      update.SetParentWnd(parent.m_pWindow);
      DialogAnswerer answerer(GTK_RESPONSE_OK);
      EXPECT_EQ(RunPackageUpdate(rig, update, answerer, 1), 4);
      ASSERT_TRUE(InstallerRan(rig, true));
      EXPECT_TRUE(testdesktop::WaitUntil([&] { return Exists(strReport); }, 5));
      EXPECT_EQ(testsupport::DescribeStartProbe(testsupport::ReadStartProbeReport(strReport)), strSession);
    }
    SetUserUmask(-1);
    umask(nOld);
  }
}

TEST_F(PackageTest, PackageChangedBeforeOkStartsNothing) {
  PackageRig rig;
  const std::string strBytes = PackageBytes(64 * 1024);
  WriteAll(rig.Program() + "/" + kPackage, strBytes);
  rig.NamePackage(rig.Server().Url(std::string("/files/") + kPackage),
                  testsupport::OpensslSm3Hex(strBytes));
  ParentWindow parent;
  CUpdateWnd update;
  update.SetParentWnd(parent.m_pWindow);
  DialogAnswerer answerer(GTK_RESPONSE_OK);
  answerer.m_onDialog = [&](const std::string& strText) {
    if (strText == kUpdated) WriteAll(rig.Program() + "/" + kPackage, strBytes + "tail");
  };

  EXPECT_EQ(RunPackageUpdate(rig, update, answerer, 2), 4);
  EXPECT_EQ(answerer.m_vecTexts, (std::vector<std::string>{kUpdated, kFailed}));
  EXPECT_FALSE(InstallerRan(rig, false));
  EXPECT_EQ(parent.m_nDestroyed, 0);
  EXPECT_TRUE(parent.m_vecMessages.empty());
}

// The package in the program folder is replaced right after the copy's
// digest check (the test hook of the test build): the installer still gets
// the checked bytes.
TEST_F(PackageTest, PackageSwappedAfterTheCheckNeverReachesTheInstaller) {
  PackageRig rig;
  const std::string strBytes = PackageBytes(64 * 1024);
  WriteAll(rig.Program() + "/" + kPackage, strBytes);
  rig.NamePackage(rig.Server().Url(std::string("/files/") + kPackage),
                  testsupport::OpensslSm3Hex(strBytes));
  const std::string strHook = rig.Scratch() + "/swap.sh";
  WriteAll(strHook, "#!/bin/sh\nprintf swapped > \"$1\"\necho \"$1\" > " + rig.Scratch() + "/swapped\n");
  chmod(strHook.c_str(), 0755);
  testsupport::ScopedEnv hook("HARBROW_TEST_AFTER_PACKAGE_CHECK", strHook.c_str());
  ParentWindow parent;
  CUpdateWnd update;
  update.SetParentWnd(parent.m_pWindow);
  DialogAnswerer answerer(GTK_RESPONSE_OK);

  EXPECT_EQ(RunPackageUpdate(rig, update, answerer, 1), 4);
  ASSERT_TRUE(InstallerRan(rig, true));
  EXPECT_EQ(ReadAll(rig.Scratch() + "/swapped"), rig.Program() + "/" + kPackage + "\n");
  EXPECT_EQ(ReadAll(rig.Program() + "/" + kPackage), "swapped");
  const InstallerCall call = rig.Call();
  EXPECT_EQ(call.strBytes, strBytes);
  ExpectPrivateCopy(call.strPackage, strBytes);
}

// A package name in the program folder that is a link (to a file with the
// right digest elsewhere) is neither read for the installer nor replaced.
TEST_F(PackageTest, LinkedPackageIsRefused) {
  PackageRig rig;
  const std::string strBytes = PackageBytes(64 * 1024);
  WriteAll(rig.Scratch() + "/elsewhere.deb", strBytes);
  ASSERT_EQ(symlink((rig.Scratch() + "/elsewhere.deb").c_str(), (rig.Program() + "/" + kPackage).c_str()), 0);
  WriteAll(rig.Served() + "/" + kPackage, strBytes);
  rig.NamePackage(rig.Server().Url(std::string("/files/") + kPackage),
                  testsupport::OpensslSm3Hex(strBytes));
  ParentWindow parent;
  CUpdateWnd update;
  update.SetParentWnd(parent.m_pWindow);
  DialogAnswerer answerer(GTK_RESPONSE_OK);

  EXPECT_EQ(RunPackageUpdate(rig, update, answerer, 1), 5);
  EXPECT_EQ(answerer.m_vecTexts, std::vector<std::string>{kFailed});
  EXPECT_FALSE(InstallerRan(rig, false));
  EXPECT_EQ(rig.Requests(), 0);
  EXPECT_EQ(ReadAll(rig.Scratch() + "/elsewhere.deb"), strBytes);
  EXPECT_NE(rig.FlowLog().find("经过符号链接"), std::string::npos);
}

TEST_F(PackageTest, ClosingTheProgressWindowStopsTheDownload) {
  PackageRig rig;
  const std::string strName = std::string(kPackage) + "?rate=1000&size=1000000";
  rig.NamePackage(rig.Server().Url("/slow/" + strName), std::string(64, 'A'));
  ParentWindow parent;
  CUpdateWnd update;
  update.SetParentWnd(parent.m_pWindow);
  DialogAnswerer answerer(GTK_RESPONSE_OK);

  update.UpdateSetUp();
  ASSERT_NE(update.m_pDownload_dWin, nullptr);
  int nDestroyed = 0;
  g_signal_connect(update.m_pDownload_dWin, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer p) { ++*static_cast<int*>(p); }), &nDestroyed);
  ASSERT_TRUE(SpinMainContext([&] { return rig.Requests() == 1; }, 20));
  GdkEvent* pEvent = gdk_event_new(GDK_DELETE);
  pEvent->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(update.m_pDownload_dWin)));
  gtk_main_do_event(pEvent);
  gdk_event_free(pEvent);
  EXPECT_EQ(update.m_pDownload_dWin, nullptr);

  // The trickle would take 1000 s; the stop ends it now.
  ASSERT_TRUE(SpinMainContext([&] { return rig.LoggedResult() != -1; }, 20));
  SpinMainContext([&] { return !answerer.m_vecTexts.empty(); }, 5);
  EXPECT_EQ(rig.LoggedResult(), 5);
  EXPECT_EQ(answerer.m_vecTexts, std::vector<std::string>{kFailed});
  EXPECT_EQ(nDestroyed, 1);
  EXPECT_FALSE(InstallerRan(rig, false));
  EXPECT_FALSE(Exists(rig.Program() + "/" + strName));
}

TEST_F(PackageTest, InstallerThatCannotStartLeavesTheClient) {
  for (const bool bForced : {false, true}) {
    SCOPED_TRACE(bForced ? "forced" : "plain");
    PackageRig rig;
    const std::string strBytes = PackageBytes(64 * 1024);
    WriteAll(rig.Program() + "/" + kPackage, strBytes);
    rig.NamePackage(rig.Server().Url(std::string("/files/") + kPackage),
                    testsupport::OpensslSm3Hex(strBytes));
    ParentWindow parent;
    CUpdateWnd update;
    update.SetParentWnd(parent.m_pWindow);
    update.m_bUpdateFrist = bForced;
    DialogAnswerer answerer(GTK_RESPONSE_OK);
    // In this test's private mount namespace: no shell to start.
    ASSERT_EQ(mount("/dev/null", "/bin/bash", nullptr, MS_BIND, nullptr), 0);
    const int nResult = RunPackageUpdate(rig, update, answerer, 1);
    umount2("/bin/bash", MNT_DETACH);

    EXPECT_EQ(nResult, 4);
    EXPECT_EQ(answerer.m_vecTexts, std::vector<std::string>{kUpdated});
    EXPECT_FALSE(InstallerRan(rig, false));
    EXPECT_EQ(parent.m_nDestroyed, 0);
    EXPECT_NE(rig.FlowLog().find("安装程序启动失败"), std::string::npos);
    EXPECT_EQ(parent.m_vecMessages,
              bForced ? std::vector<std::string>{"vomu_quit_client"} : std::vector<std::string>{});
  }
}

// --- install.sh -----------------------------------------------------------

TEST(InstallScript, InstallsAPrivateCopyThenStartsTheClient) {
  testsupport::ScratchDir scratch("install");
  const std::string strFolder = scratch.path() + "/program";
  const std::string strBin = scratch.path() + "/bin";
  mkdir(strFolder.c_str(), 0700);
  mkdir(strBin.c_str(), 0755);
  const std::string strScript = strFolder + "/install.sh";
  WriteAll(strScript, ReadAll(std::string(HARBROW_BIN_DIR) + "/install.sh"));
  const std::string strRecord = scratch.path() + "/record";
  // pkexec fails while the file "deny" exists.
  WriteAll(strBin + "/pkexec", "#!/bin/sh\n[ -e " + scratch.path() +
                                   "/deny ] && exit 126\necho \"pkexec $*\" >> " + strRecord + "\n");
  chmod((strBin + "/pkexec").c_str(), 0755);
  WriteAll(strFolder + "/harbrowmrv.sh", "#!/bin/sh\necho \"start $PWD\" >> " + strRecord + "\n");
  chmod((strFolder + "/harbrowmrv.sh").c_str(), 0755);
  WriteAll(strFolder + "/" + kPackage, "package");
  testsupport::ScopedEnv path("PATH", (strBin + ":" + getenv("PATH")).c_str());
  testsupport::ScopedCwd cwd(scratch.path());  // the script finds its own folder

  enum class Copy { kPrivate, kOpenFolder, kNone };
  const struct {
    const char* pszName;
    Copy copy;
    std::string strArgument;  // when no copy is made
    bool bDeny;
    int nStatus;
    bool bStarted;
  } cases[] = {
      {"private copy", Copy::kPrivate, "", false, 0, true},
      {"pkexec refused", Copy::kPrivate, "", true, 1, false},
      {"folder others can enter", Copy::kOpenFolder, "", false, 2, false},
      {"plain name", Copy::kNone, kPackage, false, 2, false},
      {"missing", Copy::kNone, scratch.path() + "/none/other.deb", false, 2, false},
      {"empty", Copy::kNone, "", false, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    unlink(strRecord.c_str());
    if (c.bDeny) WriteAll(scratch.path() + "/deny", "");
    const std::string strCopyFolder = scratch.path() + "/copy";
    std::string strArgument = c.strArgument;
    if (c.copy != Copy::kNone) {
      mkdir(strCopyFolder.c_str(), c.copy == Copy::kPrivate ? 0700 : 0755);
      chmod(strCopyFolder.c_str(), c.copy == Copy::kPrivate ? 0700 : 0755);
      strArgument = strCopyFolder + "/" + kPackage;
      WriteAll(strArgument, "package");
    }
    std::string strOutput;
    EXPECT_EQ(testsupport::RunProgram({"bash", strScript, strArgument}, "", &strOutput), c.nStatus)
        << strOutput;
    EXPECT_EQ(ReadAll(strRecord), c.bStarted ? "pkexec dpkg -i " + strArgument + "\nstart " + strFolder + "\n"
                                             : std::string());
    if (c.copy == Copy::kPrivate) {
      struct stat st {};
      EXPECT_NE(stat(strCopyFolder.c_str(), &st), 0) << "the copy and its folder stay";
    }
    unlink((strCopyFolder + "/" + kPackage).c_str());
    rmdir(strCopyFolder.c_str());
    unlink((scratch.path() + "/deny").c_str());
  }
  EXPECT_EQ(ReadAll(strFolder + "/" + kPackage), "package");
}

}  // namespace
