#include "PopWinRig.h"

#include <unistd.h>

#include <algorithm>

#include "PinKeyPair.h"
#include "PopupPipe.h"
#include "PopupRecords.h"
#include "Wait.h"

namespace popwintest {

std::string programPath(bool directLink) { return directLink ? TUVK_POPWIN_DIRECT : TUVK_POPWIN_PLAIN; }

std::unique_ptr<testsupport::ChildProcess> startPopWin(bool directLink, const Environment& environment,
                                                       bool waitForPipes) {
  auto program = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{programPath(directLink)},
                                                             environment);
  if (waitForPipes) {
    testdesktop::WaitUntil(
        [&] {
          return access(popupRequestPipe(directLink), F_OK) == 0 && access(popupReplyPipe(directLink), F_OK) == 0;
        },
        20);
  }
  return program;
}

Bytes request(unsigned char type, std::uint32_t wordA, std::uint32_t wordB, const Bytes& data) {
  Bytes record(kPopHeadLength + (data.empty() ? 1 : data.size()), 0);
  record[0] = type;
  setPopWord(&record[1], wordA);
  setPopWord(&record[5], wordB);
  std::copy(data.begin(), data.end(), record.begin() + kPopHeadLength);
  return record;
}

Bytes pinPayload(const Bytes& challenge) {
  Bytes payload = challenge;
  const unsigned char* modulus = PinPairStaic::get().modulus;  // most significant byte first
  for (int i = kPinTransportModulusLength - 1; i >= 0; --i) payload.push_back(modulus[i]);
  return payload;
}

Reply exchange(const Bytes& record, bool directLink, bool bounded) {
  Reply reply;
  reply.sent = pipSendMsg(record.data(), static_cast<int>(record.size()), directLink);
  if (reply.sent < 0) return reply;
  unsigned char buffer[kPopReplyMax];
  reply.received =
      pipRecvMsg(buffer, sizeof buffer, directLink, bounded ? ReplyWait::kBounded : ReplyWait::kWhilePopupRuns);
  if (reply.received > 0) reply.bytes.assign(buffer, buffer + reply.received);
  return reply;
}

std::future<Reply> exchangeLater(const Bytes& record, bool directLink) {
  return std::async(std::launch::async, [record, directLink] { return exchange(record, directLink, false); });
}

}  // namespace popwintest
