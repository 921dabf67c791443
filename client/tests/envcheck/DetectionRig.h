#pragma once
// The detection tests' rig: a program folder as the current directory, a
// flow log, and stand-in programs first on PATH that record their
// arguments. The stand-in "dpkg" answers from a folder of installed
// versions, which the stand-in installers fill.

#include <string>
#include <vector>

#include "TestSupport.h"

namespace envtest {

class DetectionRig {
 public:
  DetectionRig();
  ~DetectionRig();

  const std::string& ProgramFolder() const { return m_program.path(); }
  // A program in the stand-in folder: `body` after "#!/bin/sh".
  void Install(const std::string& strName, const std::string& strBody);
  // dpkg: "-s -- <name>" answers "Status: install ok installed" and
  // "Version: <v>" when <v> is recorded for the name, else not installed;
  // "-i <file>" installs (see MarkInstallsAs).
  void InstallDpkg();
  // The installers (deepin-deb-installer <file>; pkexec runs its arguments)
  // record their file's folder mode and a copy of the file, then install
  // strVersion of strAppId; with fSeconds they sleep that long inside.
  // Lines "INSTALL begin <file name>" and "INSTALL end" go to strEventLog
  // (the server's event log, which so shows the order of both).
  void InstallInstallers(const std::string& strAppId, const std::string& strVersion, double fSeconds = 0,
                         const std::string& strEventLog = "");
  // The start probe (testing/support/StartProbe.h) as the program strName:
  // it installs nothing and reports what it inherited.
  void InstallStartProbeAs(const std::string& strName);
  void SetInstalled(const std::string& strAppId, const std::string& strVersion);
  void SetAbsent(const std::string& strAppId);
  // One line per argument, "---" after each call.
  std::string Calls(const std::string& strProgram) const;
  // Files the installers received, in order.
  std::vector<std::string> ReceivedFiles() const;
  std::vector<std::string> ReceivedFolderModes() const;
  std::string FlowLog() const;
  std::string StandInFolder() const { return m_bin.path(); }

 private:
  testsupport::ScratchDir m_scratch{"envcheck"};
  testsupport::ScratchDir m_program{"envcheck-program"};
  testsupport::ScratchDir m_bin{"envcheck-bin"};
  testsupport::ScopedEnv m_path;
  testsupport::ScopedCwd m_cwd;
};

}  // namespace envtest
