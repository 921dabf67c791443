/*
 * Writes small shell scripts into a folder that comes first on PATH, so the code under test runs
 * them instead of the real package tools. The scripts and the C++ side share their state through
 * files of one scratch folder: the installer script writes an app id's version there, the dpkg
 * script reads it back, and the accessors read the recorded calls, packages and folder modes.
 * InstallDpkg and InstallInstallers belong together, since dpkg -i and the installers all end in
 * the installer-effect script.
 */
#include "DetectionRig.h"

#include <sys/stat.h>
#include <unistd.h>

#include "StartProbe.h"
#include "xlog.h"

namespace envtest {

// The folders are declared before m_path and m_cwd, so they exist when PATH and the working
// directory start to point at them. Destruction runs the other way: both are restored before the
// folders are removed.
DetectionRig::DetectionRig()
    : m_path("PATH", (m_bin.path() + ":/usr/bin:/bin").c_str()), m_cwd(m_program.path()) {
  mkdir(m_scratch.file("installed").c_str(), 0755);
  mkdir(m_scratch.file("received").c_str(), 0755);
  xlog_init(m_scratch.file("log").c_str(), "log", true, "");
}

// The log is closed while its folder still exists, as members are destroyed after this body.
DetectionRig::~DetectionRig() { xlog_close(); }

void DetectionRig::Install(const std::string& strName, const std::string& strBody) {
  const std::string strPath = m_bin.file(strName);
  testsupport::WriteAll(strPath, "#!/bin/sh\n" + strBody);
  chmod(strPath.c_str(), 0755);
}

void DetectionRig::InstallDpkg() {
  const std::string strCalls = m_scratch.file("dpkg.calls");
  const std::string strInstalled = m_scratch.file("installed");
  Install("dpkg",
          "{ printf '%s\\n' \"$@\"; echo ---; } >> '" + strCalls + "'\n"
          "if [ \"$1\" = -s ] && [ \"$2\" = -- ] && [ -f '" + strInstalled + "/'\"$3\" ]; then\n"
          "  printf 'Package: %s\\nStatus: install ok installed\\nVersion: %s\\n' \"$3\" "
          "\"$(cat '" + strInstalled + "/'\"$3\")\"\n"
          "  exit 0\n"
          "fi\n"
          "[ \"$1\" = -i ] && exec installer-effect \"$2\"\n"
          "echo \"dpkg-query: package '$3' is not installed\" >&2\n"
          "exit 1\n");
}

void DetectionRig::InstallInstallers(const std::string& strAppId, const std::string& strVersion, double fSeconds,
                                     const std::string& strEventLog) {
  const std::string strReceived = m_scratch.file("received");
  const std::string strEvents = strEventLog.empty() ? "/dev/null" : strEventLog;
  // n is the number of earlier installs, so the first package is kept as 0.file with its folder
  // mode in 0.mode. The version is written after the sleep, so dpkg does not yet see an install
  // that is still asleep.
  Install("installer-effect",
          "echo \"INSTALL begin $(basename \"$1\")\" >> '" + strEvents + "'\n"
          "n=$(cat '" + strReceived + "/count' 2>/dev/null || echo 0)\n"
          "echo $((n + 1)) > '" + strReceived + "/count'\n"
          "stat -c %a \"$(dirname \"$1\")\" > '" + strReceived + "/'$n.mode\n"
          "cp \"$1\" '" + strReceived + "/'$n.file\n"
          "sleep " + std::to_string(fSeconds) + "\n"
          "echo '" + strVersion + "' > '" + m_scratch.file("installed") + "/" + strAppId + "'\n"
          "echo 'INSTALL end' >> '" + strEvents + "'\n");
  for (const char* pszName : {"deepin-deb-installer", "pkexec"}) {
    const std::string strCalls = m_scratch.file(std::string(pszName) + ".calls");
    const std::string strRun = std::string(pszName) == "pkexec" ? "exec \"$@\"\n" : "exec installer-effect \"$1\"\n";
    Install(pszName, "{ printf '%s\\n' \"$@\"; echo ---; } >> '" + strCalls + "'\n" + strRun);
  }
}

void DetectionRig::InstallStartProbeAs(const std::string& strName) {
  const std::string strPath = m_bin.file(strName);
  // symlink fails on an existing name, and Install may have left a script there.
  unlink(strPath.c_str());
  symlink(testsupport::StartProbePath().c_str(), strPath.c_str());
}

void DetectionRig::SetInstalled(const std::string& strAppId, const std::string& strVersion) {
  testsupport::WriteAll(m_scratch.file("installed") + "/" + strAppId, strVersion + "\n");
}

void DetectionRig::SetAbsent(const std::string& strAppId) {
  unlink((m_scratch.file("installed") + "/" + strAppId).c_str());
}

std::string DetectionRig::Calls(const std::string& strProgram) const {
  const std::string strPath = m_scratch.file(strProgram + ".calls");
  struct stat st;
  return stat(strPath.c_str(), &st) == 0 ? testsupport::ReadAll(strPath) : std::string();
}

std::vector<std::string> DetectionRig::ReceivedFiles() const {
  std::vector<std::string> files;
  struct stat st;
  for (int n = 0; stat(m_scratch.file("received/" + std::to_string(n) + ".file").c_str(), &st) == 0; ++n)
    files.push_back(m_scratch.file("received/" + std::to_string(n) + ".file"));
  return files;
}

std::vector<std::string> DetectionRig::ReceivedFolderModes() const {
  std::vector<std::string> modes;
  for (const std::string& strFile : ReceivedFiles()) {
    // Cutting the five characters of .file turns 0.file into 0.mode.
    std::string strMode = testsupport::ReadAll(strFile.substr(0, strFile.size() - 5) + ".mode");
    while (!strMode.empty() && strMode.back() == '\n') strMode.pop_back();
    modes.push_back(strMode);
  }
  return modes;
}

std::string DetectionRig::FlowLog() const { return testsupport::ReadFolder(m_scratch.file("log")); }

}  // namespace envtest
