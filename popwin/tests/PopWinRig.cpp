/*
 * Starts the pop-up programs, exchanges records with them and checks the PIN blocks they return. A
 * test can take a record and its challenge from pinRequest, send it with exchange or
 * exchangeLater, and then open the block through the library's code or compare rawPinBlock with
 * expectedPinBlock. The request and both ways of decrypting use the same key pair,
 * PinPairStaic::get().
 */
#include "PopWinRig.h"

#include <unistd.h>

#include <algorithm>
#include <random>

#include <openssl/bn.h>

#include "DeviceHandle.h"
#include "PinBlock.h"
#include "PinKeyPair.h"
#include "PopupPipe.h"
#include "PopupRecords.h"
#include "UKeyPin.h"
#include "Wait.h"

namespace popwintest {

std::string programPath(bool directLink) { return directLink ? TUVK_POPWIN_DIRECT : TUVK_POPWIN_PLAIN; }

std::unique_ptr<testsupport::ChildProcess> startPopWin(bool directLink, const Environment& environment,
                                                       bool waitForPipes) {
  auto program = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{programPath(directLink)},
                                                             environment);
  if (waitForPipes) {
    // The result of the wait is not checked: the program is returned even when its pipes never
    // appeared.
    testdesktop::WaitUntil(
        [&] {
          return access(popupRequestPipe(directLink), F_OK) == 0 && access(popupReplyPipe(directLink), F_OK) == 0;
        },
        20);
  }
  return program;
}

Bytes request(unsigned char type, std::uint32_t wordA, std::uint32_t wordB, const Bytes& data) {
  // The type is at byte 0, word A at 1 to 4 and word B at 5 to 8. Empty data still leaves one zero
  // byte after the head.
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

Bytes pinRequest(unsigned char type, Bytes* challenge) {
  Bytes fresh(kPinChallengeLength);
  std::random_device random;
  for (unsigned char& b : fresh) b = static_cast<unsigned char>(random());
  if (challenge != nullptr) *challenge = fresh;
  // Word B announces the payload's length, so it must match what pinPayload builds from challenge
  // and modulus.
  return request(type, 0, kPinRequestPayloadLength, pinPayload(fresh));
}

// A block that does not open and a block with an empty PIN both give an empty string.
std::string libraryOpensPin(const Bytes& block, const Bytes& challenge) {
  DeviceHandle handle;
  PinPairStaic::get().copyTo(handle.pinKeyPair);
  UKeyPin pin;
  pin.setPopupBlock(ByteArray(block.data(), static_cast<unsigned>(block.size())),
                    ByteArray(challenge.data(), static_cast<unsigned>(challenge.size())), 0);
  ByteArray plain;
  if (getPlainPIN(handle, pin, plain) != 0) return std::string();
  return std::string(reinterpret_cast<const char*>(plain.data()), plain.length());
}

Bytes rawPinBlock(const Bytes& block) {
  const DevicePinKeyPair& pair = PinPairStaic::get();
  // The block has its least significant byte first while BN_bin2bn expects the most significant,
  // so the bytes are reversed here and back again at the end.
  Bytes bigEndian(block.rbegin(), block.rend());
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* c = BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr);
  BIGNUM* d = BN_bin2bn(pair.privateExponent, 128, nullptr);
  BIGNUM* n = BN_bin2bn(pair.modulus, 128, nullptr);
  BIGNUM* m = BN_new();
  Bytes plain(128);
  // BN_bn2binpad keeps leading zero bytes. The top plaintext byte should be 00, and without the
  // padding the result would come out shorter than 128 bytes.
  const bool ok = BN_mod_exp(m, c, d, n, ctx) == 1 && BN_bn2binpad(m, plain.data(), 128) == 128;
  BN_free(m);
  BN_free(n);
  BN_clear_free(d);
  BN_free(c);
  BN_CTX_free(ctx);
  if (!ok) return Bytes();
  return Bytes(plain.rbegin(), plain.rend());
}

Bytes expectedPinBlock(const Bytes& challenge, const std::string& pin) {
  Bytes block = challenge;
  block.push_back(static_cast<unsigned char>(pin.size()));
  block.insert(block.end(), pin.begin(), pin.end());
  block.push_back(0x00);
  // With a 16-byte challenge and a six-digit PIN the block holds 16 + 1 + 6 + 1 = 24 bytes here,
  // so 102 filler bytes follow, and the last two make 128. Read from the end it is PKCS #1 v1.5
  // encryption padding: 00, 02, non-zero filler, 00, then the data.
  block.resize(126, 0x80);
  block.push_back(0x02);
  block.push_back(0x00);
  return block;
}

Reply exchange(const Bytes& record, bool directLink, bool bounded) {
  Reply reply;
  reply.sent = pipSendMsg(record.data(), static_cast<int>(record.size()), directLink);
  // After a failed send no reply is awaited, and received stays -1.
  if (reply.sent < 0) return reply;
  unsigned char buffer[kPopReplyMax];
  reply.received =
      pipRecvMsg(buffer, sizeof buffer, directLink, bounded ? ReplyWait::kBounded : ReplyWait::kWhilePopupRuns);
  if (reply.received > 0) reply.bytes.assign(buffer, buffer + reply.received);
  return reply;
}

std::future<Reply> exchangeLater(const Bytes& record, bool directLink) {
  // The record is captured by copy because the caller's may be gone before the thread reads it.
  // The future of std::async blocks in its destructor until the exchange ends, so a test that
  // leaves early must end the program first.
  return std::async(std::launch::async, [record, directLink] { return exchange(record, directLink, false); });
}

}  // namespace popwintest
