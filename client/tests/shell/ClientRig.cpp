/*
 * Runs harbrow as a child process against a local page server and reads what it did from its
 * output files, its log folder and /proc. The constructor starts the server and learns its port,
 * which Prepare and every page URL depend on. RunAs, when wanted, comes before Start, since it
 * sets the user, home, bus and libraries that Environment hands to later children. Prepare then
 * fills the program folder, Start forks a client and records its pid and run number, and the
 * waiting and reading methods take that pid. The destructor ends clients first, then the server
 * and the bus.
 */
#include "ClientRig.h"

#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "Wait.h"
#include "Window.h"

using testdesktop::WaitUntil;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Shared by all rigs in the process. Runs count from 1, so a pid that Start never returned looks
// up as 0, a number no run uses.
std::map<pid_t, int> g_runOf;  // pid -> number of its output files

void WritePage(const std::string& strPath, const std::string& strTitle) {
  WriteAll(strPath, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + strTitle +
                        "</title></head><body><h1>" + strTitle + "</h1></body></html>");
}

}  // namespace

ClientRig::ClientRig() {
  const std::string strRoot = m_root.path();
  m_strFolder = strRoot + "/client";
  m_strPages = strRoot + "/pages";
  mkdir(m_strFolder.c_str(), 0755);
  mkdir(m_strPages.c_str(), 0755);
  WritePage(m_strPages + "/start.html", "start page");
  WritePage(m_strPages + "/second.html", "second page");

  const std::string strLog = strRoot + "/server.log";
  // Port 0 lets the kernel pick a free port, so rigs can run side by side. The number is known
  // only from the server's first log line, which -u writes out without buffering.
  m_nServer = fork();
  if (m_nServer == 0) {
    int fd = open(strLog.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
           "--directory", m_strPages.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  WaitUntil(
      [&] {
        const std::string strOut = ReadAll(strLog);
        const size_t nPos = strOut.find(" port ");
        if (nPos == std::string::npos) return false;
        m_nPort = atoi(strOut.c_str() + nPos + 6);
        return m_nPort > 0;
      },
      30);  // a loaded machine starts python slowly
}

ClientRig::~ClientRig() {
  for (pid_t pid : m_vecClients) {
    // WNOHANG gives 0 just for a child that has not ended. One that WaitExit has already reaped
    // gives -1 and gets no signal, as its pid may belong to another process by now.
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  for (pid_t pid : {m_nServer, m_nBus}) {
    // A child that was never started holds -1, and kill with -1 would signal every process the
    // test may reach.
    if (pid <= 0) continue;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

// Sets m_uid, m_strHome, m_strBus and m_strLibraries before Environment is called, because the bus
// daemon gets the same environment as the clients. A second call on the same rig returns false,
// since mkdir fails on the existing home.
bool ClientRig::RunAs(uid_t uid) {
  m_uid = uid;
  m_strHome = m_root.path() + "/home";
  m_strBus = m_strHome + "/bus";
  // The other user has to pass through the root folder to reach the client and library folders;
  // the home itself stays closed to others.
  if (chmod(m_root.path().c_str(), 0755) != 0 || mkdir(m_strHome.c_str(), 0700) != 0 ||
      chown(m_strHome.c_str(), uid, uid) != 0)
    return false;
  // The build folder may be closed to the user: the client's own libraries
  // come from a folder of the rig's (LD_LIBRARY_PATH goes before the run path).
  m_strLibraries = m_root.path() + "/lib";
  if (mkdir(m_strLibraries.c_str(), 0755) != 0) return false;
  std::vector<std::string> vecCopy = {"cp"};
  std::string strLibraries = HARBROW_RIG_LIBRARIES;
  // Splits at colons: for "a.so:b.so" the first piece ends at 4, the next starts at 5 and ends at
  // the text's length 9, and nStart 10 ends the loop.
  for (size_t nStart = 0, nEnd = 0; nStart < strLibraries.size(); nStart = nEnd + 1) {
    nEnd = strLibraries.find(':', nStart);
    if (nEnd == std::string::npos) nEnd = strLibraries.size();
    vecCopy.push_back(strLibraries.substr(nStart, nEnd - nStart));
  }
  vecCopy.push_back(m_strLibraries + "/");
  std::string strOut;
  if (testsupport::RunProgram(vecCopy, "", &strOut) != 0) return false;
  const std::string strAddress = "--address=unix:path=" + m_strBus;
  // The services the bus starts (the accessibility bus, dconf's writer)
  // keep their files in the user's home too.
  const std::vector<std::string> vecEntries = Environment();
  // These pointers reach into the strings of vecEntries, which therefore has to stay alive and
  // unchanged until the child has called exec.
  std::vector<char*> vecEnv;
  for (const std::string& strEntry : vecEntries) vecEnv.push_back(const_cast<char*>(strEntry.c_str()));
  vecEnv.push_back(nullptr);
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", strAddress.c_str(), nullptr};
  m_nBus = fork();
  if (m_nBus == 0) {
    if (!testsupport::BecomeUser(uid)) _exit(126);
    execvpe("dbus-daemon", const_cast<char* const*>(argv), vecEnv.data());
    _exit(127);
  }
  // The daemon makes its socket file when it starts listening, so the file's presence is the sign
  // that clients can connect.
  return m_nBus > 0 && WaitUntil([&] { return access(m_strBus.c_str(), F_OK) == 0; }, 30);
}

namespace {

// Reads the fourth field of the stat line: from "42 (web proc) S 7 ..." it returns 7. A process
// that has vanished gives 0, which ends the climb in ProcessTree.
pid_t ParentOf(pid_t pid) {
  const std::string strStat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t nEnd = strStat.rfind(')');  // the name may hold blanks
  if (nEnd == std::string::npos) return 0;
  char cState = 0;
  int nParent = 0;
  return sscanf(strStat.c_str() + nEnd + 1, " %c %d", &cState, &nParent) == 2 ? nParent : 0;
}

}  // namespace

// Climbs from each numbered /proc entry through its parents until it meets pid or reaches 1 or 0.
// The result is a snapshot: a process whose parent has ended is reparented and no longer found, so
// take the tree before ending the client.
std::vector<pid_t> ClientRig::ProcessTree(pid_t pid) {
  std::vector<pid_t> vecTree;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string strName = entry.path().filename().string();
    if (strName.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t ancestor = std::stoi(strName);
    while (ancestor > 1 && ancestor != pid) ancestor = ParentOf(ancestor);
    if (ancestor == pid) vecTree.push_back(std::stoi(strName));
  }
  return vecTree;
}

bool ClientRig::Running(pid_t pid) {
  const std::string strStat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t nEnd = strStat.rfind(')');
  // The state letter stands two characters after the closing bracket, as in "42 (harbrow) S 7". Z
  // is a process that has ended but is not yet reaped, which counts as not running.
  return nEnd != std::string::npos && nEnd + 2 < strStat.size() && strStat[nEnd + 2] != 'Z';
}

std::string ClientRig::StillRunning(const std::vector<pid_t>& vecProcesses) {
  std::string strLeft;
  for (const pid_t process : vecProcesses)
    if (Running(process)) strLeft += " " + ReadAll("/proc/" + std::to_string(process) + "/cmdline");
  return strLeft;
}

std::string ClientRig::PageUrl(const std::string& strPage) const {
  return "http://127.0.0.1:" + std::to_string(m_nPort) + "/" + strPage;
}

// The constructor puts no file of this name on the page server, so the download finds nothing
// unless a test adds one.
std::string ClientRig::ToolTheCheckCannotInstall() const {
  const std::string strTool =
      "<AppKeyId>harbrow-test-tool</AppKeyId><SetupDesc>工具</SetupDesc><SetupDescEN>Tool</SetupDescEN>"
      "<SetupVersion>1.0</SetupVersion>";
  return "<Setups><Setup>" + strTool + "<DownloadUrl>" + PageUrl("tool_1.0_all.deb") +
         "</DownloadUrl><Digest>00</Digest><VerCompareRule>1</VerCompareRule></Setup></Setups>";
}

int ClientRig::Requests(const std::string& strPath) const {
  // The opening quote and the " HTTP/" bound the path on both sides, so "/start.html" does not
  // count a request for "/start.html?x=1". strPath has to begin with the slash.
  return static_cast<int>(CountOf(ReadAll(m_root.path() + "/server.log"), "\"GET " + strPath + " HTTP/"));
}

void ClientRig::AddPage(const std::string& strPage, const std::string& strHtml) const {
  // Made whole beside it and moved in: a page may be polling for it.
  const std::string strPath = m_strPages + "/" + strPage;
  WriteAll(strPath + ".part", strHtml);
  // A rename within one folder replaces the target in one step, so a request gets the old page,
  // the new one or none, but not half of one.
  rename((strPath + ".part").c_str(), strPath.c_str());
}

bool ClientRig::Prepare(const std::string& strMainSite, const std::string& strMoreXml) {
  if (m_nPort <= 0) return false;
  const std::string strBin = HARBROW_BIN_DIR;
  std::string strOut;
  // A client of an earlier start may still be ending (its web processes
  // outlive it a little) with these files mapped: each copy is a new file
  // in place of the old one. Writing into the old file would swap the
  // pages of a mapped library that the loader had changed (its relocated
  // data) for the file's own, and that process would crash on its way out.
  if (testsupport::RunProgram({"cp", "-r", "--remove-destination", strBin + "/harbrow", strBin + "/webext",
                               strBin + "/skin", m_strFolder + "/"},
                              "", &strOut) != 0)
    return false;
  // Writes no bank list here; one left by an earlier Prepare stays in the folder.
  if (strMainSite.empty()) return true;
  // strMainSite and strMoreXml go in as they are, so an ampersand in a URL has to come already
  // escaped for XML.
  const std::string strXml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BankList><BankID>MRV</BankID>"
      "<BankName>Marovia</BankName><Urls><Url><SiteId>MainSite</SiteId>"
      "<SiteName>main</SiteName><SiteUrl>" +
      strMainSite + "</SiteUrl></Url></Urls>" + strMoreXml + "</BankList>";
  const std::string strCipher = testsupport::OpensslSm4Encrypt(strXml, HARBROW_TEST_FILE_KEY);
  if (strCipher.empty()) return false;
  WriteAll(m_strFolder + "/ebankconf05.xml", strCipher);
  return true;
}

// The test's environment, for a user of its own with its home, its session
// bus, the rig's libraries and a cache folder in its home (the test's own
// cache folder is root's: the user's dconf and Mesa's shader cache lie in
// its home, as on a desktop).
std::vector<std::string> ClientRig::Environment() const {
  std::vector<std::string> vecEnv;
  for (char** pEntry = environ; *pEntry != nullptr; ++pEntry) {
    const std::string strEntry = *pEntry;
    // The inherited entries are dropped before the user's own are added, because with two entries
    // of one name a lookup usually takes the first.
    if (m_uid != 0 && (strEntry.rfind("HOME=", 0) == 0 || strEntry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
                       strEntry.rfind("LD_LIBRARY_PATH=", 0) == 0 || strEntry.rfind("XDG_CACHE_HOME=", 0) == 0))
      continue;
    vecEnv.push_back(strEntry);
  }
  if (m_uid != 0) {
    vecEnv.push_back("HOME=" + m_strHome);
    vecEnv.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_strBus);
    vecEnv.push_back("LD_LIBRARY_PATH=" + m_strLibraries);
    vecEnv.push_back("XDG_CACHE_HOME=" + m_strHome + "/.cache");
  }
  return vecEnv;
}

pid_t ClientRig::Start(const std::vector<std::string>& vecArgs, bool bStopped) {
  const int nRun = ++m_nRuns;
  const std::string strOut = m_strFolder + "/../out" + std::to_string(nRun);
  const std::string strProgram = m_strFolder + "/harbrow";
  if (m_uid != 0) {
    std::string strIgnored;
    const std::string strOwner = std::to_string(m_uid) + ":" + std::to_string(m_uid);
    // Repeated at each start, since Prepare may have copied new files in as the test's own user. A
    // failure returns -1 before any client exists.
    if (testsupport::RunProgram({"chown", "-R", strOwner, m_strFolder}, "", &strIgnored) != 0) return -1;
  }
  // Made before the fork: a child of a process with threads must not
  // allocate.
  std::vector<const char*> argv = {"stdbuf", "-oL", "-eL", strProgram.c_str()};
  for (const auto& s : vecArgs) argv.push_back(s.c_str());
  argv.push_back(nullptr);
  const std::vector<std::string> vecEntries = Environment();
  std::vector<char*> vecEnv;
  for (const std::string& strEntry : vecEntries) vecEnv.push_back(const_cast<char*>(strEntry.c_str()));
  vecEnv.push_back(nullptr);
  const uid_t uid = m_uid;
  const std::string strErr = strOut + ".err";
  pid_t pid = fork();
  if (pid == 0) {
    // Opened before the change of user, because the files lie in the rig's root folder, where the
    // other user may not create any.
    int fdOut = open(strOut.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    int fdErr = open(strErr.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    if (uid != 0 && !testsupport::BecomeUser(uid)) _exit(126);
    // The stop comes after the redirection and the change of user, so at SIGCONT just the exec is
    // left.
    if (bStopped) raise(SIGSTOP);
    execvpe("stdbuf", const_cast<char**>(argv.data()), vecEnv.data());
    _exit(127);
  }
  g_runOf[pid] = nRun;
  m_vecClients.push_back(pid);
  return pid;
}

bool ClientRig::WaitStopped(pid_t pid, int nSeconds) {
  return WaitUntil(
      [&] {
        const std::string strStat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
        const size_t nClose = strStat.rfind(')');
        // Matches the state field in "42 (name) T 7"; searching from the last bracket keeps a T in
        // the name out of it.
        return nClose != std::string::npos && strStat.compare(nClose + 1, 3, " T ") == 0;
      },
      nSeconds);
}

pid_t ClientRig::StartOnPage(const std::string& strPage, const std::string& strTitle) {
  if (!Prepare(PageUrl(strPage))) return -1;
  const pid_t pid = Start({});
  // On failure the client is not ended here; it stays in m_vecClients for the destructor.
  if (WaitForStdout(pid, "OnTitleChange " + strTitle, 30)) return pid;
  fprintf(stderr, "%s\n%s\n", Stdout(pid).c_str(), Stderr(pid).c_str());
  return -1;
}

// Reaps the process, so a second call for the same pid waits its full time and returns -1. A death
// by signal gives 128 plus its number: SIGKILL, 9, gives 137.
int ClientRig::WaitExit(pid_t pid, int nSeconds) {
  int nStatus = 0;
  const bool bEnded = WaitUntil([&] { return waitpid(pid, &nStatus, WNOHANG) == pid; },
                                nSeconds);
  if (!bEnded) return -1;
  return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

std::string ClientRig::Stdout(pid_t pid) const {
  return ReadAll(m_strFolder + "/../out" + std::to_string(g_runOf[pid]));
}

std::string ClientRig::Stderr(pid_t pid) const {
  return ReadAll(m_strFolder + "/../out" + std::to_string(g_runOf[pid]) + ".err");
}

std::string ClientRig::FlowLog() const {
  std::map<std::string, std::string> mapDays;  // by file name, oldest first
  std::error_code error;
  // With no log folder yet, the error code keeps this from throwing and the loop has no entries,
  // so the result is empty.
  for (const auto& entry : std::filesystem::directory_iterator(m_strFolder + "/log", error)) {
    const std::string strName = entry.path().filename().string();
    if (strName.rfind("log_", 0) == 0 && entry.path().extension() == ".log")
      mapDays[strName] = ReadAll(entry.path().string());
  }
  std::string strLog;
  for (const auto& day : mapDays) strLog += day.second;
  return strLog;
}

bool ClientRig::WaitForStdout(pid_t pid, const std::string& strText, int nSeconds) const {
  // Reads the output from its start at each poll, so text printed before the call counts too. To
  // wait for a repeat, count occurrences instead.
  return WaitUntil([&] { return Stdout(pid).find(strText) != std::string::npos; }, nSeconds);
}

std::string ClientRig::MainWindow(pid_t pid, int nSeconds) const {
  // The anchors demand the whole title, so a window that merely contains these words does not
  // match.
  return testdesktop::WaitForWindow("^Marovia网银客户端$", pid, nSeconds);
}
