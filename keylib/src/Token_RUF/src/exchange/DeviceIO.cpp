/*
 * Finds keys, connects to them and exchanges commands with them over the transport. A connection
 * goes through dev_connectDevice and then dev_resetDevice, which agrees a session key through
 * ConsultChannelKey and reads the PIN-protect key. Set-up commands travel unwrapped through
 * mySendCommand; later ones go through dev_sendCommand, where exchange encrypts them if the handle
 * holds a session key. That key is thus the switch between plain and wrapped traffic, and
 * dev_disconnectDevice clears it.
 */
#include "DeviceIO.h"

#include <cstring>
#include <string>

#include "ByteHelpers.h"
#include "CardCommands.h"
#include "SecureChannel.h"
#include "softAlgorithm.h"
#include "transport/zq_mass.h"

namespace {

const unsigned kEnumBufferSize = 2048;
const unsigned kResponseSize = 2048;
const unsigned kSetupResponseSize = 8192;
const int SW_OK = 0x9000;

// Needs at least 2 bytes, as n - 2 would wrap around on a shorter answer; the callers check first.
// Bytes 90 00 give 0x9000.
int statusWord(const ByteArray& answer) {
  const unsigned n = answer.length();
  return answer.data()[n - 2] << 8 | answer.data()[n - 1];
}

bool isGetResponse(const ByteArray& apdu) {
  return apdu.length() >= 2 && apdu.data()[0] == 0x00 && apdu.data()[1] == 0xC0;
}

// One transport exchange; -1 / -2 for transport failures.
int transportExchange(const DeviceHandle& handle, const ByteArray& apdu, unsigned capacity, ByteArray& answer) {
  ByteArray buffer(static_cast<unsigned char>(0), capacity);
  // Goes in as the buffer size and comes back as the number of bytes received, to which the answer
  // is then cut.
  unsigned length = capacity;
  const int rc = zq_mass_sendcmd(handle.transport, apdu.data(), apdu.length(), buffer.data(), &length);
  if (rc != 0) return rc;
  answer = buffer.left(length);
  return 0;
}

int exchange(const DeviceHandle& handle, const ByteArray& apdu, ByteArray& response, int continuations) {
  ByteArray command(apdu);
  // GET RESPONSE goes out unwrapped even with the channel on; its answer is still decrypted below.
  if (handle.channelOn() && !isGetResponse(apdu)) {
    ByteArray cryptogram;
    ByteArray key = handle.sessionKey.toByteArray();
    if (ChannelEncrypt(apdu, cryptogram, key) == 0) return -1;
    command = cardcmd::cmdChannelWrap(cryptogram);
  }
  ByteArray answer;
  const int rc = transportExchange(handle, command, kResponseSize, answer);
  if (rc != 0) return rc;
  if (answer.length() < 2) return -1;
  const int sw = statusWord(answer);

  // 61 xx means that more data waits, with xx as the length to ask for: 61 20 leads to a GET
  // RESPONSE for 0x20 bytes.
  if (sw >> 8 == 0x61) {
    if (continuations >= kMaxGetResponse) return -1;  // a key that never finishes
    return exchange(handle, cardcmd::cmdGetResponse(LOBYTE_(sw)), response, continuations + 1);
  }
  if (handle.channelOn()) {
    // With the channel on, the outer status word covers only the wrapping. Decryption yields the
    // data plus an inner status word: AA BB 90 00 gives the response AA BB and the result 0x9000.
    if (sw != SW_OK) return sw;
    ByteArray body = answer.left(answer.length() - 2);
    if (body.isEmpty()) return -1;
    if (ChannelDecrypt(body, static_cast<int>(body.length()), handle.sessionKey.toByteArray()) < 2) return -1;
    response = body.left(body.length() - 2);
    return statusWord(body);
  }
  response = answer.left(answer.length() - 2);
  return sw;
}

}  // namespace

int dev_enumDevice(std::vector<DeviceDescription>& list) {
  list.clear();
  char buffer[kEnumBufferSize];
  int size = sizeof buffer;
  int count = 0;
  if (zq_mass_enumdevice(buffer, &size, &count) != 0) return 0;
  int offset = 0;
  // Names lie one after another, each ended by a zero byte, and an empty name ends the list. With
  // the names ab and cd the offsets are 0, 3 and 6, where the loop stops. strnlen keeps a name
  // that lacks its zero byte within size.
  while (offset < size && buffer[offset] != '\0') {
    const std::size_t entry = strnlen(buffer + offset, static_cast<std::size_t>(size - offset));
    list.emplace_back(ByteArray(reinterpret_cast<const unsigned char*>(buffer + offset), static_cast<unsigned>(entry)),
                      DeviceDescription::kScsiGeneric, ByteArray());
    offset += static_cast<int>(entry) + 1;
  }
  return 0;
}

int dev_connectDevice(const DeviceDescription& description, DeviceHandle& handle) {
  if (description.m_devName.isEmpty()) return DEVIO_NAME_EMPTY;
  const std::string path(reinterpret_cast<const char*>(description.m_devName.data()),
                         description.m_devName.length());
  void* transport = nullptr;
  if (zq_mass_connect(path.c_str(), &transport) != 0) return -1;
  handle.transport = transport;
  handle.description = description;
  return 0;
}

int mySendCommand(DeviceHandle handle, const ByteArray& apdu, ByteArray& response) {
  if (handle.description.m_protocolType != DeviceDescription::kScsiGeneric) return -1;
  ByteArray answer;
  if (transportExchange(handle, apdu, kSetupResponseSize, answer) != 0) return -1;
  if (answer.length() < 2) return -2;
  int sw = statusWord(answer);
  if (sw == SW_OK) {
    response = answer.left(answer.length() - 2);
    return 0;
  }
  if (sw >> 8 != 0x61) {
    response = answer;  // handed over with its status word
    return sw;
  }
  // One continuation is followed here; a second 61 xx is returned as the status word.
  if (transportExchange(handle, cardcmd::cmdGetResponse(LOBYTE_(sw)), kSetupResponseSize, answer) != 0) return -1;
  if (answer.length() < 2) return -3;
  sw = statusWord(answer);
  response = answer.left(answer.length() - 2);
  return sw == SW_OK ? 0 : sw;
}

int ConsultChannelKey(DeviceHandle& handle) {
  // Every connected key gets the PIN transport key pair, also one without a
  // secure channel: PIN blocks of the pop-up are opened with it.
  PinPairStaic::get().copyTo(handle.pinKeyPair);

  ByteArray channelKey;
  int rc = mySendCommand(handle, cardcmd::cmdChannelPublicKey(), channelKey);
  if (rc == 0x6D00) return 0;  // no secure channel: plain exchanges
  if (rc != 0 || channelKey.length() != 128) return DEVIO_CHANNEL_FAILED;

  ByteArray signature;
  rc = mySendCommand(handle, cardcmd::cmdChannelSignature(), signature);
  if (rc != 0) return rc;
  if (signature.length() != 128) return DEVIO_CHANNEL_FAILED;

  const ByteArray maker = makerVerificationKey();
  // Checked before the session key is made, so that it is not sent under a public key that lacks
  // the maker's signature.
  if (!VerifySignature_new(channelKey.data(), channelKey.length(), signature.data(), signature.length(),
                           maker.data(), maker.length()))
    return DEVIO_CHANNEL_FAILED;

  ByteArrayBuffer sessionKey(32);
  if (GenRandomByLength(16, sessionKey) != 0) return DEVIO_CHANNEL_FAILED;
  ByteArray block;
  if (!pubKeyEncrypt_new(sessionKey.toByteArray(), channelKey, block)) return DEVIO_CHANNEL_FAILED;
  ByteArray answer;
  if (mySendCommand(handle, cardcmd::cmdChannelSessionKey(block), answer) != 0) return DEVIO_CHANNEL_FAILED;
  // Stored only after the key has accepted it; from here on exchange wraps commands.
  handle.sessionKey = sessionKey;
  return 0;
}

int dev_resetDevice(DeviceHandle& handle) {
  // ConsultChannelKey returns 0 without touching the session key when there is no channel, so an
  // old one left here would make the next command go out wrapped.
  handle.sessionKey.clear();
  const int rc = ConsultChannelKey(handle);
  if (rc != 0) return rc;
  ByteArray key;
  const int sw = dev_sendCommand(handle, cardcmd::cmdReadPinProtectKey(), key);
  if (sw == SW_OK) {
    if (key.length() < 128) return -2;
    handle.pinProtectKey = key.left(128);
    return 0;
  }
  if (sw == 0x6D00) {
    // A key that does not know this command still passes the reset.
    handle.pinProtectKey = ByteArray(static_cast<unsigned char>(0), 128);
    return 0;
  }
  return sw;
}

int dev_sendCommand(const DeviceHandle& handle, const ByteArray& apdu, ByteArray& response) {
  if (handle.transport == nullptr) return -1;
  return exchange(handle, apdu, response, 0);
}

int dev_disconnectDevice(DeviceHandle& handle) {
  if (handle.description.m_protocolType == DeviceDescription::kScsiGeneric && handle.transport != nullptr)
    zq_mass_disconnect(handle.transport);
  // A second disconnect then skips the transport call, and dev_sendCommand answers -1.
  handle.transport = nullptr;
  handle.sessionKey.clear();
  handle.pinProtectKey.clear();
  return 0;
}

int int2ByteArr(unsigned value, unsigned char out[4]) {
  if (out == nullptr) return -1;
  // Most significant byte first: 0x01020304 becomes 01 02 03 04.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
  return 0;
}

unsigned byteArr2Int(const unsigned char in[4]) {
  if (in == nullptr) return 0;
  return static_cast<unsigned>(in[0]) << 24 | static_cast<unsigned>(in[1]) << 16 |
         static_cast<unsigned>(in[2]) << 8 | in[3];
}

ByteArray DeviceIO_HexStr2Byte(const char* text) {
  // Looking at 257 characters is enough to detect a text that is too long. Further down, ABC
  // becomes 0ABC and then the bytes 0A BC.
  if (text == nullptr || strnlen(text, 257) > 256) return ByteArray();
  ByteArray hex(text);
  if (hex.length() % 2 != 0) hex.insert(0, static_cast<unsigned char>('0'));
  return hex.stringToByte();
}

ByteArray DeviceIO_String2Byte_new(const char* text) { return DeviceIO_HexStr2Byte(text); }

int isAtLeastVistaOrLater() { return 0; }
