/*
 * Turns key operations into command APDUs, sends them in order and hands back the status word that
 * ended the sequence. Long data are first cut by the Chunking helpers, and a sequence stops at the
 * first answer other than 0x9000. Cryptographic operations send a security environment and then
 * the data; PIN and key loading fetch a challenge, wrap the secret with paddingAndEncrypt and send
 * the resulting block. No state is kept here between calls: the connection and the PIN protection
 * key belong to the DeviceHandle, which c_connectDevice must have set up first.
 */
#include "CardLayer.h"

#include "CardCommands.h"
#include "Chunking.h"
#include "DeviceIO.h"
#include "PinBlock.h"

using namespace cardcmd;

namespace {

const int SW_OK = 0x9000;
// Byte 57 is the highest index c_getDeviceInfo reads, so 58 bytes are the least it can accept.
const unsigned kDevInfoMinimum = 58;
const ByteArray kConfigFileId("P2");

int send(const DeviceHandle& handle, const ByteArray& apdu, ByteArray& response) {
  return dev_sendCommand(handle, apdu, response);
}

int send(const DeviceHandle& handle, const ByteArray& apdu) {
  ByteArray ignored;
  return dev_sendCommand(handle, apdu, ignored);
}

// Security environment, then the data command; the data command's answer
// goes to out.
int setAndRun(const DeviceHandle& handle, const ByteArray& environment, const ByteArray& command, ByteArray& out) {
  // Callers build both commands beforehand, but the second is sent only after the first has
  // succeeded. If the environment is refused, out is left untouched.
  const int sw = send(handle, environment);
  if (sw != SW_OK) return sw;
  return send(handle, command, out);
}

// 16 bytes are requested because the challenge opens the PIN block payload and uses up part of its
// 125 bytes.
int challenge(const DeviceHandle& handle, ByteArray& out) { return send(handle, cmdGetRandom(16), out); }

// GET CHALLENGE, the PIN block of the mode over it, then the command that
// carries the block. The plain PINs are wiped by their owners.
template <typename MakeCommand>
int sendPinBlock(const DeviceHandle& handle, int mode, const ByteArray& first, const ByteArray& second, bool pinHeader,
                 const ByteArray& header, MakeCommand makeCommand) {
  // The challenge is fetched anew for each block and used once. Another command placed between
  // this request and the final send could come between the challenge and the block that answers
  // it.
  ByteArray c;
  const int sw = challenge(handle, c);
  if (sw != SW_OK) return sw;
  ByteArray block;
  // A local wrapping failure becomes -1, which cannot be mistaken for a status word, and the
  // command carrying the block is then not sent.
  if (paddingAndEncrypt(handle, first, second, c, block, mode, pinHeader, header) != 0) return -1;
  return send(handle, makeCommand(block));
}

const int kMaxFileOffset = 0x7FFF;

// Whether the last chunk of a file operation starts within the key's 15-bit
// file offsets; the commands carry the offset whole, so this is the guard.
bool lastChunkAddressable(int offset, int blocks, int rest, int chunk) {
  // With a rest, the last chunk starts after all whole blocks, otherwise one chunk earlier.
  // Reading 400 bytes at offset 32500 gives 2 blocks and rest 8, so the last read would start at
  // 32500 + 392 = 32892, above 32767, and is refused. Only the start is tested, not where the
  // chunk ends.
  const long last = static_cast<long>(offset) + static_cast<long>(chunk) * (rest > 0 ? blocks : blocks - 1);
  // No whole block means a single chunk at offset itself, which the callers have already checked.
  return blocks == 0 || last <= kMaxFileOffset;
}

unsigned fileIdOf(const ByteArray& id) {
  // Two bytes form a big-endian id, so 0x3F 0x00 becomes 0x3F00. A single byte is the id itself,
  // an empty array gives 0, and bytes after the second are ignored.
  if (id.length() < 2) return id.isEmpty() ? 0 : id.data()[0];
  return static_cast<unsigned>(id.data()[0]) << 8 | id.data()[1];
}

int symmetric(const DeviceHandle& handle, unsigned char id, bool cbc, bool encrypt, const ByteArray& data,
              const ByteArray& iv, ByteArray& out) {
  int blocks = 0, rest = 0;
  // dataBlock leaves both counts alone for empty data, so the zeros set above are what lead empty
  // input to the single-chunk path.
  dataBlock(data, blocks, rest);
  std::vector<ByteArray> chunks;
  if (blocks == 0) {
    chunks.push_back(data);
  } else {
    // 500 bytes become chunks of 240, 240 and 20.
    for (int i = 0; i < blocks; ++i) chunks.push_back(data.sub(i * kSymmetricChunk, kSymmetricChunk));
    if (rest > 0) chunks.push_back(data.sub(blocks * kSymmetricChunk, rest));
  }
  const unsigned char p1 = encrypt ? 0x81 : 0x41;
  if (!cbc) {
    // Without CBC one environment, sent before the loop, serves all chunks.
    const int sw = send(handle, cmdSetSE(p1, 0xB8, id, 0, false, ByteArray(), 0));
    if (sw != SW_OK) return sw;
  }
  ByteArray chaining(iv);
  for (const ByteArray& chunk : chunks) {
    if (cbc) {
      // In CBC mode the environment carries the chaining value, so it has to be sent again before
      // each chunk. Sending it once would restart every chunk from the same IV.
      const int sw = send(handle, cmdSetSE(p1, 0xB8, id, 0, true, chaining, 0));
      if (sw != SW_OK) return sw;
    }
    ByteArray answer;
    const ByteArray command = encrypt ? cmdSymEnc(chunk.length(), chunk) : cmdSymDec(chunk.length(), chunk);
    const int sw = send(handle, command, answer);
    if (sw != SW_OK) return sw;
    // Answers are appended and out is not cleared first, so earlier content stays in front, and a
    // failure on a later chunk leaves the results of the earlier ones in place.
    out.append(answer);
    if (cbc && iv.length() > 0) {
      // CBC chains on ciphertext, which is the answer when encrypting but the input chunk when
      // decrypting. With a 16-byte IV, the last 16 bytes of that ciphertext become the IV of the
      // next chunk.
      const ByteArray& previous = encrypt ? answer : chunk;
      if (previous.length() >= iv.length()) chaining = previous.right(iv.length());
    }
  }
  return SW_OK;
}

}  // namespace

bool c_enumDevice(std::vector<DeviceDescription>& list) {
  // The result is true whatever the enumeration finds, so callers have to look at the list itself.
  dev_enumDevice(list);
  return true;
}

bool c_connectDevice(const DeviceDescription& description, DeviceHandle& handle) {
  // The reset needs an open connection, so it comes second. The handle is ready for use only if
  // both steps succeed.
  if (dev_connectDevice(description, handle) != 0) return false;
  if (dev_resetDevice(handle) != 0) {
    dev_disconnectDevice(handle);  // a failed set-up leaves no open connection behind
    return false;
  }
  return true;
}

bool c_disconnectDevice(DeviceHandle& handle) {
  ByteArray answer;
  // Selecting a file and reading from it works as a test that the key still answers; the bytes
  // read are dropped. The select must come first, since the read command names no file.
  if (c_selectFile(handle, kConfigFileId) != SW_OK || c_readBinFile(handle, 256, 256, answer) != SW_OK) {
    // The key no longer answers: close the connection all the same, so no
    // descriptor is left behind.
    dev_disconnectDevice(handle);
    return true;
  }
  return dev_disconnectDevice(handle) == 0;
}

int c_getDeviceInfo(const DeviceHandle& handle, DeviceInfo& info) {
  ByteArray answer;
  const int sw = send(handle, cmdGetDevInfo(), answer);
  if (sw != SW_OK) return sw;
  // Must come before the raw indexing below. Because info is filled only after this check, a
  // refused or short answer leaves it as it was.
  if (answer.length() < kDevInfoMinimum) return -1;
  const unsigned char* a = answer.data();
  info.version.clear();
  info.version.append(a, 8);
  info.byte8 = a[8];
  info.defaultPin = a[57];
  unsigned first = 10;
  while (first <= 41 && a[first] == 0) ++first;
  info.serialNumber.clear();
  if (first > 41) {
    info.serialNumber.append(a, 41);
  } else if (first <= 40) {
    // Leading zero bytes are left out. If a[10] to a[12] are zero and a[13] is not, the 28 bytes
    // from index 13 to 40 are copied.
    info.serialNumber.append(a + first, 41 - first);
  }
  // Takes bytes 25 to 40, which are also the tail of the range the serial number is read from.
  info.hexId = answer.sub(25, 16).byteToString();
  info.filled = 1;
  return sw;
}

int c_selectFile(const DeviceHandle& handle, ByteArray fileId) { return send(handle, cmdFileSelect(fileIdOf(fileId))); }

int c_readBinFile(const DeviceHandle& handle, int offset, int length, ByteArray& out) {
  // Range errors are answered before out is cleared, so a rejected call keeps the caller's old
  // content.
  if (offset < 0 || offset > kMaxFileOffset || length < 0) return CARD_BAD_RANGE;
  int blocks = 0, rest = 0;
  randomBlock(length, blocks, rest);
  if (!lastChunkAddressable(offset, blocks, rest, kReadChunk)) return CARD_BAD_RANGE;
  out.clear();
  // The chunk helper reports rest 0 when there is no whole block, so a length below 196 has to be
  // restored here or nothing would be read. A length of 0 sends no command and returns SW_OK with
  // out empty.
  if (blocks == 0) rest = length;
  int sw = SW_OK;
  for (int i = 0; i < blocks; ++i) {
    ByteArray answer;
    // 400 bytes from offset 0 are read as 196 at 0, 196 at 196 and 8 at 392.
    sw = send(handle, cmdReadBinary(offset + kReadChunk * i, kReadChunk), answer);
    if (sw != SW_OK) return sw;
    out.append(answer);
  }
  if (rest > 0) {
    ByteArray answer;
    sw = send(handle, cmdReadBinary(offset + kReadChunk * blocks, rest), answer);
    if (sw != SW_OK) return sw;
    out.append(answer);
  }
  return sw;
}

int c_updateBinFile(const DeviceHandle& handle, int offset, int length, ByteArray data) {
  // The sign test has to precede the cast, which would turn a negative length into a huge unsigned
  // one. Limiting length to the size of data keeps the slices below inside the array.
  if (offset < 0 || offset > kMaxFileOffset || length < 0 || static_cast<unsigned>(length) > data.length())
    return CARD_BAD_RANGE;
  int blocks = 0, rest = 0;
  writeFileBlock(length, blocks, rest);
  if (!lastChunkAddressable(offset, blocks, rest, kWriteChunk)) return CARD_BAD_RANGE;
  // Lengths below 256 go out as one write. Unlike a read, a length of 0 still sends a command.
  if (blocks == 0) return send(handle, cmdWriteBinary(offset, length, data.left(length)));
  for (int i = 0; i < blocks; ++i) {
    // Chunks already written are not undone if a later one fails, so an error can leave the file
    // partly updated.
    const int sw = send(handle, cmdWriteBinary(offset + kWriteChunk * i, kWriteChunk,
                                               data.sub(kWriteChunk * i, kWriteChunk)));
    if (sw != SW_OK) return sw;
  }
  if (rest > 0)
    return send(handle, cmdWriteBinary(offset + kWriteChunk * blocks, rest, data.sub(kWriteChunk * blocks, rest)));
  return SW_OK;
}

int c_getRandom(const DeviceHandle& handle, int n, ByteArray& out) {
  if (n < 0) return CARD_BAD_ARG;
  if (n == 0) return 0;
  for (int i = 0; i < n / kRandomChunk; ++i) {
    ByteArray answer;
    const int sw = send(handle, cmdGetRandom(kRandomChunk), answer);
    if (sw != SW_OK) return sw;
    // Random bytes are appended, so out should be empty on entry if the caller wants exactly n
    // bytes.
    out.append(answer);
  }
  if (n % kRandomChunk > 0) {
    ByteArray answer;
    // The remainder also requests a full 16 bytes and keeps only what is needed: n = 20 takes two
    // requests and uses 4 bytes of the second.
    const int sw = send(handle, cmdGetRandom(kRandomChunk), answer);
    if (sw != SW_OK) return sw;
    out.append(answer.left(n % kRandomChunk));
  }
  return SW_OK;
}

int c_sendCommandDirect(const DeviceHandle& handle, const ByteArray& apdu, ByteArray& answer) {
  return dev_sendCommand(handle, apdu, answer);
}

int c_verifyPin(const DeviceHandle& handle, unsigned char pinId, const UKeyPin& pin) {
  // Checked before the PIN is unwrapped, so a wrong id costs neither decryption nor a command to
  // the key.
  if (pinId != 1 && pinId != 2) return CARD_BAD_ARG;
  ByteArray plain;
  if (plainPinOf(handle, pin, plain) != 0) return -1;
  // Verify mode reads the PIN from the first argument and ignores the second, which is why an
  // empty array is passed there.
  return sendPinBlock(handle, kPinBlockVerify, plain, ByteArray(), false, ByteArray(),
                      [pinId](const ByteArray& block) { return cmdVerifyPwd(pinId, block.length(), block); });
}

int c_getPinRetryTimes(const DeviceHandle& handle, unsigned char pinId) {
  if (pinId != 1 && pinId != 2) return CARD_BAD_ARG;
  // The answer body is dropped; the status word is all the caller gets and is returned undecoded.
  return send(handle, cmdRetryPwd(pinId));
}

int c_changePin(const DeviceHandle& handle, unsigned char pinId, const UKeyPin& oldPin, const UKeyPin& newPin) {
  ByteArray oldPlain, newPlain;
  // Both PINs must unwrap before anything is sent. The old one goes first in the block and the new
  // one second.
  if (plainPinOf(handle, oldPin, oldPlain) != 0 || plainPinOf(handle, newPin, newPlain) != 0) return -1;
  return sendPinBlock(handle, kPinBlockChange, oldPlain, newPlain, false, ByteArray(),
                      [pinId](const ByteArray& block) { return cmdModifyPwd(pinId, block); });
}

int c_reloadPin(const DeviceHandle& handle, unsigned char pinId, const UKeyPin& newPin) {
  ByteArray plain;
  if (plainPinOf(handle, newPin, plain) != 0) return -1;
  // Reload mode takes the secret from the second argument. The true flag selects the fixed PIN
  // header in buildPayload, so the header argument stays empty.
  return sendPinBlock(handle, kPinBlockReload, ByteArray(), plain, true, ByteArray(),
                      [pinId](const ByteArray& block) { return cmdReloadSecretyObj(pinId, block); });
}

int c_initDevice(const DeviceHandle& handle, const UKeyPin& pin) {
  ByteArray plain;
  if (plainPinOf(handle, pin, plain) != 0) return -1;
  return sendPinBlock(handle, kPinBlockInit, plain, ByteArray(), false, ByteArray(),
                      [](const ByteArray& block) { return cmdInit(block); });
}

int c_isDefaultPin(const DeviceHandle& handle, bool& isDefault) {
  ByteArray answer;
  const int sw = send(handle, cmdGetDevInfo(), answer);
  // isDefault is written only on success, so callers must check the status before using it. An
  // answer too short to hold byte 57 counts as not default.
  if (sw == SW_OK) isDefault = answer.length() > 57 && answer.data()[57] == 1;
  return sw;
}

int c_generateKeyPair(const DeviceHandle& handle, unsigned char soid, unsigned char algo) {
  return send(handle, cmdGetKeyPair(soid, algo));
}

int c_generateSm2KeyPair(const DeviceHandle& handle, unsigned char soid, unsigned char algo, bool flag) {
  return send(handle, cmdGetSm2KeyPair(soid, algo, flag));
}

int c_importKeyPair(const DeviceHandle& handle, int soid, int type, ByteArray first, ByteArray second) {
  // The casts keep the low eight bits only, so a soid of 256 would reach the key as 0. The soid
  // travels as P2 and the type as P1.
  return send(handle, cmdImportKeyPair(static_cast<unsigned char>(soid), static_cast<unsigned char>(type), first,
                                       second));
}

int c_reloadSO(const DeviceHandle& handle, unsigned char soid, unsigned char algorithmId, ByteArray key) {
  // buildPayload reads these two bytes by position: the object id opens the header and the
  // algorithm id is its fifth byte.
  const unsigned char header[2] = {soid, algorithmId};
  const int sw = sendPinBlock(handle, kPinBlockReload, ByteArray(), key, false, ByteArray(header, 2),
                              [soid](const ByteArray& block) { return cmdReloadSecretyObj(soid, block); });
  // The key is taken by value so that it can be cleared here, whether or not the load succeeded.
  key.clear();
  return sw;
}

int c_asymm_encrypt(const DeviceHandle& handle, unsigned char soid, const ByteArray& data, ByteArray& out) {
  return setAndRun(handle, cmdAsymEncSetSO(soid), cmdAsymEnc(data), out);
}

int c_asymm_decrypt(const DeviceHandle& handle, unsigned char soid, const ByteArray& data, ByteArray& out) {
  return setAndRun(handle, cmdAsymDecSetSO(soid), cmdAsymDec(data), out);
}

int c_sign(const DeviceHandle& handle, unsigned char soid, unsigned char algo, const ByteArray& data, ByteArray& out) {
  return setAndRun(handle, cmdVerifySignSetSOAndHashAlgID(soid, algo), cmdSign(data), out);
}

int c_verifySignature(const DeviceHandle& handle, unsigned char soid, const ByteArray& signature, ByteArray& out) {
  return setAndRun(handle, cmdVerifySignSetSO(soid), cmdVerifySign(soid, signature), out);
}

int c_ecc_verifySignature(const DeviceHandle& handle, unsigned char soid, const ByteArray& digest,
                          const ByteArray& signature, ByteArray& out) {
  ByteArray answer;
  // The digest travels with the environment and the signature with the data command. The answer
  // goes to a local first, so out changes only on success.
  const int sw = setAndRun(handle, cmdECCVerifySignSetSO(soid, digest), cmdECCVerifySign(signature), answer);
  if (sw == SW_OK) out = answer;
  return sw;
}

int c_ecc_getZ(const DeviceHandle& handle, unsigned char soid, const ByteArray& id, ByteArray& out) {
  ByteArray answer;
  const int sw = setAndRun(handle, cmdECCGetZSetSO(soid), cmdECCGetZ(id), answer);
  if (sw == SW_OK) out = answer;
  return sw;
}

int c_genPkcs10(const DeviceHandle& handle, unsigned char soid, unsigned char algo, ByteArray& out) {
  // The request itself takes no arguments, so the key object and algorithm are named entirely by
  // the environment sent before it.
  return setAndRun(handle, cmdSetSE(0x41, 0xE8, soid, algo, false, ByteArray(), 0), cmdGenPkcs10(), out);
}

int c_symm_encrypt(const DeviceHandle& handle, unsigned char id, bool cbc, const ByteArray& data,
                   const ByteArray& iv, ByteArray& out) {
  return symmetric(handle, id, cbc, true, data, iv, out);
}

int c_symm_decrypt(const DeviceHandle& handle, unsigned char id, bool cbc, const ByteArray& data,
                   const ByteArray& iv, ByteArray& out) {
  return symmetric(handle, id, cbc, false, data, iv, out);
}

int c_lcdSign(const DeviceHandle& handle, unsigned char soid, unsigned char algo, const ByteArray& data,
              ByteArray& out, int) {
  // Cleared first because out is set only by the last chunk: any failure leaves it empty.
  out.clear();
  int sw = send(handle, cmdTradeSignSetSO(soid, algo));
  if (sw != SW_OK) return sw;
  std::vector<DataChunk> chunks;
  tradeDataBlock(data, chunks);
  // Empty data still needs one command marked as last, so a zero-length chunk stands in for it.
  if (chunks.empty()) chunks.push_back(DataChunk{data.data(), 0});
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const bool last = i + 1 == chunks.size();
    ByteArray answer;
    // P2 tells the key whether more data follow: 600 bytes go out as 256 and 256 with 0x9B, then
    // 88 with 0x9A. Only the answer to the last one is kept.
    sw = send(handle, cmdTradeSign(last ? 0x9A : 0x9B, ByteArray(chunks[i].data, chunks[i].length), chunks[i].length),
              answer);
    if (sw != SW_OK) return sw;
    if (last) out = answer;
  }
  return sw;
}

int c_getUserOperator(const DeviceHandle& handle, ByteArray& answer) { return send(handle, cmdGetKeyResult(), answer); }

int c_setLanguage(const DeviceHandle& handle, unsigned char language, unsigned char charset) {
  // Zero means leave that setting alone, so two zeros give nothing to do and are refused without a
  // command.
  if (language == 0 && charset == 0) return -1;
  int sw = SW_OK;
  if (charset != 0) {
    // The character set goes first. If the language command then fails, the new character set has
    // already been sent and is not taken back.
    sw = send(handle, cmdSetCharacter(charset));
    if (sw != SW_OK) return sw;
  }
  if (language != 0) sw = send(handle, cmdSetLanguage(language));
  return sw;
}

int c_readSoidInfo(const DeviceHandle& handle, unsigned char soid, ByteArray& out) {
  return send(handle, cmdGetSOInfo(soid), out);
}

int c_readPlainPubKey(const DeviceHandle& handle, unsigned char soid, ByteArray& out) {
  return send(handle, cmdReadPlainKey(soid), out);
}

int c_deleteCertAndKeyPair(const DeviceHandle&, unsigned char) { return SW_OK; }

int c_cfca_getSN(const DeviceDescription&, ByteArray&) { return -1; }

bool findx(const ByteArray& a, const ByteArray& b, unsigned char c) {
  // True if the byte occurs in at least one of the two arrays; an empty array simply has no match.
  return a.indexOf(c, 0) != ByteArray::npos || b.indexOf(c, 0) != ByteArray::npos;
}
