// The real harbrow closed while its start-up key check waits on a slow key:
// the process ends at once, with status 0, and the device thread has ended.

#include <gtest/gtest.h>

#include <string>

#include "CertFactory.h"
#include "ClientRig.h"
#include "DetectionRig.h"
#include "KeyBankList.h"
#include "PluggedKeys.h"
#include "TestSupport.h"
#include "Wait.h"
#include "Window.h"
#include "XSession.h"

namespace {

TEST(KeyWatchExit, DuringASlowKeyCheck) {
  envtest::DetectionRig detection;  // stand-in dpkg first on PATH
  detection.InstallDpkg();
  detection.SetInstalled(keytest::kDriverPackage, keytest::kDriverVersion);
  testsupport::ScratchDir certs("keyexit");
  PluggedKeys keys(certs.path());
  ASSERT_TRUE(keys.InMockEnvironment()) << "run under testing/key/umockdev-run.sh";
  keys.Plug("002", "1677", "7007", MakeCert(certs.path(), "valid", CertSpec{}));
  keys.SetDelayMs(60000);

  testdesktop::XSession x(true);
  ASSERT_TRUE(x.ok());
  ClientRig rig;
  ASSERT_TRUE(rig.Prepare(rig.PageUrl("start.html"), keytest::KeyModelsXml(SKF_DOUBLE_PATH, "http://127.0.0.1:1/none.deb")));
  const pid_t pid = rig.Start({});
  ASSERT_TRUE(testdesktop::WaitUntil(
      [&] { return rig.FlowLog().find("启动CheckAboutKeyThread线程") != std::string::npos; }, 30))
      << rig.FlowLog();
  const std::string strWindow = rig.MainWindow(pid, 30);
  ASSERT_FALSE(strWindow.empty());
  // The check is inside the SKF library now (2 s after the driver check).
  ASSERT_TRUE(testdesktop::WaitUntil([&] { return keys.Loads() > 0; }, 20));

  ASSERT_TRUE(testdesktop::RequestWindowClose(strWindow));
  const std::string strPrompt = testdesktop::WaitForWindow("^提示$", 0, 30);
  ASSERT_FALSE(strPrompt.empty());
  std::string strOut;
  testsupport::RunProgram({"xdotool", "windowactivate", "--sync", strPrompt}, "", &strOut, 10);
  testsupport::RunProgram({"xdotool", "key", "Return"}, "", &strOut, 10);
  EXPECT_EQ(rig.WaitExit(pid, 30), 0) << rig.Stderr(pid);

  const std::string strLog = rig.FlowLog();
  EXPECT_NE(strLog.find("Devthread 线程退出"), std::string::npos) << strLog;
  EXPECT_EQ(strLog.find("------Checkaboutkey线程结束-----"), std::string::npos) << strLog;
}

}  // namespace
