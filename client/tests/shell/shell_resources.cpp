// The main window's login resources: "res/login.zip" of the program folder
// unpacked into "login/"; archives made by Python's zipfile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ContextWnd.h"
#include "FlowLogText.h"
#include "TestSupport.h"
#include "ZipFiles.h"
#include "xlog.h"

namespace {

using testsupport::ReadAll;

// A void function, as ASSERT_EQ needs to return early. The page is 200 times 18 bytes, 3600 in
// all, which deflate shrinks well; the script's name has a folder in it, so unpacking must create
// "login/js" too.
void MakeLoginZip(const std::string& strFolder) {
  mkdir((strFolder + "/res").c_str(), 0755);
  std::string strOut;
  ASSERT_EQ(testsupport::RunProgram({"python3", "-c",
                                     "import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                     "z.writestr('index.html', '<html>login</html>' * 200)\n"
                                     "z.writestr('js/login.js', 'var login = 1;')\n"
                                     "z.close()\n",
                                     strFolder + "/res/login.zip"},
                                    "", &strOut),
            0)
      << strOut;
}

TEST(ReleaseZipResource, UnpacksLoginZipIntoLogin) {
  testsupport::ScratchDir dir("resources");
  MakeLoginZip(dir.path());
  // ReleaseZipResourceThread is given no folder and works from the current one, so the test must
  // stand in the scratch folder before the call.
  testsupport::ScopedCwd cwd(dir.path());
  CContextWnd::ReleaseZipResourceThread(nullptr);
  EXPECT_EQ(ReadAll(dir.path() + "/login/js/login.js"), "var login = 1;");
  std::string strPage;
  for (int i = 0; i < 200; ++i) strPage += "<html>login</html>";
  EXPECT_EQ(ReadAll(dir.path() + "/login/index.html"), strPage);
}

TEST(ReleaseZipResource, DamagedArchiveWritesItsErrorLine) {
  testsupport::ScratchDir dir("resources");
  MakeLoginZip(dir.path());
  const std::string strArchive = dir.path() + "/res/login.zip";
  std::string strBytes = ReadAll(strArchive);
  // A zip without a comment ends in a 22-byte end record; cutting 30 bytes removes it and the last
  // 8 bytes of the central directory.
  testsupport::WriteAll(strArchive, strBytes.substr(0, strBytes.size() - 30));
  // The expected code comes from UnZip itself on the same damaged archive, so no number is fixed
  // here; it unpacks to "probe", away from "login".
  const int nExpected = UnZip(strArchive.c_str(), (dir.path() + "/probe").c_str(), nullptr);
  ASSERT_NE(nExpected, 0);

  testsupport::ScopedCwd cwd(dir.path());
  ASSERT_TRUE(xlog_init((dir.path() + "/log").c_str(), "log", true, ""));
  CContextWnd::ReleaseZipResourceThread(nullptr);
  // The log is closed before its text is searched for the error line.
  xlog_close();
  EXPECT_NE(FlowLogText(dir.path() + "/log", "log").find("Unzip login.zip failed, error code: " +
                                                          std::to_string(nExpected)),
            std::string::npos);
}

}  // namespace
