/*
 * Plays the pop-up program in tests by running a Python script as a child process. The constructor
 * writes the scripted answers to a temporary folder, starts the child and waits for its pipe;
 * finish then collects the exit code, and requests reads what the child recorded. The destructor
 * kills a child that is still running and deletes the files, so requests must be read before that.
 */
#include "PopupDouble.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

std::string sourceDir() {
  const char* dir = std::getenv("TUVK_SOURCE_DIR");
  return dir != nullptr ? dir : TUVK_SOURCE_DIR_FALLBACK;
}

}  // namespace

// The pipes have fixed names shared by all runs. One left behind would end the constructor's wait
// at once, before the new child is ready, so clear them before starting a double.
void removePopupPipes() {
  for (const char* path : {"/tmp/tuvk_marovia_fifow", "/tmp/tuvk_marovia_fifor", "/tmp/tuvk_marovia_fifow_DEZO",
                           "/tmp/tuvk_marovia_fifor_DEZO"})
    unlink(path);
}

PopupDouble::PopupDouble(const std::string& scriptJson, bool directLink) {
  char templ[] = "/tmp/popup-double-XXXXXX";
  if (mkdtemp(templ) == nullptr) return;
  folder_ = templ;
  std::ofstream(folder_ + "/script.json") << scriptJson;
  const std::string script = sourceDir() + "/testing/popup_double/popup_double.py";
  const std::string scriptFile = folder_ + "/script.json";
  const std::string recordFile = folder_ + "/requests.jsonl";
  // The first element becomes the child's argv[0], so the process carries the pop-up's name
  // although python3 is the program run; Python takes the second element as its script.
  std::vector<std::string> args = {directLink ? "TUVKMAROVIAPopWin_DEZO" : "TUVKMAROVIAPopWin",
                                   script,
                                   "--key",
                                   TUVK_POPUP_CHANNEL_KEY,
                                   "--script",
                                   scriptFile,
                                   "--record",
                                   recordFile,
                                   "--timeout",
                                   "20"};
  if (directLink) args.push_back("--direct");
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must be complete by now: a later
  // push_back could move the strings and leave the pointers dangling.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  // The double makes its pipes at start: wait until they are there.
  const char* pipe = directLink ? "/tmp/tuvk_marovia_fifor_DEZO" : "/tmp/tuvk_marovia_fifor";
  // Gives up after about 10 seconds without reporting it, and is skipped when the spawn failed.
  for (int waited = 0; pid_ > 0 && waited < 10000 && access(pipe, F_OK) != 0; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

PopupDouble::~PopupDouble() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!folder_.empty()) {
    unlink((folder_ + "/script.json").c_str());
    unlink((folder_ + "/requests.jsonl").c_str());
    rmdir(folder_.c_str());
  }
}

int PopupDouble::finish(int timeoutMs) {
  for (int waited = 0; pid_ > 0 && waited < timeoutMs; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Marks the child as reaped: another finish returns -1 at once, and the destructor sends no
      // signal to a pid that may be reused.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reached on time-out or when there is no child. After a time-out the child is still running, so
  // finish can be called again.
  return -1;
}

std::vector<std::string> PopupDouble::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ + "/requests.jsonl");
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}
