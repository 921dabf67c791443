// Starting programs: a child program on request, and the package manager's
// look-up of the client's installed version. Neither goes through a shell.
#include "Utility.h"
#include "PackageStatus.h"
#include "ProgramStart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// The caller knows on return whether the program started.
int CUtility::StartupProcess(const char* pszFileName, char** args, bool bwait) {
  // Returns 0 once the program has started, even if it was waited for and ended with an error; 1
  // means only that the start failed.
  pid_t pid = 0;
  const int rc = programstart::Start(pszFileName, args, programstart::StartOptions(), &pid);
  if (rc != 0) {
    fprintf(stderr, "exec failed: %s: %s\n", pszFileName, strerror(rc));
    return 1;
  }
  if (bwait) {
    int status = 0;
    // A signal can interrupt the wait before the child ends, so EINTR starts it again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::cout << "子进程结束,返回值：" << status << std::endl;
    return 0;
  }
  std::cout << "不等待子进程结束" << std::endl;
  return 0;
}

// True means the program ran and its output was collected, whatever its exit status; callers judge
// the result by the text. argv must end with nullptr, and argv[0] names the program.
bool RunAndCapture(char* const argv[], std::string& output) {
  int status = 0;
  const int result = programstart::RunForOutput(argv[0], argv, programstart::StartOptions(), -1, &output, &status);
  return result == 0 || result == ECHILD;  // ECHILD: ended, its status lost
}

std::string DpkgVersionLine(const std::string& output) {
  // The value of the status line "Version: <value>" (not "Config-Version:").
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    // Only a match at the start of the line counts, which is what rules out "Config-Version:".
    if (line.compare(0, 8, "Version:") == 0) {
      size_t v = line.find_first_not_of(" \t", 8);
      if (v == std::string::npos) return std::string();
      // The value ends at the first blank or carriage return: "Version: 1.2.3\r" gives "1.2.3".
      const size_t e = line.find_first_of(" \t\r", v);
      return line.substr(v, e == std::string::npos ? std::string::npos : e - v);
    }
    // Steps past the line feed. After a last line without one, start exceeds the size and the loop
    // ends.
    start = end + 1;
  }
  return std::string();
}

bool DpkgStatusInstalled(const std::string& output) {
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The whole line must match, so a removed package whose settings remain ("deinstall ok
    // config-files") does not count as installed.
    if (line == "Status: install ok installed") return true;
    start = end + 1;
  }
  return false;
}

// The package name is "harbrow" with strBankAddr appended. An empty result covers both a failed
// run and output without a version line, so callers cannot tell the two apart.
std::string CUtility::GetLocalSetupVersion(std::string strBankAddr) {
  const std::string package = "harbrow" + strBankAddr;
  char dpkg[] = "dpkg";
  char status[] = "-s";
  // The name goes to dpkg as one argument, so blanks or shell characters in it have no special
  // meaning. The cast only satisfies the argv type; package must outlive the call.
  char* const argv[] = {dpkg, status, const_cast<char*>(package.c_str()), nullptr};
  std::string output;
  if (!RunAndCapture(argv, output)) {
    std::cout << "GetLocalSetupVersion: Failed to execute shell command." << std::endl;
    return std::string();
  }
  const std::string version = DpkgVersionLine(output);
  std::cout << version << std::endl;
  return version;
}
