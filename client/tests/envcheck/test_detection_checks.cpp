// The detection checks without repairs: the item list, the version rules,
// the package manager's answers, package names, the operating system's
// name from fixture files over /etc, and a process to be started.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ContextDetection.h"
#include "DetectionRig.h"
#include "TestSupport.h"
#include "Utility.h"

namespace {

CSetup PackageEntry(const std::string& strAppId, const std::string& strLast, const std::string& strRule = "1") {
  CSetup setup;
  setup.m_strAppId = strAppId;
  setup.m_strDesc = "组件" + strAppId;
  setup.m_strDescEN = "Part " + strAppId;
  setup.m_strLastVersion = strLast;
  setup.m_strVerCompareRule = strRule;
  setup.m_strDownloadURL = "http://127.0.0.1:1/" + strAppId + ".deb";
  setup.m_strDigest = std::string(64, 'A');
  return setup;
}

// Ends every process whose program is strPath (the started idle program).
void KillByProgram(const std::string& strPath) {
  DIR* dir = opendir("/proc");
  while (struct dirent* entry = dir ? readdir(dir) : nullptr) {
    char target[4096];
    const std::string link = std::string("/proc/") + entry->d_name + "/exe";
    // readlink adds no terminator, so one byte is kept free for it. Entries without a readable exe
    // link give -1 and are skipped.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (strPath == target) {
      const pid_t pid = atoi(entry->d_name);
      kill(pid, SIGKILL);
      // Reaps the process if the test is its parent, so that no zombie stays behind; otherwise
      // waitpid returns at once with an error.
      waitpid(pid, nullptr, 0);
    }
  }
  if (dir) closedir(dir);
}

}  // namespace

TEST(DetectionItems, SystemFirstThenPackagesThenKeys) {
  CContextDetection detection;
  detection.InitAllTestItem();
  ASSERT_EQ(detection.m_itemList.size(), 1u);
  EXPECT_EQ(detection.m_itemList[0].m_strTestItemName, "[操作系统]");

  detection.m_Bank.m_vectorSetup = {PackageEntry("alpha", "1"), PackageEntry("beta", "1")};
  CUSBKey key;
  key.m_strDesc = "钥匙";
  key.m_strDescEN = "Key";
  detection.m_Bank.m_vectorUSBkey = {key};
  // The second call rebuilds the list: the system item appears once, so two packages and one key
  // make four items, not five.
  detection.InitAllTestItem();
  // nIndex counts within the item's own vector: beta is 1 among the packages, and the key starts
  // again at 0.
  struct Expected {
    const char *pszName, *pszNameEN;
    int nFunction, nType, nIndex;
  } expected[] = {{"[操作系统]", "[OS]", 1, 0, 0},
                  {"[组件alpha]", "[Part alpha]", 0, 5, 0},
                  {"[组件beta]", "[Part beta]", 0, 5, 1},
                  {"[钥匙]", "[Key]", 2, 2, 0}};
  ASSERT_EQ(detection.m_itemList.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const CContextDetectionItem& item = detection.m_itemList[i];
    EXPECT_EQ(item.m_strTestItemName, expected[i].pszName) << i;
    EXPECT_EQ(item.m_strTestItemNameEN, expected[i].pszNameEN) << i;
    EXPECT_EQ(item.m_nTestFunction, expected[i].nFunction) << i;
    EXPECT_EQ(item.m_nTestType, expected[i].nType) << i;
    EXPECT_EQ(item.m_nTestVectorIndex, expected[i].nIndex) << i;
    EXPECT_EQ(item.m_nTestResult, -1) << i;
  }
  // No such item; an item without a check.
  EXPECT_EQ(detection.OnDetection(4, false), -1);
  // Init takes the check away from the alpha item, so OnDetection has nothing to run and leaves
  // the result at -1.
  detection.m_itemList[1].Init();
  EXPECT_EQ(detection.OnDetection(1, false), -1);
  EXPECT_EQ(detection.m_itemList[1].m_nTestResult, -1);
}

TEST(DetectionRules, VersionComparison) {
  // Rule 1 accepts a local version at or above the required one and compares the parts as numbers:
  // 2.1.10 passes for 2.1.3, although as text it would sort lower. Rule 0 wants the same version,
  // so the same pair fails. The number of parts counts too: 2.1.0 does not satisfy 2.1 under rule
  // 1. An equal version also passes with an empty rule.
  struct Case {
    const char *pszRequired, *pszLocal, *pszRule;
    int nResult;
    const char *pszCHS, *pszEN;
  } cases[] = {
      {"2.1.3", "2.1.10", "1", 1, "已安装 版本号：2.1.10", "Installed: 2.1.10"},
      {"2.1.3", "2.1.10", "0", 0, "已安装 版本号:2.1.10非最新版本！", "Installed Version:2.1.10Not latest version! "},
      {"2.1", "2.1.0", "1", 0, "已安装 版本号:2.1.0非最新版本！", "Installed Version:2.1.0Not latest version! "},
      {"2.1.10", "2.1.3", "1", 0, "已安装 版本号:2.1.3非最新版本！", "Installed Version:2.1.3Not latest version! "},
      {"2.1.3", "2.1.3", "0", 1, "已安装 版本号：2.1.3", "Installed: 2.1.3"},
      {"2.1.3", "2.1.3", "", 1, "已安装 版本号：2.1.3", "Installed: 2.1.3"},
  };
  CContextDetection detection;
  for (const Case& c : cases) {
    CLanguage lan;
    EXPECT_EQ(detection.setupcheck(c.pszRequired, c.pszLocal, c.pszRule, &lan), c.nResult) << c.pszLocal << c.pszRule;
    EXPECT_EQ(lan.m_strCHS, c.pszCHS);
    EXPECT_EQ(lan.m_strEN, c.pszEN);
    if (c.nResult == 0) EXPECT_EQ(lan.m_strCHT, std::string("已安裝 版本號:") + c.pszLocal + "非最新版本！");
  }
}

// The package manager's answers, through the check of a bank-list entry.
TEST(DetectionRules, PackageManagerAnswers) {
  // The config-files case shows that a Version line is not enough: the Status must say installed.
  // In the decoys case three other lines contain "Version:" and a number, but the one that begins
  // with it counts, so the answer is 3.0 and not 9.9, 8.8 or 7.7. The entry requires 3.0
  // throughout, so 2.9 is read and then judged outdated.
  struct Case {
    const char* pszName;
    const char* pszDpkgBody;  // null: no dpkg on PATH
    const char* pszVersion;   // GetSetupversion
    int nResult;
    const char* pszCHS;
  } cases[] = {
      {"not installed", "echo \"dpkg-query: package '$3' is not installed\" >&2\nexit 1\n", "", 0, "未安装"},
      {"config files only",
       "printf 'Package: tool\\nStatus: deinstall ok config-files\\nVersion: 3.0\\n'\n", "", 0, "未安装"},
      {"decoys",
       "printf 'Package: tool\\nStatus: install ok installed\\nConfig-Version: 9.9\\n"
       "Description: Version: 8.8\\n Version: 7.7\\nVersion: 3.0\\n'\n",
       "3.0", 1, "已安装 版本号：3.0"},
      {"outdated", "printf 'Package: tool\\nStatus: install ok installed\\nVersion: 2.9\\n'\n", "2.9", 0,
       "已安装 版本号:2.9非最新版本！"},
      {"no dpkg", nullptr, "", 0, "未安装"},
  };
  for (const Case& c : cases) {
    envtest::DetectionRig rig;
    if (c.pszDpkgBody != nullptr) rig.Install("dpkg", c.pszDpkgBody);
    // The rig's own PATH goes on to /usr/bin and /bin, where a real dpkg could answer. This one
    // leaves just the script folder, or nothing at all; the scripts manage with it since echo and
    // printf are shell builtins. It is declared after the rig and so is undone first, which lets
    // the rig restore the original PATH last.
    testsupport::ScopedEnv path("PATH", c.pszDpkgBody ? rig.StandInFolder().c_str() : "/nonexistent");
    CContextDetection detection;
    detection.m_Bank.m_vectorSetup = {PackageEntry("tool", "3.0")};
    detection.m_pBank = &detection.m_Bank;
    EXPECT_EQ(detection.GetSetupversion("tool"), c.pszVersion) << c.pszName;
    CLanguage lan;
    EXPECT_EQ(detection.CheckandRepairSetup(&lan, 0, false), c.nResult) << c.pszName;
    EXPECT_EQ(lan.m_strCHS, c.pszCHS) << c.pszName;
  }
}

// Names that break Debian's rules reach no program, not even with a repair.
TEST(DetectionRules, BadPackageNamesRunNothing) {
  envtest::DetectionRig rig;
  rig.InstallDpkg();
  rig.InstallInstallers("x", "1");
  CContextDetection detection;
  // Each name breaks a different rule: a leading dash, which could be taken for an option, a
  // space, a slash, an upper-case letter, a single character, an empty architecture after the
  // colon, and no name at all.
  for (const char* pszName : {"-x", "a b", "a/b", "A", "x", "tool:", ""}) {
    detection.m_Bank.m_vectorSetup = {PackageEntry(pszName, "1")};
    detection.m_Bank.m_vectorSetup[0].m_strDownloadURL = "tool.deb";
    detection.m_pBank = &detection.m_Bank;
    CLanguage lan;
    EXPECT_EQ(detection.CheckandRepairSetup(&lan, 0, true), 0) << pszName;
    EXPECT_EQ(lan.m_strCHS, "修复失败！") << pszName;
  }
  // Calls gives an empty text when the program never ran, so this covers all seven names.
  EXPECT_EQ(rig.Calls("dpkg"), "");
  EXPECT_EQ(rig.Calls("deepin-deb-installer"), "");
  // Allowed forms do reach dpkg, after "--".
  rig.SetInstalled("lib.x+y-1", "1");
  rig.SetInstalled("tool:amd64", "1");
  EXPECT_EQ(detection.GetSetupversion("lib.x+y-1"), "1");
  EXPECT_EQ(detection.GetSetupversion("tool:amd64"), "1");
  EXPECT_EQ(rig.Calls("dpkg"), "-s\n--\nlib.x+y-1\n---\n-s\n--\ntool:amd64\n---\n");
}

TEST(DetectionOs, NamesFromTheReleaseFiles) {
  // The system named in issue decides where the name comes from. UnionTech needs os-version and
  // gets name-edition(minor version), where the first SystemName wins over the later one; Kylin
  // takes the first VERSION of os-release with its quotes. A PRETTY_NAME helps neither Debian nor
  // a UnionTech without os-version: both end as result 2.
  struct Case {
    const char* pszIssue;
    const char* pszOsVersion;  // null: no such file
    const char* pszOsRelease;  // null: no such file
    int nResult;
    const char *pszCHS, *pszEN;
  } cases[] = {
      {"UnionTech OS Desktop 20\n",
       "[Version]\nSystemName[zh_CN]=统信桌面操作系统\nEditionName[zh_CN]=专业版\nMinorVersion=1070\n"
       "SystemName[zh_CN]=later\n",
       nullptr, 1, "统信桌面操作系统-专业版(1070)", "统信桌面操作系统-专业版(1070)"},
      {"Kylin V10 SP1\n", nullptr, "NAME=\"Kylin\"\nVERSION=\"银河麒麟桌面操作系统V10 (SP1)\"\nVERSION=\"2\"\n", 1,
       "\"银河麒麟桌面操作系统V10 (SP1)\"", "\"银河麒麟桌面操作系统V10 (SP1)\""},
      {"Deepin 20.9\n", nullptr, "NAME=\"Deepin\"\nPRETTY_NAME=\"Deepin 20.9\"\n", 1, "Deepin 20.9", "Deepin 20.9"},
      {"Debian GNU/Linux 12\n", nullptr, "PRETTY_NAME=\"Debian GNU/Linux 12\"\n", 2, "无法识别", "Unrecognized"},
      {"UnionTech OS Desktop 20\n", nullptr, "PRETTY_NAME=\"UOS\"\n", 2, "无法识别", "Unrecognized"},
      {"UnionTech OS Desktop 20\n", "SystemName[zh_CN]=统信\nMinorVersion=1\n", nullptr, 2, "无法识别",
       "Unrecognized"},
      {"Kylin V10\n", nullptr, nullptr, 2, "无法识别", "Unrecognized"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = {{"issue", c.pszIssue}};
    if (c.pszOsVersion) files["os-version"] = c.pszOsVersion;
    if (c.pszOsRelease) files["os-release"] = c.pszOsRelease;
    testsupport::ScopedEtcFolder etc(files);
    ASSERT_TRUE(etc.ok()) << "needs root and a private mount namespace";
    CContextDetection detection;
    // OnDetection works on the item list, so the list has to be built first; item 0 is the system.
    detection.InitAllTestItem();
    EXPECT_EQ(detection.OnDetection(0, false), c.nResult) << c.pszIssue;
    EXPECT_EQ(detection.m_itemList[0].m_strTestItemResult, c.pszCHS) << c.pszIssue;
    EXPECT_EQ(detection.m_itemList[0].m_strTestItemResultEN, c.pszEN) << c.pszIssue;
    EXPECT_EQ(detection.m_itemList[0].m_nTestResult, c.nResult);
  }
}

// Installed and current, but its process is not running: 0 without a
// repair; with one the process is started and named by the required version.
TEST(DetectionProcess, NotRunningThenStarted) {
  envtest::DetectionRig rig;
  rig.InstallDpkg();
  rig.SetInstalled("daemon", "2.0");
  const std::string strProgram = rig.ProgramFolder() + "/idled";
  // The process is looked up by its program path. A copy in the rig's own folder has a path that
  // no other process shares, and copy_file keeps the execute permission.
  std::filesystem::copy_file(IDLE_PROGRAM, strProgram);
  CContextDetection detection;
  detection.m_Bank.m_vectorSetup = {PackageEntry("daemon", "2.0")};
  detection.m_Bank.m_vectorSetup[0].m_strProcessPath = strProgram;
  detection.m_pBank = &detection.m_Bank;

  CLanguage lan;
  EXPECT_EQ(detection.CheckandRepairSetup(&lan, 0, false), 0);
  EXPECT_EQ(lan.m_strCHS, "进程未启动");
  EXPECT_EQ(lan.m_strEN, "Process does not start");
  EXPECT_FALSE(CUtility::IsProcessExist(strProgram));

  CLanguage repaired;
  EXPECT_EQ(detection.CheckandRepairSetup(&repaired, 0, true), 1);
  // This text differs from the one setupcheck gives: it has an ASCII colon and names the version
  // the entry requires.
  EXPECT_EQ(repaired.m_strCHS, "已安装 版本号:2.0");
  EXPECT_EQ(repaired.m_strCHT, "已安裝 版本號:2.0");
  EXPECT_EQ(repaired.m_strEN, "Installed Version:2.0");
  EXPECT_TRUE(CUtility::IsProcessExist(strProgram));
  CLanguage again;
  EXPECT_EQ(detection.CheckandRepairSetup(&again, 0, false), 1);
  // Ends the process before the rig removes the folder its program lies in; otherwise it would run
  // on until its alarm.
  KillByProgram(strProgram);

  // A program that cannot be started stays "not started".
  detection.m_Bank.m_vectorSetup[0].m_strProcessPath = rig.ProgramFolder() + "/missing";
  // dpkg still reports 2.0, so the missing program alone causes this failure.
  CLanguage missing;
  EXPECT_EQ(detection.CheckandRepairSetup(&missing, 0, true), 0);
  EXPECT_EQ(missing.m_strCHT, "進程未啟動");
}
