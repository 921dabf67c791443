// Flow log: tags and columns handed to the writer, whole messages of any
// length, several processes sharing the log folder, and the removal of old
// log files.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>
#include <map>
#include <set>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DetailedLog.h"
#include "LocalFile.h"
#include "TestSupport.h"
#include "xlog.h"

using testsupport::ScratchDir;

namespace {

// Splits at line feeds, so a message broken over two lines shows up as an extra element.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::ReadAll(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Builds the name under which the writer stores the day's log, for example "log_20240131.log" for
// the prefix "log". The date is in local time, not UTC.
std::string TodayFile(const std::string& dir, const std::string& prefix) {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char day[16];
    strftime(day, sizeof day, "%Y%m%d", &local);
    return dir + "/" + prefix + "_" + day + ".log";
}

TEST(FlowLog, TagsByType) {
    // Covers the types 0 to 16 and one value beyond each end. Unknown types give an empty string,
    // not null, and so does type 1, which lies inside the range.
    const std::pair<int, const char*> tags[] = {
        {0, "START_RESULT"}, {1, ""},           {2, "    CHECK   "}, {3, "    REPAIR  "},
        {4, "    CLICK   "}, {5, "  KEY_STATE "}, {6, "    ERROR   "}, {7, "    EXIT    "},
        {8, "    UPDATE  "}, {9, "    INIT    "}, {10, "  DOWNLOAD  "}, {11, "  CL_RESULT "},
        {12, "  UP_RESULT "}, {13, "  RE_RESULT "}, {14, "  CH_RESULT "}, {15, "    INFO    "},
        {16, "    BLANK   "}, {17, ""},           {-1, ""},
    };
    for (const auto& t : tags) {
        EXPECT_STREQ(CDetailedLog::TagForType(t.first), t.second) << t.first;
        // A tag that is present has exactly 12 characters, blanks included, which keeps the
        // columns after it aligned.
        const size_t len = strlen(t.second);
        EXPECT_TRUE(len == 0 || len == 12) << t.first;
    }
}

TEST(FlowLog, Columns) {
    // The file column is 31 characters wide: "Utility.cpp" has 11, so 20 blanks follow. The
    // folders are removed first, and a longer name loses its end.
    EXPECT_EQ(CDetailedLog::FileColumn("/src/client/custom/Utility.cpp"),
              "Utility.cpp" + std::string(20, ' '));
    EXPECT_EQ(CDetailedLog::FileColumn("main.cpp"), "main.cpp" + std::string(23, ' '));
    const std::string forty(40, 'f');
    EXPECT_EQ(CDetailedLog::FileColumn(("dir/" + forty).c_str()), std::string(31, 'f'));
    // The function column is 36 wide and drops the text up to the first "::" only, so "A::B::C"
    // keeps "B::C" with 32 blanks behind it.
    EXPECT_EQ(CDetailedLog::FunctionColumn("CContextWnd::TestFinish"),
              "TestFinish" + std::string(26, ' '));
    EXPECT_EQ(CDetailedLog::FunctionColumn("main"), "main" + std::string(32, ' '));
    EXPECT_EQ(CDetailedLog::FunctionColumn("A::B::C"), "B::C" + std::string(32, ' '));
    EXPECT_EQ(CDetailedLog::FunctionColumn(std::string(50, 'g').c_str()), std::string(36, 'g'));
}

TEST(FlowLog, LinesReachTheFileWhole) {
    ScratchDir dir;
    const std::string logDir = dir.file("log");
    ASSERT_TRUE(xlog_init(logDir.c_str(), "log", true, ""));
    EXPECT_EQ(CDetailedLog::WriteFlowLog(42, "/a/b/Some.cpp", "CX::Run", 6, "failed %s %d",
                                         "open", 7),
              1);
    // With the terminator these texts need 5120 and 5121 bytes, so the pair lies on both sides of
    // a 5120-byte limit. The third goes far beyond it. All three must arrive uncut.
    const std::string at5119(5119, 'x');
    const std::string at5120(5120, 'y');
    const std::string big(20000, 'z');
    CDetailedLog::WriteFlowLog(1, "f.cpp", "g", 15, "%s", at5119.c_str());
    CDetailedLog::WriteFlowLog(2, "f.cpp", "g", 15, "%s", at5120.c_str());
    CDetailedLog::WriteFlowLog(3, "f.cpp", "g", 15, "%s", big.c_str());
    // Outside text given as an argument is never read as a format.
    CDetailedLog::WriteFlowLog(4, "f.cpp", "g", 15, "%s", "%n%s%s%x");
    // Flushing and closing come before the file is read, so that all the messages handed over are
    // in it.
    xlog_flush_sync();
    xlog_close();

    const std::vector<std::string> lines = Lines(TodayFile(logDir, "log"));
    // Five calls must give five lines. A long message cut into several log lines would raise the
    // number.
    ASSERT_EQ(lines.size(), 5u);
    // Checks the column order: tag, file, function, number, then the text. "Some.cpp" takes 8 of
    // 31 characters and "Run" 3 of 36, which gives the 23 and 33 blanks.
    const std::string head = "][    ERROR   ][Some.cpp" + std::string(23, ' ') + "][Run" +
                             std::string(33, ' ') + "][42] failed open 7";
    EXPECT_NE(lines[0].find(head), std::string::npos) << lines[0];
    const std::string* bodies[] = {&at5119, &at5120, &big};
    for (int i = 0; i < 3; ++i) {
        const std::string& line = lines[1 + i];
        // Compares the end of the line, because what stands before the columns varies. The "] " in
        // front of the body shows that the message begins there and has lost nothing at its start.
        const std::string tail = "] " + *bodies[i];
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << "message " << i;
    }
    EXPECT_NE(lines[4].find("][4] %n%s%s%x"), std::string::npos);
}

// Three processes (two renderers sharing the "logV8" file, one browser
// process on "log") write side by side with two threads each; long lines
// included. No line may be lost, split or mixed with another.
TEST(FlowLog, ProcessesSharingTheFolderLoseAndSplitNoLine) {
    ScratchDir dir;
    const std::string logDir = dir.file("log");
    const int kLines = 400;
    const char* prefixes[] = {"logV8", "logV8", "log"};
    std::vector<pid_t> children;
    for (int proc = 0; proc < 3; ++proc) {
        // Empties the stdio buffers before the fork. Otherwise the child would inherit pending
        // output and could print it a second time.
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The log is opened in the child, after the fork, because fork() copies only the
            // calling thread: a writer thread started earlier would not exist here.
            xlog_init(logDir.c_str(), prefixes[proc], true, "");
            auto writer = [&](int thread) {
                for (int seq = 0; seq < kLines; ++seq) {
                    // Every 7th line is longer than the fixed message buffer.
                    const size_t len = seq % 7 == 0 ? 6000 + seq : 20 + seq % 50;
                    // Each writer fills its lines with a letter of its own, from 'a' to 'f';
                    // process 1, thread 1 uses 'd'. A stray piece of another writer's line thus
                    // shows up as a wrong letter.
                    const std::string body(len, static_cast<char>('a' + (proc * 2 + thread)));
                    // The message names its process, thread, sequence number and body length,
                    // which is all the parent needs to rebuild the expected body.
                    CDetailedLog::WriteFlowLog(seq, __FILE__, "T::W", 15, "p%d t%d s%d n%zu %s",
                                               proc, thread, seq, len, body.c_str());
                }
            };
            std::thread other(writer, 1);
            writer(0);
            // The second thread has to finish before the log is closed, or it would still be
            // writing into it. _exit then ends the child without running the exit handlers and the
            // remaining tests inherited from the parent.
            other.join();
            xlog_close();
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        // The value -1 does not count as a normal exit for WIFEXITED. If the wait below runs out
        // after 6000 rounds of 10 ms, about a minute, status is still -1 and the child gets killed
        // and collected.
        int status = -1;
        // Bounded: the children write a few MB and end.
        for (int i = 0; i < 6000 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
        if (!WIFEXITED(status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "writer process did not end";
        }
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    std::map<std::string, std::set<std::string>> seen;
    for (const char* prefix : {"logV8", "log"}) {
        for (const std::string& line : Lines(TodayFile(logDir, prefix))) {
            // The columns before the message are joined by "][", so "] p" first occurs where the
            // message starts. Adding 2 skips the bracket and the blank.
            const size_t at = line.find("] p");
            ASSERT_NE(at, std::string::npos) << line.substr(0, 200);
            int proc = -1, thread = -1, seq = -1;
            size_t len = 0;
            int consumed = 0;
            // %n stores the number of characters read so far but does not count as a conversion,
            // hence 4 and not 5. The blank before it skips the separator, so consumed points at
            // the first body character.
            ASSERT_EQ(sscanf(line.c_str() + at + 2, "p%d t%d s%d n%zu %n", &proc, &thread, &seq,
                             &len, &consumed),
                      4);
            const std::string body = line.substr(at + 2 + consumed);
            ASSERT_EQ(body, std::string(len, static_cast<char>('a' + (proc * 2 + thread))))
                << "line of p" << proc << " t" << thread << " s" << seq << " damaged";
            // Catches a line that is intact but landed in another process's file.
            EXPECT_EQ(std::string(prefix), prefixes[proc]);
            const std::string id = std::to_string(proc) + "/" + std::to_string(thread) + "/" +
                                   std::to_string(seq);
            // insert() reports false for an id already present, so a line written twice is noticed
            // here and cannot make up for a lost one in the totals below.
            EXPECT_TRUE(seen[prefix].insert(id).second) << "duplicate " << id;
        }
    }
    // Two processes with two threads and 400 lines each give 1600 lines in "logV8"; the single
    // process on "log" gives 800. With damage and duplicates excluded above, equal totals mean
    // that no line is missing.
    EXPECT_EQ(seen["logV8"].size(), 4u * kLines);
    EXPECT_EQ(seen["log"].size(), 2u * kLines);
}

// Sets access and modification time to now minus the given age; a negative age puts them into the
// future. ASSERT_EQ needs a void function and, on failure, leaves only this helper, not the
// calling test.
void SetAge(const std::string& path, time_t secondsAgo) {
    struct timeval times[2];
    const time_t when = time(nullptr) - secondsAgo;
    times[0].tv_sec = times[1].tv_sec = when;
    times[0].tv_usec = times[1].tv_usec = 0;
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

TEST(LocalFile, DeleteLogFileRemovesFilesFiveDaysOld) {
    ScratchDir dir;
    // The limit is 432000 seconds, that is 5 * 86400, and an age of exactly that is already
    // removed. The younger file has a margin of 60 seconds, so the running time of the test does
    // not push it over the limit.
    const struct {
        const char* name;
        time_t age;
        bool kept;
    } files[] = {
        {"log_old.log", 10 * 86400, false},
        {"log_exactly.log", 432000, false},
        {"log_younger.log", 432000 - 60, true},
        {"logV8_today.log", 0, true},
        {"console_future.log", -3600, true},
    };
    for (const auto& f : files) {
        testsupport::WriteAll(dir.file(f.name), "x\n");
        SetAge(dir.file(f.name), f.age);
    }
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    testsupport::WriteAll(dir.file("sub/inner.log"), "x\n");
    // The folder is aged after inner.log has been created, because adding a file renews the
    // folder's modification time.
    SetAge(dir.file("sub"), 30 * 86400);
    SetAge(dir.file("sub/inner.log"), 30 * 86400);

    CLocalFile::DeleteLogFile(dir.path().c_str());
    for (const auto& f : files) EXPECT_EQ(CLocalFile::FileExists(dir.file(f.name).c_str()), f.kept) << f.name;
    // The clean-up does not descend: an old file in a subfolder stays, whatever its age.
    EXPECT_TRUE(CLocalFile::FileExists(dir.file("sub/inner.log").c_str()));
}

TEST(LocalFile, DeleteLogFileOnMissingFolderReportsAndReturns) {
    ScratchDir dir;
    testing::internal::CaptureStderr();
    CLocalFile::DeleteLogFile(dir.file("none").c_str());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("opendir failed"), std::string::npos);
}

TEST(LocalFile, ExistsSizeAndFolderRemoval) {
    ScratchDir dir;
    testsupport::WriteAll(dir.file("f"), "12345");
    EXPECT_TRUE(CLocalFile::FileExists(dir.file("f").c_str()));
    // A folder exists but is not a file, so the answer is false.
    EXPECT_FALSE(CLocalFile::FileExists(dir.path().c_str()));
    EXPECT_FALSE(CLocalFile::FileExists(dir.file("none").c_str()));
    EXPECT_EQ(CLocalFile::GetFileSize(dir.file("f").c_str()), 5);
    // A missing file gives the same 0 as an empty one; the size alone cannot tell them apart.
    EXPECT_EQ(CLocalFile::GetFileSize(dir.file("none").c_str()), 0);

    ScratchDir other;
    testsupport::WriteAll(other.file("keep"), "k");
    const std::string tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/deep").c_str(), 0755), 0);
    testsupport::WriteAll(tree + "/deep/a", "a");
    // The link leads out of the tree that is about to be deleted. The removal must take away the
    // link itself and not follow it, or it would delete "keep" in the other folder.
    ASSERT_EQ(symlink(other.path().c_str(), (tree + "/link").c_str()), 0);
    CLocalFile::DeleteDirFile(tree);
    struct stat st;
    EXPECT_NE(lstat(tree.c_str(), &st), 0);
    EXPECT_TRUE(CLocalFile::FileExists(other.file("keep").c_str()));
}

}  // namespace
