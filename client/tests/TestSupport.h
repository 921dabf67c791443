// Helpers shared by the client base tests: scratch folders, files, and
// running programs with a bounded wait.
#ifndef CLIENT_TEST_SUPPORT_H
#define CLIENT_TEST_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the temporary directory, removed with its contents
// when the object goes away.
class ScratchDir {
public:
    ScratchDir();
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
void WriteAll(const std::string& path, const std::string& data);

// Runs argv (searched on PATH) with `input` on standard input; returns the
// exit status (-1 when it could not run or was killed after timeoutSeconds).
int RunProgram(const std::vector<std::string>& argv, const std::string& input,
               std::string* output, int timeoutSeconds = 30);

// Runs `body` in a forked child; the child's result (0 to 255) comes back as
// the exit status, -1 on a crash or after timeoutSeconds.
int RunInChild(const std::function<int()>& body, int timeoutSeconds = 30);

}  // namespace testsupport

#endif
