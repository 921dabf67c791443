// The one program start: whatever the starting process did to itself
// (descriptors without close-on-exec, a blocked signal, ignored and handled
// ones, a private umask over the user's kept one, a thread that allocates),
// the compiled start probe started in each of the unit's ways reports what
// the same probe reports when started from the test's own session.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ProgramStart.h"
#include "StartProbe.h"
#include "TestSupport.h"

namespace {

using programstart::StartOptions;

bool EndedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

int WaitFor(pid_t pid) {
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Each way of starting, run in the dirty process; 0 when the probe started
// and ended with status 0.
struct Kind {
  const char* name;
  int (*start)(char* argv[]);
};

const Kind kKinds[] = {
    {"plain",
     [](char* argv[]) {
       pid_t pid = 0;
       if (programstart::Start(argv[0], argv, StartOptions(), &pid) != 0) return 10;
       return EndedWithZero(WaitFor(pid)) ? 0 : 11;
     }},
    {"output read",
     [](char* argv[]) {
       std::string output;
       int status = -1;
       if (programstart::RunForOutput(argv[0], argv, StartOptions(), 20000, &output, &status) != 0) return 20;
       return EndedWithZero(status) ? 0 : 21;
     }},
    {"detached",
     [](char* argv[]) {
       // The detached program is handed to the nearest reaper: this process.
       if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 30;
       if (programstart::StartDetached(argv[0], argv, StartOptions()) != 0) return 31;
       int status = -1;
       while (wait(&status) < 0 && errno == EINTR) {
       }
       return EndedWithZero(status) ? 0 : 32;
     }},
    {"with named descriptors",
     [](char* argv[]) {
       const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
       StartOptions how;
       how.stdinFd = programstart::kNullDevice;
       how.stdoutFd = out;
       how.stderrFd = out;
       how.folder = "/";
       pid_t pid = 0;
       if (programstart::Start(argv[0], argv, how, &pid) != 0) return 40;
       return EndedWithZero(WaitFor(pid)) ? 0 : 41;
     }},
    {"from a child of the caller's own",
     [](char* argv[]) {
       const programstart::PreparedStart start(argv[0], argv, StartOptions());
       if (start.error() != 0) return 50;
       const pid_t pid = fork();
       if (pid == 0) _exit(start.Exec() == 0 ? 126 : 127);
       return EndedWithZero(WaitFor(pid)) ? 0 : 51;
     }},
};

TEST(ProgramStart, TheStartedProgramGetsWhatTheSessionGivesIt) {
  for (const mode_t userMask : {mode_t{022}, mode_t{027}}) {
    const testsupport::StartProbeReport session = testsupport::StartProbeFromSession(userMask);
    ASSERT_TRUE(session.bRead);
    for (const Kind& kind : kKinds) {
      char maskText[8];
      snprintf(maskText, sizeof maskText, "%04o", static_cast<unsigned>(userMask));
      SCOPED_TRACE(std::string(kind.name) + ", user umask " + maskText);
      testsupport::ScratchDir reports("program-start");
      const int result = testsupport::RunInChild([&] {
        testsupport::DirtyThisProcessForStartProbe();
        // The client's way: the user's umask kept, a private one set.
        umask(userMask);
        programstart::RecordUserUmask(userMask);
        umask(077);
        setenv("TUVK_START_PROBE_OUT", reports.path().c_str(), 1);
        // A thread that allocates all the while: the child of the fork must
        // not need the allocator's lock.
        std::atomic<bool> stop{false};
        std::thread busy([&stop] {
          while (!stop) delete[] new char[64];
        });
        std::string probe = testsupport::StartProbePath();
        char* argv[] = {&probe[0], nullptr};
        const int started = kind.start(argv);
        stop = true;
        busy.join();
        return started;
      });
      ASSERT_EQ(result, 0);
      const auto found = testsupport::ReadStartProbeReports(reports.path());
      ASSERT_EQ(found.size(), 1u);
      ASSERT_TRUE(found[0].bRead);
      EXPECT_EQ(testsupport::DescribeStartProbe(found[0]), testsupport::DescribeStartProbe(session));
    }
  }
}

// The recorded umask is for the copies of the unit in the process and in
// the web processes, which inherit the environment: never for a program.
TEST(ProgramStart, TheRecordedUmaskStaysOutOfTheProgramsEnvironment) {
  const int result = testsupport::RunInChild([] {
    programstart::RecordUserUmask(027);
    if (programstart::RecordedUserUmask() != 027) return 1;
    char env[] = "env";
    char* argv[] = {env, nullptr};
    std::string output;
    int status = -1;
    if (programstart::RunForOutput("env", argv, StartOptions(), 20000, &output, &status) != 0) return 2;
    if (!EndedWithZero(status) || output.find("PATH=") == std::string::npos) return 3;
    if (output.find(programstart::kUserUmaskVariable) != std::string::npos) return 4;
    programstart::ForgetUserUmask();
    return programstart::RecordedUserUmask() == -1 ? 0 : 5;
  });
  EXPECT_EQ(result, 0);
}

// A program that cannot start is reported, whatever the way, and leaves no
// process to reap.
TEST(ProgramStart, AFailedStartIsReportedAndLeavesNoChild) {
  testsupport::ScratchDir scratch("program-start-fail");
  const std::string missingFolder = scratch.file("missing");
  const std::string notExecutable = scratch.file("plain-file");
  testsupport::WriteAll(notExecutable, "#!/bin/sh\n");
  chmod(notExecutable.c_str(), 0644);
  struct Case {
    const char* name;
    std::string program;
    const char* folder;
    int error;
  };
  const Case cases[] = {
      {"not on PATH", "tuvk-no-such-program", nullptr, ENOENT},
      {"no such file", scratch.file("absent"), nullptr, ENOENT},
      {"not executable", notExecutable, nullptr, EACCES},
      {"missing working folder", "true", missingFolder.c_str(), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string program = c.program;
    char* argv[] = {&program[0], nullptr};
    StartOptions how;
    how.folder = c.folder;
    pid_t pid = -1;
    EXPECT_EQ(programstart::Start(program.c_str(), argv, how, &pid), c.error);
    EXPECT_EQ(programstart::StartDetached(program.c_str(), argv, how), c.error);
    std::string output;
    int status = 0;
    EXPECT_EQ(programstart::RunForOutput(program.c_str(), argv, how, 5000, &output, &status), c.error);
    EXPECT_EQ(testsupport::ZombieChildren(getpid()), 0);
  }
}

// The output is read to the end and the exit status kept; a program that
// outlives the limit is killed and reaped.
TEST(ProgramStart, OutputIsReadAndAnOverrunIsEnded) {
  char sh[] = "sh", c[] = "-c", script[] = "printf 'one\\ntwo\\n'; exit 3";
  char* argv[] = {sh, c, script, nullptr};
  std::string output;
  int status = -1;
  ASSERT_EQ(programstart::RunForOutput("sh", argv, StartOptions(), 20000, &output, &status), 0);
  EXPECT_EQ(output, "one\ntwo\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  char sleepName[] = "sleep", seconds[] = "30";
  char* sleepArgv[] = {sleepName, seconds, nullptr};
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(programstart::RunForOutput("sleep", sleepArgv, StartOptions(), 300, &output, &status), ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(testsupport::ZombieChildren(getpid()), 0);

  // A host that ignores SIGCHLD: the output, and no wait without end.
  const int ignoring = testsupport::RunInChild([&argv] {
    signal(SIGCHLD, SIG_IGN);
    std::string text;
    int lost = -1;
    const int result = programstart::RunForOutput("sh", argv, StartOptions(), 20000, &text, &lost);
    return result == ECHILD && text == "one\ntwo\n" ? 0 : 1;
  });
  EXPECT_EQ(ignoring, 0);
}

}  // namespace
