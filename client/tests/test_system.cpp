// Operating-system tag and bank-list name, the package manager's version
// look-up, starting and finding processes, and the file helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SetupVersion.h"
#include "TestSupport.h"
#include "Utility.h"

using testsupport::ReadAll;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

// The name is matched without regard to case and only on the first line. Deepin has a tag of its
// own but shares the default list with unknown systems, whose tag is the text "null".
TEST(OsType, FirstLineOfIssueFile) {
    const struct {
        const char* issue;
        const char* tag;
        const char* bankList;
    } cases[] = {
        {"UnionTech OS Desktop 20 Pro \\n \\l\n", "uos-arm64", "ebankconf05_uos_arm64.xml"},
        {"UNIONTECH OS Server 20\n", "uos-arm64", "ebankconf05_uos_arm64.xml"},
        {"Kylin V10 SP1\n", "kylin-arm64", "ebankconf05_kylin_arm64.xml"},
        {"Deepin 20.9 \\n \\l\n", "deepin-arm64", "ebankconf05.xml"},
        {"uos 20\n", "uos-arm64", "ebankconf05_uos_arm64.xml"},
        {"Debian GNU/Linux 12 \\n \\l\n", "null", "ebankconf05.xml"},
        {"Welcome\nKylin on the second line\n", "null", "ebankconf05.xml"},
        {"", "null", "ebankconf05.xml"},
        // Kylin before deepin, UnionTech before both.
        {"deepin kylin\n", "kylin-arm64", "ebankconf05_kylin_arm64.xml"},
        {"kylin UnionTech OS\n", "uos-arm64", "ebankconf05_uos_arm64.xml"},
        // Only the first 255 bytes count.
        {(std::string(300, ' ') + "kylin\n").c_str(), "null", "ebankconf05.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.issue);
        testsupport::ScopedIssueFile issue(c.issue);
        // The skip leaves the whole test at the first case, so without root none of the table is
        // checked.
        if (!issue.ok()) GTEST_SKIP() << "needs root for a private /etc/issue";
        EXPECT_EQ(CUtility::getOstype(), c.tag);
        EXPECT_EQ(CUtility::GetBankListName(), c.bankList);
    }
}

// Takes the tag as an argument, so it needs no issue file and also covers the x86_64 tags, which
// turn into "amd64" in the file name.
TEST(OsType, BankListNameForEveryTag) {
    const std::pair<const char*, const char*> cases[] = {
        {"uos-arm64", "ebankconf05_uos_arm64.xml"},
        {"uos-x86_64", "ebankconf05_uos_amd64.xml"},
        {"kylin-arm64", "ebankconf05_kylin_arm64.xml"},
        {"kylin-x86_64", "ebankconf05_kylin_amd64.xml"},
        {"deepin-arm64", "ebankconf05.xml"},
        {"null", "ebankconf05.xml"},
        {"", "ebankconf05.xml"},
    };
    for (const auto& c : cases) EXPECT_EQ(CUtility::GetBankListNameForTag(c.first), c.second);
}

// A stand-in "dpkg" first on PATH answers the status query.
class SetupVersion : public testing::Test {
protected:
    // Each call overwrites the previous script, so a test can change dpkg's answer midway. The
    // ASSERT leaves only this helper, not the calling test.
    void Install(const std::string& script) {
        const std::string path = bin_.file("dpkg");
        WriteAll(path, "#!/bin/sh\n" + script);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    // bin_ must be declared before path_, whose initialiser uses its folder. The system folders
    // stay on PATH behind it so that commands such as touch can still be found.
    ScratchDir bin_;
    testsupport::ScopedEnv path_{"PATH", (bin_.path() + ":/usr/bin:/bin").c_str()};
};

TEST_F(SetupVersion, TakesTheVersionLineOnly) {
    // The script exits with 3 unless it is asked for "-s harbrowMRV", which proves that the
    // caller's "MRV" is appended to "harbrow". "Config-Version:" and the "Version: 9" inside the
    // description are decoys: only a line that starts with "Version:" counts.
    Install(
        "[ \"$1\" = -s ] && [ \"$2\" = harbrowMRV ] || exit 3\n"
        "printf 'Package: harbrowMRV\\nStatus: install ok installed\\n"
        "Config-Version: 0.9.0\\nVersion: 1.0.3.7\\nDescription: Version: 9\\n'\n");
    EXPECT_EQ(CUtility::GetLocalSetupVersion("MRV"), "1.0.3.7");
}

TEST_F(SetupVersion, ArgumentIsNeverShellText) {
    const std::string marker = bin_.file("marker");
    Install("printf 'Version: %s\\n' \"$2\"\n");
    EXPECT_EQ(CUtility::GetLocalSetupVersion("MRV;touch " + marker), "harbrowMRV;touch");
    EXPECT_FALSE(CUtility::IsFileExist(marker.c_str()));
}

TEST_F(SetupVersion, NotInstalledOrNoPackageManager) {
    Install("echo \"dpkg-query: package '$2' is not installed\" >&2\nexit 1\n");
    EXPECT_EQ(CUtility::GetLocalSetupVersion("MRV"), "");
    ASSERT_EQ(unlink(bin_.file("dpkg").c_str()), 0);
    testsupport::ScopedEnv empty("PATH", bin_.path().c_str());
    EXPECT_EQ(CUtility::GetLocalSetupVersion("MRV"), "");
}

// In a host that ignores SIGCHLD the kernel reaps dpkg and its status is
// lost: its answer is read all the same, by both look-ups.
TEST_F(SetupVersion, AHostThatIgnoresSIGCHLDStillGetsTheAnswer) {
    Install("[ \"$1\" = -s ] && [ \"$2\" = harbrowMRV ] || exit 3\n"
            "printf 'Package: harbrowMRV\\nStatus: install ok installed\\nVersion: 1.0.3.7\\n'\n");
    // The signal setting belongs to the whole process, so it is changed in a child and the test
    // runner can go on waiting for its own children.
    const int result = testsupport::RunInChild([] {
        signal(SIGCHLD, SIG_IGN);
        if (CUtility::GetLocalSetupVersion("MRV") != "1.0.3.7") return 1;
        return InstalledSetupVersion() == "1.0.3.7" ? 0 : 2;
    });
    EXPECT_EQ(result, 0) << "1: the client's look-up; 2: the update check's";
}

// The update check's reading of the status answer: from the first
// "Version" anywhere, whatever field holds it, to the end of that line,
// without blanks.
TEST(InstalledSetupVersion, FromTheFirstVersionWithoutBlanks) {
    // The colon is looked for after the first "Version", so "Description: Version 2 : new" skips
    // the 2 and gives "new". A missing colon or a missing line feed gives an empty result, not a
    // partial one.
    const struct {
        const char* name;
        const char* status;
        const char* version;
    } cases[] = {
        {"version line", "Package: harbrowMRV\nStatus: install ok installed\nVersion: 1.0.3.7\n", "1.0.3.7"},
        {"blanks inside and around", "Version:\t1.0 .3 .7 \nDescription: x\n", "1.0.3.7"},
        {"an earlier field naming it", "Config-Version: 0.9.0\nVersion: 1.0.3.7\n", "0.9.0"},
        {"the marker inside a value", "Description: Version 2 : new\nVersion: 1.0\n", "new"},
        {"no colon after it", "Version 1.0\n", ""},
        {"no line feed after it", "Version: 1.0", ""},
        {"no marker", "Package: harbrowMRV\n", ""},
        {"empty answer", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SetupVersionFromStatus(c.status), c.version) << c.name;
}

// The update check's version is dpkg's answer for the client package read
// from its first "Version", which need not be the "Version:" line.
TEST_F(SetupVersion, InstalledVersionAsksDpkgForTheClientPackage) {
    // The second case is where the two look-ups differ: GetLocalSetupVersion passes over
    // "Config-Version", while this one takes 0.9.0 from it and drops the blank and the tab.
    const struct {
        const char* name;
        const char* answer;  // printf format of dpkg's answer
        const char* version;
    } cases[] = {
        {"the version line", "Package: harbrowMRV\\nStatus: install ok installed\\nVersion: 1.0.3.7 \\n", "1.0.3.7"},
        {"an earlier field naming it",
         "Package: harbrowMRV\\nStatus: install ok installed\\nConfig-Version: 0.9 .0\\t\\nVersion: 1.0.3.7\\n", "0.9.0"},
    };
    for (const auto& c : cases) {
        // The doubled backslashes reach the script as \n and \t, which its printf expands. The
        // test on $# also rejects any argument beyond the two expected.
        Install("[ \"$1\" = -s ] && [ \"$2\" = harbrowMRV ] && [ $# = 2 ] || exit 3\nprintf '" +
                std::string(c.answer) + "'\n");
        EXPECT_EQ(InstalledSetupVersion(), c.version) << c.name;
    }
    Install("echo \"dpkg-query: package '$2' is not installed\" >&2\nexit 1\n");
    EXPECT_EQ(InstalledSetupVersion(), "");
}

// A global because an atexit handler takes no arguments; it is set before the fork so that the
// child inherits the path.
std::string g_exitMarker;
void WriteExitMarker() { WriteAll(g_exitMarker, "exit handler ran"); }

TEST(Process, StartWaitAndArguments) {
    ScratchDir dir;
    const std::string out = dir.file("out");
    // With "sh -c", the first argument after the script becomes $0 and the next one $1. The blank
    // in "arg one" shows that arguments are passed on whole and not split again.
    const std::string script = "printf '%s|%s' \"$0\" \"$1\" > " + out;
    char sh[] = "sh", dashC[] = "-c", name[] = "named", arg[] = "arg one";
    // The argument array wants writable char pointers, so the script is copied into a vector and
    // terminated by hand.
    std::vector<char> body(script.begin(), script.end());
    body.push_back('\0');
    char* args[] = {sh, dashC, body.data(), name, arg, nullptr};
    // Waiting is needed here: the output file is read straight afterwards.
    EXPECT_EQ(CUtility::StartupProcess("sh", args, true), 0);
    EXPECT_EQ(ReadAll(out), "named|arg one");
}

// A program that cannot be started answers 1 at once, with or without
// waiting; no child runs the parent's exit handlers.
TEST(Process, ProgramThatCannotStartAnswersOne) {
    ScratchDir dir;
    g_exitMarker = dir.file("marker");
    const int rc = testsupport::RunInChild([] {
        // A child that failed to start its program and then left through exit() would run this
        // inherited handler and leave the marker.
        atexit(WriteExitMarker);
        char name[] = "no-such-program";
        char* args[] = {name, nullptr};
        const bool bothFail = CUtility::StartupProcess("/nonexistent/no-such-program", args, true) == 1 &&
                              CUtility::StartupProcess("no-such-program-on-path", args, false) == 1;
        // _exit passes over the handlers, so this process cannot write the marker itself. The
        // return after it is never reached; it only gives the lambda its int result.
        _exit(bothFail ? 0 : 2);
        return 3;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(CUtility::IsFileExist(g_exitMarker.c_str()));
}

TEST(Process, FindsRunningExecutable) {
    char self[4096];
    // readlink does not terminate its result, so one byte is held back for the zero added below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    EXPECT_TRUE(CUtility::IsProcessExist(self));
    EXPECT_FALSE(CUtility::IsProcessExist(std::string(self) + ".missing"));
    EXPECT_FALSE(CUtility::IsProcessExist(""));

    // A started child is found by its program file while it runs.
    ScratchDir dir;
    // A private copy of sleep has a path that no other process runs, so the check before the fork
    // is surely false and a later match can only be this child.
    const std::string copy = dir.file("sleeper");
    ASSERT_EQ(CUtility::copy_file("/bin/sleep", copy.c_str()), 0);
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    EXPECT_FALSE(CUtility::IsProcessExist(copy));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(copy.c_str(), "sleeper", "5", static_cast<char*>(nullptr));
        _exit(1);
    }
    bool found = false;
    // Until execl has run, the child still shows the test's own program file. The loop allows
    // about two seconds, 200 times 10 ms, well inside the child's five seconds of sleep.
    for (int i = 0; i < 200 && !found; ++i) {
        found = CUtility::IsProcessExist(copy);
        if (!found) usleep(10000);
    }
    // The child is ended and reaped before the result is checked, so a failed check leaves no
    // process behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(found);
}

TEST(Files, CopyFile) {
    ScratchDir dir;
    std::string data;
    // Because 31 is odd, the sequence passes through all 256 byte values, zero and line feed
    // included, before it repeats; a copy that treats the data as text would show.
    for (int i = 0; i < 10000; ++i) data.push_back(static_cast<char>(i * 31));
    WriteAll(dir.file("src"), data);
    EXPECT_EQ(CUtility::copy_file(dir.file("src").c_str(), dir.file("dst").c_str()), 0);
    EXPECT_EQ(ReadAll(dir.file("dst")), data);
    EXPECT_EQ(CUtility::copy_file(dir.file("none").c_str(), dir.file("dst2").c_str()), -1);
    // A missing source must be noticed before the target is created, so no empty file is left.
    EXPECT_FALSE(CUtility::IsFileExist(dir.file("dst2").c_str()));
    EXPECT_EQ(CUtility::copy_file(dir.file("src").c_str(), dir.file("no/dst").c_str()), -1);
}

TEST(Files, DeleteDirFileRemovesLinkNotItsTarget) {
    ScratchDir dir, other;
    WriteAll(other.file("keep"), "k");
    const std::string tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    WriteAll(tree + "/sub/f", "f");
    WriteAll(tree + "/g", "g");
    // The link points to a folder outside the tree; a delete that followed it would take "keep"
    // with it.
    ASSERT_EQ(symlink(other.path().c_str(), (tree + "/link").c_str()), 0);
    EXPECT_TRUE(CUtility::DeleteDirFile(tree));
    struct stat st;
    // lstat looks at the name itself, so a link left in its place would not pass for a deleted
    // tree.
    EXPECT_NE(lstat(tree.c_str(), &st), 0);
    EXPECT_TRUE(CUtility::IsFileExist(other.file("keep").c_str()));
    EXPECT_FALSE(CUtility::DeleteDirFile(dir.file("missing")));
}

// An empty file counts as existing; a folder, a missing name and a null pointer do not.
TEST(Files, IsFileExistOnlyForRegularFiles) {
    ScratchDir dir;
    WriteAll(dir.file("f"), "");
    EXPECT_TRUE(CUtility::IsFileExist(dir.file("f").c_str()));
    EXPECT_FALSE(CUtility::IsFileExist(dir.path().c_str()));
    EXPECT_FALSE(CUtility::IsFileExist(dir.file("none").c_str()));
    EXPECT_FALSE(CUtility::IsFileExist(nullptr));
}

TEST(Files, CurrentDirectory) {
    ScratchDir dir;
    testsupport::ScopedCwd cwd(dir.path());
    char real[4096];
    // The expected path is resolved first, because the scratch folder may be reached through a
    // symbolic link that the reported directory no longer shows.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(CUtility::getCurrentDirectory(), real);
}

// Network identity against the kernel's own view in /sys/class/net.
TEST(Network, MacAddressesMatchTheKernel) {
    std::set<std::string> kernel;
    std::string nonLoopback;
    std::string listing;
    ASSERT_EQ(testsupport::RunProgram({"ls", "/sys/class/net"}, "", &listing), 0);
    std::istringstream names(listing);
    for (std::string name; names >> name;) {
        std::string addr = ReadAll("/sys/class/net/" + name + "/address");
        std::string compact;
        // Reduces "aa:bb:cc:dd:ee:ff" and its line feed to "AABBCCDDEEFF", the form in which
        // GetAllMacAddresses lists its entries.
        for (char c : addr)
            if (isxdigit(static_cast<unsigned char>(c)))
                compact.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
        // Only six-byte addresses are kept; interfaces with a shorter, longer or empty address are
        // left out.
        if (compact.size() == 12) kernel.insert(compact);
    }
    const std::string all = CUtility::GetAllMacAddresses();
    std::vector<std::string> pieces;
    CUtility::split_str(all, ",", pieces);
    // The check goes one way: each reported address must be known to the kernel, but an interface
    // may go unreported, and an empty list passes.
    for (const std::string& mac : pieces) EXPECT_EQ(kernel.count(mac), 1u) << mac;

    const std::string local = CUtility::GetLocalMacAddress();
    if (!local.empty()) {
        // Seventeen characters are twelve digits and five dashes, unlike the undivided form in the
        // full list.
        ASSERT_EQ(local.size(), 17u);
        std::string compact;
        for (char c : local)
            if (c != '-') compact.push_back(c);
        EXPECT_EQ(kernel.count(compact), 1u) << local;
    }
    const std::string ip = CUtility::GetLocalIP();
    // A host without a network may answer with an empty address, so the checks apply only when
    // there is one.
    if (!ip.empty()) {
        EXPECT_NE(ip, "127.0.0.1");
        std::string addrs;
        ASSERT_EQ(testsupport::RunProgram({"hostname", "-I"}, "", &addrs), 0);
        EXPECT_NE(addrs.find(ip), std::string::npos) << ip << " not in " << addrs;
    }
}

}  // namespace
