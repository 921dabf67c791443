// The resource manifest check: each file's state and the condensed result
// as a table of manifests over real files, digests from the openssl program
// and bank lists encrypted with it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FileVerifyAndIntegrity.h"
#include "TestSupport.h"
#include "Utility.h"

using testsupport::OpensslSm3Hex;

namespace {

const char kCurrent[] = "current contents";
const char kOld[] = "older contents";

// One File entry: the file on disk holds `onDisk` (nullptr: absent).
struct FileCase {
    // The part after the last slash also names the file on disk. An address ending in a slash
    // therefore has no file name.
    std::string url;
    const char* onDisk = nullptr;
    // Holds the whole element rather than its text, so that a case can also vary the attributes.
    std::string silent = "<Silent>0</Silent>";
    std::string middle;  // MiddlePath element text; empty: no element
    // With these defaults the contents alone decide the state: kCurrent matches this digest, kOld
    // matches the list of old ones, and other contents match neither.
    std::string digest = OpensslSm3Hex(kCurrent);
    std::string olds = "<Olds><Old>" + OpensslSm3Hex(kOld) + "</Old></Olds>";
};

FileCase At(const std::string& name, const char* onDisk) {
    FileCase c;
    c.url = "https://bank.example.cn/res/" + name;
    c.onDisk = onDisk;
    return c;
}
FileCase Current(const std::string& name) { return At(name, kCurrent); }
FileCase OldAsking(const std::string& name) { return At(name, kOld); }
// Differs from OldAsking only in the Silent element. The file state is the same '1'; what changes
// is the condensed result.
FileCase OldSilent(const std::string& name) {
    FileCase c = At(name, kOld);
    c.silent = "<Silent>1</Silent>";
    return c;
}
FileCase Missing(const std::string& name) { return At(name, nullptr); }

// Builds the XML by plain concatenation without escaping, so the case texts must not contain
// markup characters unless they are meant as markup. An empty middle leaves the element out
// instead of writing an empty one.
std::string FileXml(const FileCase& c) {
    std::string xml = "<File><DescCHS>资源</DescCHS><DescEN>res</DescEN>";
    if (!c.middle.empty()) xml += "<MiddlePath>" + c.middle + "</MiddlePath>";
    return xml + "<DownloadUrl>" + c.url + "</DownloadUrl><Digest>" + c.digest + "</Digest>" + c.silent +
           "<Ignore>0</Ignore><Restart>1</Restart>" + c.olds + "</File>";
}

class FileVerifyTest : public ::testing::Test {
protected:
    // The verifier looks for the bank list and the resources under the working directory, so that
    // has to be the scratch folder before a test calls it. m_verifier is already constructed at
    // this point.
    void SetUp() override { m_pCwd = std::make_unique<testsupport::ScopedCwd>(m_dir.path()); }

    // Writes the bank list with this manifest body and the files on disk.
    void Lay(const std::vector<FileCase>& files, const std::string& strResource = "") {
        std::string body;
        for (const auto& f : files) {
            body += FileXml(f);
            // An absent file still gets its manifest entry, because the entry was added just
            // before this check.
            if (f.onDisk == nullptr) continue;
            std::string folder = m_dir.path();
            if (!f.middle.empty()) {
                folder += "/" + f.middle;
                std::filesystem::create_directories(folder);
            }
            // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole address
            // becomes the name.
            const std::string name = f.url.substr(f.url.rfind('/') + 1);
            if (!name.empty()) testsupport::WriteAll(folder + "/" + name, f.onDisk);
        }
        // A given strResource replaces the whole Resource element, and the entries built from the
        // file list are then not written to the manifest.
        const std::string resource =
            strResource.empty() ? "<Resource><FileHash>" + body + "</FileHash></Resource>" : strResource;
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BankList><BankID>MRV</BankID>"
                                "<BankName>Marovia</BankName>" + resource + "</BankList>";
        testsupport::WriteAll(m_dir.file(CUtility::GetBankListName()),
                              testsupport::OpensslSm4Encrypt(xml, HARBROW_FILE_KEY));
    }

    // Joins the states in manifest order, one character per entry: "121" means old, missing or
    // foreign, old.
    std::string States(const std::vector<CFileHash>& entries) {
        std::string states;
        for (const auto& e : entries) states += e.m_strUpdateState;
        return states;
    }

    // Declared before m_pCwd and so destroyed after it: the folder outlives the ScopedCwd that was
    // built on its path.
    testsupport::ScratchDir m_dir{"fileverify"};
    std::unique_ptr<testsupport::ScopedCwd> m_pCwd;
    CFileVerifyAndIntegrity m_verifier;
};

}  // namespace

TEST_F(FileVerifyTest, StatesAndResults) {
    // An old file whose Silent element is empty is neither silent nor asking. Its state is still
    // '1', yet the result stays 27 as if nothing were due.
    FileCase silentNull = OldAsking("n.js");
    silentNull.silent = "<Silent ValType=\"NULL\"></Silent>";
    FileCase inSub = Current("sub.css");
    inSub.middle = "web/css";
    FileCase folderOnly = Current("");
    FileCase lowerCase = Current("lower.js");
    // The digest comparison is case-sensitive, so the same digest in lower case makes an
    // up-to-date file count as foreign. The cast to unsigned char is needed because tolower is
    // undefined for negative values other than EOF.
    for (char& c : lowerCase.digest) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The file matches both the current digest and an old one. The current digest takes
    // precedence, which gives state '0'.
    FileCase bothDigests = Current("both.js");
    bothDigests.olds = "<Olds><Old>" + OpensslSm3Hex(kCurrent) + "</Old></Olds>";
    FileCase foreign = At("f.js", "tampered");

    // The result ranks the states regardless of their order. A '2' anywhere gives 29, even beside
    // a silent old file ("121"). Without a '2', one silent old file is enough for 32, also when
    // others ask. Old files that only ask give 28, and 27 means nothing to do.
    const struct {
        const char* name;
        std::vector<FileCase> files;
        const char* states;
        int result;
    } cases[] = {
        {"all current", {Current("a.js"), Current("b.png")}, "00", 27},
        {"silent, asking, current", {OldSilent("a"), OldAsking("b"), Current("c")}, "110", 32},
        {"asking, silent, current", {OldAsking("a"), OldSilent("b"), Current("c")}, "110", 32},
        {"current, asking, silent", {Current("a"), OldAsking("b"), OldSilent("c")}, "011", 32},
        {"asking only", {Current("a"), OldAsking("b")}, "01", 28},
        {"missing after a silent old", {OldSilent("a"), Missing("b"), OldAsking("c")}, "121", 29},
        {"missing first", {Missing("a"), OldSilent("b")}, "21", 29},
        {"foreign contents", {foreign}, "2", 29},
        {"empty Silent with ValType NULL", {silentNull, Current("c")}, "10", 27},
        {"middle path", {inSub}, "0", 27},
        {"address ending in a slash", {folderOnly}, "2", 29},
        {"lower-case digest", {lowerCase}, "2", 29},
        {"current and old digest alike", {bothDigests}, "0", 27},
        {"no files", {}, "", 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse short names such as "b". A file left over from an earlier case would
        // turn a missing entry into an old or current one.
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
            std::filesystem::remove_all(entry.path());
        Lay(c.files);
        // The vector starts with three blank entries, so the check has to clear it before filling
        // it. The case without files shows this, as it expects no states at all.
        std::vector<CFileHash> entries(3);  // emptied first
        EXPECT_EQ(m_verifier.CheckResFileHash(entries), c.result);
        EXPECT_EQ(States(entries), c.states);
    }
}

TEST_F(FileVerifyTest, EntriesAsRead) {
    FileCase a = OldSilent("app.js");
    a.middle = "web";
    Lay({a});
    std::vector<CFileHash> entries;
    ASSERT_EQ(m_verifier.CheckResFileHash(entries), 32);
    ASSERT_EQ(entries.size(), 1u);
    const CFileHash& e = entries[0];
    EXPECT_EQ(e.m_strDescCHS, "资源");
    EXPECT_EQ(e.m_strDescEN, "res");
    EXPECT_EQ(e.m_strMiddlePath, "web");
    EXPECT_EQ(e.m_strDownloadUrl, "https://bank.example.cn/res/app.js");
    EXPECT_EQ(e.m_strDigest, OpensslSm3Hex(kCurrent));
    EXPECT_EQ(e.m_strSilent, "1");
    EXPECT_EQ(e.m_strIgnore, "0");
    EXPECT_EQ(e.m_strReStart, "1");
    // The manifest has no element for this value, so the entry keeps its default. The file name
    // below likewise stays empty, although the address ends in "app.js".
    EXPECT_EQ(e.m_strLatestMustBeUpdateVer, "0.0.0.0");
    EXPECT_EQ(e.m_strFileName, "");
    EXPECT_EQ(e.m_vecOldDigest, std::vector<std::string>{OpensslSm3Hex(kOld)});
    // The local path is the working directory, then the middle path if there is one, then the last
    // part of the address. The host and the remote folders are dropped, and an address without a
    // slash is used whole.
    EXPECT_EQ(m_verifier.GetFilePathName("https://h/x/y.js", ""), m_dir.path() + "/y.js");
    EXPECT_EQ(m_verifier.GetFilePathName("noslash", "a/b"), m_dir.path() + "/a/b/noslash");
}

TEST_F(FileVerifyTest, UnreadableManifestsGiveOne) {
    // One usable Old element does not save the entry: a second one without text makes the whole
    // manifest unreadable.
    FileCase noText = Current("b.js");
    noText.olds = "<Olds><Old>" + OpensslSm3Hex(kOld) + "</Old><Old/></Olds>";
    FileCase noUrl = Current("c.js");
    noUrl.url = "";  // an empty DownloadUrl element counts as missing
    // Reading stops at the first bad entry and keeps those before it. In the first case a.js is
    // kept, b.js fails and c.js is not reached, so one entry remains. Callers therefore have to
    // look at the return value, not at whether the vector has entries.
    const struct {
        const char* name;
        std::vector<FileCase> files;
        size_t kept;  // entries read before the failure
    } cases[] = {
        {"Old without text", {Current("a.js"), noText, Current("c.js")}, 1},
        {"DownloadUrl without text", {noUrl}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lay(c.files);
        std::vector<CFileHash> entries;
        EXPECT_EQ(m_verifier.CheckResFileHash(entries), 1);
        EXPECT_EQ(entries.size(), c.kept);
    }
    // No bank list at all, and one that does not decrypt.
    unlink(m_dir.file(CUtility::GetBankListName()).c_str());
    std::vector<CFileHash> entries;
    EXPECT_EQ(m_verifier.CheckResFileHash(entries), 1);
    // These 13 bytes are not a multiple of the 16-byte block, so the list cannot be decrypted. The
    // result is the same 1 as for a missing list.
    testsupport::WriteAll(m_dir.file(CUtility::GetBankListName()), "not encrypted");
    EXPECT_EQ(m_verifier.CheckResFileHash(entries), 1);
    // A bank list without Resource, or without FileHash: nothing to check.
    for (const char* resource : {"<Other/>", "<Resource><Other/></Resource>"}) {
        // The list itself is readable here and merely carries no file hashes. That counts as
        // success with nothing to update (27), in contrast to the 1 for an unreadable list.
        Lay({}, resource);
        EXPECT_EQ(m_verifier.CheckResFileHash(entries), 27) << resource;
        EXPECT_TRUE(entries.empty());
    }
}
