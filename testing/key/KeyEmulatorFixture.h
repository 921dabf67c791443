#ifndef TUVK_TEST_KEYEMULATORFIXTURE_H
#define TUVK_TEST_KEYEMULATORFIXTURE_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

struct cJSON;

// What an emulated key's card answers, injected on the (after+1)-th command
// whose hex starts with `match`, `times` times (platform/keyemu/README.md).
struct KeyFault {
  enum class Layer { Outer, Inner, Wrap };
  enum class Action { StatusWord, Short, Corrupt, GetResponse, BadPadding, Answer, Hold, Stale };
  Layer layer = Layer::Inner;
  std::string match;
  Action action = Action::StatusWord;
  // The status word (StatusWord), the padding byte (BadPadding) or the whole
  // answer, data and status word (Answer), hex; for Hold the path of the
  // file whose making lets the answer go (the key is busy until then; the
  // emulator makes the path + ".held" when the wait begins).
  std::string value;
  int after = 0;
  int times = 1;
  // Once met, the fault waits for the next channel negotiated and meets
  // the (N+1)-th matching command on it, for each N in turn.
  std::vector<int> then;
};

enum class KeyButton { None, Press, Refuse };

// The emulator's view of one plugged key, as its "state" request answers it.
class KeyState {
 public:
  explicit KeyState(cJSON* root = nullptr);
  ~KeyState();
  KeyState(KeyState&& other) noexcept;
  KeyState& operator=(KeyState&& other) noexcept;
  KeyState(const KeyState&) = delete;
  KeyState& operator=(const KeyState&) = delete;

  bool valid() const { return root_ != nullptr; }
  // A text field of a key-pair slot ("d", "q", "n", ...); "" when absent.
  std::string slotField(const std::string& soid, const std::string& field) const;
  // A file's content as hex ("5032" is the configuration file "P2"); "" when absent.
  std::string file(const std::string& fileId) const;
  // The certificate in a key-pair slot's certificate file ("81".."88"), as
  // long as its DER header says; empty when the file holds none.
  testsupport::Bytes certificate(const std::string& soid) const;
  // The button as last set ("none", "press", "refuse").
  std::string button() const;
  // The serial the key was provisioned with ("TUVK" and 16 hex digits; the
  // device information carries its first 16 characters).
  std::string serial() const;
  // Tries left of a PIN (1 the user PIN, 2 the administrator PIN); -1 when unknown.
  int pinTries(int pinId = 1) const;

 private:
  cJSON* root_;
};

// Runs the software key emulator in a private folder for one test and points
// TUVK_KEY_EMULATOR at it. Everything is bounded: start-up, control replies
// and shutdown.
class KeyEmulator {
 public:
  KeyEmulator();
  ~KeyEmulator();
  KeyEmulator(const KeyEmulator&) = delete;
  KeyEmulator& operator=(const KeyEmulator&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& folder() const;

  bool plug(const std::string& name, const std::string& pid, const std::string& profile = "blank");
  // Plugs another card (a serial of its own) at the node of a key that was
  // pulled: the same name, not the same key.
  bool plugAnother(const std::string& name, const std::string& pid, const std::string& profile = "blank");
  bool unplug(const std::string& name);
  bool fault(const std::string& name, const KeyFault& fault);
  // Waits (bounded) until a Hold fault's wait began (the emulator made
  // holdFile + ".held"): the command that met it now waits at the key, and
  // the key answers nothing else until holdFile exists.
  static bool holdBegan(const std::string& holdFile, int timeoutMs = 15000);
  bool button(const std::string& name, KeyButton value);
  // The user PIN waits for the button while at most `tries` tries are left
  // (0: never, the default).
  bool pinButton(const std::string& name, int tries);
  KeyState state(const std::string& name);

  // Path of a plugged key's socket, the node the transport opens.
  std::string socketPath(const std::string& name, const std::string& pid) const;

  // Lines of the log of one kind for one key, kind and key stripped: "raw"
  // (commands as they arrived) and "raw-answer", "cmd" (unwrapped) and
  // "answer" (the card's answer before wrapping), "session".
  std::vector<std::string> log(const std::string& name, const std::string& kind) const;
  void clearLog();

 private:
  // Sends one request (the object is consumed); the parsed reply, or null.
  cJSON* request(cJSON* message);
  bool requestOk(cJSON* message);

  std::unique_ptr<testsupport::ScratchDir> folder_;
  pid_t pid_ = -1;
};

#endif
