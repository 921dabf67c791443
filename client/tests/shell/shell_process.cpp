// The real harbrow on a private display, session bus and /tmp: the start-up
// sequence, a second start handing its URL over, and the exit path.

#include <arpa/inet.h>
#include <dbus/dbus.h>
#include <netinet/in.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BusMonitor.h"
#include "ClientDefine.h"
#include "ClientRig.h"
#include "ClientWindows.h"
#include "HandOverWitness.h"
#include "PerUserName.h"
#include "StartInstance.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "Wait.h"
#include "Window.h"
#include "XSession.h"

namespace {

using testdesktop::RequestWindowClose;
using testdesktop::RunTool;
using testdesktop::WaitUntil;
using testdesktop::XSession;

// The started clients have no runtime folder (the test's /run/user is
// empty): their lock is the fixed file in /tmp while no other user's object
// holds it.
const char* const kLockFile = "/tmp/MRV0022_single_ebank.lock";

// The process that holds a lock on the byte nByte of the open lock file fd,
// as a probe sees it (F_GETLK); 0 when none.
pid_t LockByteHolder(int fd, off_t nByte) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = nByte;
  fl.l_len = 1;
  return fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? fl.l_pid : 0;
}

// The holder of the client's lock (kLockFile), 0 when none. With pbEnding:
// whether it has let go the lock's second byte, its ending mark (set once
// its quit began; the rest stays locked until its teardown is over). The
// mark is asked first: a holder that lets go the whole lock meanwhile is
// then seen holding nothing rather than marked.
pid_t LockHolder(bool* pbEnding = nullptr) {
  const int fd = open(kLockFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  const bool bMarkFree = LockByteHolder(fd, 1) == 0;
  const pid_t holder = LockByteHolder(fd, 0);
  close(fd);
  if (pbEnding != nullptr) *pbEnding = holder != 0 && bMarkFree;
  return holder;
}

// The one semaphore of a running client under a fixed name (with its
// instance tag), empty when there is not exactly one.
std::string InstanceSemaphore(const std::string& strBase) {
  std::vector<std::string> vecFound;
  if (DIR* pDir = opendir("/dev/shm")) {
    while (dirent* pEntry = readdir(pDir)) {
      const std::string strName = pEntry->d_name;
      if (strName.rfind("sem." + strBase + ".", 0) == 0) vecFound.push_back("/" + strName.substr(4));
    }
    closedir(pDir);
  }
  return vecFound.size() == 1 ? vecFound[0] : std::string();
}

std::vector<std::string> ClientSemaphores() {
  std::vector<std::string> vecNames;
  if (DIR* pDir = opendir("/dev/shm")) {
    while (dirent* pEntry = readdir(pDir)) {
      const std::string strName = pEntry->d_name;
      if (strName.find("MRV0022") != std::string::npos) vecNames.push_back(strName);
    }
    closedir(pDir);
  }
  return vecNames;
}

// The semaphores of the user uid in /dev/shm.
std::vector<std::string> SemaphoresOf(uid_t uid) {
  std::vector<std::string> vecNames;
  if (DIR* pDir = opendir("/dev/shm")) {
    while (dirent* pEntry = readdir(pDir)) {
      const std::string strName = pEntry->d_name;
      struct stat st {};
      if (strName.rfind("sem.", 0) == 0 && stat(("/dev/shm/" + strName).c_str(), &st) == 0 && st.st_uid == uid)
        vecNames.push_back(strName);
    }
    closedir(pDir);
  }
  return vecNames;
}

int LiveSegments(const std::string& strFolder) {
  int nCount = 0;
  for (int nId : {0, 1, 2, 68, 4})
    if (shmget(ftok(strFolder.c_str(), nId), 0, 0) != -1) ++nCount;
  return nCount;
}

// The notice of the program folder strFolder set aside as strAside, word
// for word.
std::string FolderNotice(const std::string& strFolder, const std::string& strAside) {
  return "程序文件夹 " + strFolder + " 曾对其他用户开放，或其中有不属于您或无法读取的内容。它已原样保留为 " + strAside +
         "，其顶层已对其他用户关闭；其中的内容可能已被其他用户读取或更改，在其中留有打开的文件夹的人可能仍能进入。"
         "网银客户端已使用新的程序文件夹启动（用户类型、页面数据和日志从空开始），旧文件夹中您需要的内容请自行复制。";
}

// The program folder of uid as an earlier version left it, in the home
// "home" of scratch: config.ini ("type=2") and log/, with what fill puts
// there, all hers, folders 0755 and files 0644. Empty when it could not be
// made.
std::string EarlierVersionsFolder(const testsupport::ScratchDir& scratch, uid_t uid,
                                  const std::function<void(const std::string&)>& fill) {
  const std::string strHome = scratch.file("home");
  const std::string strFolder = strHome + "/harbrowmrv";
  std::string strIgnored;
  const std::string strOwner = std::to_string(uid) + ":" + std::to_string(uid);
  if (chmod(scratch.path().c_str(), 0755) != 0 || !std::filesystem::create_directories(strFolder + "/log"))
    return std::string();
  testsupport::WriteAll(strFolder + "/config.ini", "[UserType]\ntype=2\n");
  fill(strFolder);
  if (testsupport::RunProgram({"chown", "-R", strOwner, strHome}, "", &strIgnored) != 0 ||
      testsupport::RunProgram({"chmod", "-R", "u=rwX,go=rX", strHome}, "", &strIgnored) != 0)
    return std::string();
  return strFolder;
}

// testing/desktop/atspi.py run as the rig's user uid in its session (its
// bus): what it printed, or empty when it failed. The script goes in on
// standard input: the source tree may lie in a folder she cannot read.
std::string Atspi(const ClientRig& rig, uid_t uid, const std::vector<std::string>& vecArgs) {
  const std::string strUid = std::to_string(uid);
  std::vector<std::string> vecArgv = {"setpriv", "--reuid=" + strUid, "--regid=" + strUid, "--clear-groups", "env",
                                      "-i"};
  for (const std::string& strEntry : rig.Environment()) vecArgv.push_back(strEntry);
  vecArgv.push_back("/usr/bin/python3");
  vecArgv.push_back("-");
  vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
  std::string strOut;
  if (testsupport::RunProgram(vecArgv, testsupport::ReadAll(HARBROW_ATSPI_TOOL), &strOut) != 0) return std::string();
  while (!strOut.empty() && strOut.back() == '\n') strOut.pop_back();
  return strOut;
}

// The text of the message box the client shows (its accessible name is
// its kind, not its title), as the user's screen reader reads it; empty
// when none shows a text within 20 s.
std::string PromptText(const ClientRig& rig, uid_t uid) {
  return Atspi(rig, uid, {"wait", "20", "harbrow", "alert=.*", "label=.+"});
}

// The keys (ftok of strFolder) at which `ipcs -m` lists a segment.
std::vector<int> ListedRecordKeys(const std::string& strFolder) {
  std::string strOut;
  testsupport::RunProgram({"ipcs", "-m"}, "", &strOut);
  std::vector<int> vecListed;
  for (int nId : {0, 1, 2, 68, 4}) {
    char szKey[16];
    snprintf(szKey, sizeof(szKey), "0x%08x", static_cast<unsigned>(ftok(strFolder.c_str(), nId)));
    if (strOut.find(szKey) != std::string::npos) vecListed.push_back(nId);
  }
  return vecListed;
}

// The box that follows strBox (the forced update's failure dialog, titled
// like it; the first start's box after a notice); empty when none came up
// within 30 s.
std::string WaitForPromptAfter(const std::string& strBox) {
  std::string strFailure;
  const bool bCame = WaitUntil(
      [&] {
        strFailure = WaitForPrompt(1);
        return !strFailure.empty() && strFailure != strBox;
      },
      30);
  return bCame ? strFailure : std::string();
}

class ClientProcessTest : public ::testing::Test {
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

  // Starts the instance on the start page and waits until it shows.
  pid_t StartShowing(const std::vector<std::string>& vecArgs, const char* pszTitle) {
    const pid_t pid = m_pRig->Start(vecArgs);
    EXPECT_TRUE(m_pRig->WaitForStdout(pid, std::string("OnTitleChange ") + pszTitle, 30))
        << m_pRig->Stdout(pid) << m_pRig->Stderr(pid);
    return pid;
  }

  // Asks the window manager to close the window, then answers the prompt.
  void CloseAndAnswer(const std::string& strWindow, const char* pszKey) {
    ASSERT_TRUE(RequestWindowClose(strWindow));
    const std::string strPrompt = WaitForPrompt(30);
    ASSERT_FALSE(strPrompt.empty());
    AnswerPrompt(strPrompt, pszKey);
  }

  // A start that another user's object blocks: its box names that user,
  // and it ends with 1 once answered, by the user or by a signal. Its
  // standard error, for the caller's checks.
  std::string EndBlockedStart(bool bSignal, const std::vector<std::string>& vecSaid) {
    const pid_t blocked = m_pRig->Start({});
    const std::string strPrompt = WaitForPrompt(30);
    EXPECT_FALSE(strPrompt.empty()) << m_pRig->Stderr(blocked);
    if (strPrompt.empty()) return std::string();
    EXPECT_EQ(RunTool({"xdotool", "getwindowpid", strPrompt}), std::to_string(blocked));
    const std::string strErr = m_pRig->Stderr(blocked);
    for (const std::string& strText : vecSaid) EXPECT_NE(strErr.find(strText), std::string::npos) << strErr;
    if (bSignal)
      kill(blocked, SIGTERM);
    else
      AnswerPrompt(strPrompt, "Return");
    EXPECT_EQ(m_pRig->WaitExit(blocked, 10), 1) << m_pRig->Stderr(blocked);
    return m_pRig->Stderr(blocked);
  }

  std::unique_ptr<XSession> m_pX;
  std::unique_ptr<ClientRig> m_pRig;
};

TEST_F(ClientProcessTest, StartsInOrderAndShowsTheMainSiteInTheUndecoratedWindow) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  // Log files five days old go, younger ones and folders stay.
  const std::string strLog = m_pRig->Folder() + "/log";
  mkdir(strLog.c_str(), 0755);
  mkdir((strLog + "/keep.d").c_str(), 0755);
  const time_t now = time(nullptr);
  struct {
    const char* pszName;
    time_t nAge;
    bool bStays;
  } files[] = {{"old.log", 432000 + 30, false}, {"young.log", 432000 - 120, true}};
  for (const auto& f : files) {
    const std::string strPath = strLog + "/" + f.pszName;
    testsupport::WriteAll(strPath, "x");
    utimbuf times{now - f.nAge, now - f.nAge};
    ASSERT_EQ(utime(strPath.c_str(), &times), 0);
  }

  const pid_t pid = StartShowing({}, "start page");
  const std::string strWindow = m_pRig->MainWindow(pid, 10);
  ASSERT_FALSE(strWindow.empty());
  EXPECT_TRUE(IsViewable(strWindow));
  // No frame of the window manager: the client draws its own title bar.
  EXPECT_NE(RunTool({"xprop", "-id", strWindow, "_MOTIF_WM_HINTS"}), "");
  const WindowBox g = WindowGeometry(strWindow);
  EXPECT_EQ(g.w, 1000);
  EXPECT_EQ(g.h, 600);

  for (const auto& f : files) {
    struct stat st {};
    EXPECT_EQ(stat((strLog + "/" + f.pszName).c_str(), &st) == 0, f.bStays) << f.pszName;
  }
  struct stat st {};
  EXPECT_EQ(stat((strLog + "/keep.d").c_str(), &st), 0);

  const std::string strFlow = m_pRig->FlowLog();
  const char* steps[] = {"程序启动：系统已运行", "初始化dbus", "检测资源文件和组件", "检测资源文件和组件检测完成",
                         "客户端序列号",
                         "InitializeUKEYInfo", "ListenFocusEventThread", "CheckAboutKeyThread"};
  size_t nPos = 0;
  for (const char* pszStep : steps) {
    const size_t nFound = strFlow.find(pszStep, nPos);
    ASSERT_NE(nFound, std::string::npos) << pszStep << " missing or out of order\n" << strFlow;
    nPos = nFound;
  }
  EXPECT_NE(strFlow.find("StartUKeyListenThread"), std::string::npos);
  // Every renderer of the client carries the client's web extension.
  std::istringstream children(RunTool({"pgrep", "-P", std::to_string(pid)}));
  bool bExtensionLoaded = false;
  for (std::string strChild; std::getline(children, strChild);) {
    if (testsupport::ReadAll("/proc/" + strChild + "/maps").find("libharbrow_webext.so") != std::string::npos)
      bExtensionLoaded = true;
  }
  EXPECT_TRUE(bExtensionLoaded);
  const std::string strOut = m_pRig->Stdout(pid);
  EXPECT_LT(strOut.find("当前主进程ID"), strOut.find("OnAfterCreated"));
  // The lock is held while the instance runs.
  EXPECT_EQ(stat(kLockFile, &st), 0);
}

// A second start hands its URL and user type over and ends once they were
// taken; the running instance writes the type, loads the URL in browser 1
// and comes to the front, centred, mapped and active.
TEST_F(ClientProcessTest, SecondStartActivatesTheRunningInstance) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  unlink((m_pRig->Folder() + "/config.ini").c_str());
  const pid_t pid = StartShowing({}, "start page");
  const std::string strWindow = m_pRig->MainWindow(pid, 10);
  ASSERT_FALSE(strWindow.empty());

  // The running instance started with no type; each later start's type
  // lands in its config.ini, an empty one too, "NULL" none.
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  struct {
    std::vector<std::string> vecArgs;
    const char* pszNewTitle;  // nullptr: the page stays
    const char* pszIni;
  } cases[] = {
      {{"4", m_pRig->PageUrl("second.html")}, "second page", "[UserType]\ntype=4\n"},
      {{"5"}, nullptr, "[UserType]\ntype=5\n"},
      {{"", "NULL"}, nullptr, "[UserType]\ntype=\n"},
      {{"null", m_pRig->PageUrl("start.html"), "1"}, "start page", "[UserType]\ntype=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vecArgs.size() > 1 ? c.vecArgs[1] : "(no url)");
    RunTool({"xdotool", "windowmove", strWindow, "7", "9"});
    RunTool({"xdotool", "windowminimize", "--sync", strWindow});
    ASSERT_TRUE(WaitUntil([&] { return !IsViewable(strWindow); }, 5));
    const size_t nTitlesBefore = m_pRig->Stdout(pid).size();

    const pid_t second = m_pRig->Start(c.vecArgs);
    EXPECT_EQ(m_pRig->WaitExit(second, 20), 0) << m_pRig->Stderr(second);
    EXPECT_NE(m_pRig->Stderr(second).find("程序已在运行\n"), std::string::npos);
    // Written before the running instance answered.
    EXPECT_EQ(testsupport::ReadAll(strIni), c.pszIni);

    EXPECT_TRUE(WaitUntil([&] { return IsViewable(strWindow); }, 10));
    EXPECT_TRUE(WaitUntil([&] { return IsCentred(strWindow); }, 5))
        << RunTool({"xdotool", "getwindowgeometry", strWindow});
    EXPECT_TRUE(WaitUntil(
        [&] { return RunTool({"xdotool", "getactivewindow"}) == strWindow; }, 5));
    if (c.pszNewTitle != nullptr) {
      EXPECT_TRUE(WaitUntil(
          [&] {
            return m_pRig->Stdout(pid).find(std::string("OnTitleChange ") + c.pszNewTitle,
                                            nTitlesBefore) != std::string::npos;
          },
          15));
    } else {
      usleep(500 * 1000);
      EXPECT_EQ(m_pRig->Stdout(pid).find("OnTitleChange", nTitlesBefore), std::string::npos);
    }
  }
}

// The first run's arguments: a given URL wins over the main site for the
// first page, the user type goes to config.ini unless it is "NULL".
TEST_F(ClientProcessTest, ArgumentsChooseTheFirstPageAndTheUserType) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  struct {
    std::vector<std::string> vecArgs;
    const char* pszTitle;
    const char* pszIni;  // nullptr: no config.ini
  } cases[] = {
      {{"3", m_pRig->PageUrl("second.html"), "1"}, "second page", "[UserType]\ntype=3\n"},
      {{"NuLL", m_pRig->PageUrl("second.html")}, "second page", nullptr},
      {{"3", m_pRig->PageUrl("second.html"), "1", "4th"}, "start page", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vecArgs[0] + " / " + std::to_string(c.vecArgs.size()));
    unlink((m_pRig->Folder() + "/config.ini").c_str());
    const pid_t pid = StartShowing(c.vecArgs, c.pszTitle);
    const std::string strIni = testsupport::ReadAll(m_pRig->Folder() + "/config.ini");
    EXPECT_EQ(strIni, c.pszIni ? c.pszIni : "");
    const std::string strWindow = m_pRig->MainWindow(pid, 10);
    ASSERT_FALSE(strWindow.empty());
    CloseAndAnswer(strWindow, "Return");
    EXPECT_EQ(m_pRig->WaitExit(pid, 20), 0);
  }
}

// The threads of a process, by name.
std::vector<std::string> ThreadNames(pid_t pid) {
  std::vector<std::string> vecNames;
  const std::string strTasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* pDir = opendir(strTasks.c_str())) {
    while (dirent* pEntry = readdir(pDir)) {
      if (pEntry->d_name[0] == '.') continue;
      std::string strName = testsupport::ReadAll(strTasks + "/" + pEntry->d_name + "/comm");
      if (!strName.empty() && strName.back() == '\n') strName.pop_back();
      vecNames.push_back(strName);
    }
    closedir(pDir);
  }
  return vecNames;
}

// The web processes draw without GL: on this display, as on a desktop
// without a GPU driver, GL is Mesa's software renderer, whose threads
// (llvmpipe's rasterizers, and its LLVM shader compilers that take the name
// of WebKit's compositor thread) crashed the web process when its exit tore
// LLVM down under them. A page that has drawn frames and asked for WebGL
// leaves none of them running, and WebGL is not offered.
TEST_F(ClientProcessTest, WebProcessesDrawWithoutGLAndEndWithTheClient) {
  m_pRig->AddPage("drawn.html",
                  "<html><body><div style='will-change:transform'>drawn</div><canvas id=c></canvas><script>"
                  "var gl = document.getElementById('c').getContext('webgl');"
                  "requestAnimationFrame(function() { requestAnimationFrame(function() {"
                  "  document.title = gl ? 'drawn with webgl' : 'drawn without webgl'; }); });"
                  "</script></body></html>");
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("drawn.html")));
  const pid_t pid = StartShowing({}, "drawn without webgl");
  int nWebProcesses = 0;
  for (pid_t child : ClientRig::ProcessTree(pid)) {
    if (child == pid) continue;
    if (testsupport::ReadAll("/proc/" + std::to_string(child) + "/comm").rfind("WebKitWebProces", 0) != 0) continue;
    ++nWebProcesses;
    std::string strRenderers;
    for (const std::string& strThread : ThreadNames(child))
      if (strThread.rfind("llvmpipe", 0) == 0 || strThread == "eadedCompositor" || strThread == "SkiaGPUWorker")
        strRenderers += " " + strThread;
    EXPECT_EQ(strRenderers, "") << "web process " << child;
  }
  EXPECT_GE(nWebProcesses, 1);
  const std::string strWindow = m_pRig->MainWindow(pid, 10);
  ASSERT_FALSE(strWindow.empty());
  CloseAndAnswer(strWindow, "Return");
  EXPECT_EQ(m_pRig->WaitExit(pid, 20), 0);
}

// The libraries of GL a process has mapped (Mesa's GLX and EGL, its
// software renderer and LLVM under it), each named once.
std::string GLLibraries(pid_t pid) {
  std::string strFound;
  std::istringstream maps(testsupport::ReadAll("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string strLine; std::getline(maps, strLine);) {
    for (const char* pszLibrary : {"libGLX_mesa", "libEGL_mesa", "swrast_dri", "libLLVM"}) {
      if (strLine.find(pszLibrary) != std::string::npos && strFound.find(pszLibrary) == std::string::npos)
        strFound += std::string(" ") + pszLibrary;
    }
  }
  return strFound;
}

// The browser process draws its windows without GL, so no software GL runs
// in it: GTK's GLX probe at start-up loaded Mesa's renderer with LLVM, whose
// threads still ran while the process's exit tore LLVM down (a crash of the
// client at its end). Twenty starts, each showing a page, each ended by
// the user's confirmed exit: no GL in the browser process, status 0, no
// process of the client left or ended by a signal (isolate.sh names and
// fails any such end), no web process that WebKit ended for not exiting.
TEST_F(ClientProcessTest, TheBrowserProcessRunsNoGLAndTwentyConfirmedExitsEndCleanly) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  int nWithGL = 0;
  for (int nRound = 1; nRound <= 20; ++nRound) {
    SCOPED_TRACE("start " + std::to_string(nRound));
    const pid_t pid = StartShowing({}, "start page");
    const std::string strWindow = m_pRig->MainWindow(pid, 10);
    ASSERT_FALSE(strWindow.empty()) << m_pRig->Stderr(pid);
    std::string strGL = GLLibraries(pid);
    for (const std::string& strThread : ThreadNames(pid))
      if (strThread.rfind("llvmpipe", 0) == 0) strGL += " thread " + strThread;
    EXPECT_EQ(strGL, "");
    if (!strGL.empty()) ++nWithGL;
    const std::vector<pid_t> vecClient = ClientRig::ProcessTree(pid);
    // What keeps GL out is the browser process's alone: its web and network
    // processes start with the environment it was given.
    for (const pid_t process : vecClient) {
      if (process == pid) continue;
      const std::string strEnvironment = testsupport::ReadAll("/proc/" + std::to_string(process) + "/environ");
      EXPECT_EQ(strEnvironment.find("GDK_GL="), std::string::npos) << "process " << process;
      EXPECT_EQ(strEnvironment.find("__EGL_VENDOR_LIBRARY_FILENAMES="), std::string::npos) << "process " << process;
    }
    CloseAndAnswer(strWindow, "Return");
    ASSERT_EQ(m_pRig->WaitExit(pid, 20), 0) << m_pRig->Stderr(pid);
    const auto left = [&] { return ClientRig::StillRunning(vecClient); };
    EXPECT_TRUE(WaitUntil([&] { return left().empty(); }, 20)) << "processes of the client left:" << left();
    EXPECT_EQ(m_pRig->Stderr(pid).find("didn't exit as expected"), std::string::npos) << m_pRig->Stderr(pid);
  }
  EXPECT_EQ(nWithGL, 0) << "starts with GL in the browser process, of 20";
}

// Confirmed exit: status 0, the lock file removed, the records and their
// guard semaphores gone. Escape on the prompt keeps the client running.
TEST_F(ClientProcessTest, ExitPromptConfirmedEndsCleanlyAndCancelledKeepsRunning) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  const pid_t pid = StartShowing({}, "start page");
  const std::string strWindow = m_pRig->MainWindow(pid, 10);
  ASSERT_FALSE(strWindow.empty());
  EXPECT_EQ(LiveSegments(m_pRig->Folder()), 5);
  EXPECT_EQ(ClientSemaphores().size(), 5u);

  CloseAndAnswer(strWindow, "Escape");
  EXPECT_EQ(m_pRig->WaitExit(pid, 2), -1) << "the client ended on a cancelled prompt";
  EXPECT_TRUE(IsViewable(strWindow));

  // The title bar's close button (right-most in the bar) asks the same.
  const WindowBox g = WindowGeometry(strWindow);
  RunTool({"xdotool", "mousemove", std::to_string(g.x + g.w - 4 - 20),
           std::to_string(g.y + 4 + 20), "click", "1"});
  const std::string strPrompt = WaitForPrompt(30);
  ASSERT_FALSE(strPrompt.empty());
  AnswerPrompt(strPrompt, "Return");
  EXPECT_EQ(m_pRig->WaitExit(pid, 20), 0) << m_pRig->Stdout(pid);
  EXPECT_NE(m_pRig->Stdout(pid).find("button_close_click"), std::string::npos);
  struct stat st {};
  EXPECT_NE(stat(kLockFile, &st), 0);
  EXPECT_EQ(LiveSegments(m_pRig->Folder()), 0);
  EXPECT_TRUE(ClientSemaphores().empty());
  const std::string strOut = m_pRig->Stdout(pid);
  EXPECT_NE(strOut.find("CefQuitMessageLoop"), std::string::npos);
  EXPECT_NE(m_pRig->FlowLog().find("xlog_close"), std::string::npos);
}

// An unreadable bank list opens no browser: the prompt's OK runs the forced
// update, whose failure (no client_ec.cfg) is shown and then ends the client;
// closing the prompt ends it too. A later start while the prompt is up is
// held (the client took its "Activate" and has not answered it, as a
// witness on the bus sees): nothing is shown over the prompt, nothing
// written, and once the
// client ended the later start takes the lock and starts as the client
// itself, with its own type (and here the same box), however slow the
// ending client's teardown.
TEST_F(ClientProcessTest, UnreadableBankListOffersTheForcedUpdateOnly) {
  ASSERT_TRUE(m_pRig->Prepare(""));
  testsupport::ScopedEnv teardown("HARBROW_TEST_TEARDOWN_DELAY_MS", "3000");
  struct {
    const char* pszKey;
    const char* pszFlowLine;  // nullptr: no update runs
  } cases[] = {{"Return", "OnAppUpdate ret:1"}, {"Escape", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszKey);
    const std::string strIni = m_pRig->Folder() + "/config.ini";
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    const pid_t pid = m_pRig->Start({});
    const std::string strPrompt = WaitForPrompt(30);
    ASSERT_FALSE(strPrompt.empty());
    HandOverWitness witness;
    ASSERT_TRUE(witness.ok()) << witness.why();
    const std::string strLaterUrl = m_pRig->PageUrl("second.html");
    const pid_t later = m_pRig->Start({"6", strLaterUrl});
    std::string strSeen;
    EXPECT_TRUE(witness.SeesHeld(strLaterUrl, 30, &strSeen)) << strSeen << "\n" << m_pRig->Stderr(later);
    EXPECT_EQ(m_pRig->WaitExit(later, 0), -1) << m_pRig->Stderr(later);
    EXPECT_TRUE(RunTool({"xdotool", "search", "--onlyvisible", "--name", "^Marovia网银客户端$"}).empty());
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=2\n");
    AnswerPrompt(strPrompt, c.pszKey);
    if (c.pszFlowLine != nullptr) {
      // The update's failure dialog, titled like the prompt it follows.
      std::string strFailure;
      testdesktop::WaitUntil(
          [&] {
            strFailure = WaitForPrompt(1);
            return !strFailure.empty() && strFailure != strPrompt;
          },
          30);
      ASSERT_NE(strFailure, strPrompt);
      ASSERT_FALSE(strFailure.empty());
      AnswerPrompt(strFailure, "Return");
    }
    EXPECT_EQ(m_pRig->WaitExit(pid, 20), 0);
    EXPECT_EQ(m_pRig->Stdout(pid).find("OnAfterCreated"), std::string::npos);
    const std::string strFlow = m_pRig->FlowLog();
    if (c.pszFlowLine != nullptr) {
      EXPECT_NE(strFlow.find(c.pszFlowLine), std::string::npos) << strFlow;
    }
    // The later start is the client now: its type, its box.
    const std::string strLaterPrompt = testdesktop::WaitForWindow("^提示$", later, 30);
    ASSERT_FALSE(strLaterPrompt.empty()) << m_pRig->Stderr(later);
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=6\n");
    AnswerPrompt(strLaterPrompt, "Escape");
    EXPECT_EQ(m_pRig->WaitExit(later, 20), 0) << m_pRig->Stderr(later);
    struct stat st {};
    EXPECT_NE(stat(kLockFile, &st), 0);
    std::filesystem::remove_all(m_pRig->Folder() + "/log");
  }
}

// A later start while the running client shows what the user must answer
// first (the first start's box, the loading window's 修复/忽略) is held
// (its "Activate" taken and not answered, as a witness on the bus sees):
// no main window comes up over them and the later start does not end. The
// box cancelled (the bank list mended meanwhile), the later start starts as
// the client with its URL; the loading window closed, the running client
// shows its page, loads the URL and only then lets the later start end 0.
TEST_F(ClientProcessTest, ALaterStartWaitsBehindTheBoxAndTheLoadingWindow) {
  const std::string strSetups =
      "<Setups><Setup><AppKeyId>harbrow-test-tool</AppKeyId><SetupDesc>工具</SetupDesc><SetupDescEN>Tool</SetupDescEN>"
      "<SetupVersion>1.0</SetupVersion><DownloadUrl>" + m_pRig->PageUrl("tool_1.0_all.deb") +
      "</DownloadUrl><Digest>00</Digest><VerCompareRule>1</VerCompareRule></Setup></Setups>";
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  const auto mainWindowShown = [] {
    return !RunTool({"xdotool", "search", "--onlyvisible", "--name", "^Marovia网银客户端$"}).empty();
  };
  for (const bool bBox : {true, false}) {
    SCOPED_TRACE(bBox ? "the first start's box" : "the loading window");
    ASSERT_TRUE(m_pRig->Prepare(bBox ? "" : m_pRig->PageUrl("start.html"), bBox ? "" : strSetups));
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    std::filesystem::remove_all(m_pRig->Folder() + "/log");
    const pid_t pid = m_pRig->Start({});
    std::string strUp;
    if (bBox) {
      strUp = WaitForPrompt(30);
    } else {
      strUp = testdesktop::WaitForWindow("^检测与修复$", pid, 30);
      EXPECT_TRUE(WaitUntil([&] { return m_pRig->FlowLog().find("修复完成") != std::string::npos; }, 30))
          << m_pRig->FlowLog();
    }
    ASSERT_FALSE(strUp.empty()) << m_pRig->Stderr(pid);
    const std::string strUrl = "/second.html?at=" + std::string(bBox ? "box" : "loading");
    HandOverWitness witness;
    ASSERT_TRUE(witness.ok()) << witness.why();
    const pid_t later = m_pRig->Start({"6", m_pRig->PageUrl(strUrl.substr(1))});
    std::string strSeen;
    EXPECT_TRUE(witness.SeesHeld(m_pRig->PageUrl(strUrl.substr(1)), 30, &strSeen))
        << strSeen << "\n" << m_pRig->Stderr(later);
    EXPECT_EQ(m_pRig->WaitExit(later, 0), -1) << m_pRig->Stderr(later);
    EXPECT_FALSE(mainWindowShown());
    EXPECT_EQ(m_pRig->Requests(strUrl), 0);
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=2\n");
    pid_t client = pid;
    if (bBox) {
      ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
      AnswerPrompt(strUp, "Escape");
      EXPECT_EQ(m_pRig->WaitExit(pid, 20), 0) << m_pRig->Stderr(pid);
      client = later;
    } else {
      ASSERT_TRUE(RequestWindowClose(strUp));
      EXPECT_EQ(m_pRig->WaitExit(later, 30), 0) << m_pRig->Stderr(later);
      EXPECT_TRUE(mainWindowShown());
    }
    EXPECT_TRUE(WaitUntil([&] { return m_pRig->Requests(strUrl) > 0; }, 30)) << m_pRig->Stderr(client);
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=6\n");
    kill(client, SIGTERM);
    EXPECT_EQ(m_pRig->WaitExit(client, 30), 0) << m_pRig->Stderr(client);
  }
}

// The running client ends (the exit prompt confirmed, a signal, a signal
// whose quit is still to come when the later start's "Activate" arrives),
// its teardown slowed: a later start at that moment waits for the lock and
// starts as the client with its type and URL within seconds of the end.
// Meanwhile the ending client's lock shows its ending mark.
TEST_F(ClientProcessTest, ALaterStartWhileTheClientEndsStartsAsTheClient) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  testsupport::ScopedEnv teardown("HARBROW_TEST_TEARDOWN_DELAY_MS", "3000");
  enum End { kPrompt, kSignal, kSignalQuitDelayed };
  struct {
    const char* pszCase;
    End end;
  } cases[] = {{"the exit prompt confirmed", kPrompt},
               {"SIGTERM", kSignal},
               {"SIGTERM, the quit still to come", kSignalQuitDelayed}};
  using Clock = std::chrono::steady_clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszCase);
    std::unique_ptr<testsupport::ScopedEnv> pQuitDelay;
    if (c.end == kSignalQuitDelayed)
      pQuitDelay = std::make_unique<testsupport::ScopedEnv>("HARBROW_TEST_SIGNAL_QUIT_DELAY_MS", "3000");
    const pid_t pid = StartShowing({"3"}, "start page");
    pQuitDelay.reset();
    const std::string strWindow = m_pRig->MainWindow(pid, 10);
    ASSERT_FALSE(strWindow.empty());
    const Clock::time_point ended = Clock::now();
    if (c.end == kPrompt)
      CloseAndAnswer(strWindow, "Return");
    else
      kill(pid, SIGTERM);
    const pid_t later = m_pRig->Start({"5", m_pRig->PageUrl("second.html")});
    // While it ends it keeps its lock with the ending mark, so that the
    // later start waits for the lock.
    EXPECT_TRUE(WaitUntil(
        [&] {
          bool bEnding = false;
          return LockHolder(&bEnding) == pid && bEnding;
        },
        20))
        << "the ending client's lock never showed its ending mark";
    EXPECT_TRUE(m_pRig->WaitForStdout(later, "OnTitleChange second page", 40))
        << m_pRig->Stdout(later) << m_pRig->Stderr(later);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - ended).count(), 20);
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=5\n");
    kill(later, SIGTERM);
    EXPECT_EQ(m_pRig->WaitExit(later, 30), 0) << m_pRig->Stderr(later);
  }
}

// An upgrade replaces the program file by rename while the client shows its
// page: a later start of the new file hands its type and URL over to the
// client of the old one all the same.
TEST_F(ClientProcessTest, ALaterStartAfterAnUpgradeHandsOverToTheRunningClient) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  if (geteuid() == 0) ASSERT_TRUE(m_pRig->RunAs(65534));
  const pid_t pid = StartShowing({"3"}, "start page");
  ASSERT_FALSE(m_pRig->MainWindow(pid, 10).empty());
  const std::string strProgram = m_pRig->Folder() + "/harbrow";
  std::string strIgnored;
  ASSERT_EQ(testsupport::RunProgram({"cp", "-p", strProgram, strProgram + ".new"}, "", &strIgnored), 0);
  ASSERT_EQ(rename((strProgram + ".new").c_str(), strProgram.c_str()), 0);

  const pid_t later = m_pRig->Start({"4", m_pRig->PageUrl("second.html")});
  EXPECT_EQ(m_pRig->WaitExit(later, 30), 0) << m_pRig->Stderr(later);
  EXPECT_EQ(testsupport::ReadAll(m_pRig->Folder() + "/config.ini"), "[UserType]\ntype=4\n");
  EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange second page", 20)) << m_pRig->Stdout(pid);
  kill(pid, SIGTERM);
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
}

// A killed instance leaves its lock file, records and semaphores behind,
// one guard still taken; the next start takes over and starts clean.
TEST_F(ClientProcessTest, StartAfterACrashTakesOverLockAndRecords) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  const pid_t first = StartShowing({}, "start page");
  const int nOldShmid = shmget(ftok(m_pRig->Folder().c_str(), 1), 0, 0);
  ASSERT_NE(nOldShmid, -1);
  const std::string strOldGuard = InstanceSemaphore("sem_cookieinfoMRV0022");
  ASSERT_FALSE(strOldGuard.empty());
  sem_t* pGuard = sem_open(strOldGuard.c_str(), 0);
  ASSERT_NE(pGuard, SEM_FAILED);
  ASSERT_EQ(sem_trywait(pGuard), 0);  // held, as by a renderer that died
  sem_close(pGuard);
  kill(first, SIGKILL);
  EXPECT_EQ(m_pRig->WaitExit(first, 10), 128 + SIGKILL);
  struct stat st {};
  EXPECT_EQ(stat(kLockFile, &st), 0);
  EXPECT_EQ(LiveSegments(m_pRig->Folder()), 5);

  const pid_t second = StartShowing({}, "start page");
  EXPECT_EQ(m_pRig->Stderr(second).find("程序已在运行"), std::string::npos);
  const int nNewShmid = shmget(ftok(m_pRig->Folder().c_str(), 1), 0, 0);
  EXPECT_NE(nNewShmid, -1);
  EXPECT_NE(nNewShmid, nOldShmid);
  // The crashed run's semaphore is gone; the new run's has a tag of its own.
  const std::string strNewGuard = InstanceSemaphore("sem_cookieinfoMRV0022");
  ASSERT_FALSE(strNewGuard.empty()) << "not exactly one guard";
  EXPECT_NE(strNewGuard, strOldGuard);
  pGuard = sem_open(strNewGuard.c_str(), 0);
  ASSERT_NE(pGuard, SEM_FAILED);
  EXPECT_EQ(sem_trywait(pGuard), 0) << "the new guard is taken";
  sem_post(pGuard);
  sem_close(pGuard);
}

// A lock file of another user at the fixed name (root's, 0644, left by an
// earlier version) and another user's semaphore under a fixed name stop
// nobody: the client takes the name with its user id.
TEST_F(ClientProcessTest, AnotherUsersLockFileAndSemaphoresStopNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  ASSERT_TRUE(testsupport::MoveInWhole(kLockFile, std::string(), 0644, 65534));
  sem_t* pForeign = sem_open("/sem_cookieinfoMRV0022", O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(pForeign, SEM_FAILED);
  sem_close(pForeign);
  ASSERT_EQ(chown("/dev/shm/sem.sem_cookieinfoMRV0022", 65534, 65534), 0);

  const pid_t pid = StartShowing({}, "start page");
  EXPECT_EQ(m_pRig->Stderr(pid).find("Permission denied"), std::string::npos) << m_pRig->Stderr(pid);
  struct stat st {};
  const std::string strOwn = std::string(kLockFile) + ".0";
  EXPECT_EQ(stat(strOwn.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(stat(kLockFile, &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_FALSE(InstanceSemaphore("sem_cookieinfoMRV0022").empty());
  ASSERT_EQ(stat("/dev/shm/sem.sem_cookieinfoMRV0022", &st), 0) << "another user's semaphore was removed";
  EXPECT_EQ(st.st_uid, 65534u);
}

// Another user holds both the fixed name and its fallback: without a runtime
// folder the client cannot have its lock and says so in a dialog naming the
// file and the user, then ends with 1 once it is answered, by the user or by
// a signal (not by the signal itself, and at once). With the user's
// runtime folder the same objects are no matter: the lock lies there.
TEST_F(ClientProcessTest, LockNamesHeldByAnotherUserAreShownElseTheRuntimeFolderServes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  const std::string strFallback = std::string(kLockFile) + ".0";
  for (const std::string& strName : {std::string(kLockFile), strFallback}) {
    ASSERT_TRUE(testsupport::MoveInWhole(strName, std::string(), 0666, 65534));
  }

  for (const bool bSignal : {false, true}) {
    SCOPED_TRACE(bSignal ? "SIGTERM" : "answered");
    EndBlockedStart(bSignal, {strFallback, "(65534)"});
    for (const std::string& strName : {std::string(kLockFile), strFallback}) {
      struct stat st {};
      ASSERT_EQ(stat(strName.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_size, 0);
    }
  }

  ASSERT_EQ(mkdir("/run/user/0", 0700), 0);
  const pid_t pid = StartShowing({}, "start page");
  struct stat st {};
  EXPECT_EQ(stat("/run/user/0/MRV0022_single_ebank.lock", &st), 0);
  EXPECT_EQ(PerUserPath(kLockFile), "/run/user/0/MRV0022_single_ebank.lock");
  const std::string strWindow = m_pRig->MainWindow(pid, 10);
  ASSERT_FALSE(strWindow.empty());
  CloseAndAnswer(strWindow, "Return");
  EXPECT_EQ(m_pRig->WaitExit(pid, 20), 0);
  EXPECT_NE(stat("/run/user/0/MRV0022_single_ebank.lock", &st), 0) << "the lock is removed at the end";
  std::filesystem::remove_all("/run/user/0");
}

// Another user's segment at a record's key (made and kept by that user):
// the client attaches none of it, shows a dialog naming the record and the
// user, writes the same words on standard error and ends with 1 once it is
// answered, by the user or by a signal (at once, not by the forced end),
// leaving that segment alone and none of its own behind.
TEST_F(ClientProcessTest, AnotherUsersSegmentAtARecordsKeyIsShownAndTheClientEnds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's segment";
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  const key_t key = ftok(m_pRig->Folder().c_str(), 1);
  ASSERT_EQ(testsupport::RunAsUser(65534, [&] { return shmget(key, 12003, IPC_CREAT | IPC_EXCL | 0644) == -1 ? 1 : 0; }),
            0);
  const int nForeign = shmget(key, 0, 0);
  ASSERT_NE(nForeign, -1);

  for (const bool bSignal : {false, true}) {
    SCOPED_TRACE(bSignal ? "SIGTERM" : "answered");
    const std::string strErr = EndBlockedStart(
        bSignal, {"网银客户端无法启动：共享内存记录 COOKIE_INFO_MEMORY 的共享内存段",
                  "由另一个用户 " + UserLabel(65534) + " 创建。"});
    EXPECT_EQ(strErr.find("ending at once"), std::string::npos) << strErr;
    shmid_ds info{};
    ASSERT_EQ(shmctl(nForeign, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_perm.uid, 65534u);
    EXPECT_EQ(info.shm_lpid, 0) << "the client attached another user's segment";
    EXPECT_EQ(LiveSegments(m_pRig->Folder()), 1);
    EXPECT_TRUE(ClientSemaphores().empty());
  }
  shmctl(nForeign, IPC_RMID, nullptr);
}

// The user's program folder is open to others and cannot be set aside (it
// is a mount point here; for an ordinary user, a home it cannot write):
// the client says so in a dialog and on standard error, naming the folder,
// and ends with 1 once it is answered; the folder and the user's files in
// it are as they were, and nothing is left beside it.
TEST_F(ClientProcessTest, AProgramFolderThatCannotBeSetAsideIsShownAndTheClientEnds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount";
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  testsupport::ScratchDir home("home");
  const std::string strFolder = home.file("harbrowmrv");
  ASSERT_EQ(mkdir(strFolder.c_str(), 0755), 0);
  testsupport::ScopedMount mount(strFolder);
  if (!mount.ok()) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(chmod(strFolder.c_str(), 0755), 0);
  testsupport::WriteAll(strFolder + "/config.ini", "[UserType]\ntype=2\n");
  testsupport::ScopedEnv folder("HARBROW_PROGRAM_FOLDER", strFolder.c_str());

  const pid_t blocked = m_pRig->Start({});
  const std::string strPrompt = WaitForPrompt(30);
  ASSERT_FALSE(strPrompt.empty()) << m_pRig->Stderr(blocked);
  EXPECT_EQ(RunTool({"xdotool", "getwindowpid", strPrompt}), std::to_string(blocked));
  const std::string strErr = m_pRig->Stderr(blocked);
  EXPECT_NE(strErr.find("网银客户端无法启动：程序文件夹：无法将程序文件夹移到一旁 " + strFolder), std::string::npos)
      << strErr;
  AnswerPrompt(strPrompt, "Return");
  EXPECT_EQ(m_pRig->WaitExit(blocked, 20), 1);
  struct stat st {};
  ASSERT_EQ(stat(strFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(testsupport::ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=2\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), std::filesystem::directory_iterator()), 1)
      << "a leftover beside the folder";
}

// The page of the signal test: it opens the dialog that the test names in
// dialog.txt (polled, so that no key press has to reach it): the file
// chooser of vomu_cef_GetLocalFilePath, the log export's save dialog (the
// page waits for the browser's answer) or the exit prompt of the page's
// close.
constexpr const char* kDialogPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>dialog page</title></head><body><script>"
    "var poll = setInterval(function () {"
    " fetch('dialog.txt?' + Date.now()).then(function (r) { return r.ok ? r.text() : ''; })"
    " .then(function (s) {"
    "  s = s.trim(); if (!s) return; clearInterval(poll);"
    "  if (s == 'file') document.title = 'path ' + zelq.vomu_cef_GetLocalFilePath();"
    "  else if (s == 'export') document.title = 'export ' + zelq.vomu_cef_exportlog_ex('0');"
    "  else if (s == 'close') zelq.vomu_cef_close(); }); }, 200);"
    "</script></body></html>";

// However the client's main process is ended short of a crash while a page
// is open (the signals a session's end, kill and a terminal send, with or
// without a dialog open for the page, or a dialog the page asks for after
// the signal; its display gone; a quit that never comes, ended by the time
// limit or by a second signal) or while the first start's box or the
// update's box is open (a first start has no bank list), the user has no
// segment at the records' keys and no guard or answer semaphore left, the
// lock files are gone, and no process of the client remains, none ended by
// a signal. A signal ends it in order with status 0, every dialog answered
// as by the user's cancel (a later one not shown), well before the forced
// end; a lost
// display and a forced end with 1, never by the signal itself. The client
// runs as an ordinary user; another user's semaphore under a client name
// and segment, kept open and attached meanwhile, stay untouched.
TEST_F(ClientProcessTest, EndedBySignalOrLostDisplayLeavesNoRecordsLocksOrProcesses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client and another user as ordinary users";
  const uid_t kUser = 65534;
  const uid_t kOther = 4321;
  // The client's limit for the orderly end after a signal.
  const int kForcedEndSeconds = 15;
  m_pRig->AddPage("dialog.html", kDialogPage);
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("dialog.html")));
  ASSERT_TRUE(m_pRig->RunAs(kUser));
  const std::string strFolder = m_pRig->Folder();
  const std::vector<std::string> vecLocks = {kLockFile, std::string(kLockFile) + "." + std::to_string(kUser)};

  const char* const pszOtherSem = "/sem_cookieinfoMRV0022.0123456789abcdef";
  const key_t otherKey = ftok("/tmp", 'M');
  ASSERT_NE(otherKey, -1);
  testsupport::UserProcess other(
      kOther,
      [&] {
        sem_t* pSem = sem_open(pszOtherSem, O_CREAT | O_EXCL, 0600, 1);
        const int nShmid = shmget(otherKey, 12003, IPC_CREAT | IPC_EXCL | 0600);
        return pSem != SEM_FAILED && nShmid != -1 && shmat(nShmid, nullptr, 0) != reinterpret_cast<void*>(-1) ? 0
                                                                                                               : 1;
      },
      [&] {
        struct stat st {};
        const int nShmid = shmget(otherKey, 0, 0);
        const bool bKept = stat(("/dev/shm/sem." + std::string(pszOtherSem + 1)).c_str(), &st) == 0 && nShmid != -1;
        sem_unlink(pszOtherSem);
        if (nShmid != -1) shmctl(nShmid, IPC_RMID, nullptr);
        return bKept ? 0 : 1;
      },
      600);
  ASSERT_EQ(other.started(), 0);

  const auto term = [](pid_t pid, const std::string&) { kill(pid, SIGTERM); };
  // How the client is brought to the moment of the end: on the dialog page,
  // or without a bank list at its first start's box ("程序资源异常…"), or,
  // that box confirmed, at the box of the update that fails (no
  // client_ec.cfg: "更新失败，请检查网络后重试!").
  enum class Stage { kPage, kFirstStartBox, kUpdateBox };
  struct Case {
    const char* pszName;
    Stage stage;
    const char* pszDialog;       // what the page opens first ("": nothing)
    const char* pszDialogTitle;  // the dialog's window title
    const char* pszQuitEnv;      // a test hook set for the client's start (nullptr: none)
    std::function<void(pid_t, const std::string&)> end;
    int nStatus;
    int nSeconds;           // the end comes within
    const char* pszStderr;  // what the client says of its end
    const char* pszStdout;  // what it printed besides (nullptr: nothing looked for)
  };
  const int kClean = kForcedEndSeconds - 3;
  const int kForced = kForcedEndSeconds + 10;
  const char* const kHold = "HARBROW_TEST_HOLD_SIGNAL_QUIT=1";
  const Case cases[] = {
      {"SIGTERM", Stage::kPage, "", "", nullptr, term, 0, kClean, "signal 15 (Terminated), ending", nullptr},
      {"SIGHUP", Stage::kPage, "", "", nullptr, [](pid_t pid, const std::string&) { kill(pid, SIGHUP); }, 0,
       kClean, "signal 1 (Hangup), ending", nullptr},
      {"SIGINT", Stage::kPage, "", "", nullptr, [](pid_t pid, const std::string&) { kill(pid, SIGINT); }, 0,
       kClean, "signal 2 (Interrupt), ending", nullptr},
      {"SIGTERM, the page's file chooser open", Stage::kPage, "file", "^Open File$", nullptr, term, 0, kClean,
       "signal 15 (Terminated), ending", nullptr},
      {"SIGTERM, the log export's save dialog open", Stage::kPage, "export", "^Save File$", nullptr, term, 0,
       kClean, "signal 15 (Terminated), ending", nullptr},
      {"SIGTERM, the exit prompt of the page's close open", Stage::kPage, "close", "^提示$", nullptr, term, 0,
       kClean, "signal 15 (Terminated), ending", nullptr},
      {"SIGTERM, the first start's box open", Stage::kFirstStartBox, "", "", nullptr, term, 0, kClean,
       "signal 15 (Terminated), ending", nullptr},
      {"SIGTERM, the update's failure box open", Stage::kUpdateBox, "", "", nullptr, term, 0, kClean,
       "signal 15 (Terminated), ending", nullptr},
      // The window's quit held back a while (the main loop running): the
      // page asks for its file chooser after the quit began, and gets the
      // cancel's empty path without a dialog.
      {"SIGTERM, then the page asks for its file chooser", Stage::kPage, "", "",
       "HARBROW_TEST_SIGNAL_QUIT_DELAY_MS=4000",
       [&](pid_t pid, const std::string&) {
         kill(pid, SIGTERM);
         ASSERT_TRUE(WaitUntil(
             [&] { return m_pRig->Stderr(pid).find("test hook: the window's quit in") != std::string::npos; }, 5))
             << m_pRig->Stderr(pid);
         m_pRig->AddPage("dialog.txt", "file");
       },
       0, kClean, "signal 15 (Terminated), ending", "OnTitleChange path"},
      {"SIGTERM, the quit never comes", Stage::kPage, "", "", kHold, term, 1, kForced,
       "not ended 15000 ms after the signal, ending at once", nullptr},
      // The page waits for the export's answer when the forced end comes: its
      // web process stops waiting once the browser process is gone, well
      // before WebKit's 10 s limit.
      {"SIGTERM, the log export's save dialog open, the quit never comes", Stage::kPage, "export", "^Save File$",
       kHold, term, 1, kForced, "not ended 15000 ms after the signal, ending at once", nullptr},
      {"SIGTERM twice, the quit never comes", Stage::kPage, "", "", kHold,
       [&](pid_t pid, const std::string&) {
         kill(pid, SIGTERM);
         // The records go at once, whatever holds the quit.
         EXPECT_TRUE(WaitUntil([&] { return LiveSegments(strFolder) == 0 && SemaphoresOf(kUser).empty(); },
                               kForcedEndSeconds / 3));
         kill(pid, SIGTERM);
       },
       1, kForced, "signal 15 again, ending at once", nullptr},
      {"display gone", Stage::kPage, "", "", nullptr, [&](pid_t, const std::string&) { m_pX.reset(); }, 1,
       kForced, "lost the X display, ending", nullptr},
  };
  const std::string strBankList = strFolder + "/ebankconf05.xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    m_pX.reset();
    m_pX = std::make_unique<XSession>(true);
    ASSERT_TRUE(m_pX->ok());
    m_pRig->AddPage("dialog.txt", "");
    std::unique_ptr<testsupport::ScopedEnv> pQuitEnv;
    if (c.pszQuitEnv != nullptr) {
      const std::string strEnv = c.pszQuitEnv;
      const size_t nEq = strEnv.find('=');
      pQuitEnv = std::make_unique<testsupport::ScopedEnv>(strEnv.substr(0, nEq).c_str(),
                                                          strEnv.substr(nEq + 1).c_str());
    }
    // A first start: no bank list (put back after the row).
    if (c.stage != Stage::kPage) ASSERT_EQ(rename(strBankList.c_str(), (strBankList + ".kept").c_str()), 0);
    pid_t pid = -1;
    std::string strWindow;
    if (c.stage == Stage::kPage) {
      pid = StartShowing({}, "dialog page");
      strWindow = m_pRig->MainWindow(pid, 10);
      ASSERT_FALSE(strWindow.empty());
    } else {
      pid = m_pRig->Start({});
      const std::string strBox = WaitForPrompt(30);
      ASSERT_FALSE(strBox.empty()) << m_pRig->Stderr(pid);
      if (c.stage == Stage::kUpdateBox) {
        AnswerPrompt(strBox, "Return");
        const std::string strFailure = WaitForPromptAfter(strBox);
        ASSERT_FALSE(strFailure.empty());
        ASSERT_TRUE(WaitUntil([&] { return m_pRig->FlowLog().find("OnAppUpdate ret:1") != std::string::npos; }, 10))
            << m_pRig->FlowLog();
      }
    }
    pQuitEnv.reset();
    ASSERT_EQ(LiveSegments(strFolder), 5);
    ASSERT_EQ(SemaphoresOf(kUser).size(), 5u);
    const std::vector<pid_t> vecClient = ClientRig::ProcessTree(pid);
    if (c.stage == Stage::kPage) ASSERT_GE(vecClient.size(), 2u) << "no web process";
    if (c.pszDialog[0] != '\0') {
      m_pRig->AddPage("dialog.txt", c.pszDialog);
      ASSERT_FALSE(testdesktop::WaitForWindow(c.pszDialogTitle, 0, 30).empty()) << m_pRig->Stderr(pid);
    }

    c.end(pid, strWindow);
    const int nStatus = m_pRig->WaitExit(pid, c.nSeconds);
    EXPECT_EQ(nStatus, c.nStatus) << m_pRig->Stderr(pid);
    if (nStatus == -1) {
      kill(pid, SIGKILL);
      m_pRig->WaitExit(pid, 10);
    }
    if (c.stage != Stage::kPage) ASSERT_EQ(rename((strBankList + ".kept").c_str(), strBankList.c_str()), 0);
    EXPECT_NE(m_pRig->Stderr(pid).find(c.pszStderr), std::string::npos) << m_pRig->Stderr(pid);
    if (c.pszStdout != nullptr)
      EXPECT_NE(m_pRig->Stdout(pid).find(c.pszStdout), std::string::npos) << m_pRig->Stdout(pid);
    // Its caches (dconf's, Mesa's) are the user's to write.
    EXPECT_EQ(m_pRig->Stderr(pid).find("Permission denied"), std::string::npos) << m_pRig->Stderr(pid);
    EXPECT_EQ(LiveSegments(strFolder), 0);
    // The page's answer semaphore is its web process's, which may end a
    // little after the browser process; the rest is gone already.
    std::vector<std::string> vecOwn = SemaphoresOf(kUser);
    vecOwn.erase(std::remove_if(vecOwn.begin(), vecOwn.end(),
                                [](const std::string& strName) {
                                  return strName.rfind("sem.sem_getlocalfilepath", 0) == 0;
                                }),
                 vecOwn.end());
    EXPECT_EQ(vecOwn, std::vector<std::string>());
    for (const std::string& strLock : vecLocks) {
      struct stat st {};
      EXPECT_NE(stat(strLock.c_str(), &st), 0) << strLock;
    }
    const auto left = [&] { return ClientRig::StillRunning(vecClient); };
    EXPECT_TRUE(WaitUntil([&] { return left().empty(); }, 20)) << "processes of the client left:" << left();
    // WebKit ends a web process whose main thread is still busy after the
    // browser process went with SIGTRAP, and says so first; the wrapper
    // (isolate.sh --pid) names every process a signal ended.
    EXPECT_EQ(m_pRig->Stderr(pid).find("didn't exit as expected"), std::string::npos) << m_pRig->Stderr(pid);
    EXPECT_EQ(SemaphoresOf(kUser), std::vector<std::string>());
  }
  EXPECT_EQ(other.finish(), 0) << "another user's semaphore or segment went";
}

// The page of the browser-gone test: on the word in dialog.txt it makes its
// first call, which opens a dialog of the browser process (the log export's
// save dialog or the file chooser), and, once that returns, every kind of
// blocking call in turn, within the same task.
constexpr const char* kBlockingCallsPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>calls page</title></head><body><script>"
    "var poll = setInterval(function () {"
    " fetch('dialog.txt?' + Date.now()).then(function (r) { return r.ok ? r.text() : ''; })"
    " .then(function (s) {"
    "  s = s.trim(); if (!s) return; clearInterval(poll);"
    "  var u = location.href, r = [];"
    "  r.push(s == 'file' ? zelq.vomu_cef_GetLocalFilePath() : zelq.vomu_cef_exportlog_ex('0'));"
    "  r.push(zelq.vomu_cef_exportlog_ex('0'));"
    "  r.push(zelq.vomu_cef_GetLocalFilePath());"
    "  r.push(zelq.vomu_cef_getcookie(u, 'k'));"
    "  r.push(zelq.vomu_cef_setcookie(u, 'k', 'v'));"
    "  r.push(zelq.vomu_cef_getcookie(u, 'k'));"
    "  r.push(zelq.vomu_cef_clearcookie(u, 'k'));"
    "  document.title = 'calls ' + JSON.stringify(r); }); }, 200);"
    "</script></body></html>";

// The browser process is killed (SIGKILL: nothing of it runs on) while the
// page's call waits for the user in its dialog; the page then makes every
// kind of blocking call in turn (the log export's, the file chooser's, the
// cookie calls), each one after the browser process went. Every wait ends
// at once, so the web process ends by its own exit within 2 s, not by
// WebKit's watchdog (SIGTRAP 10 s after the browser process went) nor any
// other signal. The test is the subreaper that the orphaned web process is
// handed to, and so sees how it ended.
TEST_F(ClientProcessTest, WebProcessEndsAtOnceWhenTheBrowserProcessIsGoneDuringAPagesCall) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as an ordinary user";
  m_pRig->AddPage("calls.html", kBlockingCallsPage);
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("calls.html")));
  ASSERT_TRUE(m_pRig->RunAs(65534));
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::unique_ptr<void, void (*)(void*)> subreaper(reinterpret_cast<void*>(1),
                                                         [](void*) { prctl(PR_SET_CHILD_SUBREAPER, 0); });
  // An earlier version's browser process hands over no identity of its own
  // to the web process (its extension replaced by an upgrade meanwhile).
  const struct {
    const char* pszFirst;
    const char* pszDialogTitle;
    bool bEarlierBrowser;
  } cases[] = {{"export", "^Save File$", false}, {"file", "^Open File$", false}, {"export", "^Save File$", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pszFirst) + (c.bEarlierBrowser ? ", earlier browser process" : ""));
    std::unique_ptr<testsupport::ScopedEnv> pEarlier;
    if (c.bEarlierBrowser) pEarlier = std::make_unique<testsupport::ScopedEnv>("HARBROW_TEST_NO_BROWSER_IDENTITY", "1");
    m_pRig->AddPage("dialog.txt", "");
    const pid_t pid = StartShowing({}, "calls page");
    pid_t web = -1;
    const std::vector<pid_t> vecClient = ClientRig::ProcessTree(pid);
    for (const pid_t nChild : vecClient)
      if (testsupport::ReadAll("/proc/" + std::to_string(nChild) + "/maps").find("libharbrow_webext.so") !=
          std::string::npos)
        web = nChild;
    ASSERT_NE(web, -1) << "no web process with the extension";
    m_pRig->AddPage("dialog.txt", c.pszFirst);
    ASSERT_FALSE(testdesktop::WaitForWindow(c.pszDialogTitle, 0, 30).empty()) << m_pRig->Stderr(pid);
    // The page's first call waits for the browser process's answer now.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pRig->WaitExit(pid, 5), 128 + SIGKILL);
    int nStatus = 0;
    const bool bEnded = WaitUntil([&] { return waitpid(web, &nStatus, WNOHANG) == web; }, 20);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    if (!bEnded) {
      kill(web, SIGKILL);
      waitpid(web, nullptr, 0);
    }
    ASSERT_TRUE(bEnded) << "the web process was not handed to the test or did not end";
    EXPECT_TRUE(WIFEXITED(nStatus)) << "the web process ended by signal " << WTERMSIG(nStatus) << " after "
                                    << dSeconds << " s";
    EXPECT_LT(dSeconds, 2.0);
    // The rest of the client's processes (its network process) are handed
    // here too and end on their own.
    for (const pid_t nOther : vecClient) {
      if (nOther == pid || nOther == web) continue;
      int nOtherStatus = 0;
      pid_t nReaped = 0;
      EXPECT_TRUE(WaitUntil([&] { return (nReaped = waitpid(nOther, &nOtherStatus, WNOHANG)) != 0; }, 10))
          << ClientRig::StillRunning({nOther});
      if (nReaped == nOther)
        EXPECT_TRUE(WIFEXITED(nOtherStatus)) << "a process of the client ended by signal " << WTERMSIG(nOtherStatus);
    }
  }
}

// A program folder of the user's left open to others by an earlier version
// (0755, its files 0644), holding another user's non-empty 0700 folder. The
// user's real client sets it aside whole (only its top closed to others) and starts with a new private folder, saying so
// on standard error, in the flow log and in a box before any other (the new
// folder has no bank list: the first start's box follows); a signal then
// ends it with 0. The next start says nothing of it.
TEST_F(ClientProcessTest, AProgramFolderOpenToOthersIsSetAsideAndTheClientSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as an ordinary user";
  const uid_t kUser = 65534;
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  ASSERT_TRUE(m_pRig->RunAs(kUser));
  testsupport::ScratchDir scratch("home");
  const std::string strHome = scratch.file("home");
  const std::string strFolder = EarlierVersionsFolder(scratch, kUser, [&](const std::string& strAt) {
    testsupport::WriteAll(strAt + "/log/log_1.log", "an earlier line\n");
    testsupport::WriteAll(strAt + "/ebankconf05.xml", testsupport::ReadAll(m_pRig->Folder() + "/ebankconf05.xml"));
  });
  ASSERT_FALSE(strFolder.empty());
  const uid_t kOther = 4321;
  ASSERT_EQ(mkdir((strFolder + "/cache").c_str(), 0700), 0);
  testsupport::WriteAll(strFolder + "/cache/page", "his");
  for (const char* pszPath : {"/cache/page", "/cache"})
    ASSERT_EQ(chown((strFolder + pszPath).c_str(), kOther, kOther), 0);
  testsupport::ScopedEnv folder("HARBROW_PROGRAM_FOLDER", strFolder.c_str());
  struct stat stOld {};
  ASSERT_EQ(lstat(strFolder.c_str(), &stOld), 0);
  const auto names = [&] {
    std::vector<std::string> vecNames;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(strHome, error))
      vecNames.push_back(entry.path().filename().string());
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
  };

  const pid_t pid = m_pRig->Start({});
  const std::string strNotice = WaitForPrompt(30);
  ASSERT_FALSE(strNotice.empty()) << m_pRig->Stderr(pid);
  EXPECT_EQ(RunTool({"xdotool", "getwindowpid", strNotice}), std::to_string(pid));
  const std::vector<std::string> vecBeside = names();
  ASSERT_EQ(vecBeside.size(), 2u);
  const std::string strAside = strHome + "/" + vecBeside[0];
  EXPECT_EQ(vecBeside[0].rfind(".harbrowmrv.open-", 0), 0u) << vecBeside[0];
  const std::string strSaid = FolderNotice(strFolder, strAside);
  EXPECT_NE(m_pRig->Stderr(pid).find(strSaid), std::string::npos) << m_pRig->Stderr(pid);
  // Cancelled, the notice starts nothing and ends nothing: the first
  // start's box of the new folder follows (cancelled, that one would end
  // the client); then the signal's end.
  AnswerPrompt(strNotice, "Escape");
  EXPECT_FALSE(WaitForPromptAfter(strNotice).empty()) << m_pRig->Stderr(pid);
  kill(pid, SIGTERM);
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);

  struct stat st {};
  ASSERT_EQ(lstat(strAside.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, stOld.st_ino);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(testsupport::ReadAll(strAside + "/config.ini"), "[UserType]\ntype=2\n");
  EXPECT_EQ(testsupport::ReadAll(strAside + "/log/log_1.log"), "an earlier line\n");
  ASSERT_EQ(lstat((strAside + "/log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "changed inside";
  ASSERT_EQ(lstat((strAside + "/cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(testsupport::ReadAll(strAside + "/cache/page"), "his");
  ASSERT_EQ(lstat(strFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_FALSE(std::filesystem::exists(strFolder + "/ebankconf05.xml")) << "the new folder got the old one's files";
  std::string strFlow;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(strFolder + "/log", error))
    if (entry.path().filename().string().rfind("log_", 0) == 0) strFlow += testsupport::ReadAll(entry.path().string());
  EXPECT_EQ(CountOf(strFlow, strSaid), 1u) << strFlow;

  // The next start: nothing more set aside, nothing said of it.
  const pid_t next = m_pRig->Start({});
  const std::string strNextBox = WaitForPrompt(30);
  ASSERT_FALSE(strNextBox.empty()) << m_pRig->Stderr(next);
  kill(next, SIGTERM);
  EXPECT_EQ(m_pRig->WaitExit(next, 30), 0) << m_pRig->Stderr(next);
  EXPECT_EQ(m_pRig->Stderr(next).find("曾对其他用户开放"), std::string::npos) << m_pRig->Stderr(next);
  EXPECT_EQ(names(), vecBeside);
}

// Her program folder, left open to others by an earlier version (0755),
// still has a run's records at its keys. Her first start sets it aside and
// is killed once it said so on standard error (its box not answered); its
// records are gone (ipcs). The next start has no display: it ends with 1
// and leaves no records. The one after shows the notice before any other
// box, word for word as her screen reader reads it; answered, the first
// start's box of the new folder follows. The start after that shows no
// notice. Standard error says it once.
TEST_F(ClientProcessTest, ANoticeNotAnsweredIsShownByTheNextStartBeforeAnyOtherBox) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as an ordinary user";
  const uid_t kUser = 65534;
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  ASSERT_TRUE(m_pRig->RunAs(kUser));
  testsupport::ScratchDir scratch("home");
  const std::string strHome = scratch.file("home");
  const std::string strFolder = EarlierVersionsFolder(scratch, kUser, [](const std::string&) {});
  ASSERT_FALSE(strFolder.empty());
  ASSERT_EQ(testsupport::RunAsUser(kUser,
                                   [&] {
                                     for (int nId : {0, 1, 2, 68, 4})
                                       if (shmget(ftok(strFolder.c_str(), nId), 4096, IPC_CREAT | IPC_EXCL | 0600) < 0)
                                         return 1;
                                     return 0;
                                   }),
            0);
  ASSERT_EQ(ListedRecordKeys(strFolder).size(), 5u);
  struct stat stOld {};
  ASSERT_EQ(lstat(strFolder.c_str(), &stOld), 0);
  // Her desktop's screen reader: programs started from now on show it their boxes.
  Atspi(*m_pRig, kUser, {"enable"});
  testsupport::ScopedEnv bridge("NO_AT_BRIDGE", nullptr);
  testsupport::ScopedEnv folder("HARBROW_PROGRAM_FOLDER", strFolder.c_str());

  const pid_t first = m_pRig->Start({});
  ASSERT_TRUE(WaitUntil([&] { return m_pRig->Stderr(first).find("曾对其他用户开放") != std::string::npos; }, 30))
      << m_pRig->Stderr(first);
  kill(first, SIGKILL);
  EXPECT_EQ(m_pRig->WaitExit(first, 30), 128 + SIGKILL);
  std::vector<std::string> vecAside;
  for (const auto& entry : std::filesystem::directory_iterator(strHome))
    if (entry.path().filename().string().rfind(".harbrowmrv.open-", 0) == 0) vecAside.push_back(entry.path().string());
  ASSERT_EQ(vecAside.size(), 1u);
  struct stat stAside {};
  ASSERT_EQ(lstat(vecAside[0].c_str(), &stAside), 0);
  EXPECT_EQ(stAside.st_ino, stOld.st_ino);
  EXPECT_EQ(ListedRecordKeys(vecAside[0]), std::vector<int>{}) << "the set-aside folder's records stay";
  const std::string strNotice = FolderNotice(strFolder, vecAside[0]);
  EXPECT_EQ(CountOf(m_pRig->Stderr(first), strNotice), 1u) << m_pRig->Stderr(first);

  {
    testsupport::ScopedEnv display("DISPLAY", ":97");
    const pid_t blind = m_pRig->Start({});
    EXPECT_EQ(m_pRig->WaitExit(blind, 30), 1) << m_pRig->Stderr(blind);
    EXPECT_NE(m_pRig->Stderr(blind).find("网银客户端无法启动：无法打开显示。"), std::string::npos)
        << m_pRig->Stderr(blind);
    EXPECT_EQ(m_pRig->Stderr(blind).find("曾对其他用户开放"), std::string::npos) << "said again";
    EXPECT_EQ(ListedRecordKeys(strFolder), std::vector<int>{}) << "a start without its window left its records";
  }

  const pid_t shown = m_pRig->Start({});
  const std::string strBox = WaitForPrompt(30);
  ASSERT_FALSE(strBox.empty()) << m_pRig->Stderr(shown);
  EXPECT_EQ(RunTool({"xdotool", "getwindowpid", strBox}), std::to_string(shown));
  EXPECT_EQ(PromptText(*m_pRig, kUser), strNotice);
  EXPECT_EQ(m_pRig->Stderr(shown).find("曾对其他用户开放"), std::string::npos) << "said again";
  AnswerPrompt(strBox, "Return");
  const std::string strFirstStartBox = "程序资源异常，点击“确认”按钮启动检查更新。";
  EXPECT_TRUE(WaitUntil([&] { return PromptText(*m_pRig, kUser) == strFirstStartBox; }, 30))
      << PromptText(*m_pRig, kUser);
  kill(shown, SIGTERM);
  EXPECT_EQ(m_pRig->WaitExit(shown, 30), 0) << m_pRig->Stderr(shown);

  const pid_t later = m_pRig->Start({});
  ASSERT_FALSE(WaitForPrompt(30).empty()) << m_pRig->Stderr(later);
  EXPECT_EQ(PromptText(*m_pRig, kUser), strFirstStartBox);
  kill(later, SIGTERM);
  EXPECT_EQ(m_pRig->WaitExit(later, 30), 0) << m_pRig->Stderr(later);
  EXPECT_EQ(ListedRecordKeys(strFolder), std::vector<int>{});
}

// The user's shell (umask 022) left a file open to others in the program
// folder of her running client, which has a page open. A second start says
// "程序已在运行" and ends with 0 and leaves the folder as it is: the running
// client's working folder is still the program folder, its next setting (a
// page's user type) and its flow log's lines to its last land there.
TEST_F(ClientProcessTest, ASecondStartLeavesTheRunningClientsFolderAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as an ordinary user";
  const uid_t kUser = 65534;
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  ASSERT_TRUE(m_pRig->RunAs(kUser));
  m_pRig->AddPage("usertype.html",
                  "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>usertype page</title></head>"
                  "<body><script>window.addEventListener('load', function () { setTimeout(function () {"
                  " zelq.vomu_cef_usertype('7'); document.title = 'usertype sent'; }, 300); });"
                  "</script></body></html>");
  testsupport::ScratchDir scratch("home");
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const std::string strHome = scratch.file("home");
  const std::string strFolder = strHome + "/harbrowmrv";
  ASSERT_TRUE(std::filesystem::create_directories(strFolder));
  testsupport::WriteAll(strFolder + "/ebankconf05.xml", testsupport::ReadAll(m_pRig->Folder() + "/ebankconf05.xml"));
  std::string strIgnored;
  const std::string strOwner = std::to_string(kUser) + ":" + std::to_string(kUser);
  ASSERT_EQ(testsupport::RunProgram({"chown", "-R", strOwner, strHome}, "", &strIgnored), 0);
  ASSERT_EQ(testsupport::RunProgram({"chmod", "-R", "go-rwx", strHome}, "", &strIgnored), 0);
  testsupport::ScopedEnv folder("HARBROW_PROGRAM_FOLDER", strFolder.c_str());
  const auto inode = [](const std::string& strPath) {
    struct stat st {};
    return lstat(strPath.c_str(), &st) == 0 ? st.st_ino : 0;
  };

  const pid_t pid = StartShowing({}, "start page");
  ASSERT_FALSE(m_pRig->MainWindow(pid, 10).empty()) << m_pRig->Stderr(pid);
  const ino_t nFolder = inode(strFolder);
  ASSERT_NE(nFolder, 0u);
  // As the user's shell makes it.
  testsupport::WriteAll(strFolder + "/notes.txt", "mine");
  ASSERT_EQ(chmod((strFolder + "/notes.txt").c_str(), 0644), 0);
  ASSERT_EQ(chown((strFolder + "/notes.txt").c_str(), kUser, kUser), 0);

  const pid_t second = m_pRig->Start({"3", m_pRig->PageUrl("usertype.html")});
  EXPECT_EQ(m_pRig->WaitExit(second, 20), 0) << m_pRig->Stderr(second);
  EXPECT_NE(m_pRig->Stderr(second).find("程序已在运行\n"), std::string::npos) << m_pRig->Stderr(second);
  // The running client wrote the second start's type before it answered,
  // and before the page it asked for sends its own.
  EXPECT_EQ(testsupport::ReadAll(strFolder + "/config.ini"), "[UserType]\ntype=3\n");
  EXPECT_EQ(inode(strFolder), nFolder) << "the second start made the folder anew";
  std::vector<std::string> vecBeside;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(strHome, error))
    vecBeside.push_back(entry.path().filename().string());
  EXPECT_EQ(vecBeside, std::vector<std::string>{"harbrowmrv"});

  EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange usertype sent", 30)) << m_pRig->Stdout(pid);
  EXPECT_TRUE(WaitUntil([&] { return testsupport::ReadAll(strFolder + "/config.ini") == "[UserType]\ntype=7\n"; }, 10))
      << testsupport::ReadAll(strFolder + "/config.ini") << m_pRig->Stderr(pid);
  kill(pid, SIGTERM);
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
  EXPECT_EQ(m_pRig->Stderr(pid).find("获取当前目录失败"), std::string::npos) << m_pRig->Stderr(pid);
  EXPECT_EQ(inode(strFolder), nFolder);
  EXPECT_EQ(testsupport::ReadAll(strFolder + "/notes.txt"), "mine");
  std::string strFlow;
  for (const auto& entry : std::filesystem::directory_iterator(strFolder + "/log", error))
    if (entry.path().filename().string().rfind("log_", 0) == 0) strFlow += testsupport::ReadAll(entry.path().string());
  EXPECT_EQ(CountOf(strFlow, "程序启动"), 1u) << strFlow;
  EXPECT_EQ(CountOf(strFlow, "xlog_close"), 1u) << "the flow log's last lines went elsewhere:\n" << strFlow;
}

// A process of the test that stands for a client the later start meets:
// it holds the client's lock file, as a client would (unless told not to),
// owns the client's bus name when asked, and never answers (unless told to
// answer with an error, as a client with no browser does). What it gets
// on the bus it reports on a pipe: 'A' for an "Activate" addressed to it,
// 'B' for one sent to every receiver (what an earlier version's client
// takes). It ends with 0 when the test closes its other pipe.
class ClientDouble {
 public:
  struct Role {
    bool bHoldLock = true;
    bool bTakeName = false;
    bool bListen = false;  // takes broadcast "Activate" too
    const char* pszError = nullptr;  // answers an "Activate" sent to it with this error text
  };
  explicit ClientDouble(Role role) {
    int fdsReady[2];
    // Kept from the clients the test starts meanwhile, so that only the
    // test's End reaches the double.
    if (pipe2(fdsReady, O_CLOEXEC) != 0 || pipe2(m_fdsEnd, O_CLOEXEC) != 0 || pipe2(m_fdsSeen, O_CLOEXEC) != 0)
      return;
    m_pid = fork();
    if (m_pid == 0) {
      // Nothing of the test's other doubles: the end pipe of one started
      // before must close when the test closes it.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != fdsReady[1] && fd != m_fdsEnd[0] && fd != m_fdsSeen[1]) close(fd);
      if (role.bHoldLock) {
        const int fd = open(kLockFile, O_CREAT | O_RDWR | O_NOFOLLOW, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) _exit(2);
      }
      DBusConnection* pConnection = nullptr;
      if (role.bTakeName || role.bListen) {
        pConnection = dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
        if (pConnection == nullptr) _exit(3);
        if (role.bTakeName &&
            dbus_bus_request_name(pConnection, CLIENT_DBUS_NAME, 0, nullptr) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
          _exit(3);
        if (role.bListen) dbus_bus_add_match(pConnection, "type='signal',interface='" CLIENT_DBUS_INTERFACE "'", nullptr);
      }
      if (write(fdsReady[1], "r", 1) != 1) _exit(4);
      for (;;) {
        pollfd end{m_fdsEnd[0], POLLIN, 0};
        if (poll(&end, 1, pConnection != nullptr ? 0 : -1) > 0) break;
        if (pConnection == nullptr) continue;
        dbus_connection_read_write(pConnection, 50);
        while (DBusMessage* pMessage = dbus_connection_pop_message(pConnection)) {
          if (dbus_message_is_signal(pMessage, CLIENT_DBUS_INTERFACE, "Activate")) {
            const char* pszUrl = "";
            dbus_message_get_args(pMessage, nullptr, DBUS_TYPE_STRING, &pszUrl, DBUS_TYPE_INVALID);
            const std::string strSeen = std::string(dbus_message_get_destination(pMessage) ? "A" : "B") + pszUrl + "\n";
            if (write(m_fdsSeen[1], strSeen.data(), strSeen.size()) < 0) _exit(5);
            if (role.pszError != nullptr && !dbus_message_get_no_reply(pMessage)) {
              if (DBusMessage* pError = dbus_message_new_error(pMessage, DBUS_ERROR_FAILED, role.pszError)) {
                dbus_connection_send(pConnection, pError, nullptr);
                dbus_connection_flush(pConnection);
                dbus_message_unref(pError);
              }
            }
          }
          dbus_message_unref(pMessage);
        }
      }
      if (role.bHoldLock) unlink(kLockFile);
      _exit(0);
    }
    close(fdsReady[1]);
    close(m_fdsEnd[0]);
    close(m_fdsSeen[1]);
    char c = 0;
    m_bReady = m_pid > 0 && read(fdsReady[0], &c, 1) == 1;
    close(fdsReady[0]);
  }
  bool ready() const { return m_bReady; }
  // Waits up to nSeconds for a report of the kind cKind ('A' or 'B'); its
  // URL, or "-" when none came. What arrived before it is passed over.
  std::string WaitForActivate(char cKind, int nSeconds) {
    const std::string strReports = ReportsUntil(cKind, nSeconds);
    if (strReports.empty()) return "-";
    const size_t nLast = strReports.rfind('\n', strReports.size() - 2);
    const std::string strLine = strReports.substr(nLast == std::string::npos ? 0 : nLast + 1);
    return !strLine.empty() && strLine[0] == cKind ? strLine.substr(1, strLine.size() - 2) : "-";
  }
  // The reports that arrived, one line each, up to the first of the kind
  // cKind or for nSeconds; what is on the pipe already is read even when
  // no time is left.
  std::string ReportsUntil(char cKind, int nSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    std::string strReports;
    for (;;) {
      for (size_t nLine = m_strSeen.find('\n'); nLine != std::string::npos; nLine = m_strSeen.find('\n')) {
        const std::string strLine = m_strSeen.substr(0, nLine + 1);
        m_strSeen.erase(0, nLine + 1);
        strReports += strLine;
        if (strLine[0] == cKind) return strReports;
      }
      const auto nLeft =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd seen{m_fdsSeen[0], POLLIN, 0};
      if (poll(&seen, 1, static_cast<int>(std::max<decltype(nLeft)>(nLeft, 0))) <= 0) return strReports;
      char buf[512];
      const ssize_t n = read(m_fdsSeen[0], buf, sizeof(buf));
      if (n <= 0) return strReports;
      m_strSeen.append(buf, static_cast<size_t>(n));
    }
  }
  // Ends the double; its exit status.
  int End() {
    close(m_fdsEnd[1]);
    int nStatus = -1;
    if (m_pid > 0) waitpid(m_pid, &nStatus, 0);
    m_pid = -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  }
  ~ClientDouble() {
    if (m_pid > 0) End();
    close(m_fdsSeen[0]);
  }

 private:
  pid_t m_pid = -1;
  int m_fdsEnd[2] = {-1, -1};
  int m_fdsSeen[2] = {-1, -1};
  std::string m_strSeen;
  bool m_bReady = false;
};

// A later start meets a lock holder that is not a client of this version.
// Without a session bus it says so and ends with 1, having written nothing.
// A holder that owns no bus name (an earlier version's client) gets the
// plain "Activate" with the URL once the short bound for its name passed
// (not at the start's own bound of a minute), and the start ends with 1
// soon after, saying that it cannot tell what came of it; so does a holder
// whose name another process owns, and that one never gets the start's
// "Activate" before the plain one that every receiver gets. A holder whose
// receiver never answers is given up after the bound: 1, saying that it
// may still be carried out; one that answers that it has no browser: 1,
// with its answer. Each says what the start brought and no more.
TEST_F(ClientProcessTest, ALaterStartThatCannotHandOverSaysSoAndEndsWith1) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  const std::string strUrl = m_pRig->PageUrl("second.html");
  const std::vector<std::string> vecBoth = {"5", strUrl};
  const char* const kNoBrowser = "the client has no browser to load the URL in";
  struct {
    const char* pszCase;
    bool bNoBus;
    ClientDouble::Role holder;
    bool bImpostor;  // another process owns the client's bus name
    std::vector<std::string> vecArgs;
    std::string strSaid;  // its line after "程序已在运行" (a prefix with bPrefix)
    bool bPrefix;
    char cActivate;      // the "Activate" the holder gets: 'A', 'B', or 0 none
    bool bShortBound;    // the test's short bound in place of the start's own
  } cases[] = {
      {"no session bus", true, {true, false, false}, false, vecBoth,
       "网银客户端已在运行，但未能把本次启动的用户类型和网址交给它：no session bus: ", true, 0, true},
      {"no session bus, a menu start", true, {true, false, false}, false, {},
       "网银客户端已在运行，但未能让它把窗口带到前面：no session bus: ", true, 0, true},
      {"an earlier version's holder", false, {true, false, true}, false, vecBoth,
       "运行中的网银客户端版本较早，不回答本次启动：本次启动的网址已发给它，未知它是否打开；"
       "本次启动的用户类型未交给它（它不接收用户类型）",
       false, 'B', false},
      {"an earlier version's holder, a menu start", false, {true, false, true}, false, {},
       "运行中的网银客户端版本较早，不回答本次启动：已请它把窗口带到前面，未知它是否执行", false, 'B', false},
      {"a holder whose name another owns", false, {true, false, true}, true, {"NULL", strUrl},
       "运行中的网银客户端版本较早，不回答本次启动：本次启动的网址已发给它，未知它是否打开", false, 'B', false},
      {"a holder that never answers", false, {true, true, false}, false, vecBoth,
       "网银客户端已在运行，但尚未回答本次启动；本次启动的用户类型和网址已交给它，它回答时仍可能写入用户类型并打开网址",
       false, 'A', true},
      {"a holder with no browser", false, {true, true, false, kNoBrowser}, false, vecBoth,
       std::string("网银客户端已在运行，但未能把本次启动的用户类型和网址交给它：") + kNoBrowser, false, 'A', false},
      {"a holder with no browser, a type alone", false, {true, true, false, kNoBrowser}, false, {"5"},
       std::string("网银客户端已在运行，但未能把本次启动的用户类型交给它：") + kNoBrowser, false, 'A', false},
  };
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
  using Clock = std::chrono::steady_clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszCase);
    ClientDouble holder(c.holder);
    ASSERT_TRUE(holder.ready());
    std::unique_ptr<ClientDouble> pImpostor;
    if (c.bImpostor) {
      pImpostor = std::make_unique<ClientDouble>(ClientDouble::Role{false, true, true});
      ASSERT_TRUE(pImpostor->ready());
    }
    std::unique_ptr<testsupport::ScopedEnv> pNoBus;
    if (c.bNoBus)
      pNoBus = std::make_unique<testsupport::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS",
                                                        ("unix:path=" + m_pRig->Folder() + "/no-bus").c_str());
    std::unique_ptr<testsupport::ScopedEnv> pBound;
    if (c.bShortBound) pBound = std::make_unique<testsupport::ScopedEnv>("HARBROW_TEST_HANDOVER_BOUND_MS", "8000");
    const Clock::time_point started = Clock::now();
    const auto msSinceStart = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    };
    const pid_t later = m_pRig->Start(c.vecArgs);
    const std::string strSent = c.vecArgs.size() == 2 ? c.vecArgs[1] : std::string();
    if (c.cActivate != 0) EXPECT_EQ(holder.WaitForActivate(c.cActivate, 15), strSent);
    if (c.cActivate == 'B') {
      const long long nMs = msSinceStart();
      EXPECT_GE(nMs, kOlderClientBoundMs) << "an earlier version's holder told before its name's bound";
      EXPECT_LT(nMs, kOlderClientBoundMs + 4000) << "an earlier version's holder told late";
    }
    EXPECT_EQ(m_pRig->WaitExit(later, 30), 1) << m_pRig->Stderr(later);
    if (c.cActivate == 'B') {
      EXPECT_LT(msSinceStart(), kOlderClientBoundMs + 8000);
    }
    const std::string strErr = m_pRig->Stderr(later);
    if (c.bPrefix) {
      EXPECT_EQ(strErr.rfind("程序已在运行\n" + c.strSaid, 0), 0u) << strErr;
      EXPECT_EQ(std::count(strErr.begin(), strErr.end(), '\n'), 2) << strErr;
    } else {
      EXPECT_EQ(strErr, "程序已在运行\n" + c.strSaid + "\n");
    }
    if (pImpostor) {
      // The plain "Activate" is the start's last message to it: whatever the
      // start sent it before has arrived by then.
      EXPECT_EQ(pImpostor->ReportsUntil('B', 15), "B" + strSent + "\n")
          << "the name's owner is not the lock's holder";
    }
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=2\n");
    EXPECT_EQ(holder.End(), 0);
  }
}

// The lock's holder ends after a later start's "Activate" went out to it,
// unanswered (the bus says nothing of a signal whose receiver is gone): the
// later start sees the lock free and starts as the client itself, with its
// type and URL, long before its bound.
TEST_F(ClientProcessTest, ALaterStartWhoseHolderEndsUnansweredStartsAsTheClient) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
  ClientDouble holder(ClientDouble::Role{true, true, false});
  ASSERT_TRUE(holder.ready());
  const pid_t later = m_pRig->Start({"5", m_pRig->PageUrl("second.html")});
  ASSERT_EQ(holder.WaitForActivate('A', 15), m_pRig->PageUrl("second.html")) << m_pRig->Stderr(later);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point ended = Clock::now();
  EXPECT_EQ(holder.End(), 0);
  EXPECT_TRUE(m_pRig->WaitForStdout(later, "OnTitleChange second page", 30))
      << m_pRig->Stdout(later) << m_pRig->Stderr(later);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - ended).count(), 20);
  EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=5\n");
  kill(later, SIGTERM);
  EXPECT_EQ(m_pRig->WaitExit(later, 30), 0) << m_pRig->Stderr(later);
}

void AddTitledPage(const ClientRig& rig, const std::string& strPage, const std::string& strTitle) {
  rig.AddPage(strPage, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + strTitle +
                           "</title></head><body>" + strTitle + "</body></html>");
}

long long MsSince(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count();
}

// A slow download of kDownloadBytes named file.bin (4 s at its rate; its
// second half waits for a gate file when "&gate=PATH" is added), and
// the bytes of it in strHome's download folder so far (its own name, or
// one WebKit writes it under until it is done); -1 when none is there.
constexpr int kDownloadBytes = 16000;
const char* const kDownloadPath = "/slow/file.bin?rate=4000&size=16000&attachment=file.bin";
long long DownloadedBytes(const std::string& strHome) {
  long long nBytes = -1;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(strHome + "/Downloads", error))
    if (entry.path().filename().string().rfind("file.bin", 0) == 0)
      nBytes = std::max<long long>(nBytes, static_cast<long long>(entry.file_size(error)));
  return nBytes;
}

// The client's save prompt for a download, accepted; false when none came
// or it stayed.
bool AcceptSavePrompt(pid_t pid) {
  const std::string strSave = testdesktop::WaitForWindow("^保存文件$", pid, 30);
  if (strSave.empty()) return false;
  AnswerPrompt(strSave, "Return");
  return WaitUntil([&] { return !IsViewable(strSave); }, 10);
}

// A session bus of the test's own beside the test's: another desktop
// session (a second login, a remote desktop) of the same user.
class OtherSessionBus {
 public:
  explicit OtherSessionBus(const std::string& strSocket) : m_strAddress("unix:path=" + strSocket) {
    const std::string strListen = "--address=" + m_strAddress;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", strListen.c_str(), nullptr};
    m_pid = fork();
    if (m_pid == 0) {
      execvp("dbus-daemon", const_cast<char* const*>(argv));
      _exit(127);
    }
    m_bReady = m_pid > 0 && WaitUntil([&] { return access(strSocket.c_str(), F_OK) == 0; }, 30);
  }
  ~OtherSessionBus() { End(); }
  bool ready() const { return m_bReady; }
  const std::string& Address() const { return m_strAddress; }
  // Ends the bus; its exit status (128 + the signal when one ended it).
  int End() {
    int nStatus = -1;
    if (m_pid > 0 && kill(m_pid, SIGTERM) == 0) waitpid(m_pid, &nStatus, 0);
    m_pid = -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  }

 private:
  std::string m_strAddress;
  pid_t m_pid = -1;
  bool m_bReady = false;
};

// The user's client runs in one desktop session; she starts it with a type
// and a URL from another, whose session bus is another. The start tells by
// the bus the lock's holder was started on, at once: it says in one line
// that the client runs in another session (the process, its bus), ends 1
// within 2 s and sends nothing on either bus; the client writes nothing
// and loads nothing. Its own bus under another spelling of its address is
// its own session: that start hands over.
TEST_F(ClientProcessTest, AStartFromAnotherSessionOfTheUserSaysSoAndEndsWith1) {
  testsupport::ScratchDir scratch("sessions");
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  AddTitledPage(*m_pRig, "later.html", "later page");
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
  const char* pszOwnBus = getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(pszOwnBus, nullptr);
  const std::string strClientBus = pszOwnBus;
  const pid_t pid = StartShowing({}, "start page");
  OtherSessionBus other(scratch.file("other-bus"));
  ASSERT_TRUE(other.ready());
  BusMonitor monitorHere(scratch.file("here"));
  std::unique_ptr<BusMonitor> pMonitorThere;
  {
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", other.Address().c_str());
    pMonitorThere = std::make_unique<BusMonitor>(scratch.file("there"));
  }
  struct {
    std::vector<std::string> vecArgs;
    const char* pszBrought;
  } cases[] = {{{"5", m_pRig->PageUrl("later.html")}, "本次启动的用户类型和网址"},
               {{"NULL", m_pRig->PageUrl("later.html")}, "本次启动的网址"},
               {{}, "本次启动"}};
  int nMarks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszBrought);
    using Clock = std::chrono::steady_clock;
    Clock::time_point started;
    pid_t later = -1;
    {
      testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", other.Address().c_str());
      started = Clock::now();
      later = m_pRig->Start(c.vecArgs);
    }
    EXPECT_EQ(m_pRig->WaitExit(later, 10), 1) << m_pRig->Stderr(later);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(), 2000);
    EXPECT_EQ(m_pRig->Stderr(later), "程序已在运行\n网银客户端已在本用户的另一个会话中运行（进程 " + std::to_string(pid) +
                                         "，会话总线 " + strClientBus + "）；" + c.pszBrought +
                                         "未交给它，请在那个会话中使用它\n");
    // A mark sent on each bus after the start ended: once each monitor saw
    // it, it saw whatever the start sent before.
    ++nMarks;
    EXPECT_EQ(RunTool({"dbus-send", "--session", "--type=signal", CLIENT_DBUS_PATH, CLIENT_DBUS_INTERFACE ".Mark"}),
              "");
    {
      testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", other.Address().c_str());
      EXPECT_EQ(RunTool({"dbus-send", "--session", "--type=signal", CLIENT_DBUS_PATH, CLIENT_DBUS_INTERFACE ".Mark"}),
                "");
    }
    EXPECT_TRUE(WaitUntil([&] { return monitorHere.Seen("Mark") == static_cast<size_t>(nMarks); }, 10));
    EXPECT_TRUE(WaitUntil([&] { return pMonitorThere->Seen("Mark") == static_cast<size_t>(nMarks); }, 10));
    EXPECT_EQ(monitorHere.Seen("Activate"), 0u);
    EXPECT_EQ(pMonitorThere->Seen("Activate"), 0u);
  }
  EXPECT_EQ(m_pRig->Requests("/later.html"), 0);
  EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=2\n");
  pMonitorThere->Stop();
  EXPECT_EQ(other.End(), 0);

  // The client's own bus named another way (the socket's path spelt
  // otherwise, no bus id): the same session, and the start hands over.
  const size_t nPath = strClientBus.find("unix:path=");
  ASSERT_NE(nPath, std::string::npos) << strClientBus;
  const std::string strSocket = strClientBus.substr(nPath + 10, strClientBus.find(',', nPath) - nPath - 10);
  const size_t nSlash = strSocket.rfind('/');
  ASSERT_NE(nSlash, std::string::npos) << strSocket;
  const std::string strRespelt = "unix:path=" + strSocket.substr(0, nSlash) + "/." + strSocket.substr(nSlash);
  pid_t same = -1;
  {
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", strRespelt.c_str());
    same = m_pRig->Start({"7", m_pRig->PageUrl("later.html")});
  }
  EXPECT_EQ(m_pRig->WaitExit(same, 30), 0) << m_pRig->Stderr(same);
  EXPECT_EQ(m_pRig->Stderr(same), "程序已在运行\n");
  EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange later page", 30)) << m_pRig->Stdout(pid);
  EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=7\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
}

// A later start held at the loading window with a URL whose load does not
// commit (a download, its save prompt accepted; a server that answers
// after 80 s) is carried out as soon as the page shows; once the server
// has seen its request, a second start with a type and a page comes while
// that download runs or that answer is awaited. Each ends 0 within 2 s of
// the page showing or of its start, with its type written; the second's
// page shows and the download goes on to its end. Nothing waits for a
// commit.
TEST_F(ClientProcessTest, HandedUrlsBeginToLoadAtOnceWhateverLoadsBeforeThem) {
  testsupport::ScratchDir scratch("monitor");
  tuvktest::TestHttpServer::Options options;
  options.logFile = scratch.file("server.log");
  tuvktest::TestHttpServer server(options);
  ASSERT_TRUE(server.ok());
  using Clock = std::chrono::steady_clock;
  struct {
    const char* pszCase;
    const char* pszPath;
    bool bDownload;
  } cases[] = {{"a download", kDownloadPath, true},
               {"a server that answers after 80 s", "/fixed/slow.html?wait=80&type=text/html", false}};
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  int nRow = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszCase);
    // The download's second half waits until the test lets it go.
    const std::string strGate = scratch.file("gate" + std::to_string(nRow));
    const std::string strPath = c.bDownload ? std::string(c.pszPath) + "&gate=" + strGate : c.pszPath;
    testsupport::ScratchDir home("home");
    testsupport::ScopedEnv homeEnv("HOME", home.path().c_str());
    ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html"), m_pRig->ToolTheCheckCannotInstall()));
    AddTitledPage(*m_pRig, "held.html", "held page");
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    std::filesystem::remove_all(m_pRig->Folder() + "/log");
    BusMonitor monitor(scratch.file("bus" + std::to_string(nRow++)));
    // The later starts' bound, well past the 2 s they are given here.
    testsupport::ScopedEnv bound("HARBROW_TEST_HANDOVER_BOUND_MS", "20000");
    const pid_t pid = m_pRig->Start({});
    const std::string strCheck = testdesktop::WaitForWindow("^检测与修复$", pid, 30);
    ASSERT_FALSE(strCheck.empty()) << m_pRig->Stderr(pid);

    const std::string strRequest = "REQUEST GET " + strPath;
    const pid_t first = m_pRig->Start({"6", server.Url(strPath)});
    ASSERT_TRUE(WaitUntil([&] { return monitor.Seen("ActivateHeld") == 1; }, 30)) << m_pRig->Stderr(first);
    EXPECT_EQ(server.CountLog(strRequest), 0);
    ASSERT_TRUE(RequestWindowClose(strCheck));
    ASSERT_FALSE(m_pRig->MainWindow(pid, 30).empty()) << m_pRig->Stderr(pid);
    const Clock::time_point shown = Clock::now();
    EXPECT_EQ(m_pRig->WaitExit(first, 25), 0) << m_pRig->Stderr(first);
    EXPECT_LT(MsSince(shown), 2000) << "the held start was answered late";
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=6\n");
    ASSERT_TRUE(WaitUntil([&] { return server.CountLog(strRequest) == 1; }, 30)) << "the server saw no request";
    if (c.bDownload) {
      ASSERT_TRUE(AcceptSavePrompt(pid));
      ASSERT_TRUE(WaitUntil([&] { return DownloadedBytes(home.path()) > 0; }, 10)) << "no download under way";
    }

    const Clock::time_point started = Clock::now();
    const pid_t second = m_pRig->Start({"7", m_pRig->PageUrl("held.html")});
    EXPECT_EQ(m_pRig->WaitExit(second, 25), 0) << m_pRig->Stderr(second);
    EXPECT_LT(MsSince(started), 2000) << "the second start was answered late";
    if (c.bDownload) {
      EXPECT_LT(DownloadedBytes(home.path()), kDownloadBytes) << "the download was over before the hand-over";
      testsupport::WriteAll(strGate, "");
    }
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=7\n");
    EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange held page", 30)) << m_pRig->Stdout(pid);
    if (c.bDownload) {
      EXPECT_TRUE(WaitUntil([&] { return DownloadedBytes(home.path()) == kDownloadBytes; }, 30))
          << "the download stopped at " << DownloadedBytes(home.path());
      EXPECT_TRUE(std::filesystem::exists(home.path() + "/Downloads/file.bin"));
    }
    EXPECT_EQ(server.CountLog(strRequest), 1);

    kill(pid, SIGTERM);
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
  }
}

// A start that brings neither a type nor a URL (the menu entry), or only a
// URL ("NULL" for the type), begun after a start with a type and a URL and
// handed over first (the test holds the earlier one back): the earlier
// start's type is written; its URL loads unless the later one brought a
// URL, which then loads and the earlier start says it was overtaken. Each
// ends 0.
TEST_F(ClientProcessTest, AStartThatBringsNothingOvertakesNothing) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  AddTitledPage(*m_pRig, "earlier.html", "earlier page");
  AddTitledPage(*m_pRig, "later.html", "later page");
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  struct {
    const char* pszCase;
    std::vector<std::string> vecLater;
    const char* pszTitle;   // the page that shows in the end
    bool bEarlierOvertaken;  // the earlier start's URL gave way
  } cases[] = {{"the menu entry", {}, "earlier page", false},
               {"a URL without a type", {"NULL", m_pRig->PageUrl("later.html")}, "later page", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszCase);
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    const int nEarlierRequests = m_pRig->Requests("/earlier.html");
    const pid_t pid = StartShowing({}, "start page");
    const pid_t earlier = m_pRig->Start({"6", m_pRig->PageUrl("earlier.html")}, true);
    ASSERT_TRUE(ClientRig::WaitStopped(earlier, 10));
    const pid_t later = m_pRig->Start(c.vecLater);
    EXPECT_EQ(m_pRig->WaitExit(later, 30), 0) << m_pRig->Stderr(later);
    ASSERT_EQ(kill(earlier, SIGCONT), 0);
    EXPECT_EQ(m_pRig->WaitExit(earlier, 30), 0) << m_pRig->Stderr(earlier);
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=6\n");
    EXPECT_TRUE(m_pRig->WaitForStdout(pid, std::string("OnTitleChange ") + c.pszTitle, 30)) << m_pRig->Stdout(pid);
    EXPECT_EQ(m_pRig->Requests("/earlier.html") - nEarlierRequests, c.bEarlierOvertaken ? 0 : 1);
    const bool bSaid = m_pRig->Stderr(earlier).find("本次启动的网址已被更晚开始的一次启动取代") != std::string::npos;
    EXPECT_EQ(bSaid, c.bEarlierOvertaken) << m_pRig->Stderr(earlier);
    EXPECT_EQ(m_pRig->Stderr(later).find("取代"), std::string::npos) << m_pRig->Stderr(later);
    kill(pid, SIGTERM);
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
  }
}

// Later starts begun in one order, each stopped before it hands over, and
// handed over in another: of those that brought a type the one begun last
// decides the type, of those that brought a URL the page, whatever came
// between (a start that brought a type alone, one overtaken itself); each
// overtaken start ends 0 naming exactly what of its own was overtaken.
TEST_F(ClientProcessTest, OvertakenLaterStartsNameWhatOfTheirsWasOvertaken) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  for (const char* pszPage : {"a", "b", "c"})
    AddTitledPage(*m_pRig, std::string(pszPage) + ".html", std::string("page ") + pszPage);
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  const auto url = [&](const char* pszPage) { return m_pRig->PageUrl(std::string(pszPage) + ".html"); };
  const std::string kBoth = "网银客户端已在运行；本次启动的用户类型和网址已被更晚开始的一次启动取代，未执行";
  const std::string kType = "网银客户端已在运行；本次启动的用户类型已被更晚开始的一次启动取代，未执行";
  const std::string kUrl = "网银客户端已在运行；本次启动的网址已被更晚开始的一次启动取代，未执行";
  struct {
    const char* pszCase;
    std::vector<std::vector<std::string>> vecStarts;  // in the order they begin
    std::vector<int> vecHandOvers;                    // the order they hand over
    const char* pszType;                              // config.ini's type in the end
    const char* pszPage;                              // the page shown in the end
    std::vector<std::string> vecSaid;                 // each start's line, "" none
  } cases[] = {
      {"three begun A, B, C, handed over C, A, B",
       {{"6", url("a")}, {"7", url("b")}, {"8", url("c")}}, {2, 0, 1}, "8", "c", {kBoth, kBoth, ""}},
      {"a type and URL, then a type alone handed over first", {{"6", url("a")}, {"7"}}, {1, 0}, "7", "a",
       {kType, ""}},
      {"a type and URL, then a URL alone handed over first", {{"6", url("a")}, {"NULL", url("b")}}, {1, 0}, "6",
       "b", {kUrl, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszCase);
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    std::map<std::string, int> before;
    for (const char* pszPage : {"a", "b", "c"})
      before[pszPage] = m_pRig->Requests("/" + std::string(pszPage) + ".html");
    const pid_t pid = StartShowing({}, "start page");
    std::vector<pid_t> vecLater;
    for (const auto& vecArgs : c.vecStarts) {
      vecLater.push_back(m_pRig->Start(vecArgs, true));
      ASSERT_TRUE(ClientRig::WaitStopped(vecLater.back(), 10));
    }
    for (int nIndex : c.vecHandOvers) {
      ASSERT_EQ(kill(vecLater[nIndex], SIGCONT), 0);
      EXPECT_EQ(m_pRig->WaitExit(vecLater[nIndex], 30), 0) << m_pRig->Stderr(vecLater[nIndex]);
    }
    EXPECT_TRUE(m_pRig->WaitForStdout(pid, std::string("OnTitleChange page ") + c.pszPage, 30)) << m_pRig->Stdout(pid);
    EXPECT_EQ(testsupport::ReadAll(strIni), std::string("[UserType]\ntype=") + c.pszType + "\n");
    for (size_t i = 0; i < vecLater.size(); ++i)
      EXPECT_EQ(m_pRig->Stderr(vecLater[i]), "程序已在运行\n" + (c.vecSaid[i].empty() ? "" : c.vecSaid[i] + "\n"))
          << "start " << i;
    // Only the shown page was asked for, once (another one began to load
    // and gave way would have been asked for too).
    for (const char* pszPage : {"a", "b", "c"})
      EXPECT_EQ(m_pRig->Requests("/" + std::string(pszPage) + ".html") - before[pszPage],
                std::string(pszPage) == c.pszPage ? 1 : 0)
          << pszPage;
    kill(pid, SIGTERM);
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
  }
}

// The client's restart (its go-login button) brings neither a type nor a
// URL: a start with both, begun before the restarted client took over and
// handed to it once it shows its page, is carried out.
TEST_F(ClientProcessTest, AStartBegunBeforeTheRestartedClientTakesOverIsCarriedOut) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // The restarted client is no process of the rig's: whatever the test's
  // end, it ends with it.
  struct EndRestarted {
    ~EndRestarted() {
      if (pid > 0 && kill(pid, 0) == 0) kill(pid, SIGKILL);
      prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    pid_t pid = 0;
  } endRestarted;
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  AddTitledPage(*m_pRig, "later.html", "later page");
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
  // What the restart runs: the client again, its output beside it.
  const std::string strScript = m_pRig->Folder() + "/harbrowmrv.sh";
  testsupport::WriteAll(strScript, "#!/bin/bash\nexec stdbuf -oL -eL ./harbrow >restarted.out 2>restarted.err\n");
  ASSERT_EQ(chmod(strScript.c_str(), 0755), 0);
  const pid_t pid = StartShowing({}, "start page");
  const std::string strWindow = m_pRig->MainWindow(pid, 10);
  ASSERT_FALSE(strWindow.empty());
  const pid_t later = m_pRig->Start({"6", m_pRig->PageUrl("later.html")}, true);
  ASSERT_TRUE(ClientRig::WaitStopped(later, 10));
  ClickGoLogin(strWindow);
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stdout(pid);
  std::smatch m;
  const std::string strOut = m_pRig->Stdout(pid);
  ASSERT_TRUE(std::regex_search(strOut, m, std::regex("子进程id：(\\d+)"))) << strOut;
  const pid_t restartChild = std::stoi(m[1]);
  const std::string strRestartedOut = m_pRig->Folder() + "/restarted.out";
  ASSERT_TRUE(WaitUntil([&] { return CountOf(testsupport::ReadAll(strRestartedOut), "OnTitleChange start page") > 0; },
                        30))
      << testsupport::ReadAll(strRestartedOut);
  const pid_t restarted = LockHolder();
  endRestarted.pid = restarted;
  ASSERT_GT(restarted, 0);
  ASSERT_NE(restarted, later);

  ASSERT_EQ(kill(later, SIGCONT), 0);
  EXPECT_EQ(m_pRig->WaitExit(later, 30), 0) << m_pRig->Stderr(later);
  EXPECT_TRUE(WaitUntil([&] { return CountOf(testsupport::ReadAll(strRestartedOut), "OnTitleChange later page") > 0; },
                        30))
      << testsupport::ReadAll(strRestartedOut);
  EXPECT_EQ(m_pRig->Requests("/later.html"), 1);
  EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=6\n");
  EXPECT_EQ(m_pRig->Stderr(later).find("取代"), std::string::npos) << m_pRig->Stderr(later);

  kill(restarted, SIGTERM);
  int nStatus = -1;
  EXPECT_TRUE(WaitUntil([&] { return waitpid(restartChild, &nStatus, WNOHANG) == restartChild; }, 30));
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
}

// Two later starts held at the first start's box; the box ends the client
// (cancelled; the forced update's end) and the start that began later takes
// the lock first (the earlier one stopped meanwhile). The earlier start
// then hands its type and URL over to it: config.ini keeps the type of the
// start that began last, and its page stays.
TEST_F(ClientProcessTest, TheStartThatBeganLastKeepsItsTypeAndPageWhenItTakesTheLock) {
  testsupport::ScratchDir scratch("monitor");
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  struct {
    const char* pszCase;
    const char* pszKey;
    bool bUpdateFails;  // the forced update runs, and its failure is shown
  } cases[] = {{"the box cancelled", "Escape", false}, {"the forced update's end", "Return", true}};
  int nRow = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszCase);
    // No bank list (Prepare leaves the one before in place).
    unlink((m_pRig->Folder() + "/ebankconf05.xml").c_str());
    ASSERT_TRUE(m_pRig->Prepare(""));
    AddTitledPage(*m_pRig, "earlier.html", "earlier page");
    AddTitledPage(*m_pRig, "later.html", "later page");
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    std::filesystem::remove_all(m_pRig->Folder() + "/log");
    BusMonitor monitor(scratch.file("bus" + std::to_string(nRow++)));
    const pid_t pid = m_pRig->Start({});
    const std::string strBox = WaitForPrompt(30);
    ASSERT_FALSE(strBox.empty()) << m_pRig->Stderr(pid);
    const pid_t earlier = m_pRig->Start({"6", m_pRig->PageUrl("earlier.html")});
    ASSERT_TRUE(WaitUntil([&] { return monitor.Seen("ActivateHeld") == 1; }, 30)) << m_pRig->Stderr(earlier);
    const pid_t later = m_pRig->Start({"7", m_pRig->PageUrl("later.html")});
    ASSERT_TRUE(WaitUntil([&] { return monitor.Seen("ActivateHeld") == 2; }, 30)) << m_pRig->Stderr(later);

    // The earlier start is slow; the one that began later takes the lock.
    ASSERT_EQ(kill(earlier, SIGSTOP), 0);
    if (!c.bUpdateFails) ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
    AnswerPrompt(strBox, c.pszKey);
    if (c.bUpdateFails) {
      const std::string strFailure = WaitForPromptAfter(strBox);
      ASSERT_FALSE(strFailure.empty());
      ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
      AnswerPrompt(strFailure, "Return");
    }
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
    EXPECT_TRUE(WaitUntil([&] { return LockHolder() == later; }, 30)) << m_pRig->Stderr(later);
    EXPECT_TRUE(m_pRig->WaitForStdout(later, "OnTitleChange later page", 30)) << m_pRig->Stdout(later);
    ASSERT_EQ(kill(earlier, SIGCONT), 0);
    EXPECT_EQ(m_pRig->WaitExit(earlier, 30), 0) << m_pRig->Stderr(earlier);
    EXPECT_NE(m_pRig->Stderr(earlier).find("程序已在运行\n"), std::string::npos) << m_pRig->Stderr(earlier);

    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=7\n");
    EXPECT_EQ(m_pRig->Requests("/earlier.html"), 0);
    EXPECT_EQ(CountOf(m_pRig->Stdout(later), "OnTitleChange earlier page"), 0u) << m_pRig->Stdout(later);
    kill(later, SIGTERM);
    EXPECT_EQ(m_pRig->WaitExit(later, 30), 0) << m_pRig->Stderr(later);
  }
}

// A later start while the exit prompt is up is held, as behind a box.
// Confirmed, the client ends and the later start starts as the client with
// its type and URL, still running when its page shows; declined, the
// running client carries it out and the later start ends 0.
TEST_F(ClientProcessTest, ALaterStartAtTheExitPromptIsHeldUntilTheAnswer) {
  testsupport::ScratchDir scratch("monitor");
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  AddTitledPage(*m_pRig, "later.html", "later page");
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  using Clock = std::chrono::steady_clock;
  struct {
    const char* pszCase;
    const char* pszKey;
    bool bConfirmed;
  } cases[] = {{"confirmed", "Return", true}, {"declined", "Escape", false}};
  int nRow = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszCase);
    BusMonitor monitor(scratch.file("bus" + std::to_string(nRow++)));
    const pid_t pid = StartShowing({"3"}, "start page");
    const std::string strWindow = m_pRig->MainWindow(pid, 10);
    ASSERT_FALSE(strWindow.empty());
    ASSERT_TRUE(RequestWindowClose(strWindow));
    const std::string strPrompt = WaitForPrompt(30);
    ASSERT_FALSE(strPrompt.empty());
    const pid_t later = m_pRig->Start({"5", m_pRig->PageUrl("later.html")});
    EXPECT_TRUE(WaitUntil([&] { return monitor.Seen("ActivateHeld") == 1 || !ClientRig::Running(later); }, 30));
    EXPECT_TRUE(ClientRig::Running(later)) << "not held at the exit prompt: " << m_pRig->Stderr(later);
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=3\n");
    AnswerPrompt(strPrompt, c.pszKey);
    const Clock::time_point answered = Clock::now();
    if (c.bConfirmed) {
      EXPECT_TRUE(m_pRig->WaitForStdout(later, "OnTitleChange later page", 30))
          << m_pRig->Stdout(later) << m_pRig->Stderr(later);
      EXPECT_LT(MsSince(answered), 10000);
      EXPECT_TRUE(ClientRig::Running(later)) << "the later start ended before a client showed its URL";
      EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
      EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=5\n");
      kill(later, SIGTERM);
      EXPECT_EQ(m_pRig->WaitExit(later, 30), 0) << m_pRig->Stderr(later);
    } else {
      EXPECT_EQ(m_pRig->WaitExit(later, 10), 0) << m_pRig->Stderr(later);
      EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange later page", 30)) << m_pRig->Stdout(pid);
      EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=5\n");
      kill(pid, SIGTERM);
      EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
    }
  }
}

// A later start whose client has not answered when its bound ends says
// what it brought and what may still come of it, and ends 1: held at the
// loading window, that the client will carry it out once it shows its page
// (and it does); held at the first start's box, whose every answer ends the
// client, that it is carried out only if the client goes on; held at the
// exit prompt, that it is carried out if the user stays (and it is, once
// she does); sent to a client that does not answer (stopped, resumed after
// the bound), that it may still be carried out when the client answers
// (and it is).
TEST_F(ClientProcessTest, ALaterStartUnansweredWithinItsBoundSaysWhatMayStillComeOfIt) {
  testsupport::ScratchDir scratch("monitor");
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  enum class Moment { kLoadingWindow, kFirstBox, kExitPrompt, kStopped };
  const std::string strLater = m_pRig->PageUrl("later.html");
  struct {
    const char* pszCase;
    Moment moment;
    std::vector<std::string> vecArgs;
    std::string strSaid;
    bool bCarriedOut;
  } cases[] = {
      {"the loading window", Moment::kLoadingWindow, {"5", strLater},
       "网银客户端已在运行，正等待用户回答它显示的窗口；本次启动的用户类型和网址已交给它，将在它显示页面时写入用户类型并打开网址（它若就此退出，则不执行）",
       true},
      {"the loading window, a menu start", Moment::kLoadingWindow, {},
       "网银客户端已在运行，正等待用户回答它显示的窗口；本次启动已交给它，将在它显示页面时把窗口带到前面（它若就此退出，则不执行）",
       true},
      {"the first start's box, a type alone", Moment::kFirstBox, {"5"},
       "网银客户端已在运行，正等待用户回答它显示的窗口；本次启动的用户类型已交给它，仅在它回答后继续运行时写入用户类型（它退出或重启，则不执行）",
       false},
      {"the exit prompt", Moment::kExitPrompt, {"5", strLater},
       "网银客户端已在运行，正询问用户是否退出；本次启动的用户类型和网址已交给它，用户取消退出时写入用户类型并打开网址（退出则不执行）",
       true},
      {"a stopped client, a URL alone", Moment::kStopped, {"NULL", strLater},
       "网银客户端已在运行，但尚未回答本次启动；本次启动的网址已交给它，它回答时仍可能打开网址", true},
  };
  int nRow = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszCase);
    if (c.moment == Moment::kFirstBox) {
      unlink((m_pRig->Folder() + "/ebankconf05.xml").c_str());
      ASSERT_TRUE(m_pRig->Prepare(""));
    } else {
      ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html"),
                                  c.moment == Moment::kLoadingWindow ? m_pRig->ToolTheCheckCannotInstall() : ""));
    }
    AddTitledPage(*m_pRig, "later.html", "later page");
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    const int nLaterRequests = m_pRig->Requests("/later.html");
    BusMonitor monitor(scratch.file("bus" + std::to_string(nRow++)));
    const pid_t pid = m_pRig->Start({});
    std::string strWindow;
    if (c.moment == Moment::kLoadingWindow) strWindow = testdesktop::WaitForWindow("^检测与修复$", pid, 30);
    if (c.moment == Moment::kFirstBox) strWindow = WaitForPrompt(30);
    if (c.moment == Moment::kStopped || c.moment == Moment::kExitPrompt) {
      ASSERT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange start page", 30)) << m_pRig->Stdout(pid);
      strWindow = m_pRig->MainWindow(pid, 10);
    }
    if (c.moment == Moment::kStopped) ASSERT_EQ(kill(pid, SIGSTOP), 0);
    if (c.moment == Moment::kExitPrompt) {
      ASSERT_TRUE(RequestWindowClose(strWindow));
      strWindow = WaitForPrompt(30);
    }
    ASSERT_FALSE(strWindow.empty()) << m_pRig->Stderr(pid);
    pid_t later = -1;
    {
      testsupport::ScopedEnv bound("HARBROW_TEST_HANDOVER_BOUND_MS", "3000");
      later = m_pRig->Start(c.vecArgs);
    }
    EXPECT_EQ(m_pRig->WaitExit(later, 30), 1) << m_pRig->Stderr(later);
    EXPECT_EQ(m_pRig->Stderr(later), "程序已在运行\n" + c.strSaid + "\n");
    EXPECT_EQ(monitor.Seen("ActivateHeld"), c.moment == Moment::kStopped ? 0u : 1u);
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=2\n");
    switch (c.moment) {
      case Moment::kLoadingWindow:
        ASSERT_TRUE(RequestWindowClose(strWindow));
        break;
      case Moment::kFirstBox:
        AnswerPrompt(strWindow, "Escape");
        EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
        break;
      case Moment::kExitPrompt:
        AnswerPrompt(strWindow, "Escape");
        break;
      case Moment::kStopped:
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        break;
    }
    const bool bBringsUrl = c.vecArgs.size() == 2;
    const bool bBringsType = !c.vecArgs.empty() && c.vecArgs[0] != "NULL";
    if (c.bCarriedOut) {
      if (bBringsUrl) {
        EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange later page", 30)) << m_pRig->Stdout(pid);
      } else {
        EXPECT_TRUE(m_pRig->WaitForStdout(pid, "显示主界面", 30)) << m_pRig->Stdout(pid);
      }
      EXPECT_EQ(testsupport::ReadAll(strIni), std::string("[UserType]\ntype=") + (bBringsType ? "5" : "2") + "\n");
    } else {
      EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=2\n");
    }
    EXPECT_EQ(m_pRig->Requests("/later.html") - nLaterRequests, c.bCarriedOut && bBringsUrl ? 1 : 0);
    if (ClientRig::Running(pid)) {
      kill(pid, SIGTERM);
      EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
    }
  }
}

// The exit prompt confirmed while a download runs, then the question about
// the download declined (the window manager's close; the close button): the
// client goes on, and a later start is carried out at once, within 2 s.
TEST_F(ClientProcessTest, ALaterStartAfterTheDownloadQuestionIsDeclinedIsCarriedOutAtOnce) {
  tuvktest::TestHttpServer server;
  ASSERT_TRUE(server.ok());
  testsupport::ScratchDir home("home");
  testsupport::ScopedEnv homeEnv("HOME", home.path().c_str());
  const std::string strEndless = "/slow/endless.bin?rate=200&attachment=endless.bin";
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  AddTitledPage(*m_pRig, "later.html", "later page");
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  testsupport::ScopedEnv bound("HARBROW_TEST_HANDOVER_BOUND_MS", "20000");
  using Clock = std::chrono::steady_clock;
  struct {
    const char* pszWay;
    bool bButton;
  } ways[] = {{"the window manager's close", false}, {"the close button", true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.pszWay);
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    const pid_t pid = StartShowing({}, "start page");
    const pid_t downloading = m_pRig->Start({"3", server.Url(strEndless)});
    EXPECT_EQ(m_pRig->WaitExit(downloading, 30), 0) << m_pRig->Stderr(downloading);
    ASSERT_TRUE(AcceptSavePrompt(pid));
    const size_t nDeclined = CountOf(m_pRig->FlowLog(), "正在下载文件，取消退出");
    const std::string strWindow = m_pRig->MainWindow(pid, 10);
    ASSERT_FALSE(strWindow.empty());
    if (way.bButton)
      ClickCloseButton(strWindow);
    else
      ASSERT_TRUE(RequestWindowClose(strWindow));
    const std::string strPrompt = WaitForPrompt(30);
    ASSERT_FALSE(strPrompt.empty());
    AnswerPrompt(strPrompt, "Return");
    ASSERT_TRUE(WaitUntil([&] { return !IsViewable(strPrompt); }, 10));
    const std::string strQuestion = WaitForPrompt(30);
    ASSERT_FALSE(strQuestion.empty());
    AnswerPrompt(strQuestion, "Escape");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(m_pRig->FlowLog(), "正在下载文件，取消退出") > nDeclined; }, 10))
        << m_pRig->FlowLog();

    const Clock::time_point started = Clock::now();
    const pid_t later = m_pRig->Start({"5", m_pRig->PageUrl("later.html")});
    EXPECT_EQ(m_pRig->WaitExit(later, 25), 0) << m_pRig->Stderr(later);
    EXPECT_LT(MsSince(started), 2000) << "the later start was held after the question was declined";
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=5\n");
    EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange later page", 30)) << m_pRig->Stdout(pid);
    kill(pid, SIGTERM);
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
  }
}

// The client's web processes: WebKit's web process program below it.
std::vector<pid_t> WebProcessesOf(pid_t pid) {
  std::vector<pid_t> vecWeb;
  for (const pid_t process : ClientRig::ProcessTree(pid))
    if (process != pid &&
        testsupport::ReadAll("/proc/" + std::to_string(process) + "/comm").rfind("WebKitWebProces", 0) == 0)
      vecWeb.push_back(process);
  return vecWeb;
}

void SignalAll(const std::vector<pid_t>& vecProcesses, int nSignal) {
  for (const pid_t process : vecProcesses) kill(process, nSignal);
}

// A link handed over while the client is at its loading window is the
// first load of the view made when the window closes: WebKit reports no
// other load begun in it (the main site's is never begun and stopped), the
// link is asked for once and its page shows, and the start ends 0 once its
// load has begun. Ten rounds.
TEST_F(ClientProcessTest, ALinkHandedOverAtTheLoadingWindowIsTheViewsOnlyLoad) {
  testsupport::ScratchDir scratch("monitor");
  for (int nRound = 0; nRound < 10; ++nRound) {
    SCOPED_TRACE("round " + std::to_string(nRound));
    ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html"), m_pRig->ToolTheCheckCannotInstall()));
    const std::string strPage = "link" + std::to_string(nRound) + ".html";
    const std::string strTitle = "link page " + std::to_string(nRound);
    AddTitledPage(*m_pRig, strPage, strTitle);
    const int nStartRequests = m_pRig->Requests("/start.html");
    BusMonitor monitor(scratch.file("bus" + std::to_string(nRound)));
    const pid_t pid = m_pRig->Start({});
    const std::string strCheck = testdesktop::WaitForWindow("^检测与修复$", pid, 30);
    ASSERT_FALSE(strCheck.empty()) << m_pRig->Stderr(pid);
    const pid_t later = m_pRig->Start({"6", m_pRig->PageUrl(strPage)});
    ASSERT_TRUE(WaitUntil([&] { return monitor.Seen("ActivateHeld") == 1; }, 30)) << m_pRig->Stderr(later);
    ASSERT_TRUE(RequestWindowClose(strCheck));
    EXPECT_EQ(m_pRig->WaitExit(later, 30), 0) << m_pRig->Stderr(later);
    const std::string strLoad = "OnLoadStart " + m_pRig->PageUrl(strPage) + "\n";
    EXPECT_NE(m_pRig->Stdout(pid).find(strLoad), std::string::npos) << "ended before its load began";
    EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange " + strTitle, 30)) << m_pRig->Stdout(pid);
    const std::string strOut = m_pRig->Stdout(pid);
    EXPECT_EQ(CountOf(strOut, "OnLoadStart "), 1u) << strOut;
    EXPECT_EQ(CountOf(strOut, strLoad), 1u) << strOut;
    EXPECT_EQ(CountOf(strOut, "OnLoadError"), 0u) << strOut;
    EXPECT_EQ(m_pRig->Requests("/" + strPage), 1);
    EXPECT_EQ(m_pRig->Requests("/start.html"), nStartRequests);
    kill(pid, SIGTERM);
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
    if (HasFailure()) break;
  }
}

// The page's web process stands still (stopped) when a later start hands
// a page of the same site over: the start does not end while WebKit has
// not begun that load. Continued, the page shows and the start ends 0;
// kept stopped past the start's bound, the start ends 1 saying that the
// client has not answered and may still open it (and it does once the
// process goes on); ended (killed) first, the start ends 1 saying so, and
// the client loads its page again.
TEST_F(ClientProcessTest, AHandOverEndsOnlyOnceItsLoadHasBegun) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  enum class Then { kContinued, kPastBound, kKilled };
  struct {
    const char* pszCase;
    Then then;
    std::vector<std::string> vecArgs;
    const char* pszBound;
    std::string strSaid;  // after "程序已在运行\n"; empty for status 0
  } cases[] = {
      {"continued", Then::kContinued, {"NULL", m_pRig->PageUrl("stopped0.html")}, "30000", ""},
      {"kept stopped past the bound",
       Then::kPastBound,
       {"NULL", m_pRig->PageUrl("stopped1.html")},
       "4000",
       "网银客户端已在运行，但尚未回答本次启动；本次启动的网址已交给它，它回答时仍可能打开网址\n"},
      {"killed first",
       Then::kKilled,
       {"5", m_pRig->PageUrl("stopped2.html")},
       "30000",
       "网银客户端已在运行，但在本次启动的网址开始加载前，显示页面的进程结束了；它会重新加载一次页面，"
       "未知能否打开本次启动的网址（本次启动的用户类型已交给它）\n"},
  };
  int nRow = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszCase);
    const std::string strPage = "stopped" + std::to_string(nRow) + ".html";
    const std::string strTitle = "stopped page " + std::to_string(nRow++);
    AddTitledPage(*m_pRig, strPage, strTitle);
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    const pid_t pid = StartShowing({}, "start page");
    const std::vector<pid_t> vecWeb = WebProcessesOf(pid);
    ASSERT_FALSE(vecWeb.empty()) << "no web process";
    SignalAll(vecWeb, SIGSTOP);
    ASSERT_TRUE(std::all_of(vecWeb.begin(), vecWeb.end(), [](pid_t p) { return ClientRig::WaitStopped(p, 10); }));
    pid_t later = -1;
    {
      testsupport::ScopedEnv bound("HARBROW_TEST_HANDOVER_BOUND_MS", c.pszBound);
      later = m_pRig->Start(c.vecArgs);
    }
    // Handed over (its "显示主界面"), and still waiting 2 s later.
    EXPECT_TRUE(m_pRig->WaitForStdout(pid, "显示主界面", 30)) << m_pRig->Stdout(pid);
    EXPECT_EQ(m_pRig->WaitExit(later, 2), -1) << "ended while no load had begun: " << m_pRig->Stderr(later);
    EXPECT_EQ(m_pRig->Requests("/" + strPage), 0);
    switch (c.then) {
      case Then::kContinued:
        SignalAll(vecWeb, SIGCONT);
        EXPECT_EQ(m_pRig->WaitExit(later, 20), 0) << m_pRig->Stderr(later);
        break;
      case Then::kPastBound:
        EXPECT_EQ(m_pRig->WaitExit(later, 20), 1) << m_pRig->Stderr(later);
        SignalAll(vecWeb, SIGCONT);
        break;
      case Then::kKilled:
        SignalAll(vecWeb, SIGKILL);
        EXPECT_EQ(m_pRig->WaitExit(later, 20), 1) << m_pRig->Stderr(later);
        break;
    }
    EXPECT_EQ(m_pRig->Stderr(later), "程序已在运行\n" + c.strSaid);
    if (c.then == Then::kKilled) {
      EXPECT_TRUE(WaitUntil([&] { return CountOf(m_pRig->Stdout(pid), "OnTitleChange start page") == 2; }, 20))
          << m_pRig->Stdout(pid);
      EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=5\n");
    } else {
      EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange " + strTitle, 30)) << m_pRig->Stdout(pid);
      EXPECT_EQ(m_pRig->Requests("/" + strPage), 1);
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
  }
}

// The web process of the page that shows is killed: the client loads the
// page again in a new one within 10 s and its flow log says so; killed again
// within the bound, the client shows its own page saying so, whose link
// loads the page again.
TEST_F(ClientProcessTest, AWebProcessThatEndsIsFollowedOnceThenTheClientsPageSaysSo) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  std::filesystem::remove_all(m_pRig->Folder() + "/log");
  const pid_t pid = StartShowing({}, "start page");
  const int nRequests = m_pRig->Requests("/start.html");
  using Clock = std::chrono::steady_clock;
  std::vector<pid_t> vecWeb = WebProcessesOf(pid);
  ASSERT_FALSE(vecWeb.empty()) << "no web process";
  Clock::time_point killed = Clock::now();
  SignalAll(vecWeb, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return CountOf(m_pRig->Stdout(pid), "OnTitleChange start page") == 2; }, 10))
      << m_pRig->Stdout(pid);
  EXPECT_LT(MsSince(killed), 10000);
  EXPECT_EQ(m_pRig->Requests("/start.html"), nRequests + 1);
  EXPECT_EQ(CountOf(m_pRig->FlowLog(), "页面进程结束（崩溃），重新加载页面: " + m_pRig->PageUrl("start.html")), 1u)
      << m_pRig->FlowLog();

  vecWeb = WebProcessesOf(pid);
  ASSERT_FALSE(vecWeb.empty()) << "no web process after the reload";
  SignalAll(vecWeb, SIGKILL);
  EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange 页面无法显示", 10)) << m_pRig->Stdout(pid);
  EXPECT_EQ(CountOf(m_pRig->FlowLog(), "显示错误页: " + m_pRig->PageUrl("start.html")), 1u) << m_pRig->FlowLog();
  EXPECT_EQ(m_pRig->Requests("/start.html"), nRequests + 1);
  EXPECT_EQ(CountOf(m_pRig->Stdout(pid), "OnTitleChange start page"), 2u);

  // Its link loads the page again: followed by the keyboard (Tab to the
  // link, Return).
  const std::string strWindow = m_pRig->MainWindow(pid, 10);
  ASSERT_FALSE(strWindow.empty());
  RunTool({"xdotool", "windowactivate", "--sync", strWindow});
  RunTool({"xdotool", "key", "Tab", "Return"});
  EXPECT_TRUE(WaitUntil([&] { return CountOf(m_pRig->Stdout(pid), "OnTitleChange start page") == 3; }, 20))
      << m_pRig->Stdout(pid);
  EXPECT_EQ(m_pRig->Requests("/start.html"), nRequests + 2);
  kill(pid, SIGTERM);
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
}

// The dbus-daemon and dbus-launch processes running now.
std::vector<pid_t> BusProcesses() {
  std::vector<pid_t> vecBus;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string strName = entry.path().filename().string();
    if (strName.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string strComm = testsupport::ReadAll("/proc/" + strName + "/comm");
    if (strComm == "dbus-daemon\n" || strComm == "dbus-launch\n") vecBus.push_back(std::stoi(strName));
  }
  std::sort(vecBus.begin(), vecBus.end());
  return vecBus;
}

// A start with no session bus address and no runtime bus (a su or remote
// session with a display) while the client runs: it starts no bus of its
// own, says it cannot reach a client of this session and ends 1 within
// 2 s; the client writes nothing.
TEST_F(ClientProcessTest, AStartWithNoSessionBusStartsNoneAndEndsWith1) {
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  AddTitledPage(*m_pRig, "later.html", "later page");
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
  const pid_t pid = StartShowing({}, "start page");
  struct {
    std::vector<std::string> vecArgs;
    const char* pszBrought;
  } cases[] = {{{"5", m_pRig->PageUrl("later.html")}, "本次启动的用户类型和网址"}, {{}, "本次启动"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszBrought);
    const std::vector<pid_t> vecBefore = BusProcesses();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    pid_t later = -1;
    {
      testsupport::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
      later = m_pRig->Start(c.vecArgs);
    }
    EXPECT_EQ(m_pRig->WaitExit(later, 15), 1) << m_pRig->Stderr(later);
    EXPECT_LT(MsSince(started), 2000);
    EXPECT_EQ(m_pRig->Stderr(later),
              "程序已在运行\n本次启动没有会话总线（未设置会话总线地址，也没有运行时目录中的总线），"
              "无法联系本会话中运行的网银客户端；" +
                  std::string(c.pszBrought) + "未交给它\n");
    const std::vector<pid_t> vecAfter = BusProcesses();
    std::vector<pid_t> vecLeft;
    std::set_difference(vecAfter.begin(), vecAfter.end(), vecBefore.begin(), vecBefore.end(),
                        std::back_inserter(vecLeft));
    EXPECT_TRUE(vecLeft.empty()) << "left behind:" << ClientRig::StillRunning(vecLeft);
    SignalAll(vecLeft, SIGTERM);
  }
  EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=2\n");
  EXPECT_EQ(m_pRig->Requests("/later.html"), 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
}

// The id of the bus socket at strAddress, as it names itself to a
// connection (its guid); empty when none connects.
std::string ServerIdAt(const std::string& strAddress) {
  DBusConnection* pConnection = dbus_connection_open_private(strAddress.c_str(), nullptr);
  if (pConnection == nullptr) return std::string();
  std::string strId;
  if (dbus_bus_register(pConnection, nullptr)) {
    if (char* pszId = dbus_connection_get_server_id(pConnection)) {
      strId = pszId;
      dbus_free(pszId);
    }
  }
  dbus_connection_close(pConnection);
  dbus_connection_unref(pConnection);
  return strId;
}

// The client runs on a session bus whose socket is in its runtime folder;
// a later start on that bus named otherwise than the client's hands over
// each time: the socket's path spelt otherwise (neither address names the
// bus id); the socket moved since the client started, whose address named
// the bus id; the socket moved since a client started without an address
// (its bus cannot be read any more: not taken for another session's).
TEST_F(ClientProcessTest, ALaterStartOnTheClientsOwnBusHandsOverHoweverItIsNamed) {
  testsupport::ScratchDir scratch("ownbus");
  const std::string strRuntime = scratch.file("runtime");
  ASSERT_EQ(mkdir(strRuntime.c_str(), 0700), 0);
  const std::string strSocket = strRuntime + "/bus";
  const std::string strMoved = strRuntime + "/moved";
  OtherSessionBus bus(strSocket);
  ASSERT_TRUE(bus.ready());
  const std::string strId = ServerIdAt(bus.Address());
  ASSERT_EQ(strId.size(), 32u);
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  const std::string strIni = m_pRig->Folder() + "/config.ini";
  struct {
    const char* pszCase;
    std::string strClientBus;  // empty: none, the runtime folder's
    std::string strLaterBus;
    bool bMoved;  // the socket moved once the client shows its page
  } cases[] = {
      {"the socket's path spelt otherwise", bus.Address(), "unix:path=" + strRuntime + "/./bus", false},
      {"the socket moved, the bus id named", bus.Address() + ",guid=" + strId, "unix:path=" + strMoved, true},
      {"the socket moved, no address named", "", "unix:path=" + strMoved, true},
  };
  int nRow = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszCase);
    const std::string strPage = "own" + std::to_string(nRow) + ".html";
    const std::string strTitle = "own page " + std::to_string(nRow++);
    AddTitledPage(*m_pRig, strPage, strTitle);
    testsupport::WriteAll(strIni, "[UserType]\ntype=2\n");
    // Without an address, libdbus takes the runtime folder's socket.
    std::unique_ptr<testsupport::ScopedEnv> pRuntime;
    if (c.strClientBus.empty())
      pRuntime = std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", strRuntime.c_str());
    pid_t pid = -1;
    {
      testsupport::ScopedEnv clientBus("DBUS_SESSION_BUS_ADDRESS",
                                       c.strClientBus.empty() ? nullptr : c.strClientBus.c_str());
      pid = StartShowing({}, "start page");
    }
    if (c.bMoved) ASSERT_EQ(rename(strSocket.c_str(), strMoved.c_str()), 0);
    pid_t later = -1;
    {
      testsupport::ScopedEnv laterBus("DBUS_SESSION_BUS_ADDRESS", c.strLaterBus.c_str());
      later = m_pRig->Start({"5", m_pRig->PageUrl(strPage)});
    }
    EXPECT_EQ(m_pRig->WaitExit(later, 30), 0) << m_pRig->Stderr(later);
    EXPECT_EQ(m_pRig->Stderr(later), "程序已在运行\n");
    EXPECT_TRUE(m_pRig->WaitForStdout(pid, "OnTitleChange " + strTitle, 30)) << m_pRig->Stdout(pid);
    EXPECT_EQ(testsupport::ReadAll(strIni), "[UserType]\ntype=5\n");
    kill(pid, SIGTERM);
    EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
    if (c.bMoved) ASSERT_EQ(rename(strMoved.c_str(), strSocket.c_str()), 0);
  }
}

// The user's program folder is open to others: the client sets it aside
// and says so in a box. A later start held at that box is told again when
// the first start's box of the new folder follows, whose every answer
// ends the client: past its bound it says that what it brought is carried
// out only if the client goes on.
TEST_F(ClientProcessTest, ALaterStartHeldAtTheSetAsideNoticeIsToldAgainAtTheBoxThatEndsTheClient) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as an ordinary user";
  const uid_t kUser = 65534;
  ASSERT_TRUE(m_pRig->Prepare(m_pRig->PageUrl("start.html")));
  ASSERT_TRUE(m_pRig->RunAs(kUser));
  testsupport::ScratchDir scratch("home");
  const std::string strFolder = EarlierVersionsFolder(scratch, kUser, [](const std::string&) {});
  ASSERT_FALSE(strFolder.empty());
  testsupport::ScopedEnv folder("HARBROW_PROGRAM_FOLDER", strFolder.c_str());

  const pid_t pid = m_pRig->Start({});
  const std::string strNotice = WaitForPrompt(30);
  ASSERT_FALSE(strNotice.empty()) << m_pRig->Stderr(pid);
  pid_t later = -1;
  {
    testsupport::ScopedEnv bound("HARBROW_TEST_HANDOVER_BOUND_MS", "8000");
    later = m_pRig->Start({"5"});
  }
  EXPECT_EQ(m_pRig->WaitExit(later, 2), -1) << "not held at the notice: " << m_pRig->Stderr(later);
  AnswerPrompt(strNotice, "Escape");
  EXPECT_FALSE(WaitForPromptAfter(strNotice).empty()) << m_pRig->Stderr(pid);
  EXPECT_EQ(m_pRig->WaitExit(later, 20), 1) << m_pRig->Stderr(later);
  EXPECT_EQ(m_pRig->Stderr(later),
            "程序已在运行\n网银客户端已在运行，正等待用户回答它显示的窗口；本次启动的用户类型已交给它，"
            "仅在它回答后继续运行时写入用户类型（它退出或重启，则不执行）\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(m_pRig->WaitExit(pid, 30), 0) << m_pRig->Stderr(pid);
}

}  // namespace
