/*
 * Runs the Python key emulator as a child process in its own temporary folder and talks to it over
 * a Unix socket. The constructor starts the child, waits for its control socket and only then
 * publishes the folder in TUVK_KEY_EMULATOR; the destructor undoes this in reverse. plug and
 * unplug are JSON requests sent through control, while log reads the file in the folder directly.
 * The variable is process-wide, so only one instance should live at a time.
 */
#include "KeyEmulatorFixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

std::string sourceDir() {
  const char* dir = std::getenv("TUVK_SOURCE_DIR");
  return dir != nullptr ? dir : TUVK_SOURCE_DIR_FALLBACK;
}

bool waitFor(const std::string& path, int milliseconds) {
  // Elapsed time is counted in sleeps of 20 ms, so a limit of 15000 means 750 checks.
  for (int waited = 0; waited < milliseconds; waited += 20) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void removeTree(const std::string& folder) {
  pid_t pid = 0;
  const char* argv[] = {"rm", "-rf", "--", folder.c_str(), nullptr};
  // The arguments go to rm without a shell, so the folder name needs no quoting. Waiting for the
  // child means rm has finished before this returns.
  if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) waitpid(pid, nullptr, 0);
}

}  // namespace

KeyEmulator::KeyEmulator() {
  char templ[] = "/tmp/keyemu-test-XXXXXX";
  if (mkdtemp(templ) == nullptr) return;
  folder_ = templ;
  const std::string script = sourceDir() + "/platform/keyemu/keyemu.py";
  const std::string image = folder_ + "/image.json";
  const char* argv[] = {"/usr/bin/python3", script.c_str(), "serve", "--dir", folder_.c_str(),
                        "--image", image.c_str(), nullptr};
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    // With pid_ at -1 started() is false, and the destructor skips the shutdown but still removes
    // the folder, as folder_ is already set.
    pid_ = -1;
    return;
  }
  if (!waitFor(folder_ + "/control.sock", 15000)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return;
  }
  setenv("TUVK_KEY_EMULATOR", folder_.c_str(), 1);
}

KeyEmulator::~KeyEmulator() {
  unsetenv("TUVK_KEY_EMULATOR");
  if (pid_ > 0) {
    control("{\"cmd\": \"stop\"}");
    for (int waited = 0; waited < 5000; waited += 20) {
      // WNOHANG makes this a poll, giving the child about 5 seconds to stop by itself. Once it is
      // reaped its pid may be reused, so pid_ is reset to keep the SIGKILL below from being sent
      // to it.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (!folder_.empty()) removeTree(folder_);
}

std::string KeyEmulator::control(const std::string& json) {
  const std::string path = folder_ + "/control.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its final zero must both fit in sun_path, hence a path of exactly that size is
  // refused too.
  if (path.size() >= sizeof address.sun_path) return "";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return "";
  // The 20 seconds apply to each recv, not to the whole reply.
  timeval timeout{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string line = json + "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      char buffer[4096];
      ssize_t n;
      // A reply ends at its newline and may arrive in several pieces. If the peer closes or a recv
      // times out first, whatever has arrived is returned.
      while (reply.find('\n') == std::string::npos && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return reply;
}

bool KeyEmulator::plug(const std::string& name, const std::string& pid, const std::string& profile) {
  // The values are pasted in unescaped, so they must hold no quotes or backslashes. Success is an
  // exact text match, including the space after the colon.
  return control("{\"cmd\": \"plug\", \"name\": \"" + name + "\", \"pid\": \"" + pid + "\", \"profile\": \"" +
                 profile + "\"}")
             .find("\"ok\": true") != std::string::npos;
}

bool KeyEmulator::unplug(const std::string& name) {
  return control("{\"cmd\": \"unplug\", \"name\": \"" + name + "\"}").find("\"ok\": true") != std::string::npos;
}

std::string KeyEmulator::socketPath(const std::string& name, const std::string& pid) const {
  std::string lower = pid;
  // The product id is lowered for the file name: "sg0" with "700B" gives sg0-1677-700b.sock.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folder_ + "/" + name + "-1677-" + lower + ".sock";
}

std::vector<std::string> KeyEmulator::log(const std::string& name, const std::string& kind) const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ + "/keyemu.log");
  std::string line;
  // The space after the name keeps "sg1" from also matching lines of "sg10".
  const std::string prefix = name + " " + kind + " ";
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

void KeyEmulator::clearLog() { std::ofstream(folder_ + "/keyemu.log", std::ios::trunc); }
