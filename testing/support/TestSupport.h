// Helpers every component's tests share: scratch folders, files, the
// environment, and running programs with an argument vector and a bounded wait.
#ifndef TUVK_TESTING_TEST_SUPPORT_H
#define TUVK_TESTING_TEST_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "Hex.h"

namespace testsupport {

// A fresh folder under the temporary directory, removed with its contents
// when the object goes away.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "tuvktest");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Changes the working directory for the object's life time.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();

private:
    std::string previous_;
};

// Sets (or, with nullptr, unsets) an environment variable for the object's
// life time.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

std::string ReadAll(const std::string& path);
// The regular files of a folder one after another, in name order (a flow
// log's day files, say); empty when the folder cannot be read.
std::string ReadFolder(const std::string& dir);
// The entry names of the folder open at `fd`, sorted, without "." and "..";
// read through that very open description (no new lookup), so a descriptor
// kept on a folder since closed to its holder still lists it. Empty when it
// cannot be read. `fd` stays open.
std::vector<std::string> NamesIn(int fd);
Bytes ReadAllBytes(const std::string& path);
void WriteAll(const std::string& path, const std::string& data);
void WriteAll(const std::string& path, const Bytes& data);

// Puts a whole file at `path`: written, given `mode` and (unless `owner` is
// -1) the owner `owner`:`owner` under a temporary name in the same folder,
// then renamed in over whatever is there. A program that watches or polls
// the name (inotify's close or move, a look now and then, a run of it) meets
// no file or the whole one, never one half written or still root's. False
// when a step fails; the temporary name is then gone.
bool MoveInWhole(const std::string& path, const std::string& data, mode_t mode,
                 uid_t owner = static_cast<uid_t>(-1));
bool MoveInWhole(const std::string& path, const Bytes& data, mode_t mode,
                 uid_t owner = static_cast<uid_t>(-1));

// The number of open descriptors of this process (-1 when it cannot be
// read): the same before and after shows that nothing was left open.
int OpenDescriptors();

// Waits (bounded) until the thread `tid` of this process sleeps in a futex
// wait, as a thread does that waits for a lock another thread holds; false
// when it did not within timeoutMs. A test that knows no other lock can be
// taken meanwhile learns so that the thread reached that lock.
bool WaitForThreadToBlock(pid_t tid, int timeoutMs = 15000);

// Children of the process `parent` that ended and were not reaped.
int ZombieChildren(int parent);

// Runs argv (searched on PATH) with `input` on standard input; returns the
// exit status (-1 when it could not run or was killed after timeoutSeconds).
int RunProgram(const std::vector<std::string>& argv, const std::string& input,
               std::string* output, int timeoutSeconds = 30);

// Runs `body` in a forked child; the child's result (0 to 255) comes back as
// the exit status, -1 on a crash or after timeoutSeconds.
int RunInChild(const std::function<int()>& body, int timeoutSeconds = 30);

// Makes this process the ordinary user `uid` (group `uid`, no supplementary
// groups) for good; false when it cannot. Needs root; for a forked child.
bool BecomeUser(unsigned uid);

// RunInChild as the ordinary user `uid` (group `uid`, no supplementary
// groups): 126 when the child could not become that user. Needs root.
int RunAsUser(unsigned uid, const std::function<int()>& body, int timeoutSeconds = 30);

// A forked process of the ordinary user `uid` that stays while the test goes
// on: it runs `start` (opening and keeping what it wants, as another user who
// holds descriptors would), then waits for finish(), which runs `end` and
// gives its result as the exit status (0 to 255; -1 on a crash, a time-out
// or when start did not give 0). Killed and reaped with the object. Needs
// root.
class UserProcess {
public:
    UserProcess(unsigned uid, const std::function<int()>& start, const std::function<int()>& end,
                int timeoutSeconds = 30);
    ~UserProcess();
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;

    // start's result (126: the child could not become the user), -1 when it
    // never told.
    int started() const { return started_; }
    int finish(int timeoutSeconds = 30);

private:
    pid_t pid_ = -1;
    int go_ = -1;
    int started_ = -1;
};

// A program started for a test (argv[0] is searched on PATH, stdout and
// stderr inherited), with environment changes of its own (a null value
// unsets the name). Killed and reaped with the object.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, const char*>>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // Waits up to timeoutMs for the end: the exit status (0-255), 256 +
    // the signal when a signal ended it, -1 while it still runs.
    int wait(int timeoutMs);
    bool running() { return wait(0) == -1; }
    // SIGKILL and reap; the status as wait gives it.
    int kill();

private:
    int pid_ = -1;
    int status_ = -1;
};

// Lays an empty tmpfs over an existing folder for this process and the
// programs it starts, through a private mount namespace (needs root and a
// process that has started no threads yet); ok() is false where that is not
// possible. The mount goes with the object.
class ScopedEmptyFolder {
public:
    explicit ScopedEmptyFolder(const std::string& folder);
    ~ScopedEmptyFolder();
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    std::string folder_;
};

// The openssl program as an independent peer (SM3 digests, SM4-ECB with
// PKCS#7 padding or none under a 32-hex-digit key). Empty results mean failure.
std::string OpensslSm3Hex(const std::string& data);  // upper-case hex
std::string OpensslSm4Encrypt(const std::string& plain, const std::string& keyHex);
bool OpensslSm4Decrypt(const std::string& cipher, const std::string& keyHex,
                       std::string& plain);
// SM4-ECB with no padding: plain must be whole 16-byte blocks.
Bytes OpensslSm4EncryptBlocks(const Bytes& plain, const std::string& keyHex);

// The sqlite3 program as an independent peer: runs `sql` (statements or a
// dot command) on the database file in batch mode; its standard output, or
// "<failed>" when the program fails.
std::string Sqlite3Peer(const std::string& dbPath, const std::string& sql);

// Shows `contents` as /etc/issue to this process only, through a private
// mount namespace (needs root); ok() is false where that is not possible.
class ScopedIssueFile {
public:
    explicit ScopedIssueFile(const std::string& contents);
    ~ScopedIssueFile();
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    std::string fixture_;
};

// python3's json module as an independent reader of a JSON file: *compact
// gets json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=False),
// *indented json.dumps(indent=4, sort_keys=True, ensure_ascii=False) and a
// line break. False when python3 cannot read or parse the file.
bool PythonJson(const std::string& path, std::string* compact, std::string* indented);

// Moves this process into a mount namespace of its own, once (the calling
// thread and the programs it starts from then on; needs root). False where
// that is not possible. Mounts made after it are seen by this test only.
bool PrivateMountNamespace();

// For this process only: /proc becomes a folder it may not read, as on a
// system that hides it. Call it in a forked child (RunInChild) that has no
// threads: the child moves into a mount namespace of its own and gives up
// the capabilities that pass over file modes (programs it starts get theirs
// back). Needs root; false where that is not possible.
bool MakeProcUnreadable();

// A mount for this test's life time, made only in the test's private mount
// namespace (PrivateMountNamespace; ok() is false where there is none, and
// nothing of the machine's is covered).
class ScopedMount {
public:
    // Binds `source` over `target` (both files or both folders); with
    // readOnly the binding cannot be written, not even by root.
    ScopedMount(const std::string& source, const std::string& target, bool readOnly);
    // An empty tmpfs (mode 0755) over the folder `target`.
    explicit ScopedMount(const std::string& target);
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    std::string target_;
};

// Makes /dev/shm read-only while it lives, for every process of the test,
// those already running included (a read-only binding of it over itself):
// no new POSIX semaphore or shared memory can be made, those open stay
// usable. Only in the private /dev/shm of testing/desktop/isolate.sh --shm
// (which sets TUVK_PRIVATE_SHM); ok() is false elsewhere, and nothing of the
// machine's is covered.
class ReadOnlyShm {
public:
    ReadOnlyShm();
    ~ReadOnlyShm();
    ReadOnlyShm(const ReadOnlyShm&) = delete;
    ReadOnlyShm& operator=(const ReadOnlyShm&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    bool mounted_ = false;
};

// Shows a folder holding only `files` (path below /etc -> contents, such as
// "os-release" or "ssl/certs/ca-certificates.crt") as /etc to this
// process, through the same private mount namespace (needs root): files
// can be made present or absent. ok() is false where that is
// not possible. Make it while the process has a single thread.
class ScopedEtcFolder {
public:
    explicit ScopedEtcFolder(const std::map<std::string, std::string>& files);
    ~ScopedEtcFolder();
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    std::string folder_;
};

}  // namespace testsupport

#endif
