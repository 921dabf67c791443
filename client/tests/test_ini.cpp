// The client's INI format: prefix matching, no trimming, first match wins,
// and a writer that rewrites the whole file.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include "TestSupport.h"
#include "Utility.h"

using testsupport::ReadAll;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

// Each row is read twice, as a string and as a number, so that both readers are held to the same
// matching rules.
struct ReadCase {
    const char* name;
    const char* contents;
    const char* section;
    const char* key;
    const char* expectString;  // with default "dflt"
    int expectInt;             // with default -7
};

// The name in the file only has to be the beginning of the requested key: "ty" matches "type" and
// an empty name matches any key, but "types" does not. Blanks count, so "type " fails as well. A
// header must contain the closing bracket right after the name, which separates "[LAN] comment"
// from "[LANX]". The integer default applies only when no entry is found; an entry without digits
// gives 0.
const ReadCase kReadCases[] = {
    {"plain", "[LAN]\nnetstate=0\n", "LAN", "netstate", "0", 0},
    {"missing entry", "[LAN]\nother=0\n", "LAN", "netstate", "dflt", -7},
    {"missing section", "[WAN]\nnetstate=0\n", "LAN", "netstate", "dflt", -7},
    {"blanks belong to the name", "[UserType]\ntype = 3\n", "UserType", "type", "dflt", -7},
    {"blank before value kept", "[UserType]\ntype= 3\n", "UserType", "type", " 3", 3},
    {"carriage return kept", "[UserType]\ntype=3\r\n", "UserType", "type", "3\r", 3},
    {"longer header is another section", "[LANX]\nnetstate=0\n", "LAN", "netstate", "dflt", -7},
    {"text after header ignored", "[LAN] comment\nnetstate=4\n", "LAN", "netstate", "4", 4},
    {"shorter name matches", "[UserType]\nty=5\n", "UserType", "type", "5", 5},
    {"empty name matches every key", "[UserType]\n=9\n", "UserType", "type", "9", 9},
    {"longer name does not match", "[UserType]\ntypes=5\n", "UserType", "type", "dflt", -7},
    {"other section's entry ignored", "[A]\ntype=1\n[B]\nx=2\n", "B", "type", "dflt", -7},
    {"first of two wins", "[A]\ntype=1\ntype=2\n", "A", "type", "1", 1},
    {"case-sensitive names", "[lan]\nNetstate=1\n", "LAN", "netstate", "dflt", -7},
    {"comment marks are plain text", "[A]\n;type=1\n#type=2\ntype=3\n", "A", "type", "3", 3},
    {"lines before a header carry nothing", "type=1\n[A]\n", "A", "type", "dflt", -7},
    {"line without equals skipped", "[A]\ntype\ntype=6\n", "A", "type", "6", 6},
    {"atoi conversion", "[A]\nn=  -12abc\n", "A", "n", "  -12abc", -12},
    {"no digits gives 0", "[A]\nn=abc\n", "A", "n", "abc", 0},
    {"last line without line feed", "[A]\nn=8", "A", "n", "8", 8},
    {"section re-entered later", "[A]\nx=1\n[B]\n[A]\nn=2\n", "A", "n", "2", 2},
};

TEST(IniRead, TableOfRules) {
    ScratchDir dir;
    const std::string path = dir.file("config.ini");
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        WriteAll(path, c.contents);
        EXPECT_EQ(CUtility::GetPrivateProfileString(c.section, c.key, "dflt", path),
                  c.expectString);
        EXPECT_EQ(CUtility::GetPrivateProfileInt(c.section, c.key, -7, path), c.expectInt);
    }
}

TEST(IniRead, MissingFileGivesDefault) {
    ScratchDir dir;
    EXPECT_EQ(CUtility::GetPrivateProfileInt("LAN", "netstate", 1, dir.file("none.ini")), 1);
    EXPECT_EQ(CUtility::GetPrivateProfileString("LAN", "netstate", "x", dir.file("none.ini")),
              "x");
}

TEST(IniRead, LongLinesArriveInPiecesOf255Bytes) {
    ScratchDir dir;
    const std::string path = dir.file("config.ini");
    // The second piece of this 300-byte line reads as an entry of its own.
    std::string line(255, 'a');
    // The 255 filler characters use up the first piece exactly, and that piece has no equals sign
    // and is skipped. The second piece then starts at "key=tail".
    line += "key=tail";
    WriteAll(path, "[A]\n" + line + "\n");
    EXPECT_EQ(CUtility::GetPrivateProfileString("A", "key", "", path), "tail");
    // A value longer than the piece is cut at the piece.
    WriteAll(path, "[A]\nv=" + std::string(300, 'b') + "\n");
    // The piece of 255 bytes includes "v=", which leaves 253 for the value. The other 47
    // characters come as a piece without an equals sign.
    EXPECT_EQ(CUtility::GetPrivateProfileString("A", "v", "", path), std::string(253, 'b'));
}

// The expected text is the whole file, so a row also shows that the lines not concerned stay byte
// for byte the same.
struct WriteCase {
    const char* name;
    const char* before;  // nullptr: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// The writer searches for text, unlike the reader: "type=" is found inside "subtype=1", and "[A]"
// even inside a value. The search for an entry ends at the next section, where a new one is
// inserted. A replacement runs up to the line feed, so a carriage return goes with the old value.
// A missing final line feed is not supplied, which is why a new section can join the last line.
const WriteCase kWriteCases[] = {
    {"missing file", nullptr, "UserType", "type", "2", "[UserType]\ntype=2\n"},
    {"empty file", "", "UserType", "type", "2", "[UserType]\ntype=2\n"},
    {"new key before the next section", "[A]\nx=1\n[B]\ny=2\n", "A", "z", "9",
     "[A]\nx=1\nz=9\n[B]\ny=2\n"},
    {"replace value", "[A]\nx=1\n[B]\ny=2\n", "A", "x", "5", "[A]\nx=5\n[B]\ny=2\n"},
    {"new section joins an unterminated last line", "[A]\nx=1", "B", "y", "2",
     "[A]\nx=1[B]\ny=2\n"},
    {"last entry without line feed", "[A]\nx=1", "A", "x", "77", "[A]\nx=77"},
    {"append in last section", "[A]\nx=1\n", "A", "y", "2", "[A]\nx=1\ny=2\n"},
    {"entry found inside a longer name", "[A]\nsubtype=1\n", "A", "type", "4",
     "[A]\nsubtype=4\n"},
    {"header text inside a value counts", "[X]\nv=[A]\n", "A", "k", "1", "[X]\nv=[A]\nk=1\n"},
    {"entry after next section is not this one's", "[A]\n[B]\nx=1\n", "A", "x", "2",
     "[A]\nx=2\n[B]\nx=1\n"},
    {"empty value", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
    {"carriage return replaced with the value", "[A]\nx=1\r\ny=2\n", "A", "x", "3",
     "[A]\nx=3\ny=2\n"},
};

TEST(IniWrite, TableOfRules) {
    ScratchDir dir;
    const std::string path = dir.file("config.ini");
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        // Removes the result of the previous row, so that a row without starting contents really
        // begins with no file.
        unlink(path.c_str());
        if (c.before) WriteAll(path, c.before);
        CUtility::WritePrivateProfileString(c.section, c.key, c.value, path);
        EXPECT_EQ(ReadAll(path), c.after);
    }
}

TEST(IniWrite, WrittenValueReadsBack) {
    ScratchDir dir;
    const std::string path = dir.file("config.ini");
    CUtility::WritePrivateProfileString("UserType", "type", "3", path);
    CUtility::WritePrivateProfileString("LAN", "netstate", "0", path);
    // Replaces a value in the first section by a longer one while another section follows. The LAN
    // entry must survive the shift.
    CUtility::WritePrivateProfileString("UserType", "type", "12", path);
    EXPECT_EQ(CUtility::GetPrivateProfileInt("UserType", "type", -1, path), 12);
    EXPECT_EQ(CUtility::GetPrivateProfileInt("LAN", "netstate", -1, path), 0);
}

TEST(IniWrite, KeepsModeAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    const std::string path = dir.file("config.ini");
    WriteAll(path, "[A]\nx=1\n");
    // 0640 is unlike the 0644 that a new file gets under the common umask 022, so a rewrite that
    // loses the mode is noticed.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    CUtility::WritePrivateProfileString("A", "x", "2", path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadAll(path), "[A]\nx=2\n");
    std::string listing;
    // The -A option also lists names starting with a dot, so a hidden temporary file would show
    // up.
    ASSERT_EQ(testsupport::RunProgram({"ls", "-A", dir.path()}, "", &listing), 0);
    EXPECT_EQ(listing, "config.ini\n");
}

TEST(IniWrite, NewFileGetsModeFromUmask) {
    ScratchDir dir;
    const std::string path = dir.file("config.ini");
    // A new file asks for 0666, and 0666 without the bits of 027 is 0640. The umask belongs to the
    // whole process, so it is put back before the first assertion that could leave the test.
    const mode_t old = umask(027);
    CUtility::WritePrivateProfileString("A", "x", "1", path);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IniWrite, WritesThroughSymbolicLink) {
    ScratchDir dir;
    const std::string real = dir.file("real.ini");
    const std::string link = dir.file("config.ini");
    WriteAll(real, "[A]\nx=1\n");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    CUtility::WritePrivateProfileString("A", "x", "2", link);
    struct stat st;
    // lstat looks at the link itself. Renaming a new file over it would leave a regular file here
    // and the old contents in real.ini.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadAll(real), "[A]\nx=2\n");
}

// A file on a read-only mount (private mount namespace, needs root) or in a
// folder that does not exist stays as it was.
TEST(IniWrite, UnwritableTargetStaysUnchanged) {
    ScratchDir dir;
    // The writer does not create missing folders, and the failure leaves nothing behind.
    CUtility::WritePrivateProfileString("A", "x", "1", dir.file("missing/config.ini"));
    EXPECT_FALSE(CUtility::IsFileExist(dir.file("missing/config.ini").c_str()));

    if (geteuid() != 0) GTEST_SKIP() << "read-only mount needs root";
    const std::string folder = dir.file("ro");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/config.ini";
    WriteAll(path, "[A]\nx=1\n");
    // The mounts are made in a child, so the namespace change does not touch the test process. The
    // child returns 77 if the setup is not possible, 0 if the file is unchanged and 1 if it was
    // altered.
    const int rc = testsupport::RunInChild([&] {
        if (unshare(CLONE_NEWNS) != 0) return 77;
        // Marks all mounts as private, because with shared propagation the ones made below would
        // also appear outside the new namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        // Binds the folder onto itself to make it a mount point of its own. Making it read-only
        // takes the second call, since a plain bind mount ignores that flag.
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
        if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                  nullptr) != 0)
            return 77;
        // The first write would replace a value and the second would add a section, so both ways
        // of changing the file meet the read-only mount.
        CUtility::WritePrivateProfileString("A", "x", "2", path);
        CUtility::WritePrivateProfileString("B", "y", "3", path);
        return ReadAll(path) == "[A]\nx=1\n" ? 0 : 1;
    });
    if (rc == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(rc, 0);
    // Reads again from the parent, which sees the folder without the child's read-only mount.
    EXPECT_EQ(ReadAll(path), "[A]\nx=1\n");
}

}  // namespace
