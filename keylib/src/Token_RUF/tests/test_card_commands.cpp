/*
 * Checks the exact bytes that the command builders produce, without a key or an emulator. Each
 * table row calls one builder with fixed arguments and holds the expected command as hex text; a
 * single loop turns the built command into hex and compares. The arguments are runs of one
 * repeated byte, a different one for most roles, so a swapped or misplaced field shows up in the
 * output. The rows do not depend on each other, and a new builder needs only a new row.
 */
#include <gtest/gtest.h>

#include <string>

#include "CardCommands.h"
#include "Hex.h"

namespace {

using namespace cardcmd;

using testsupport::ToHex;

// ByteArray takes the value first and the count second, the reverse of this helper's own order.
ByteArray fill(unsigned n, unsigned char v = 0xAB) { return ByteArray(v, n); }

// Repeats a hex pair n times, so a block of n bytes in the expected text is written as its pair
// and its length.
std::string times(const std::string& pair, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += pair;
  return s;
}

TEST(CardCommandsTest, BuildersTable) {
  struct Case {
    const char* name;
    ByteArray apdu;
    std::string expected;
  };
  const ByteArray block = fill(128, 0x11);
  const ByteArray iv = fill(8, 0x22);
  const ByteArray digest = fill(32, 0x33);
  const ByteArray sig = fill(64, 0x44);
  const ByteArray id = fill(16, 0x55);
  // Lengths up to 255 take one byte, and longer ones a zero followed by two bytes: 196 is c4, 300
  // is 00012c, 256 is 000100. The import row uses the long form even for 132 bytes (0084, 128 + 4)
  // and puts its last argument before the third. In the cmdSetSE rows the length counts what is
  // really sent: the id 05 with an 8-byte iv gives 09, a zero id or algorithm is left out, and "se
  // extra" therefore carries 77 alone.
  const Case cases[] = {
      {"select", cmdFileSelect(0x0002), "00a40000020002"},
      {"read short", cmdReadBinary(0x0100, 196), "00b00100c4"},
      {"read extended", cmdReadBinary(0, 300), "00b0000000012c"},
      // The offset goes out whole: the card layer's range check is the guard,
      // never a silent wrap to another place in the file.
      {"read offset high byte", cmdReadBinary(0x8100, 1), "00b0810001"},
      {"read offset top bit", cmdReadBinary(0xFFFF, 1), "00b0ffff01"},
      {"write extended", cmdWriteBinary(0x0200, 256, fill(256)), "00d60200000100" + times("ab", 256)},
      {"write short", cmdWriteBinary(0x0200, 60, fill(60)), "00d602003c" + times("ab", 60)},
      {"write offset high byte", cmdWriteBinary(0x8100, 2, fill(2)), "00d6810002abab"},
      {"random", cmdGetRandom(16), "0084000010"},
      {"verify", cmdVerifyPwd(1, 128, block), "8020000180" + times("11", 128)},
      {"retry", cmdRetryPwd(2), "8020000200"},
      {"modify", cmdModifyPwd(1, block), "8024000180" + times("11", 128)},
      {"reload", cmdReloadSecretyObj(3, block), "8024010380" + times("11", 128)},
      {"rsa pair", cmdGetKeyPair(0x10, 0xD2), "004600100 1d2"},
      {"sm2 pair", cmdGetSm2KeyPair(0x11, 0xD3, 1), "0046001101d3"},
      {"sym enc se", cmdSymEncSetSO(5), "802281b80105"},
      {"sym enc", cmdSymEnc(8, iv), "802a86800822222222222222 22"},
      {"sym dec se", cmdSymDecSetSO(5), "802241b80105"},
      {"sym dec", cmdSymDec(8, iv), "802a8086082222222222222222"},
      {"cbc se", cmdSymEncSetCBCSO(5, iv), "802281b809052222222222222222"},
      {"asym enc", cmdAsymEnc(fill(256, 1)), "802a8680000100" + times("01", 256)},
      {"asym dec se", cmdAsymDecSetSO(0x20), "802241b80120"},
      {"sign se", cmdVerifySignSetSOAndHashAlgID(0x20, 0x02), "802241b6022002"},
      {"sign", cmdSign(fill(35, 2)), "802a9e9a23" + times("02", 35)},
      {"verify se", cmdVerifySignSetSO(0x20), "802281b60120"},
      {"verify", cmdVerifySign(0x20, fill(128, 3)), "802a00a880" + times("03", 128)},
      {"ecc verify se", cmdECCVerifySignSetSO(0x21, digest), "802281b62121" + times("33", 32)},
      {"ecc verify", cmdECCVerifySign(sig), "802a00a840" + times("44", 64)},
      {"z se", cmdECCGetZSetSO(0x21), "802281bb0121"},
      {"z", cmdECCGetZ(id), "802a9e8a10" + times("55", 16)},
      {"trade se", cmdTradeSignSetSO(0x20, 0x02), "802241aa022002"},
      {"trade more", cmdTradeSign(0x9B, fill(257, 9), 257), "802aff9b000101" + times("09", 257)},
      {"trade last", cmdTradeSign(0x9A, fill(3, 9), 3), "802aff9a03090909"},
      {"key result", cmdGetKeyResult(), "8032000000"},
      {"charset", cmdSetCharacter(1), "802a0010020101"},
      {"language", cmdSetLanguage(2), "802a0010020002"},
      {"se with data", cmdSetSE(0x81, 0xB8, 5, 0, true, iv, 0), "802281b809052222222222222222"},
      {"se without data", cmdSetSE(0x41, 0xB8, 5, 0, false, ByteArray(), 0), "802241b80105"},
      {"se pkcs10", cmdSetSE(0x41, 0xE8, 0x20, 0xD3, false, ByteArray(), 0), "802241e80220d3"},
      {"se sign", cmdSetSE(0x81, 0xB6, 0x20, 0x02, false, ByteArray(), 0), "802281b6022002"},
      {"se extra", cmdSetSE(0x01, 0xAA, 0, 0, false, ByteArray(), 0x77), "802201aa0177"},
      {"devinfo", cmdGetDevInfo(), "8030000000"},
      {"so info", cmdGetSOInfo(0x21), "80b1012100"},
      {"plain key", cmdReadPlainKey(0x21), "80b1022100"},
      {"clear", cmdClearContent(4), "80e400000104"},
      {"init", cmdInit(block), "80f4000080" + times("11", 128)},
      {"pkcs10", cmdGenPkcs10(), "802a9ee800"},
      {"import", cmdImportKeyPair(0x21, 0x01, fill(4, 0xEE), fill(128, 0xCC)),
       "00d2012100 0084" + times("cc", 128) + times("ee", 4)},
      {"channel key", cmdChannelPublicKey(), "8071000280"},
      {"channel sig", cmdChannelSignature(), "8071000180"},
      {"session key", cmdChannelSessionKey(block), "8072000080" + times("11", 128)},
      {"wrap short", cmdChannelWrap(fill(248, 0)), "80740000f8" + times("00", 248)},
      {"wrap extended", cmdChannelWrap(fill(264, 0)), "8074000000 0108" + times("00", 264)},
      {"pin protect", cmdReadPinProtectKey(), "80b1026200"},
      {"get response", cmdGetResponse(0x10), "00c0000010"},
  };
  // The checks do not stop the loop, so one run reports each row that differs, and the trace gives
  // its name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    // Some rows contain spaces to set parts of the command apart; they are dropped before the
    // comparison, so "00d2012100 0084" stands for 00d20121000084.
    for (char ch : c.expected)
      if (ch != ' ') expected += ch;
    EXPECT_EQ(ToHex(c.apdu), expected);
  }
}

}  // namespace
