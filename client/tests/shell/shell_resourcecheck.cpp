// The real harbrow checks the bank list's resource manifest at start: a
// damaged resource file brings up the forced-update prompt instead of the
// browser, a sound one lets the start go on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "ClientRig.h"
#include "Wait.h"
#include "Window.h"
#include "XSession.h"

namespace {

// One manifest entry whose digest is the only part that varies; the test puts the file it
// describes at web/app.js in the program folder.
std::string Manifest(const std::string& strDigest) {
  return "<Resource><FileHash><File><DownloadUrl>https://bank.example.cn/res/app.js</DownloadUrl>"
         "<MiddlePath>web</MiddlePath><Digest>" +
         strDigest + "</Digest><Silent>0</Silent></File></FileHash></Resource>";
}

}  // namespace

TEST(ClientResourceCheck, DamagedFileOffersTheForcedUpdateSoundFileStarts) {
  testdesktop::XSession x(true);
  ASSERT_TRUE(x.ok());
  ClientRig rig;
  const std::string strContents = "var bank = 1;\n";
  // The digest is taken over the very bytes written below, newline included, and the manifest
  // stays the same for both starts; only the file changes.
  ASSERT_TRUE(rig.Prepare(rig.PageUrl("start.html"), Manifest(testsupport::OpensslSm3Hex(strContents))));
  mkdir((rig.Folder() + "/web").c_str(), 0755);
  const std::string strFile = rig.Folder() + "/web/app.js";

  testsupport::WriteAll(strFile, strContents);
  const pid_t sound = rig.Start({});
  EXPECT_TRUE(rig.WaitForStdout(sound, "OnTitleChange start page", 30)) << rig.Stdout(sound);
  EXPECT_NE(rig.FlowLog().find("检测资源文件和组件检测完成"), std::string::npos) << rig.FlowLog();
  // The client would go on running, so it is killed before the second start; WaitExit gives a
  // death by signal as 128 plus its number, here 128 + 9 = 137.
  kill(sound, SIGKILL);
  EXPECT_EQ(rig.WaitExit(sound, 10), 128 + SIGKILL);

  // Just one digit differs and the length stays 14 bytes, so a comparison of sizes could not tell
  // the two files apart.
  testsupport::WriteAll(strFile, "var bank = 2;\n");  // changed by someone
  const pid_t damaged = rig.Start({});
  const std::string strPrompt = testdesktop::WaitForWindow("^提示$", 0, 30);
  ASSERT_FALSE(strPrompt.empty()) << rig.Stdout(damaged);
  // Without a window argument xdotool sends the key to whichever window has the focus, so the
  // prompt is made active first.
  testdesktop::RunTool({"xdotool", "windowactivate", "--sync", strPrompt});
  testdesktop::RunTool({"xdotool", "key", "Escape"});
  EXPECT_EQ(rig.WaitExit(damaged, 20), 0);
  EXPECT_EQ(rig.Stdout(damaged).find("OnAfterCreated"), std::string::npos);
  const std::string strFlow = rig.FlowLog();
  EXPECT_NE(strFlow.find("文件摘要未找到匹配:" + strFile), std::string::npos) << strFlow;
  EXPECT_NE(strFlow.find("JS、HTML前端资源或组件被篡改"), std::string::npos) << strFlow;
}
