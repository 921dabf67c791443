/*
 * Gives tests temporary files, child processes, other user ids and private mounts, and asks tools
 * such as openssl, sqlite3 and python3 for results to compare with. The tool helpers go through
 * RunProgram, which feeds standard input, collects standard output and ends in WaitBounded; bodies
 * run in a fork reach the same wait through RunInChild. Scoped types make a change in the
 * constructor and undo it in the destructor, so nested ones must end in reverse order. Mounts are
 * made in a private mount namespace that is entered once and not left again.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// Returning 0 lets nftw carry on after an entry that could not be removed; another value would
// stop the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

// Waits for pid at most timeoutSeconds; kills it after that.
int WaitBounded(pid_t pid, int timeoutSeconds) {
    const time_t deadline = time(nullptr) + timeoutSeconds;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        // Whole seconds are compared with >, so the wait can run up to a second over: with a limit
        // of 5 begun at 100, the kill comes once the clock reads 106.
        if (time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
    // Death by a signal gives -1, the same as a timeout or a failed wait; a normal exit gives 0 to
    // 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ScratchDir::ScratchDir(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the final name over the six X's, hence the
    // writable, terminated copy below.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

// FTW_DEPTH visits the contents before their folder, which must be empty to be removed; FTW_PHYS
// removes symbolic links themselves instead of following them.
ScratchDir::~ScratchDir() { nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

ScopedCwd::ScopedCwd(const std::string& dir) {
    char buf[4096];
    // If getcwd fails, previous_ stays empty and the destructor leaves the working directory
    // alone. The directory belongs to the whole process, so relative paths in other threads move
    // with it.
    if (getcwd(buf, sizeof buf) != nullptr) previous_ = buf;
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}

ScopedCwd::~ScopedCwd() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    }
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // had_ keeps a variable that was set but empty apart from one that was not set; the destructor
    // restores the first and removes the second.
    if (const char* old = getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// The count includes ".", ".." and the descriptor opendir itself uses: with only 0 to 2 open it is
// 6. The difference between two calls is what tells something.
int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

bool WaitForThreadToBlock(pid_t tid, int timeoutMs) {
    // The first field of the syscall file is the number of the system call
    // the thread sleeps in ("running" while it runs).
    const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    // The blank ends the number, so that 202 does not also match a call numbered 2020.
    const std::string futex = std::to_string(SYS_futex) + " ";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::ifstream in(file);
        std::string line;
        if (std::getline(in, line) && line.rfind(futex, 0) == 0) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        usleep(5000);
    }
}

int ZombieChildren(int parent) {
    int zombies = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // A process may end between readdir and this read. ReadAll then returns an empty text, and
        // the missing parenthesis skips the entry.
        const std::string text = ReadAll(std::string("/proc/") + entry->d_name + "/stat");
        // The state and the parent follow the name in parentheses.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        // A process name may itself hold blanks and parentheses, so the last ")" counts: in "12
        // (a) b) Z 7" the text after it and one blank is "Z 7", giving state Z and parent 7.
        std::istringstream(text.substr(close + 2)) >> state >> ppid;
        if (state == 'Z' && ppid == parent) ++zombies;
    }
    if (proc) closedir(proc);
    return zombies;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Writes a temporary file beside the target and renames it over the path, so a reader finds either
// the old contents or the whole new ones. It must be in the same folder because rename does not
// work across file systems. An owner of -1 keeps the current one; otherwise the same number is
// also used as the group.
bool MoveInWhole(const std::string& path, const std::string& data, mode_t mode, uid_t owner) {
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A hidden name that no program looks for (never "<name>.<uid>").
    std::string temporary = folder + "/." + base + ".new-XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    // write may take only part of the data, so the loop goes on from done; an interrupted call is
    // simply repeated.
    for (std::string::size_type done = 0; ok && done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::string::size_type>(n);
    }
    // The owner first: a change of owner clears set-id bits.
    ok = ok && (owner == static_cast<uid_t>(-1) || fchown(fd, owner, static_cast<gid_t>(owner)) == 0);
    ok = ok && fchmod(fd, mode) == 0;
    // close stands to the left of &&, so the descriptor is closed even when an earlier step
    // failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

bool MoveInWhole(const std::string& path, const Bytes& data, mode_t mode, uid_t owner) {
    return MoveInWhole(path, std::string(data.begin(), data.end()), mode, owner);
}

Bytes ReadAllBytes(const std::string& path) {
    const std::string all = ReadAll(path);
    return Bytes(all.begin(), all.end());
}

void WriteAll(const std::string& path, const Bytes& data) {
    WriteAll(path, std::string(data.begin(), data.end()));
}

// Runs argv[0], found through PATH, and returns its exit code, or -1 when it could not start, was
// killed or ran out of time. argv must not be empty. Standard error is not captured, and output is
// filled even when the program reports failure.
int RunProgram(const std::vector<std::string>& argv, const std::string& input,
               std::string* output, int timeoutSeconds) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose close-on-exec while the original pipe ends keep it. The program
    // therefore holds no write end of its own input, which would keep it from ever seeing the end
    // of that input.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends: with out[1] still open here, the read loop below would
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return -1;
    }
    // Inputs are small fixtures: they fit the pipe, so writing first is safe.
    const char* p = input.data();
    size_t left = input.size();
    while (left > 0) {
        ssize_t n = write(in[1], p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Closing the write end is what tells the program that its input is complete.
    close(in[1]);
    std::string collected;
    char block[4096];
    // Without O_NONBLOCK a silent program would hold read for good and the deadline would not be
    // checked.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    const time_t deadline = time(nullptr) + timeoutSeconds;
    for (;;) {
        ssize_t n = read(out[0], block, sizeof block);
        if (n > 0) {
            collected.append(block, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno != EAGAIN && errno != EINTR) break;
        if (time(nullptr) > deadline) break;
        usleep(2000);
    }
    close(out[0]);
    if (output) *output = collected;
    // The limit starts anew here, so reading and waiting together can take about twice
    // timeoutSeconds.
    return WaitBounded(pid, timeoutSeconds);
}

int RunInChild(const std::function<int()>& body, int timeoutSeconds) {
    // Buffered output is flushed first, or the child would hold a copy of it and could print it a
    // second time.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    // _exit skips the exit handlers and static destructors inherited from the test program. Only
    // the low eight bits of the result come back: -1 arrives as 255.
    if (pid == 0) _exit(body() & 0xFF);
    return WaitBounded(pid, timeoutSeconds);
}

// The order matters: once the user id is given up, the process may no longer change its groups.
// Setting the real, effective and saved ids together leaves no way back to root.
bool BecomeUser(unsigned uid) {
    return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
}

// Forks a child that becomes uid, runs start and reports its result as one byte through the ready
// pipe. It then waits on the go pipe until finish sends a byte, and runs end. A start result other
// than 0 ends the child at once, with that result as its exit code.
UserProcess::UserProcess(unsigned uid, const std::function<int()>& start, const std::function<int()>& end,
                         int timeoutSeconds) {
    int ready[2], go[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(go, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // The child must drop its own copy of the write end, or it would not notice the parent
        // closing go_ and would wait for ever.
        close(go[1]);
        const unsigned char result = BecomeUser(uid) ? static_cast<unsigned char>(start() & 0xFF) : 126;
        if (write(ready[1], &result, 1) != 1 || result != 0) _exit(result);
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(125);
        _exit(end() & 0xFF);
    }
    // With this copy closed, a child that dies before reporting makes poll return and read give 0,
    // instead of using up the whole timeout.
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    if (pid_ > 0) {
        pollfd p{ready[0], POLLIN, 0};
        unsigned char result = 0;
        if (poll(&p, 1, timeoutSeconds * 1000) == 1 && read(ready[0], &result, 1) == 1) started_ = result;
    }
    close(ready[0]);
}

UserProcess::~UserProcess() {
    if (go_ != -1) close(go_);
    if (pid_ > 0) {
        // The child may still be waiting or running, so it is killed and then reaped, leaving no
        // zombie.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int UserProcess::finish(int timeoutSeconds) {
    if (pid_ <= 0 || started_ != 0) return -1;
    const char byte = 'g';
    if (write(go_, &byte, 1) != 1) return -1;
    const int status = WaitBounded(pid_, timeoutSeconds);
    // WaitBounded has already reaped the child. Forgetting the pid keeps the destructor from
    // signalling a number the system may have given to another process, and makes a second finish
    // return -1.
    pid_ = -1;
    return status;
}

int RunAsUser(unsigned uid, const std::function<int()>& body, int timeoutSeconds) {
    return RunInChild(
        [&] {
            // 126 means the change of user failed, so a body should not use that value for itself.
            if (!BecomeUser(uid)) return 126;
            return body();
        },
        timeoutSeconds);
}

// Starts argv with the current environment plus the given changes, where a null value removes a
// variable. With empty argv or a failed fork no pid is stored, and wait and kill just return
// status_.
ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, const char*>>& environment) {
    if (argv.empty()) return;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child's environment is made before the fork: in a child of a
    // process with threads, setenv (a lock, malloc) can hang for good.
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const auto& change : environment) changed = changed || change.first == name;
        if (!changed) entries.push_back(entry);
    }
    for (std::size_t i = 0; i < environment.size(); ++i) {
        const auto& [name, value] = environment[i];
        // The last change of a name counts.
        bool later = false;
        // With the changes A=1 and then A=null, the first is dropped for the later one and the
        // second adds nothing, so A is unset in the child.
        for (std::size_t j = i + 1; j < environment.size(); ++j) later = later || environment[j].first == name;
        if (value != nullptr && !later) entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    // Pointers are taken only once entries is complete, since a growing vector would move its
    // strings and leave them dangling.
    for (std::string& entry : entries) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        // The program is looked up in the parent's PATH, not in one given through environment. If
        // it cannot be run, the child exits with 127.
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    pid_ = pid;
}

ChildProcess::~ChildProcess() { kill(); }

// Returns -1 when the time is up but leaves the child running, so wait can be called again. Once
// the child is reaped, later calls return the stored status.
int ChildProcess::wait(int timeoutMs) {
    if (pid_ <= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            // A signal is reported above the range of exit codes: SIGKILL, number 9, gives 265.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
            return status_;
        }
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        usleep(5000);
    }
}

int ChildProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
    }
    return status_;
}

// Hides the folder's contents under an empty tmpfs until the object ends. Without root nothing is
// mounted.
ScopedEmptyFolder::ScopedEmptyFolder(const std::string& folder) : folder_(folder) {
    if (geteuid() != 0) return;
    static bool isolated = false;
    if (!isolated) {
        if (unshare(CLONE_NEWNS) != 0) return;
        // Mounts may be shared with the parent namespace; making them all private keeps the tmpfs
        // from appearing in the rest of the system.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        isolated = true;
    }
    ok_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") == 0;
}

ScopedEmptyFolder::~ScopedEmptyFolder() {
    if (ok_) umount2(folder_.c_str(), MNT_DETACH);
}

// Returns 64 upper-case hex digits, or an empty string if the tool fails or prints something of
// another length.
std::string OpensslSm3Hex(const std::string& data) {
    std::string out;
    if (RunProgram({"openssl", "dgst", "-sm3", "-r"}, data, &out) != 0) return std::string();
    // "-r" prints "<hex> *stdin".
    std::string hex = out.substr(0, out.find(' '));
    for (char& c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return hex.size() == 64 ? hex : std::string();
}

std::string ReadFolder(const std::string& dir) {
    // The set sorts the paths, so the joined text does not depend on the order in which the folder
    // lists its files. Subfolders are not entered.
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.is_regular_file()) names.insert(entry.path().string());
    std::string text;
    for (const auto& name : names) text += ReadAll(name);
    return text;
}

std::vector<std::string> NamesIn(int fd) {
    std::vector<std::string> names;
    // A duplicate shares the offset: start from the first entry.
    if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return names;
    // closedir also closes the descriptor it was given, so the listing works on a duplicate and
    // the caller's fd stays open.
    const int listed = dup(fd);
    DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0) close(listed);
        return names;
    }
    while (const dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Sqlite3Peer(const std::string& dbPath, const std::string& sql) {
    std::string out;
    // A marker rather than an empty string, because a statement without result rows also prints
    // nothing.
    if (RunProgram({"sqlite3", "-batch", dbPath, sql}, "", &out) != 0) return "<failed>";
    return out;
}

// Padding is on, so the result is longer than the input: 16 bytes of plain text give 32.
std::string OpensslSm4Encrypt(const std::string& plain, const std::string& keyHex) {
    std::string out;
    if (RunProgram({"openssl", "enc", "-sm4-ecb", "-e", "-K", keyHex}, plain, &out) != 0)
        return std::string();
    return out;
}

bool OpensslSm4Decrypt(const std::string& cipher, const std::string& keyHex,
                       std::string& plain) {
    // plain is overwritten with whatever the tool printed even when false is returned.
    return RunProgram({"openssl", "enc", "-sm4-ecb", "-d", "-K", keyHex}, cipher, &plain) == 0;
}

// With -nopad the length must be a multiple of 16; otherwise openssl fails and the result is
// empty.
Bytes OpensslSm4EncryptBlocks(const Bytes& plain, const std::string& keyHex) {
    std::string out;
    const std::string in(plain.begin(), plain.end());
    if (RunProgram({"openssl", "enc", "-sm4-ecb", "-e", "-nopad", "-K", keyHex}, in, &out) != 0)
        return Bytes();
    return Bytes(out.begin(), out.end());
}

ScopedIssueFile::ScopedIssueFile(const std::string& contents) {
    if (!PrivateMountNamespace()) return;
    char templ[] = "/tmp/tuvktest-issue.XXXXXX";
    const int fd = mkstemp(templ);
    if (fd < 0) return;
    close(fd);
    fixture_ = templ;
    WriteAll(fixture_, contents);
    // A bind mount needs an existing target, so this works only where /etc/issue is present. The
    // real file is covered, not changed.
    ok_ = mount(fixture_.c_str(), "/etc/issue", nullptr, MS_BIND, nullptr) == 0;
}

ScopedIssueFile::~ScopedIssueFile() {
    if (ok_) umount("/etc/issue");
    if (!fixture_.empty()) unlink(fixture_.c_str());
}

bool PythonJson(const std::string& path, std::string* compact, std::string* indented) {
    static const char script[] =
        "import json, sys\n"
        "with open(sys.argv[1], encoding='utf-8') as f:\n"
        "    value = json.load(f)\n"
        "sys.stdout.write(json.dumps(value, sort_keys=True, separators=(',', ':'),\n"
        "                            ensure_ascii=False) + '\\0')\n"
        "sys.stdout.write(json.dumps(value, indent=4, sort_keys=True, ensure_ascii=False) + '\\n')\n";
    std::string out;
    if (RunProgram({"python3", "-c", script, path}, "", &out) != 0) return false;
    // The script puts a zero byte between the two forms. It cannot occur inside them, as
    // json.dumps escapes control characters. The indented form keeps its final newline.
    const size_t split = out.find('\0');
    if (split == std::string::npos) return false;
    if (compact) *compact = out.substr(0, split);
    if (indented) *indented = out.substr(split + 1);
    return true;
}

bool PrivateMountNamespace() {
    // Tried once per process: a failure is remembered as well, and later calls return false
    // without another attempt.
    static const bool isolated = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return isolated;
}

// Covers /proc and drops capabilities with no way to undo it, so it belongs in a child made for
// the purpose. The mounts come first because they need the rights that are given up afterwards.
bool MakeProcUnreadable() {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, "mode=000") != 0)
        return false;
    // Root reads a folder of mode 000 all the same: the effective set goes.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // The current sets are read first so that only the effective one changes and the permitted and
    // inheritable ones are written back as they were.
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (auto& set : data) set.effective = 0;
    if (syscall(SYS_capset, &header, data) != 0) return false;
    // The result is checked by trying: true is returned only if /proc really cannot be opened.
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return true;
    closedir(proc);
    return false;
}

ScopedMount::ScopedMount(const std::string& source, const std::string& target, bool readOnly) {
    if (!PrivateMountNamespace()) return;
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    // Stored before the read-only step, so the destructor removes the bind mount even if that step
    // fails and ok_ is false.
    target_ = target;
    // A first bind mount ignores MS_RDONLY; the flag takes effect only through a second call with
    // MS_REMOUNT.
    ok_ = !readOnly ||
          mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

ScopedMount::ScopedMount(const std::string& target) {
    if (!PrivateMountNamespace()) return;
    if (mount("tmpfs", target.c_str(), "tmpfs", 0, "mode=0755") != 0) return;
    target_ = target;
    ok_ = true;
}

ScopedMount::~ScopedMount() {
    // MNT_DETACH takes the mount away at once even if files on it are still open.
    if (!target_.empty()) umount2(target_.c_str(), MNT_DETACH);
}

ReadOnlyShm::ReadOnlyShm() {
    const char* isolated = getenv("TUVK_PRIVATE_SHM");
    // No namespace is made here: the variable must be "1" to state that the caller already runs
    // with a private /dev/shm.
    if (isolated == nullptr || strcmp(isolated, "1") != 0 || geteuid() != 0) return;
    if (mount("/dev/shm", "/dev/shm", nullptr, MS_BIND, nullptr) != 0) return;
    // Kept apart from ok_ so that the bind mount is removed even when making it read-only fails.
    mounted_ = true;
    ok_ = mount(nullptr, "/dev/shm", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

ReadOnlyShm::~ReadOnlyShm() {
    if (mounted_) umount2("/dev/shm", MNT_DETACH);
}

// Builds a folder from relative paths and their contents and binds it over /etc. While the object
// lives, only the given files are visible there, so a test must supply every file its code looks
// up.
ScopedEtcFolder::ScopedEtcFolder(const std::map<std::string, std::string>& files) {
    if (!PrivateMountNamespace()) return;
    char templ[] = "/tmp/tuvktest-etc.XXXXXX";
    if (mkdtemp(templ) == nullptr) return;
    folder_ = templ;
    // mkdtemp makes the folder with mode 0700; other users need to read it once it stands in for
    // /etc.
    chmod(folder_.c_str(), 0755);
    std::error_code ignored;
    for (const auto& file : files) {
        const std::filesystem::path path = folder_ + "/" + file.first;
        std::filesystem::create_directories(path.parent_path(), ignored);
        WriteAll(path.string(), file.second);
    }
    ok_ = mount(folder_.c_str(), "/etc", nullptr, MS_BIND, nullptr) == 0;
}

ScopedEtcFolder::~ScopedEtcFolder() {
    // The mount goes first, then the folder behind it is deleted.
    if (ok_) umount("/etc");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace testsupport
