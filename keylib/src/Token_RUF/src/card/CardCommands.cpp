/*
 * Builds the key's command APDUs as byte strings; nothing here sends them or reads an answer. Each
 * builder starts from the four header bytes CLA, INS, P1 and P2 and adds a length and body through
 * one of the small helpers, which differ in who vouches for the length. Many operations take two
 * commands: one with INS 0x22 names the object, then one with INS 0x2A carries the data. Keeping
 * that order, with nothing else sent in between, is up to the caller.
 */
#include "CardCommands.h"

#include <initializer_list>

#include "ByteHelpers.h"

namespace cardcmd {
namespace {

ByteArray header(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2) {
  const unsigned char h[4] = {cla, ins, p1, p2};
  return ByteArray(h, 4);
}

// The first body byte is the length byte, written out by hand in each caller. Whoever adds a body
// byte must raise it too.
ByteArray withBody(ByteArray apdu, std::initializer_list<unsigned char> body) {
  for (unsigned char b : body) apdu.append(b);
  return apdu;
}

// Fixed one-byte Lc followed by the data as given.
ByteArray fixedLc(ByteArray apdu, unsigned char lc, const ByteArray& data) {
  // lc is not compared with the data, so the data must have exactly that length: 128 bytes where
  // callers pass 0x80.
  apdu.append(lc);
  apdu.append(data);
  return apdu;
}

// The declared length and the data are separate arguments and are not compared; a caller passing
// its own length must make it match the data.
ByteArray variableLc(ByteArray apdu, unsigned length, const ByteArray& data) {
  appendLength(apdu, length);
  apdu.append(data);
  return apdu;
}

}  // namespace

// Writes one byte for lengths below 256 and otherwise the extended form, a zero and two bytes: 16
// gives 10, 255 gives FF, 256 gives 00 01 00. Two bytes hold at most 65535. It serves both for the
// length of data that follows and for the length expected back.
void appendLength(ByteArray& apdu, unsigned length) {
  if (HIBYTE_(length) == 0 && length < 256) {
    apdu.append(LOBYTE_(length));
  } else {
    apdu.append(static_cast<unsigned char>(0));
    apdu.append(HIBYTE_(length));
    apdu.append(LOBYTE_(length));
  }
}

ByteArray cmdFileSelect(unsigned fileId) {
  // File id 0x3F00 gives 00 A4 00 00 02 3F 00.
  return withBody(header(0x00, 0xA4, 0x00, 0x00), {0x02, HIBYTE_(fileId), LOBYTE_(fileId)});
}

// The offset travels in P1 and P2, high byte first: 16 bytes from offset 0x0120 give 00 B0 01 20
// 10.
ByteArray cmdReadBinary(unsigned offset, unsigned length) {
  ByteArray apdu = header(0x00, 0xB0, HIBYTE_(offset), LOBYTE_(offset));
  appendLength(apdu, length);
  return apdu;
}

ByteArray cmdWriteBinary(unsigned offset, unsigned length, const ByteArray& data) {
  return variableLc(header(0x00, 0xD6, HIBYTE_(offset), LOBYTE_(offset)), length, data);
}

ByteArray cmdGetRandom(unsigned n) {
  ByteArray apdu = header(0x00, 0x84, 0x00, 0x00);
  appendLength(apdu, n);
  return apdu;
}

// The second argument is ignored: the block goes out as 128 bytes whatever the PIN's length, so it
// must be brought to that size beforehand.
ByteArray cmdVerifyPwd(unsigned char pinId, unsigned, const ByteArray& block) {
  return fixedLc(header(0x80, 0x20, 0x00, pinId), 0x80, block);
}

// The header of cmdVerifyPwd with a zero length in place of the block, so no PIN is presented.
ByteArray cmdRetryPwd(unsigned char pinId) { return withBody(header(0x80, 0x20, 0x00, pinId), {0x00}); }

ByteArray cmdModifyPwd(unsigned char pinId, const ByteArray& block) {
  return fixedLc(header(0x80, 0x24, 0x00, pinId), 0x80, block);
}

// Differs from cmdModifyPwd only in P1, 0x01 instead of 0x00; mixing them up sends the block to
// the other operation.
ByteArray cmdReloadSecretyObj(unsigned char id, const ByteArray& block) {
  return fixedLc(header(0x80, 0x24, 0x01, id), 0x80, block);
}

ByteArray cmdGetKeyPair(unsigned char soid, unsigned char algo) {
  return withBody(header(0x00, 0x46, 0x00, soid), {0x01, algo});
}

// The last argument has no effect; the bytes are those of cmdGetKeyPair.
ByteArray cmdGetSm2KeyPair(unsigned char soid, unsigned char algo, int) { return cmdGetKeyPair(soid, algo); }

ByteArray cmdSymEncSetSO(unsigned char id) { return withBody(header(0x80, 0x22, 0x81, 0xB8), {0x01, id}); }
ByteArray cmdSymEnc(unsigned length, const ByteArray& data) {
  return variableLc(header(0x80, 0x2A, 0x86, 0x80), length, data);
}
// Decryption uses P1 0x41 where encryption uses 0x81, and its data command swaps P1 and P2 from 86
// 80 to 80 86. A set-up must be followed by the data command of the same direction.
ByteArray cmdSymDecSetSO(unsigned char id) { return withBody(header(0x80, 0x22, 0x41, 0xB8), {0x01, id}); }
ByteArray cmdSymDec(unsigned length, const ByteArray& data) {
  return variableLc(header(0x80, 0x2A, 0x80, 0x86), length, data);
}

ByteArray cmdSymEncSetCBCSO(unsigned char id, const ByteArray& iv) {
  // Lc 0x09 counts the id and 8 bytes of IV, so iv must be exactly 8 bytes long.
  ByteArray apdu = withBody(header(0x80, 0x22, 0x81, 0xB8), {0x09, id});
  apdu.append(iv);
  return apdu;
}

ByteArray cmdSymEncCBC(unsigned length, const ByteArray& data) {
  ByteArray apdu = header(0x80, 0x2A, 0x86, 0x80);
  // One length byte, without the extended form cmdSymEnc can use: keep length at 255 or below.
  apdu.append(LOBYTE_(length));
  apdu.append(data);
  return apdu;
}

// The same bytes as cmdSymEncSetSO for the same id, so a change to one usually concerns the other.
ByteArray cmdAsymEncSetSO(unsigned char soid) { return withBody(header(0x80, 0x22, 0x81, 0xB8), {0x01, soid}); }
ByteArray cmdAsymEnc(const ByteArray& data) { return variableLc(header(0x80, 0x2A, 0x86, 0x80), data.length(), data); }
ByteArray cmdAsymDecSetSO(unsigned char soid) { return withBody(header(0x80, 0x22, 0x41, 0xB8), {0x01, soid}); }
ByteArray cmdAsymDec(const ByteArray& data) { return variableLc(header(0x80, 0x2A, 0x80, 0x86), data.length(), data); }

// P1 0x41 with P2 0xB6 is the ISO 7816 set-up for computing a signature, so in spite of its name
// this one goes before cmdSign. Verification is set up with P1 0x81, below.
ByteArray cmdVerifySignSetSOAndHashAlgID(unsigned char soid, unsigned char algo) {
  return withBody(header(0x80, 0x22, 0x41, 0xB6), {0x02, soid, algo});
}
ByteArray cmdSign(const ByteArray& data) { return variableLc(header(0x80, 0x2A, 0x9E, 0x9A), data.length(), data); }
ByteArray cmdVerifySignSetSO(unsigned char soid) { return withBody(header(0x80, 0x22, 0x81, 0xB6), {0x01, soid}); }
// The first argument is ignored; the object is the one named by the set-up command before.
ByteArray cmdVerifySign(unsigned char, const ByteArray& data) {
  return variableLc(header(0x80, 0x2A, 0x00, 0xA8), data.length(), data);
}

ByteArray cmdECCVerifySignSetSO(unsigned char soid, const ByteArray& digest) {
  // Lc 0x21 is 33: the id and a digest that must be 32 bytes. The digest travels in the set-up,
  // which leaves only the signature for cmdECCVerifySign.
  ByteArray apdu = withBody(header(0x80, 0x22, 0x81, 0xB6), {0x21, soid});
  apdu.append(digest);
  return apdu;
}
// The signature must be 64 bytes to match the fixed Lc 0x40.
ByteArray cmdECCVerifySign(const ByteArray& signature) { return fixedLc(header(0x80, 0x2A, 0x00, 0xA8), 0x40, signature); }
ByteArray cmdECCGetZSetSO(unsigned char soid) { return withBody(header(0x80, 0x22, 0x81, 0xBB), {0x01, soid}); }
// The id must be 16 bytes, the length T_ECCGetZ insists on.
ByteArray cmdECCGetZ(const ByteArray& id) { return fixedLc(header(0x80, 0x2A, 0x9E, 0x8A), 0x10, id); }

ByteArray cmdTradeSignSetSO(unsigned char soid, unsigned char algo) {
  return withBody(header(0x80, 0x22, 0x41, 0xAA), {0x02, soid, algo});
}
ByteArray cmdTradeSign(unsigned char p2, const ByteArray& data, unsigned length) {
  return variableLc(header(0x80, 0x2A, 0xFF, p2), length, data);
}
ByteArray cmdGetKeyResult() { return withBody(header(0x80, 0x32, 0x00, 0x00), {0x00}); }
// Shares its header with cmdSetLanguage; the first of the two body bytes, 01 or 00, tells the
// settings apart.
ByteArray cmdSetCharacter(unsigned char charset) {
  return withBody(header(0x80, 0x2A, 0x00, 0x10), {0x02, 0x01, charset});
}
ByteArray cmdSetLanguage(unsigned char language) {
  return withBody(header(0x80, 0x2A, 0x00, 0x10), {0x02, 0x00, language});
}

// The body depends on P1 and P2, and not every argument is used in each case: b is dropped for P2
// 0xB8, and extra counts only for 01 AA. Any other pair gives the bare four-byte header.
ByteArray cmdSetSE(unsigned char p1, unsigned char p2, unsigned char a, unsigned char b, bool withData,
                   const ByteArray& data, unsigned char extra) {
  ByteArray apdu = header(0x80, 0x22, p1, p2);
  if ((p1 == 0x81 || p1 == 0x41) && p2 == 0xB8) {
    if (withData) {
      // The 1 is for the byte a in front of the data. With P1 0x81 and 8 bytes of data the length
      // is 9, and the command equals that of cmdSymEncSetCBCSO.
      appendLength(apdu, data.length() + 1);
      apdu.append(a);
      apdu.append(data);
    } else {
      apdu.append(static_cast<unsigned char>(0x01));
      apdu.append(a);
    }
  } else if ((p1 == 0x41 && p2 == 0xE8) || ((p1 == 0x81 || p1 == 0x41) && p2 == 0xB6)) {
    apdu = withBody(apdu, {0x02, a, b});
  } else if (p1 == 0x01 && p2 == 0xAA) {
    apdu = withBody(apdu, {0x01, extra});
  }
  return apdu;
}

ByteArray cmdGetDevInfo() { return withBody(header(0x80, 0x30, 0x00, 0x00), {0x00}); }
ByteArray cmdGetSOInfo(unsigned char soid) { return withBody(header(0x80, 0xB1, 0x01, soid), {0x00}); }
ByteArray cmdReadPlainKey(unsigned char soid) { return withBody(header(0x80, 0xB1, 0x02, soid), {0x00}); }
ByteArray cmdClearContent(unsigned char id) { return withBody(header(0x80, 0xE4, 0x00, 0x00), {0x01, id}); }
ByteArray cmdInit(const ByteArray& block) { return variableLc(header(0x80, 0xF4, 0x00, 0x00), block.length(), block); }
ByteArray cmdGenPkcs10() { return withBody(header(0x80, 0x2A, 0x9E, 0xE8), {0x00}); }

// P2 comes before P1 in the arguments, the reverse of the header.
ByteArray cmdImportKeyPair(unsigned char p2, unsigned char p1, const ByteArray& first, const ByteArray& second) {
  const unsigned total = first.length() + second.length();
  // The extended length is used here even for short data: blobs of 100 and 50 bytes total 150 and
  // give 00 00 96.
  ByteArray apdu = withBody(header(0x00, 0xD2, p1, p2), {0x00, HIBYTE_(total), LOBYTE_(total)});
  // The second blob goes out ahead of the first; swapping these lines would leave the length right
  // but exchange the keys.
  apdu.append(second);
  apdu.append(first);
  return apdu;
}

// With nothing after it, the 0x80 is the number of bytes expected back, 128. In
// cmdChannelSessionKey the same value is the length of the block sent.
ByteArray cmdChannelPublicKey() { return withBody(header(0x80, 0x71, 0x00, 0x02), {0x80}); }
ByteArray cmdChannelSignature() { return withBody(header(0x80, 0x71, 0x00, 0x01), {0x80}); }
ByteArray cmdChannelSessionKey(const ByteArray& block) { return fixedLc(header(0x80, 0x72, 0x00, 0x00), 0x80, block); }
ByteArray cmdChannelWrap(const ByteArray& cryptogram) {
  return variableLc(header(0x80, 0x74, 0x00, 0x00), cryptogram.length(), cryptogram);
}
// The same bytes as cmdReadPlainKey with id 0x62.
ByteArray cmdReadPinProtectKey() { return withBody(header(0x80, 0xB1, 0x02, 0x62), {0x00}); }
ByteArray cmdGetResponse(unsigned char le) { return withBody(header(0x00, 0xC0, 0x00, 0x00), {le}); }

}  // namespace cardcmd
