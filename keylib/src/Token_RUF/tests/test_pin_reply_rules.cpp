// How the key libraries judge the pop-up's replies, called directly on
// received records. The output buffers start with stale bytes so that a
// failure which leaves a block behind is seen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hex.h"
#include "PopupReply.h"
#include "UKeyError.h"

namespace {

using testsupport::FromHex;
using testsupport::ToHex;

// Feeds hand-built reply records to the judge functions and compares the result code and the
// output buffers with a table. A record is one status byte, two 32-bit little-endian words A and
// B, a length byte and then the block; a change-PIN reply adds a second length byte and block.
// Buffers are filled with stale bytes before each call, so an expected empty buffer proves that
// the judge cleared it.
const std::string kBlockA(256, 'a');  // 128 bytes as hex
const std::string kBlockB(256, 'b');

// The capacity also sets how much a judge may store: 256 takes a 128-byte block, 64 does not.
ByteArrayBuffer staleBuffer(unsigned capacity) {
  ByteArrayBuffer buffer(capacity);
  buffer.append(ByteArray(0x5A, 20));
  return buffer;
}

std::string hexOf(const ByteArrayBuffer& buffer) {
  const ByteArray bytes = buffer.toByteArray();
  return ToHex(bytes.data(), bytes.length());
}

// kPin and kDirectPin go through the same function and differ in its flag: the first expects a
// 128-byte block, the second the PIN characters themselves.
enum class Op { kPin, kDirectPin, kFirstPin, kChangePin };

struct Case {
  const char* name;
  Op op;
  std::string record;  // hex of the reply as received
  int result;
  // An empty string here means that the buffer must end up empty, not that it goes unchecked.
  std::string blockA;  // hex of the first buffer afterwards
  std::string blockB;  // change PIN: hex of the second buffer afterwards
  unsigned capacity = 256;
};

// Covers the agreement between word, length byte and bytes received. For example, word A 08010000
// is 264, whose low byte 8 equals the length byte, so comparing one byte would let it pass.
// Likewise f8ffffff is -8 when read as signed.
TEST(PinReplyRulesTest, RepliesAreJudgedAndFailuresLeaveNoBlock) {
  // Reads as status 00, word A 80000000 = 128, word B 0 and length byte 80 = 128, ten bytes before
  // the block.
  const std::string pinHead = "00800000000000000080";
  // Differs from pinHead in word B, which is 128 here for the second block. That block's own
  // length byte comes after block A, so the cases add it themselves.
  const std::string changeHead = "00800000008000000080";
  // The same status can give different results: status 01 is UKEY_BAD_POPUP_REPLY for a PIN entry
  // but UKEY_CANCELLED for a first PIN or a PIN change. Malformed change replies also differ: a
  // wrong word A or B gives UKEY_BAD_DATA, a wrong length byte or missing bytes
  // UKEY_BAD_POPUP_REPLY.
  const Case cases[] = {
      {"pin block", Op::kPin, pinHead + kBlockA, 0, kBlockA, ""},
      {"pin block with bytes after it", Op::kPin, pinHead + kBlockA + "eeee", 0, kBlockA, ""},
      {"pin cancelled", Op::kPin, "02000000000000000000", UKEY_CANCELLED, "", ""},
      {"pin failed", Op::kPin, "01000000000000000000", UKEY_BAD_POPUP_REPLY, "", ""},
      {"pin status only", Op::kPin, "00", UKEY_BAD_POPUP_REPLY, "", ""},
      {"pin word A 127", Op::kPin, "007f000000000000007f" + kBlockA.substr(2), UKEY_BAD_POPUP_REPLY, "", ""},
      {"pin length byte 127", Op::kPin, "0080000000000000007f" + kBlockA, UKEY_BAD_POPUP_REPLY, "", ""},
      {"pin block one byte short", Op::kPin, pinHead + kBlockA.substr(2), UKEY_BAD_POPUP_REPLY, "", ""},
      {"pin block into a small buffer", Op::kPin, pinHead + kBlockA, UKEY_BUFFER_TOO_SMALL, "", "", 64},
      {"direct pin characters", Op::kDirectPin, "000800000000000000083132333435363738", 0, "3132333435363738", ""},
      {"direct pin empty", Op::kDirectPin, "00000000000000000000", -1, "", ""},
      {"direct pin word A beyond a byte", Op::kDirectPin, "0008010000000000000831323334353637383132",
       UKEY_BAD_POPUP_REPLY, "", ""},
      {"direct pin word A that wraps", Op::kDirectPin, "00f8ffffff0000000008313233343536", UKEY_BAD_POPUP_REPLY, "",
       ""},
      {"direct pin cancelled", Op::kDirectPin, "02", UKEY_CANCELLED, "", ""},
      {"first pin block", Op::kFirstPin, pinHead + kBlockA, 0, kBlockA, ""},
      {"first pin failed", Op::kFirstPin, "01000000000000000000", UKEY_CANCELLED, "", ""},
      {"first pin cancelled", Op::kFirstPin, "02", UKEY_CANCELLED, "", ""},
      {"first pin of 8 characters", Op::kFirstPin, "000800000000000000083132333435363738", UKEY_BAD_POPUP_REPLY, "",
       ""},
      {"change pin blocks", Op::kChangePin, changeHead + kBlockA + "80" + kBlockB, 0, kBlockA, kBlockB},
      {"change pin cancelled", Op::kChangePin, "02000000000000000000", UKEY_CANCELLED, "", ""},
      {"change pin failed", Op::kChangePin, "01", UKEY_CANCELLED, "", ""},
      {"change pin word B 64", Op::kChangePin,
       "00800000004000000080" + kBlockA + "40" + kBlockB.substr(0, 128), UKEY_BAD_DATA, "", ""},
      {"change pin word A 0", Op::kChangePin, "00000000008000000000" + std::string("80") + kBlockB, UKEY_BAD_DATA,
       "", ""},
      {"change pin head only", Op::kChangePin, "008000000080000000", UKEY_BAD_POPUP_REPLY, "", ""},
      {"change pin length byte A differs", Op::kChangePin, "0080000000800000007f" + kBlockA + "80" + kBlockB,
       UKEY_BAD_POPUP_REPLY, "", ""},
      {"change pin block B malformed: length byte differs", Op::kChangePin, changeHead + kBlockA + "7f" + kBlockB,
       UKEY_BAD_POPUP_REPLY, "", ""},
      {"change pin block B malformed: cut short", Op::kChangePin,
       changeHead + kBlockA + "80" + kBlockB.substr(0, 254), UKEY_BAD_POPUP_REPLY, "", ""},
      {"change pin block B missing", Op::kChangePin, changeHead + kBlockA, UKEY_BAD_POPUP_REPLY, "", ""},
      {"change pin into small buffers", Op::kChangePin, changeHead + kBlockA + "80" + kBlockB,
       UKEY_BUFFER_TOO_SMALL, "", "", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> record = FromHex(c.record);
    const int length = static_cast<int>(record.size());
    // Fresh buffers for every case, so nothing stored by one case can satisfy the next.
    ByteArrayBuffer a = staleBuffer(c.capacity), b = staleBuffer(c.capacity);
    int rc = 0;
    switch (c.op) {
      case Op::kPin:
        rc = judgePinEntryReply(record.data(), length, false, a);
        break;
      case Op::kDirectPin:
        rc = judgePinEntryReply(record.data(), length, true, a);
        break;
      case Op::kFirstPin:
        rc = judgeFirstPinReply(record.data(), length, a);
        break;
      case Op::kChangePin:
        rc = judgeChangePinReply(record.data(), length, a, b);
        break;
    }
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(hexOf(a), c.blockA);
    // The other operations never receive b, which still holds its stale bytes then.
    if (c.op == Op::kChangePin) {
      EXPECT_EQ(hexOf(b), c.blockB);
    }
  }
}

// A tip carries no data, so one byte is a complete reply and a ten-byte record gives the same
// result. The nonzero statuses tried, 01, 02 and ff, all count as cancelled.
TEST(PinReplyRulesTest, TipsCountOnlyTheStatus) {
  struct TipCase {
    const char* record;
    int result;
  };
  for (const TipCase& c : {TipCase{"00", 0}, TipCase{"00000000000000000000", 0}, TipCase{"01", UKEY_CANCELLED},
                           TipCase{"02000000000000000000", UKEY_CANCELLED}, TipCase{"ff", UKEY_CANCELLED}}) {
    SCOPED_TRACE(c.record);
    const std::vector<unsigned char> record = FromHex(c.record);
    EXPECT_EQ(judgeTipReply(record.data(), static_cast<int>(record.size())), c.result);
  }
}

}  // namespace
