#ifndef TUVK_PROGRAM_START_H
#define TUVK_PROGRAM_START_H

// The one way every program of the package starts another program (the
// client and its web processes, the key libraries inside any host, the key
// tool, the pop-ups). The started program gets what the same program
// started from the user's session gets, whatever the starting process did
// to itself:
// - descriptors 0, 1 and 2 only: every other descriptor is closed in the
//   child, whether or not it was marked close-on-exec;
// - an empty signal mask and every signal at its default disposition
//   (handled and ignored ones alike);
// - the user's umask (below), not a private one the starting process set
//   for its own files.
// Nothing of this is optional. A caller that hands a descriptor on names it
// as what becomes the program's 0, 1 or 2.
//
// The child makes only async-signal-safe calls, so a process with threads
// may start programs; everything the child needs (the program's path, its
// environment) is put together before the fork. A program that cannot be
// started (not found, not executable, a working folder that is missing)
// is reported to the caller as an errno value.

#include <sys/types.h>

#include <string>
#include <vector>

namespace programstart {

// The user's umask, kept by a process that runs with a private one (the
// browser client): recorded in the process's environment under this name,
// so that every copy of this unit in the process (the client's own, the one
// in a key library the client loaded) and in the web processes it starts
// (which inherit the environment) finds it. A program started through this
// unit never sees the name.
constexpr char kUserUmaskVariable[] = "TUVK_USER_UMASK";

// Records the user's umask in the environment. Called while the process has
// no other thread (setenv is not thread-safe), before it sets its private umask.
void RecordUserUmask(mode_t userMask);
// Forgets a recorded umask (a test restoring its process).
void ForgetUserUmask();
// The recorded umask, or -1 when none is recorded: the process's own umask
// then is the user's.
int RecordedUserUmask();

// What becomes one of the program's standard descriptors.
constexpr int kCallerStream = -1;  // the starting process's own 0, 1 or 2
constexpr int kNullDevice = -2;    // /dev/null

struct StartOptions {
  const char* folder = nullptr;  // the working folder; the caller's when null
  int stdinFd = kCallerStream;   // or a descriptor of the caller's, or kNullDevice
  int stdoutFd = kCallerStream;
  int stderrFd = kCallerStream;
};

// Starts program (looked up in PATH when it has no '/') with argv and the
// caller's environment. 0 with the program's process id in *pid once it
// runs (the caller waits for it), or the errno value that kept it from
// starting (nothing is left to reap then).
int Start(const char* program, char* const argv[], const StartOptions& how, pid_t* pid);

// Starts the program as nobody's child, as the leader of a session of its
// own (a double fork: the intermediate process is reaped before this
// returns, the program is handed to the system's reaper). 0 once it runs,
// or the errno value.
int StartDetached(const char* program, char* const argv[], const StartOptions& how);

// Runs the program with its standard output on a pipe and reads that to the
// end (how.stdoutFd is not used). 0 once it ended within timeoutMs (a
// negative limit: none), with its wait status in *status; ETIMEDOUT when it
// outlived the limit (then it was killed and reaped; *output holds what it
// wrote); ECHILD when it ended in a process that ignores SIGCHLD (its status
// is lost; *output holds what it wrote); or the errno value that kept it
// from starting.
int RunForOutput(const char* program, char* const argv[], const StartOptions& how, int timeoutMs,
                 std::string* output, int* status);

// For a process that forks a child of its own which runs for a while
// before it becomes the program (the client's restart waits in its child
// for the old instance to end): the start prepared before the fork, and
// the exec that the child makes, with the same resets as Start.
class PreparedStart {
 public:
  // error() is 0 when the program was found.
  PreparedStart(const char* program, char* const argv[], const StartOptions& how);
  int error() const { return error_; }
  // In the forked child only; async-signal-safe. Returns only when the
  // program could not be started, with the errno value.
  int Exec() const;

 private:
  friend struct StartAccess;
  std::string path_;
  char* const* argv_ = nullptr;
  std::vector<char*> environment_;
  StartOptions how_;
  int userMask_ = -1;
  int maxFd_ = 0;
  int error_ = 0;
};

}  // namespace programstart

#endif
