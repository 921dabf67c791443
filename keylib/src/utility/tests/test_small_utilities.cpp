/*
 * Exercises the key library's small helpers separately: error codes, log entry points, process
 * lookup, tag-length-value records, hex conversion and Base64. Much of it is table driven, with
 * each row giving an input and the exact result or return code, so the tables also show the
 * conventions, which differ between helpers: the record functions return 0 on refusal, the Base64
 * functions -1. The log tests share a global list of lines and the log sink, so the two that
 * inspect output clear the list and set the sink before they log. The process lookup runs in a
 * child, which keeps its signal change out of the other tests.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ErrorBase.h"
#include "Log.h"
#include "Pidof.h"
#include "StringOp.h"
#include "TLVStruct.h"
#include "TestSupport.h"
#include "scBase64.h"

namespace {

// Uses the stored length instead of looking for a terminator, so zero bytes inside the data are
// kept.
std::string str(const ByteArray& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }

ByteArray bytes(std::initializer_list<unsigned char> list) {
  std::vector<unsigned char> v(list);
  return ByteArray(v.data(), static_cast<unsigned>(v.size()));
}

// Overrides only the message, so the code handling under test is ErrorBase's own.
class TestError : public ErrorBase {
 public:
  const char* getErrorMsg() const override { return "test"; }
};

TEST(ErrorBaseTest, CodeRoundTrip) {
  TestError e;
  EXPECT_EQ(e.getErrorCode(), 0);
  e.setError(5);
  EXPECT_EQ(e.getErrorCode(), 5);
  // The cast is needed because TestError's implicit copy assignment hides the base's operator=, so
  // a plain e = 0x1004L would not reach it.
  static_cast<ErrorBase&>(e) = 0x1004L;
  EXPECT_EQ(e.getErrorCode(), 0x1004);
  e.setError(7, "file.cpp", 12);  // the base records nothing
  EXPECT_EQ(e.getErrorCode(), 0x1004);
}

// captureLine has no context argument, so the lines it receives go into this global; a test must
// clear it before relying on its contents.
std::vector<std::string> g_lines;
void captureLine(const char* layer, const char* line) { g_lines.push_back(std::string(layer) + "|" + line); }

TEST(LogEntryPoints, SilentWithoutASink) {
  g_lines.clear();
  setLogSink(nullptr);
  // A non-zero result is what the scope logger reports as a failure, so with 5 both the entry line
  // and the failure line would appear if a sink were set.
  int rv = 5;
  { LogObj scope("SKF_Quiet", &rv); }
  // no sink: the dump must not even read its bytes
  LogDataSKF("pin", reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(1)), 1 << 20);
  EXPECT_TRUE(g_lines.empty());
}

TEST(LogEntryPoints, ScopeLoggerWritesEntryAndFailure) {
  g_lines.clear();
  setLogSink(&captureLine);
  int ok = 0;
  { LogObj scope("SKF_Good", &ok); }
  int failed = 0;
  {
    LogObj scope("SKF_Bad", &failed);
    // The value is changed after the logger was built. LogObj was given the address, so it reports
    // the result as it stands when the scope ends, not the 0 it started with.
    failed = 0x0A000005;
  }
  unsigned char dump[2] = {0xAB, 0x01};
  LogDataToken("apdu", dump, 2);
  LogDevIO("sent %d bytes", 7);
  setLogSink(nullptr);
  // SKF_Good adds only its entry line because its result stayed 0. Result codes are printed in
  // lower-case hex without leading zeros, dump bytes as two upper-case digits.
  const std::vector<std::string> expected = {
      "SKF|Enter func SKF_Good", "SKF|Enter func SKF_Bad", "SKF|SKF_Bad failed rv = 0xa000005",
      "Token|apdu: AB 01", "DevIO|sent 7 bytes"};
  EXPECT_EQ(g_lines, expected);
}

TEST(LogEntryPoints, ProcessAndThreadIds) {
  EXPECT_GT(getpID(), 0);
  EXPECT_EQ(gettID(), getpID());  // the test's main thread
}

// pidof finds this process by its program's name, also in a host that
// ignores SIGCHLD (the kernel reaps pidof there, and its status is lost).
TEST(Pidof, FindsThisProgramAlsoInAHostThatIgnoresSIGCHLD) {
  char self[4096] = {0};
  // readlink writes no terminator. The zero-filled buffer and the one byte held back keep self a
  // valid string.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string name = std::strrchr(self, '/') + 1;
  for (const bool ignoring : {false, true}) {
    SCOPED_TRACE(ignoring ? "SIGCHLD ignored" : "SIGCHLD by default");
    // Ignoring SIGCHLD affects a whole process, so each case runs in its own child. getpid()
    // inside the lambda is therefore the child's id, and the child still runs the program whose
    // name was read above.
    const int result = testsupport::RunInChild([&] {
      if (ignoring) signal(SIGCHLD, SIG_IGN);
      const std::string line = PidofFirstLine(name.c_str());
      const std::string own = std::to_string(getpid());
      if (line.empty() || line.back() != '\n') return 1;
      // Spaces around both strings make the search match whole numbers only: 123 is not found in
      // "1234 5678".
      if ((" " + line.substr(0, line.size() - 1) + " ").find(" " + own + " ") == std::string::npos) return 2;
      std::vector<int> ids = PidofOwnProcesses(name.c_str());
      return std::find(ids.begin(), ids.end(), getpid()) != ids.end() ? 0 : 3;
    });
    EXPECT_EQ(result, 0) << "1: no line; 2: not this process; 3: not among its own";
  }
}

TEST(TLVStructTest, EncodeAndParse) {
  TLVStruct record(2);
  record.setValue(bytes({0xAA, 0xBB}));
  // The encoding is a 4-byte little-endian tag, a 4-byte little-endian length and then the value,
  // so two value bytes give 8 + 2 = 10.
  EXPECT_EQ(record.getEncodingData(), bytes({2, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB}));
  EXPECT_EQ(record.getEncodingDataSize(), 10u);
  // Appending nothing is reported as 0 and adds nothing: the size after the next append is 11,
  // just one more than before.
  EXPECT_EQ(record.appendValue(ByteArray()), 0);
  EXPECT_EQ(record.appendValue(bytes({0xCC})), 1);
  EXPECT_EQ(record.getEncodingDataSize(), 11u);
  unsigned char out[11];
  // The record needs 11 bytes, so a buffer of 10 is refused with 0.
  EXPECT_EQ(record.Encoding(out, 10), 0);
  EXPECT_EQ(record.Encoding(out, 11), 1);
  EXPECT_EQ(out[8], 0xAA);
  EXPECT_TRUE(TLVStruct().getEncodingData().isEmpty());

  struct Case {
    ByteArray input;
    unsigned used;
  };
  // The second number is the count of bytes consumed, with 0 for a refused record. A bare header
  // uses 8, and a byte after a complete record is left over (10 of 11 used). In the last two rows,
  // length plus header in 32-bit arithmetic would be 0xFFFFFFF9 + 8 = 1 and 0xFFFFFFFF + 8 = 7,
  // both small enough to pass a careless check.
  const Case cases[] = {
      {bytes({1, 0, 0, 0, 0, 0, 0, 0}), 8},
      {bytes({1, 0, 0, 0, 0, 0, 0}), 0},
      {bytes({1, 0, 0, 0, 3, 0, 0, 0, 9, 9}), 0},
      {bytes({1, 0, 0, 0, 2, 0, 0, 0, 9, 9, 7}), 10},
      // a stated length near 2^32 must not wrap the bounds check
      {bytes({1, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF, 9, 9}), 0},
      {bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9}), 0},
  };
  for (const Case& c : cases) {
    TLVStruct parsed;
    EXPECT_EQ(TLVStruct::parse(c.input, parsed), c.used) << str(c.input.byteToString());
  }
}

TEST(TLVStructTest, ContainerLimits) {
  TLVStructContainer container;
  // A stream of one record with an empty value counts as 0 records here, although TLVStruct::parse
  // accepts the same eight bytes.
  EXPECT_EQ(container.parseStream(bytes({1, 0, 0, 0, 0, 0, 0, 0})), 0u);
  ByteArray stream;
  // Tags 0 to 30 make 31 records, one more than the container keeps, so index 29 is the last that
  // getItem can return.
  for (unsigned i = 0; i < 31; ++i) {
    TLVStruct r(i);
    r.setValue(ByteArray(static_cast<unsigned char>(i), 3));
    stream.append(r.getEncodingData());
  }
  stream.append(bytes({1, 2, 3}));  // trailing bytes that are no record
  EXPECT_EQ(container.parseStream(stream), 30u);
  TLVStruct item;
  EXPECT_EQ(container.getItem(29, item), 1);
  EXPECT_EQ(item.getTag(), 29u);
  EXPECT_EQ(item.getValue(), ByteArray(static_cast<unsigned char>(29), 3));
  EXPECT_EQ(container.getItem(30, item), 0);
  // Each parse replaces the earlier contents: after an empty stream even item 0 is gone.
  EXPECT_EQ(container.parseStream(ByteArray()), 0u);
  EXPECT_EQ(container.getItem(0, item), 0);
}

TEST(StringOpTest, HexHelpers) {
  char in[] = {0x01, static_cast<char>(0xAB), static_cast<char>(0xFF), 0x7F};
  char out[9];
  // Filling with 'x' exposes a missing terminator. Four bytes need 8 digits and the terminator,
  // exactly the 9 given.
  std::memset(out, 'x', sizeof out);
  StringOp::byte2str(in, 4, out, sizeof out);
  EXPECT_STREQ(out, "01ABFF7F");  // bytes >= 0x80 give two characters whatever char's signedness
  StringOp::byte2str_reverse(in, 4, out, sizeof out);
  EXPECT_STREQ(out, "7FFFAB01");
  // Five characters hold two whole pairs and the terminator, so the output is cut to the first two
  // bytes.
  char small[5];
  StringOp::byte2str(in, 4, small, sizeof small);  // never writes past out
  EXPECT_STREQ(small, "01AB");

  struct Check {
    const char* text;
    int hex;
  };
  // Accepted text has an even number of characters, all hex digits in either case; the empty
  // string passes. The last entry has bytes above 0x7F, which are negative where char is signed.
  for (const Check& c : {Check{"0aF9", 1}, Check{"0aF", 0}, Check{"0g", 0}, Check{"", 1}, Check{"\xC3\xA9", 0}}) {
    EXPECT_EQ(StringOp::checkhexstr(const_cast<char*>(c.text)), c.hex) << c.text;
  }
  char pairs[] = "1A2B";
  // getbyte takes a character offset: 2 reads "2B", while 3 leaves a single digit and gives 0.
  // getbyte2 counts differently, as 1 gives the pair at the very start.
  EXPECT_EQ(StringOp::getbyte(pairs, 2), 0x2B);
  EXPECT_EQ(StringOp::getbyte(pairs, 3), 0);
  EXPECT_EQ(StringOp::getbyte2(pairs, 1), 0x1A);
  char decoded[3] = {0, 0, 0x55};
  char odd[] = "ff0A7";
  StringOp::str2byte(odd, decoded);
  EXPECT_EQ(static_cast<unsigned char>(decoded[0]), 0xFF);
  EXPECT_EQ(decoded[1], 0x0A);
  EXPECT_EQ(decoded[2], 0x55);  // the odd character is ignored
  unsigned char fwd[3] = {1, 2, 3}, rev[3];
  StringOp::byte_reverse(fwd, 3, rev);
  EXPECT_EQ(rev[0], 3);
  EXPECT_EQ(rev[2], 1);
}

// Encodes into a buffer with one guard byte after outlen and checks that the guard survives. On
// success the text is read up to its terminator, so the encoder has to write one; on failure the
// result is empty, which is why failing rows expect "".
std::string encode(const std::string& in, unsigned outlen, unsigned linelength, int* rc) {
  std::vector<unsigned char> out(outlen + 1, 0x55);
  *rc = sc_base64_encode(reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned>(in.size()),
                         out.data(), outlen, linelength);
  EXPECT_EQ(out[outlen], 0x55) << "wrote past outlen";
  return *rc == 0 ? std::string(reinterpret_cast<char*>(out.data())) : std::string();
}

TEST(Base64Test, EncodeTable) {
  struct Case {
    const char* in;
    unsigned outlen, linelength;
    int rc;
    const char* text;
  };
  // "abc" needs four characters and a terminator, so outlen 4 fails and 5 fits, but with a line
  // length of 4 the added newline no longer fits in 5. Line lengths are rounded down to whole
  // groups of four: 6 breaks after 4 characters, and 3 gives no breaks, just like 0. With breaks
  // on, the last line also ends in a newline, even when short.
  const Case cases[] = {
      {"abc", 64, 0, 0, "YWJj"},        {"ab", 64, 0, 0, "YWI="},       {"ab", 64, 64, 0, "YWI=\n"},
      {"a", 64, 3, 0, "YQ=="},          {"", 8, 0, 0, ""},              {"abc", 4, 0, -1, ""},
      {"abc", 5, 0, 0, "YWJj"},         {"abc", 5, 4, -1, ""},          {"abcdef", 64, 6, 0, "YWJj\nZGVm\n"},
      {"abcdefg", 64, 8, 0, "YWJjZGVm\nZw==\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " outlen " + std::to_string(c.outlen) + " line " + std::to_string(c.linelength));
    int rc = 0;
    const std::string text = encode(c.in, c.outlen, c.linelength, &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(text, c.text);
  }
}

TEST(Base64Test, DecodeTable) {
  struct Case {
    const char* in;
    unsigned outlen;
    int rc;
    const char* bytes;
  };
  // rc is the number of bytes decoded, or -1. Line ends are skipped but a space is refused;
  // characters after the padding are not looked at; a lone character cannot form a byte and fails;
  // empty input gives 0.
  const Case cases[] = {
      {"YWJj", 16, 3, "abc"},          {"YW I=", 16, -1, ""},      {"YWJj\r\nYWI=", 16, 5, "abcab"},
      {"YWJj", 2, -1, ""},             {"YWI=", 16, 2, "ab"},      {"YQ==", 16, 1, "a"},
      {"", 16, 0, ""},                 {"YW-j", 16, -1, ""},       {"YW\xC3j", 16, -1, ""},
      {"YWJjYQ==ignored", 16, 4, "abca"}, {"Y", 16, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    unsigned char out[17] = {0};
    const int rc = sc_base64_decode(c.in, out, c.outlen);
    EXPECT_EQ(rc, c.rc);
    // rc serves as a length below, and -1 would turn into a huge size, so the bytes are compared
    // only when there are some.
    if (rc > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), rc), c.bytes);
    }
  }
}

TEST(Base64Test, RoundTripAllByteValues) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  int rc = 0;
  // 256 bytes make 86 groups, or 344 characters; lines of 64 add 6 newlines, so with the
  // terminator 351 of the 512 bytes are used.
  const std::string text = encode(all, 512, 64, &rc);
  ASSERT_EQ(rc, 0);
  unsigned char out[256];
  // The last of the 86 groups carries one byte, so the output is exactly 256. A decoder that
  // reserved three bytes per group would ask for 258 and refuse this buffer.
  ASSERT_EQ(sc_base64_decode(text.c_str(), out, sizeof out), 256);
  EXPECT_EQ(std::memcmp(out, all.data(), 256), 0);
}

}  // namespace
