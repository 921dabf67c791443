// The resource update on a real X display: which manifest entries are
// fetched from a local server, how each file is replaced or kept, targets
// outside the program folder refused, and the answers to the result.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "GtkDisplayTest.h"
#include "TestSupport.h"
#include "UpdateRig.h"
#include "UpdateWnd.h"
#include "Wait.h"

using testdesktop::SpinMainContext;
using testsupport::OpensslSm3Hex;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// The dialog texts and parent messages are compared as whole vectors, so a changed wording, an
// extra dialog or a repeated message fails a case.
constexpr const char* kUpdated = kUpdatedText;
constexpr const char* kFailed = kDownloadFailedText;
constexpr const char* kFailedForced = "客户端更新下载失败,请检查网络后重试";
constexpr const char* kRestart = "vomu_restart_client";
constexpr const char* kQuit = "vomu_quit_client";

using ResourceTest = GtkDisplayTest;

// What lies at the target before the update.
enum class Local { kNone, kOld, kCurrent, kFolder };
// What the manifest's address gives.
enum class Source { kServed, kWrongDigest, kUnreachable };
// What the target holds afterwards.
enum class After { kAsBefore, kNew };

// One manifest entry with its starting state and its expected outcome. The tests fill it by
// position, so a new or moved member means changing each initializer.
struct ResFile {
  std::string strName;
  std::string strMiddle;
  Local local;
  bool bOldAccepted;  // the local file's digest is among the older ones
  // "1" spares a file only while its digest is among the accepted older ones: a.dat stays, but
  // c.dat, also "1" with an unaccepted digest, is fetched and replaced.
  const char* pszIgnore;
  // "1" turns a fully successful result from 30 into 33. It has no effect on the result once
  // another file fails.
  const char* pszRestart;
  Source source;
  // Whether the rig's server sees the request, not whether the update succeeds: h.dat is fetched
  // and then rejected, while g.dat is tried at another port and leaves no trace in this log.
  bool bFetched;
  After after;
};

struct ResourceCase {
  const char* pszName;
  std::vector<ResFile> vecFiles;
  bool bForced;
  int nResponse;
  // 30 when the due files were all updated, 33 when one of them asks for a restart, 31 when at
  // least one failed. Failure wins: g.dat failing beside the restart file f.dat gives 31.
  int nResult;
  std::vector<std::string> vecDialogs;
  std::vector<std::string> vecMessages;
};

// The name is part of the body, so each file has its own digest and content put at the wrong
// target would be noticed.
std::string NewBody(const std::string& strName) { return "new " + strName + "\n"; }
std::string OldBody(const std::string& strName) { return "old " + strName + "\n"; }

// An empty middle path means the program folder itself. A rooted one is simply appended, so "/etc"
// becomes a folder below the program folder here.
std::string Folder(const std::string& strProgram, const std::string& strMiddle) {
  return strMiddle.empty() ? strProgram : strProgram + "/" + strMiddle;
}

bool IsFolder(const std::string& strPath) {
  struct stat st {};
  return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lays out the files, serves them and installs the bank list naming them.
void Prepare(CheckRig& rig, const std::vector<ResFile>& vecFiles) {
  std::string strEntries;
  for (const ResFile& f : vecFiles) {
    const std::string strFolder = Folder(rig.Program(), f.strMiddle);
    // For a missing file even the folder is left out, so the update has to create skin/js itself
    // before it can place e.js.
    if (f.local != Local::kNone) g_mkdir_with_parents(strFolder.c_str(), 0755);
    const std::string strTarget = strFolder + "/" + f.strName;
    if (f.local == Local::kOld) WriteAll(strTarget, OldBody(f.strName));
    if (f.local == Local::kCurrent) WriteAll(strTarget, NewBody(f.strName));
    if (f.local == Local::kFolder) mkdir(strTarget.c_str(), 0755);
    WriteAll(rig.Served() + "/" + f.strName, NewBody(f.strName));
    // Nothing normally listens on loopback port 1, so the connection fails without an outside
    // network being involved.
    const std::string strUrl = f.source == Source::kUnreachable
                                   ? "http://127.0.0.1:1/" + f.strName
                                   : rig.Server().Url("/files/" + f.strName);
    // For a wrong digest the manifest names the hash of "other h.dat" while the server sends "new
    // h.dat" and a newline: the transfer works and only the comparison can fail.
    const std::string strDigest = OpensslSm3Hex(
        f.source == Source::kWrongDigest ? "other " + f.strName : NewBody(f.strName));
    strEntries += CheckRig::File(strUrl, strDigest, f.strMiddle,
                                 f.bOldAccepted ? OpensslSm3Hex(OldBody(f.strName)) : "",
                                 f.pszIgnore, f.pszRestart);
  }
  // Installed after the loop because the list is encrypted as one text holding all entries, in the
  // order of vecFiles.
  rig.InstallList(CheckRig::Encrypt(CheckRig::BankList("0022", kInstalledVersion, strEntries)));
}

TEST_F(ResourceTest, DueFilesAreReplacedAndTheResultAnswered) {
  const ResFile kIgnored{"a.dat", "", Local::kOld, true, "1", "0", Source::kServed, false, After::kAsBefore};
  const ResFile kAccepted{"b.dat", "", Local::kOld, true, "0", "0", Source::kServed, true, After::kNew};
  const ResFile kForeign{"c.dat", "", Local::kOld, false, "1", "0", Source::kServed, true, After::kNew};
  const ResFile kCurrent{"d.dat", "", Local::kCurrent, false, "0", "0", Source::kServed, false, After::kAsBefore};
  const ResFile kMissing{"e.js", "skin/js", Local::kNone, false, "0", "0", Source::kServed, true, After::kNew};
  const ResFile kRestartFile{"f.dat", "", Local::kOld, false, "0", "1", Source::kServed, true, After::kNew};
  const ResFile kUnreachable{"g.dat", "", Local::kOld, false, "0", "0", Source::kUnreachable, false, After::kAsBefore};
  const ResFile kWrong{"h.dat", "", Local::kOld, false, "0", "0", Source::kWrongDigest, true, After::kAsBefore};
  // The three entries from here on point outside the program folder or at no proper file name.
  // They must be refused before a request is sent, hence bFetched is false although the server is
  // reachable.
  const ResFile kUpFolder{"j.dat", "../x", Local::kNone, false, "0", "0", Source::kServed, false, After::kAsBefore};
  const ResFile kRooted{"k.dat", "/etc", Local::kNone, false, "0", "0", Source::kServed, false, After::kAsBefore};
  const ResFile kDotDot{"..", "", Local::kNone, false, "0", "0", Source::kServed, false, After::kAsBefore};
  // The download and its digest are good, but a folder holds the target's name, so the replacement
  // fails and the folder must survive.
  const ResFile kFolderInPlace{"m.dat", "", Local::kFolder, false, "0", "0", Source::kServed, true, After::kAsBefore};

  // Cancelling sends the parent nothing unless the update is forced, when it quits the client.
  // After a failure even OK sends nothing, or quits if forced. One failed entry does not stop the
  // others: b.dat is still replaced beside h.dat.
  const ResourceCase cases[] = {
      {"ignored, accepted, foreign, current, missing", {kIgnored, kAccepted, kForeign, kCurrent, kMissing},
       false, GTK_RESPONSE_OK, 30, {kUpdated}, {kRestart}},
      {"all updated, cancelled", {kAccepted}, false, GTK_RESPONSE_CANCEL, 30, {kUpdated}, {}},
      {"all updated, forced cancel", {kAccepted}, true, GTK_RESPONSE_CANCEL, 30, {kUpdated}, {kQuit}},
      {"restart", {kAccepted, kRestartFile}, false, GTK_RESPONSE_OK, 33, {kUpdated}, {kRestart}},
      {"restart, cancelled", {kRestartFile}, false, GTK_RESPONSE_CANCEL, 33, {kUpdated}, {}},
      {"restart, forced cancel", {kRestartFile}, true, GTK_RESPONSE_CANCEL, 33, {kUpdated}, {kQuit}},
      {"one unreachable beside a restart file", {kUnreachable, kRestartFile}, false, GTK_RESPONSE_OK,
       31, {kFailed}, {}},
      {"one unreachable, forced", {kUnreachable, kAccepted}, true, GTK_RESPONSE_OK, 31, {kFailedForced},
       {kQuit}},
      {"wrong digest", {kWrong, kAccepted}, false, GTK_RESPONSE_OK, 31, {kFailed}, {}},
      {"outside the program folder", {kUpFolder, kRooted, kDotDot, kAccepted}, false, GTK_RESPONSE_OK,
       31, {kFailed}, {}},
      {"folder in place", {kAccepted, kFolderInPlace, kForeign}, false, GTK_RESPONSE_OK, 31, {kFailed},
       {}},
  };
  for (const ResourceCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    // A new rig for each case, so entries used in several cases start from their own files and an
    // empty request log.
    CheckRig rig;
    rig.StartFlowLog();
    // A file where "../x" would put j.dat, outside the program folder.
    const std::string strSentinel = rig.Scratch() + "/x/j.dat";
    g_mkdir_with_parents((rig.Scratch() + "/x").c_str(), 0755);
    WriteAll(strSentinel, "sentinel");
    Prepare(rig, c.vecFiles);
    ParentWindow parent;
    CUpdateWnd update;
    update.SetParentWnd(parent.m_pWindow);
    update.m_bUpdateFrist = c.bForced;
    // Has to exist before the update starts, since it answers the dialogs that open while the main
    // context is spun below.
    DialogAnswerer answerer(c.nResponse);

    // Returns while the work is still going on: the download window exists now and must be gone
    // once the result is logged.
    update.UpdateResFile();
    EXPECT_NE(update.m_pDownload_dWin, nullptr);
    ASSERT_TRUE(SpinMainContext([&] { return rig.LoggedResult() != -1; }, 30));
    SpinMainContext([&] { return answerer.m_vecTexts.size() >= c.vecDialogs.size(); }, 10);
    // The condition is never true, so this runs its full time and lets a surplus dialog or late
    // message arrive before the exact comparisons.
    SpinMainContext([] { return false; }, 1);

    EXPECT_EQ(rig.LoggedResult(), c.nResult);
    EXPECT_EQ(update.m_pDownload_dWin, nullptr);
    EXPECT_EQ(answerer.m_vecTexts, c.vecDialogs);
    EXPECT_EQ(parent.m_vecMessages, c.vecMessages);
    for (const ResFile& f : c.vecFiles) {
      SCOPED_TRACE(f.strName + " in '" + f.strMiddle + "'");
      // Exactly one request for a fetched file, so a repeated download fails too.
      EXPECT_EQ(rig.Server().CountLog("REQUEST GET /files/" + f.strName), f.bFetched ? 1 : 0);
      if (f.strName == ".." || f.strMiddle == "../x" || f.strMiddle == "/etc") continue;
      const std::string strFolder = Folder(rig.Program(), f.strMiddle);
      const std::string strTarget = strFolder + "/" + f.strName;
      if (f.local == Local::kFolder) {
        EXPECT_TRUE(IsFolder(strTarget));
      } else if (f.after == After::kNew) {
        EXPECT_EQ(ReadAll(strTarget), NewBody(f.strName));
        // A replaced file leaves no content behind under tmp, unlike a rejected one.
        EXPECT_EQ(ReadAll(strFolder + "/tmp/" + f.strName), "");
      } else if (f.local == Local::kOld) {
        EXPECT_EQ(ReadAll(strTarget), OldBody(f.strName));
      } else if (f.local == Local::kCurrent) {
        EXPECT_EQ(ReadAll(strTarget), NewBody(f.strName));
      }
      // A download whose digest is wrong stays beside the target, unused.
      if (f.source == Source::kWrongDigest) {
        EXPECT_EQ(ReadAll(strFolder + "/tmp/" + f.strName), NewBody(f.strName));
      }
    }
    EXPECT_EQ(ReadAll(strSentinel), "sentinel");
    // The rooted path must be refused, not reinterpreted as a folder below the program folder.
    EXPECT_FALSE(IsFolder(rig.Program() + "/etc"));
  }
}

}  // namespace

namespace {

// The controller's manifest functions read the installed bank list of the
// program folder: the entries and their states, one value of an element,
// and a file's place.
TEST_F(ResourceTest, TheControllerReadsTheManifest) {
  CheckRig rig;
  const ResFile kAccepted{"b.dat", "", Local::kOld, true, "0", "0", Source::kServed, true, After::kNew};
  const ResFile kMissing{"e.js", "skin/js", Local::kNone, false, "0", "1", Source::kServed, true, After::kNew};
  const ResFile kCurrent{"d.dat", "", Local::kCurrent, false, "0", "0", Source::kServed, false, After::kAsBefore};
  // The order given here fixes the indexes used below: 0 is outdated, 1 is missing, 2 is current.
  Prepare(rig, {kAccepted, kMissing, kCurrent});
  CUpdateWnd update;

  std::vector<CFileHash> vecEntries;
  ASSERT_TRUE(update.GetFileHashInfo(vecEntries));
  ASSERT_EQ(vecEntries.size(), 3u);
  EXPECT_EQ(vecEntries[1].m_strMiddlePath, "skin/js");
  EXPECT_EQ(vecEntries[1].m_strReStart, "1");
  EXPECT_EQ(vecEntries[2].m_strDigest, OpensslSm3Hex(NewBody("d.dat")));

  // A missing file is due whatever else is: 29, with each entry's state.
  std::vector<CFileHash> vecStates;
  EXPECT_EQ(update.CheckResFileHash(vecStates), 29);
  ASSERT_EQ(vecStates.size(), 3u);
  // "1" marks a file that is present but outdated, "2" a missing one and "0" one that matches its
  // digest.
  EXPECT_EQ(vecStates[0].m_strUpdateState, "1");
  EXPECT_EQ(vecStates[1].m_strUpdateState, "2");
  EXPECT_EQ(vecStates[2].m_strUpdateState, "0");

  // Only the last part of the address counts: "/a/" is dropped and the middle path alone decides
  // the folder.
  EXPECT_EQ(update.GetFilePathName("https://update.example.cn/a/e.js", "skin/js"), rig.Program() + "/skin/js/e.js");
  EXPECT_EQ(update.GetFilePathName("https://update.example.cn/b.dat", ""), rig.Program() + "/b.dat");

  TiXmlDocument doc;
  doc.Parse("<r><Digest>AB01</Digest><Empty></Empty></r>");
  std::string strValue;
  EXPECT_TRUE(update.GetXMLNodeValue(doc.RootElement(), "Digest", strValue));
  EXPECT_EQ(strValue, "AB01");
  EXPECT_FALSE(update.GetXMLNodeValue(doc.RootElement(), "Missing", strValue));

  // Without a readable bank list there is no manifest.
  rig.InstallList("not encrypted");
  std::vector<CFileHash> vecNone;
  // The same object succeeded before the list was overwritten, so the list is read anew on each
  // call and not kept from the first.
  EXPECT_FALSE(update.GetFileHashInfo(vecNone));
  EXPECT_EQ(update.CheckResFileHash(vecNone), 1);
}

}  // namespace
