// Running the real pop-up programs in a test and talking to them as a key
// library does, with the library's own pipe code as the peer.
#ifndef TUVK_POPWIN_TESTS_POPWINRIG_H
#define TUVK_POPWIN_TESTS_POPWINRIG_H

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace popwintest {

using Bytes = std::vector<unsigned char>;
using Environment = std::vector<std::pair<std::string, const char*>>;

// The program file of a build.
std::string programPath(bool directLink);

// Starts a build; with waitForPipes, waits until it has made its pipes.
std::unique_ptr<testsupport::ChildProcess> startPopWin(bool directLink, const Environment& environment,
                                                       bool waitForPipes = true);

// A request record: type, word A, word B, then data (one zero byte when
// data is empty).
Bytes request(unsigned char type, std::uint32_t wordA, std::uint32_t wordB, const Bytes& data = {});

// The PIN request payload: challenge and the library's transport modulus,
// least significant byte first.
Bytes pinPayload(const Bytes& challenge);

// The PIN a block carries, opened by the library (its transport key pair
// and its check of challenge and length); empty when it does not open.
std::string libraryOpensPin(const Bytes& block, const Bytes& challenge);

// The 128 plaintext bytes of a block, least significant byte first, by
// libcrypto's raw modular exponentiation with the library's private
// exponent.
Bytes rawPinBlock(const Bytes& block);

// The plaintext the PIN block of pin under challenge must have: challenge,
// length, PIN, 00, 0x80 filler, 02, 00.
Bytes expectedPinBlock(const Bytes& challenge, const std::string& pin);

// A PIN request record (word B 144) with a fresh challenge, returned in
// *challenge.
Bytes pinRequest(unsigned char type, Bytes* challenge);

struct Reply {
  int sent = -1;      // the library's pipSendMsg
  int received = -1;  // the library's pipRecvMsg
  Bytes bytes;
};

// One exchange as a library makes it. A bounded wait for replies that come
// at once; otherwise as long as the pop-up runs.
Reply exchange(const Bytes& record, bool directLink, bool bounded = true);
// The same on a thread, for replies that need a user at the window.
std::future<Reply> exchangeLater(const Bytes& record, bool directLink);

// Waits up to `seconds` for a result that needs a user at the window; when
// none comes, ends the program so that the library stops waiting, then
// takes what the library answered.
template <typename T>
T awaitReply(std::future<T>& pending, testsupport::ChildProcess& program, int seconds = 60) {
  if (pending.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) program.kill();
  return pending.get();
}

// Ends the program when a test leaves early (declared after the pending
// reply, it goes first), so that the library's wait ends too.
class EndProgramOnExit {
 public:
  explicit EndProgramOnExit(testsupport::ChildProcess& program) : program_(program) {}
  ~EndProgramOnExit() { program_.kill(); }
  EndProgramOnExit(const EndProgramOnExit&) = delete;
  EndProgramOnExit& operator=(const EndProgramOnExit&) = delete;

 private:
  testsupport::ChildProcess& program_;
};

}  // namespace popwintest

#endif
