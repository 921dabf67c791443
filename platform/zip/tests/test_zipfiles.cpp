// Zip and UnZip against independent peers: unzip(1) lists and prints what
// Zip wrote, Python's zipfile makes the archives UnZip reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ZipFiles.h"

namespace {

using testsupport::ReadAll;
using testsupport::ScratchDir;
using testsupport::WriteAll;

// Returns the names in archive order, one per line of unzip's output, so callers can check the
// order of entries as well as their presence.
std::vector<std::string> ListNames(const std::string& strArchive) {
  std::string strOut;
  EXPECT_EQ(testsupport::RunProgram({"unzip", "-Z1", strArchive}, "", &strOut), 0) << strOut;
  std::vector<std::string> vecNames;
  std::istringstream in(strOut);
  for (std::string strLine; std::getline(in, strLine);) vecNames.push_back(strLine);
  return vecNames;
}

std::string Member(const std::string& strArchive, const std::string& strName) {
  std::string strOut;
  EXPECT_EQ(testsupport::RunProgram({"unzip", "-p", strArchive, strName}, "", &strOut), 0);
  return strOut;
}

// Writes an archive with Python's zipfile from (name, data) pairs; a name
// ending in "@link" becomes a symbolic link entry to data.
void MakeArchive(const std::string& strArchive, const std::vector<std::pair<std::string, std::string>>& entries) {
  // The arguments after the archive path alternate between name and data, which the slices a[0::2]
  // and a[1::2] pair up again. "@link" has five characters, so n[:-5] turns "l@link" into "l".
  // System 3 with mode 0o120777 in the upper 16 bits is just what IsLinkEntry looks for.
  std::string strScript =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "a = sys.argv[2:]\n"
      "for n, d in zip(a[0::2], a[1::2]):\n"
      "    if n.endswith('@link'):\n"
      "        i = zipfile.ZipInfo(n[:-5]); i.create_system = 3; i.external_attr = (0o120777 << 16)\n"
      "        z.writestr(i, d)\n"
      "    else:\n"
      "        z.writestr(n, d)\n"
      "z.close()\n";
  std::vector<std::string> argv = {"python3", "-c", strScript, strArchive};
  for (const auto& entry : entries) {
    argv.push_back(entry.first);
    argv.push_back(entry.second);
  }
  std::string strOut;
  // A failed ASSERT leaves only this helper, not the calling test, which goes on and fails later
  // on the missing archive.
  ASSERT_EQ(testsupport::RunProgram(argv, "", &strOut), 0) << strOut;
}

// Covers what Zip takes and what it passes over: plain files, a nested folder, a missing file, and
// links both in the file list and inside the folder.
TEST(Zip, FilesUnderTheirNamesAndAFolderWithItsContents) {
  ScratchDir dir;
  const std::string strRoot = dir.path();
  WriteAll(strRoot + "/ebankconf05.xml", "<banks/>");
  WriteAll(strRoot + "/debug.log", std::string(100000, 'd'));
  ASSERT_EQ(mkdir((strRoot + "/log").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((strRoot + "/log/old").c_str(), 0755), 0);
  WriteAll(strRoot + "/log/log_20261214.log", "browser line\n");
  WriteAll(strRoot + "/log/old/logV8_20261213.log", "renderer line\n");
  WriteAll(strRoot + "/secret.txt", "not to be taken");
  ASSERT_EQ(symlink((strRoot + "/secret.txt").c_str(), (strRoot + "/log/link.log").c_str()), 0);
  ASSERT_EQ(symlink((strRoot + "/secret.txt").c_str(), (strRoot + "/linked.xml").c_str()), 0);

  const std::string strArchive = strRoot + "/out.zip";
  // These bytes are no zip archive, so the call succeeds only if Zip ignores what is already at
  // the path.
  WriteAll(strArchive, "an older archive that must be replaced");
  ASSERT_EQ(Zip(strArchive.c_str(),
                {strRoot + "/ebankconf05.xml", strRoot + "/debug.log", strRoot + "/missing.log", strRoot + "/linked.xml"},
                {strRoot + "/log"}, nullptr),
            0);
  // Files come first in the order given, then the folder tree, each level sorted: "log_..."
  // precedes "old" because 'g' in the third place is not reached; the first letters 'l' and 'o'
  // decide. The missing file and both links must not appear.
  EXPECT_EQ(ListNames(strArchive), (std::vector<std::string>{"ebankconf05.xml", "debug.log", "log/", "log/log_20261214.log",
                                                             "log/old/", "log/old/logV8_20261213.log"}));
  EXPECT_EQ(Member(strArchive, "debug.log"), std::string(100000, 'd'));
  EXPECT_EQ(Member(strArchive, "log/old/logV8_20261213.log"), "renderer line\n");
}

// Both inputs are missing and so skipped, which leaves an archive without entries and leads Zip
// into the branch that writes the file itself.
TEST(Zip, NothingToTakeStillWritesAReadableArchive) {
  ScratchDir dir;
  const std::string strArchive = dir.path() + "/empty.zip";
  ASSERT_EQ(Zip(strArchive.c_str(), {dir.path() + "/none"}, {dir.path() + "/nolog"}, nullptr), 0);
  std::string strOut;
  // unzip(1) only warns on an empty archive; Python's reader opens it.
  EXPECT_EQ(testsupport::RunProgram({"python3", "-c",
                                     "import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))",
                                     strArchive},
                                    "", &strOut),
            0)
      << strOut;
  // The script prints the number of entries, so this shows both that the archive opens and that it
  // is empty.
  EXPECT_EQ(strOut, "0\n");
}

// The first call fails because the parent folders do not exist and Zip does not make them; the
// empty path is refused before libzip is called.
TEST(Zip, UnwritablePlaceFails) {
  ScratchDir dir;
  WriteAll(dir.path() + "/a.txt", "a");
  const std::string strArchive = dir.path() + "/no/such/folder/out.zip";
  EXPECT_NE(Zip(strArchive.c_str(), {dir.path() + "/a.txt"}, {}, nullptr), 0);
  EXPECT_NE(Zip("", {dir.path() + "/a.txt"}, {}, nullptr), 0);
}

TEST(Zip, PasswordRoundTripThroughUnZip) {
  ScratchDir dir;
  WriteAll(dir.path() + "/a.txt", "plain words");
  const std::string strArchive = dir.path() + "/locked.zip";
  ASSERT_EQ(Zip(strArchive.c_str(), {dir.path() + "/a.txt"}, {}, "pw"), 0);
  // The text must not appear in the archive's raw bytes, which shows that encryption was applied
  // and not merely accepted.
  EXPECT_EQ(ReadAll(strArchive).find("plain words"), std::string::npos);
  // The attempt without a password gets a folder of its own, so nothing it leaves behind could
  // satisfy the check on "out".
  EXPECT_NE(UnZip(strArchive.c_str(), (dir.path() + "/nopw").c_str(), nullptr), 0);
  ASSERT_EQ(UnZip(strArchive.c_str(), (dir.path() + "/out").c_str(), "pw"), 0);
  EXPECT_EQ(ReadAll(dir.path() + "/out/a.txt"), "plain words");
}

TEST(UnZip, UnpacksFoldersAndFiles) {
  ScratchDir dir;
  const std::string strArchive = dir.path() + "/login.zip";
  // "js/" has an entry of its own, so "js/app.js" meets an existing folder, while "img/deep" has
  // none and must be made from the file's name.
  MakeArchive(strArchive, {{"index.html", "<html/>"}, {"js/", ""}, {"js/app.js", "var a;"}, {"img/deep/x.png", "PNG"}});
  // The trailing slash on the destination exercises the trimming in UnZip.
  ASSERT_EQ(UnZip(strArchive.c_str(), (dir.path() + "/login/").c_str(), nullptr), 0);
  EXPECT_EQ(ReadAll(dir.path() + "/login/index.html"), "<html/>");
  EXPECT_EQ(ReadAll(dir.path() + "/login/js/app.js"), "var a;");
  EXPECT_EQ(ReadAll(dir.path() + "/login/img/deep/x.png"), "PNG");
}

TEST(UnZip, RefusesDamagedMissingAndEscapingArchives) {
  ScratchDir dir;
  const std::string strGood = dir.path() + "/good.zip";
  MakeArchive(strGood, {{"a.txt", std::string(5000, 'a')}});
  std::string strBytes = ReadAll(strGood);
  // XOR with a nonzero value is certain to change the byte.
  strBytes[strBytes.size() / 3] ^= 0x5a;
  WriteAll(dir.path() + "/damaged.zip", strBytes);
  // Forty bytes hold the 30-byte local header, the five-letter name and five bytes of data. The
  // directory at the archive's end is gone, so opening must fail.
  WriteAll(dir.path() + "/cut.zip", ReadAll(strGood).substr(0, 40));
  MakeArchive(dir.path() + "/dotdot.zip", {{"../escaped.txt", "x"}});
  MakeArchive(dir.path() + "/absolute.zip", {{"/tmp/escaped.txt", "x"}});
  MakeArchive(dir.path() + "/link.zip", {{"l@link", "/etc/passwd"}});
  // "missing.zip" is never created. Each archive gets its own output folder so that one case
  // cannot affect another.
  for (const char* pszName : {"damaged.zip", "cut.zip", "missing.zip", "dotdot.zip", "absolute.zip", "link.zip"}) {
    const std::string strOut = dir.path() + "/out_" + pszName;
    EXPECT_NE(UnZip((dir.path() + "/" + pszName).c_str(), strOut.c_str(), nullptr), 0) << pszName;
  }
  // From "out_dotdot.zip", the name "../escaped.txt" would land right here, one folder up.
  EXPECT_NE(access((dir.path() + "/escaped.txt").c_str(), F_OK), 0);
  struct stat st;
  EXPECT_NE(lstat((dir.path() + "/out_link.zip/l").c_str(), &st) == 0 && S_ISLNK(st.st_mode), true);
}

// The destination already holds "sub" as a link to another folder. The final component "a.txt" is
// no link, so O_NOFOLLOW would not notice; the folder check in MakeFolders has to refuse it.
TEST(UnZip, DoesNotWriteThroughALinkInTheTarget) {
  ScratchDir dir;
  const std::string strArchive = dir.path() + "/a.zip";
  MakeArchive(strArchive, {{"sub/a.txt", "new"}});
  ASSERT_EQ(mkdir((dir.path() + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.path() + "/login").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), (dir.path() + "/login/sub").c_str()), 0);
  EXPECT_NE(UnZip(strArchive.c_str(), (dir.path() + "/login").c_str(), nullptr), 0);
  EXPECT_NE(access((dir.path() + "/elsewhere/a.txt").c_str(), F_OK), 0);
}

}  // namespace
