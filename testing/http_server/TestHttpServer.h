// Starts httpserver.py (this folder) as a child process for one test and stops
// it again. Header-only; link the CMake target tuvk_test_http_server or include
// this header by its path.
#ifndef TUVK_TESTING_TEST_HTTP_SERVER_H
#define TUVK_TESTING_TEST_HTTP_SERVER_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tuvktest {

// The folder of httpserver.py: the CMake target's definition, else the folder
// this header was included from.
inline std::string HttpServerDir() {
#ifdef TUVK_HTTP_SERVER_DIR
  return TUVK_HTTP_SERVER_DIR;
#else
  const std::string header = __FILE__;
  const std::string::size_type slash = header.rfind('/');
  return slash == std::string::npos ? "." : header.substr(0, slash);
#endif
}

// Runs a program with an argument vector (no shell), standard input empty and,
// when stdoutPath is given, standard output and error into that file. Returns
// the exit status, or -1 when it could not be started, died on a signal or did
// not end within timeoutSeconds.
inline int RunProgram(const std::vector<std::string>& argv, int timeoutSeconds = 60,
                      const std::string& stdoutPath = "") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes the test CA, a CA-issued and a self-signed server certificate in dir
// (see make_test_pki.py); with a system bundle, also dir/trusted-bundle.pem.
inline bool MakeTestPki(const std::string& dir, const std::string& systemBundle = "") {
  std::vector<std::string> argv = {"python3", HttpServerDir() + "/make_test_pki.py", dir};
  if (!systemBundle.empty()) {
    argv.push_back("--bundle");
    argv.push_back(systemBundle);
  }
  return RunProgram(argv) == 0;
}

class TestHttpServer {
 public:
  struct Options {
    std::string tlsCert;   // with tlsKey: serve HTTPS
    std::string tlsKey;
    int dropFirstTls = 0;  // close this many TLS connections unanswered
    std::string root;      // folder served under /files/
    std::string logFile;   // one line per connection and request
    std::string bindAddress = "127.0.0.1";  // another 127.x.y.z is another host
  };

  TestHttpServer() : TestHttpServer(Options{}) {}
  explicit TestHttpServer(const Options& options) : tls_(!options.tlsCert.empty()) {
    std::vector<std::string> argv = {"python3", HttpServerDir() + "/httpserver.py",
                                     "--exit-with-stdin"};
    if (tls_) argv.insert(argv.end(), {"--tls", options.tlsCert, options.tlsKey});
    if (options.dropFirstTls > 0)
      argv.insert(argv.end(), {"--drop-first-tls", std::to_string(options.dropFirstTls)});
    if (!options.root.empty()) argv.insert(argv.end(), {"--root", options.root});
    if (!options.logFile.empty()) argv.insert(argv.end(), {"--log", options.logFile});
    argv.insert(argv.end(), {"--bind", options.bindAddress});
    log_ = options.logFile;
    host_ = options.bindAddress;
    Start(argv);
  }

  ~TestHttpServer() { Stop(); }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or the bound address) or "https://..."
  // followed by path.
  std::string Url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://" + host_ + ":" + std::to_string(port_) + path;
  }
  // Lines of the event log that start with prefix ("CONNECT", "DROP", "REQUEST GET /x").
  int CountLog(const std::string& prefix) const {
    std::ifstream in(log_);
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }

  void Stop() {
    if (pid_ <= 0) return;
    if (stdinFd_ >= 0) close(stdinFd_);  // the server leaves on end of input
    stdinFd_ = -1;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  void Start(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    port_ = ReadPort(out[0], 20000);
    close(out[0]);
    if (port_ <= 0) Stop();
  }

  // Reads the "PORT <n>" line the server prints once it listens.
  static int ReadPort(int fd, int timeoutMs) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return -1;
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[64];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return -1;
      text.append(buf, static_cast<size_t>(n));
    }
    if (text.compare(0, 5, "PORT ") != 0) return -1;
    return std::atoi(text.c_str() + 5);
  }

  bool tls_;
  std::string log_;
  std::string host_ = "127.0.0.1";
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = -1;
};

}  // namespace tuvktest

#endif  // TUVK_TESTING_TEST_HTTP_SERVER_H
