#include "PopupDouble.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#ifdef TUVK_TEST_PER_USER_NAMES
#include "PerUserName.h"
#else
// Without the key middleware only the fixed names are known.
static std::string PerUserPath(const char* path) { return path; }
#endif

#include <chrono>
#include <string>
#include <sstream>
#include <thread>

extern char** environ;

void removePopupPipes() {
  for (const char* path : {"/tmp/tuvk_marovia_fifow", "/tmp/tuvk_marovia_fifor", "/tmp/tuvk_marovia_fifow_DEZO",
                           "/tmp/tuvk_marovia_fifor_DEZO"}) {
    // The result is ignored, since a pipe that is not there is the wanted state.
    unlink(path);
    // This user's pipes where they are not at the fixed names.
    const std::string own = PerUserPath(path);
    if (own != path) unlink(own.c_str());
  }
}

PopupDouble::PopupDouble(const std::string& scriptJson, bool directLink, const std::string& channelKeyHex) {
  try {
    folder_ = std::make_unique<testsupport::ScratchDir>("popup-double");
  } catch (const std::exception&) {
    return;
  }
  const std::string scriptFile = folder_->file("script.json");
  testsupport::WriteAll(scriptFile, scriptJson);
  // The first entry becomes the process's argv[0], the name it runs under, while the program
  // executed is /usr/bin/python3.
  std::vector<std::string> args = {directLink ? "TUVKMAROVIAPopWin_DEZO" : "TUVKMAROVIAPopWin",
                                   TUVK_POPUP_DOUBLE_SCRIPT,
                                   "--key",
                                   channelKeyHex,
                                   "--script",
                                   scriptFile,
                                   "--record",
                                   folder_->file("requests.jsonl"),
                                   "--timeout",
                                   "20"};
  if (directLink) args.push_back("--direct");
  // The double makes its pipes at start, so the wait below is for this
  // double only once the pipes an earlier one left are gone: otherwise a
  // request could be sent before this double reads, and a slow start under
  // load would outlast the library's bound for a pop-up to appear.
  // This user's names for the pipes, as the key libraries decide them.
  const std::string request = PerUserPath(directLink ? "/tmp/tuvk_marovia_fifow_DEZO" : "/tmp/tuvk_marovia_fifow");
  const std::string reply = PerUserPath(directLink ? "/tmp/tuvk_marovia_fifor_DEZO" : "/tmp/tuvk_marovia_fifor");
  args.insert(args.end(), {"--request-pipe", request, "--reply-pipe", reply});
  const char* pipe = reply.c_str();
  unlink(request.c_str());
  unlink(pipe);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must be complete by now: a later insert
  // could move the strings and leave argv dangling.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  // Gives up after about ten seconds without reporting it; started() tells that the process was
  // spawned, not that the pipe exists. A failed spawn skips the loop.
  for (int waited = 0; pid_ > 0 && waited < 10000 && access(pipe, F_OK) != 0; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

PopupDouble::~PopupDouble() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int PopupDouble::finish(int timeoutMs) {
  for (int waited = 0; pid_ > 0 && waited < timeoutMs; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Forgetting the pid once it is reaped keeps the destructor from signalling a number the
      // system may have given to another process. A second call therefore returns -1 at once.
      pid_ = -1;
      // An end by signal gives -1, the same as a timeout.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::vector<std::string> PopupDouble::requests() const {
  std::vector<std::string> lines;
  if (!folder_) return lines;
  std::istringstream in(testsupport::ReadAll(folder_->file("requests.jsonl")));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool PopupDouble::waitForRequests(size_t count, int timeoutMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // More requests than asked for also end the wait, but the exact comparison below then gives
  // false: 3 lines for a count of 2.
  while (requests().size() < count && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return requests().size() == count;
}

std::vector<PopupRequest> PopupDouble::parsedRequests() const {
  std::vector<PopupRequest> parsed;
  for (const std::string& line : requests()) {
    // A line that does not parse leaves the defaults and is still added, so positions here match
    // those in requests().
    PopupRequest request;
    cJSON* root = cJSON_Parse(line.c_str());
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(root, "type");
    if (cJSON_IsNumber(type)) {
      request.type = type->valueint;
      // Read through valuedouble because cJSON limits valueint to the range of int, while an
      // unsigned word can be larger, such as 0x80000000.
      request.a = static_cast<unsigned>(cJSON_GetObjectItemCaseSensitive(root, "a")->valuedouble);
      request.b = static_cast<unsigned>(cJSON_GetObjectItemCaseSensitive(root, "b")->valuedouble);
      request.length = cJSON_GetObjectItemCaseSensitive(root, "length")->valueint;
      const cJSON* display = cJSON_GetObjectItemCaseSensitive(root, "display");
      if (cJSON_IsObject(display)) {
        const cJSON* flag = cJSON_GetObjectItemCaseSensitive(display, "flag");
        const cJSON* length = cJSON_GetObjectItemCaseSensitive(display, "length");
        const cJSON* text = cJSON_GetObjectItemCaseSensitive(display, "text");
        request.display = true;
        // Within a record, -1 marks a number that is missing; without a record the field keeps its
        // default 0.
        request.displayFlag = cJSON_IsNumber(flag) ? flag->valueint : -1;
        request.displayLength = cJSON_IsNumber(length) ? length->valueint : -1;
        request.displayHex = cJSON_IsString(text) ? text->valuestring : "";
      }
    }
    cJSON_Delete(root);
    parsed.push_back(request);
  }
  return parsed;
}

std::vector<std::string> PopupDouble::summary() const {
  std::vector<std::string> lines;
  for (const PopupRequest& r : parsedRequests()) {
    switch (r.type) {
      case 0x71: lines.push_back("q"); break;
      case 0x72: lines.push_back("r"); break;
      case 0x73: lines.push_back("s"); break;
      // The word a is shown only when it is 1: a = 1, b = 0 gives "t 1/0", and a = 0, b = 5 gives
      // "t 5".
      case 0x74: lines.push_back(r.a == 1 ? "t 1/" + std::to_string(r.b) : "t " + std::to_string(r.b)); break;
      case 0x76: lines.push_back("v " + std::to_string(r.b)); break;
      case 0x77: lines.push_back("w"); break;
      case 0xA3: lines.push_back("a3 " + std::to_string(r.b)); break;
      // The type is printed in decimal, so an unreadable line shows as "? -1".
      default: lines.push_back("? " + std::to_string(r.type)); break;
    }
  }
  return lines;
}
