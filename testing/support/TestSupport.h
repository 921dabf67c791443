// Helpers every component's tests share: scratch folders, files, the
// environment, and running programs with an argument vector and a bounded wait.
#ifndef TUVK_TESTING_TEST_SUPPORT_H
#define TUVK_TESTING_TEST_SUPPORT_H

#include <functional>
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
Bytes ReadAllBytes(const std::string& path);
void WriteAll(const std::string& path, const std::string& data);
void WriteAll(const std::string& path, const Bytes& data);

// Runs argv (searched on PATH) with `input` on standard input; returns the
// exit status (-1 when it could not run or was killed after timeoutSeconds).
int RunProgram(const std::vector<std::string>& argv, const std::string& input,
               std::string* output, int timeoutSeconds = 30);

// Runs `body` in a forked child; the child's result (0 to 255) comes back as
// the exit status, -1 on a crash or after timeoutSeconds.
int RunInChild(const std::function<int()>& body, int timeoutSeconds = 30);

// The openssl program as an independent peer (SM3 digests, SM4-ECB with
// PKCS#7 padding under a 32-hex-digit key). Empty results mean failure.
std::string OpensslSm3Hex(const std::string& data);  // upper-case hex
std::string OpensslSm4Encrypt(const std::string& plain, const std::string& keyHex);
bool OpensslSm4Decrypt(const std::string& cipher, const std::string& keyHex,
                       std::string& plain);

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

}  // namespace testsupport

#endif
