/*
 * Runs a Python key emulator as a child process and talks to it for a test. The constructor starts
 * it in a scratch folder and waits for its control socket. After that a control call builds a JSON
 * object, sends it as one line over a fresh Unix connection and reads one line back. The reply to
 * a state request becomes a KeyState, which owns the parsed tree and looks fields up in it. Log
 * lines take another way: they are read straight from a file in the same folder. The request
 * helpers consume the object they are given, so callers must not free it.
 */
#include "KeyEmulatorFixture.h"

#include <cjson/cJSON.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

// Polls every 20 ms until the path exists. Only the sleeps are counted, so the real wait can run a
// little past the limit; 15000 allows 750 looks.
bool waitFor(const std::string& path, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Inner leaves the switch by break, so the last return serves it as well as a value outside the
// enum.
const char* layerName(KeyFault::Layer layer) {
  switch (layer) {
    case KeyFault::Layer::Outer: return "outer";
    case KeyFault::Layer::Wrap: return "wrap";
    case KeyFault::Layer::Inner: break;
  }
  return "inner";
}

const char* actionName(KeyFault::Action action) {
  switch (action) {
    case KeyFault::Action::Short: return "short";
    case KeyFault::Action::Corrupt: return "corrupt";
    case KeyFault::Action::GetResponse: return "get_response";
    case KeyFault::Action::BadPadding: return "bad_padding";
    case KeyFault::Action::Answer: return "answer";
    case KeyFault::Action::Hold: return "hold";
    case KeyFault::Action::Stale: return "stale";
    case KeyFault::Action::StatusWord: break;
  }
  return "sw";
}

const char* buttonName(KeyButton value) {
  switch (value) {
    case KeyButton::Press: return "press";
    case KeyButton::Refuse: return "refuse";
    case KeyButton::None: break;
  }
  return "none";
}

// An empty name leaves the "name" member out, as for "stop", which concerns the whole emulator.
// The caller owns the object until it passes it to request or requestOk.
cJSON* newRequest(const char* cmd, const std::string& name = "") {
  cJSON* message = cJSON_CreateObject();
  cJSON_AddStringToObject(message, "cmd", cmd);
  if (!name.empty()) cJSON_AddStringToObject(message, "name", name.c_str());
  return message;
}

// A null item counts as no string, so a failed lookup can be passed straight in and comes out as
// "".
std::string textOf(const cJSON* item) {
  return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

}  // namespace

// ---- KeyState ---------------------------------------------------------------------

KeyState::KeyState(cJSON* root) : root_(root) {}
KeyState::~KeyState() { cJSON_Delete(root_); }
// The source is left with a null root, so the tree is freed once, by its new owner.
KeyState::KeyState(KeyState&& other) noexcept : root_(other.root_) { other.root_ = nullptr; }
KeyState& KeyState::operator=(KeyState&& other) noexcept {
  // Without this check a move onto itself would free the tree and leave the state empty.
  if (this != &other) {
    cJSON_Delete(root_);
    root_ = other.root_;
    other.root_ = nullptr;
  }
  return *this;
}

// cJSON lookups in a null object give null, so an invalid state, an unknown slot and a missing
// field all end as "".
std::string KeyState::slotField(const std::string& soid, const std::string& field) const {
  const cJSON* slots = cJSON_GetObjectItemCaseSensitive(root_, "slots");
  const cJSON* slot = cJSON_GetObjectItemCaseSensitive(slots, soid.c_str());
  return textOf(cJSON_GetObjectItemCaseSensitive(slot, field.c_str()));
}

std::string KeyState::file(const std::string& fileId) const {
  const cJSON* files = cJSON_GetObjectItemCaseSensitive(root_, "files");
  return textOf(cJSON_GetObjectItemCaseSensitive(files, fileId.c_str()));
}

std::string KeyState::button() const { return textOf(cJSON_GetObjectItemCaseSensitive(root_, "button")); }

testsupport::Bytes KeyState::certificate(const std::string& soid) const {
  // The certificate file's id is "02" followed by the slot's id: slot "81" is read from file
  // "0281".
  const testsupport::Bytes content = testsupport::FromHex(file("02" + soid));
  // 0x30 0x82 opens a DER sequence whose length takes two bytes. Content with another length form
  // gives an empty result, as does content too short for the header.
  if (content.size() < 4 || content[0] != 0x30 || content[1] != 0x82) return {};
  // The length is big-endian and leaves out the four header bytes: 30 82 01 F4 gives 4 + 500 =
  // 504.
  const size_t length = 4 + (static_cast<size_t>(content[2]) << 8 | content[3]);
  // A header that promises more than the file holds gives an empty result; bytes after the
  // certificate are cut off below.
  if (length > content.size()) return {};
  return testsupport::Bytes(content.begin(), content.begin() + static_cast<long>(length));
}

std::string KeyState::serial() const { return textOf(cJSON_GetObjectItemCaseSensitive(root_, "serial")); }

// The JSON object is keyed by the PIN's id as decimal text, so 1 looks up "1".
int KeyState::pinTries(int pinId) const {
  const cJSON* pins = cJSON_GetObjectItemCaseSensitive(root_, "pin_tries");
  const cJSON* tries = cJSON_GetObjectItemCaseSensitive(pins, std::to_string(pinId).c_str());
  return cJSON_IsNumber(tries) ? tries->valueint : -1;
}

// ---- KeyEmulator -------------------------------------------------------------------

KeyEmulator::KeyEmulator() {
  // Failure to make the folder does not leave the constructor as an exception: pid_ stays -1,
  // started() is false, and requests then return null because folder_ is empty.
  try {
    folder_ = std::make_unique<testsupport::ScratchDir>("keyemu-test");
  } catch (const std::exception&) {
    return;
  }
  const std::string script = TUVK_KEYEMU_SCRIPT;
  const std::string image = folder_->file("image.json");
  const char* argv[] = {"/usr/bin/python3", script.c_str(), "serve", "--dir", folder_->path().c_str(),
                        "--image", image.c_str(), nullptr};
  // posix_spawn returns an error number and may leave the pid undefined on failure, hence the
  // reset to -1, on which started() and the destructor rely.
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    pid_ = -1;
    return;
  }
  // The control socket's appearance is taken as the sign that the emulator is ready. If it does
  // not come in 15 seconds the child is killed and reaped here, so that the destructor finds
  // nothing left to stop.
  if (!waitFor(folder_->file("control.sock"), 15000)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return;
  }
  // Set last, so the variable names a folder whose emulator has come up. It belongs to the whole
  // process: a second KeyEmulator would overwrite it, and the first one destroyed clears it.
  setenv("TUVK_KEY_EMULATOR", folder_->path().c_str(), 1);
}

KeyEmulator::~KeyEmulator() {
  unsetenv("TUVK_KEY_EMULATOR");
  if (pid_ > 0) {
    // The answer does not matter; the loop below decides by whether the child really ended. All
    // this happens before folder_ is destroyed, so the emulator keeps its folder while it shuts
    // down.
    requestOk(newRequest("stop"));
    for (int waited = 0; waited < 5000; waited += 20) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running after about five seconds: killed, then reaped with a blocking wait so that no
    // zombie is left.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
}

const std::string& KeyEmulator::folder() const {
  // Static because a reference is returned; it must outlive the call.
  static const std::string none;
  return folder_ ? folder_->path() : none;
}

cJSON* KeyEmulator::request(cJSON* message) {
  char* text = cJSON_PrintUnformatted(message);
  // The message is released before the first return, so it is consumed on failure too.
  cJSON_Delete(message);
  if (text == nullptr || !folder_) {
    cJSON_free(text);
    return nullptr;
  }
  std::string line = text;
  cJSON_free(text);
  line += '\n';

  const std::string path = folder_->file("control.sock");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address holds a fixed array, and >= keeps room for the closing zero byte: of 108 bytes, a
  // path may use 107.
  if (path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return nullptr;
  // The 20 seconds bound each single recv, not the exchange as a whole.
  timeval timeout{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  // MSG_NOSIGNAL turns a closed peer into a send error instead of a SIGPIPE that would end the
  // test program. A partly sent line counts as failure and no reply is read.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    char buffer[4096];
    ssize_t n;
    // Ends at the newline, or earlier when the peer closes, an error occurs or the timeout passes.
    while (reply.find('\n') == std::string::npos && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
      reply.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  // An empty reply does not parse, so a failed connection or send also comes out as null. The
  // caller must delete the tree it gets.
  return cJSON_Parse(reply.c_str());
}

bool KeyEmulator::requestOk(cJSON* message) {
  cJSON* reply = request(message);
  // A null reply passes through both cJSON calls and counts as false.
  const bool ok = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(reply, "ok"));
  cJSON_Delete(reply);
  return ok;
}

bool KeyEmulator::plug(const std::string& name, const std::string& pid, const std::string& profile) {
  cJSON* message = newRequest("plug", name);
  cJSON_AddStringToObject(message, "pid", pid.c_str());
  cJSON_AddStringToObject(message, "profile", profile.c_str());
  return requestOk(message);
}

bool KeyEmulator::plugAnother(const std::string& name, const std::string& pid, const std::string& profile) {
  cJSON* message = newRequest("plug", name);
  cJSON_AddStringToObject(message, "pid", pid.c_str());
  cJSON_AddStringToObject(message, "profile", profile.c_str());
  // This member is the one difference from the message that plug sends.
  cJSON_AddBoolToObject(message, "new", true);
  return requestOk(message);
}

bool KeyEmulator::unplug(const std::string& name) { return requestOk(newRequest("unplug", name)); }

bool KeyEmulator::holdBegan(const std::string& holdFile, int timeoutMs) {
  const std::string held = holdFile + ".held";
  // The steady clock keeps the bound when the system time is changed. The file is looked for
  // before the time is checked, so even a timeout of 0 looks once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (access(held.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool KeyEmulator::fault(const std::string& name, const KeyFault& fault) {
  cJSON* message = newRequest("fault", name);
  cJSON_AddStringToObject(message, "layer", layerName(fault.layer));
  cJSON_AddStringToObject(message, "match", fault.match.c_str());
  cJSON_AddStringToObject(message, "action", actionName(fault.action));
  if (!fault.value.empty()) cJSON_AddStringToObject(message, "value", fault.value.c_str());
  cJSON_AddNumberToObject(message, "after", fault.after);
  cJSON_AddNumberToObject(message, "times", fault.times);
  if (!fault.then.empty()) {
    cJSON* then = cJSON_AddArrayToObject(message, "then");
    for (int after : fault.then) cJSON_AddItemToArray(then, cJSON_CreateNumber(after));
  }
  return requestOk(message);
}

bool KeyEmulator::button(const std::string& name, KeyButton value) {
  cJSON* message = newRequest("button", name);
  cJSON_AddStringToObject(message, "value", buttonName(value));
  return requestOk(message);
}

bool KeyEmulator::pinButton(const std::string& name, int tries) {
  cJSON* message = newRequest("pin_button", name);
  cJSON_AddNumberToObject(message, "tries", tries);
  return requestOk(message);
}

KeyState KeyEmulator::state(const std::string& name) {
  cJSON* reply = request(newRequest("state", name));
  if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(reply, "ok"))) {
    cJSON_Delete(reply);
    return KeyState();
  }
  // The state is detached first because deleting the reply would free it along with the rest.
  cJSON* state = cJSON_DetachItemFromObjectCaseSensitive(reply, "state");
  cJSON_Delete(reply);
  // An "ok" reply without a state object becomes an invalid KeyState; deleting null is harmless
  // here.
  if (!cJSON_IsObject(state)) {
    cJSON_Delete(state);
    return KeyState();
  }
  return KeyState(state);
}

std::string KeyEmulator::socketPath(const std::string& name, const std::string& pid) const {
  std::string lower = pid;
  // The cast to unsigned char is needed because tolower is undefined for negative values. Name
  // "k1" and pid "00AB" give "k1-1677-00ab.sock" in the folder.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folder() + "/" + name + "-1677-" + lower + ".sock";
}

std::vector<std::string> KeyEmulator::log(const std::string& name, const std::string& kind) const {
  std::vector<std::string> lines;
  if (!folder_) return lines;
  std::ifstream in(folder_->file("keyemu.log"));
  std::string line;
  // The closing space keeps kinds apart that begin alike: "k1 raw " does not match a line starting
  // "k1 raw-answer ".
  const std::string prefix = name + " " + kind + " ";
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

void KeyEmulator::clearLog() {
  if (folder_) testsupport::WriteAll(folder_->file("keyemu.log"), "");
}
