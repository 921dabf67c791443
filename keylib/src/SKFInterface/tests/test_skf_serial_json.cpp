// The texts of the serial-number exports: answers, the request's serial and
// the bounded copy into a caller's buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "SerialJson.h"

namespace {

TEST(SerialJson, Answers) {
  EXPECT_EQ(serialjson::ListAnswer({}), "{\"list\":[]}");
  EXPECT_EQ(serialjson::ListAnswer({"A1"}), "{\"list\":[\"A1\"]}");
  EXPECT_EQ(serialjson::ListAnswer({"A1", "B2"}), "{\"list\":[\"A1\",\"B2\"]}");
  EXPECT_EQ(serialjson::SingleAnswer("A1"), "{\"UkSN\":[A1]}");
}

TEST(SerialJson, WantedSerialOfARequest) {
  struct Case {
    const char* request;
    const char* serial;
  };
  const Case cases[] = {
      {"{\"UkSN\":[\"TUVK01\"]}", "TUVK01"},
      {"{\"UkSN\":[\"A1\",\"B2\"]}", "B2"},  // the last one of two
      {"{\"UkSN\" : [ \"A1\" ] , \"x\":\"y\"}", "A1"},
      {"{\"list\":[\"A1\"]}", ""},   // no quoted UkSN
      {"{\"UkSN\":\"A1\"}", ""},      // no brackets
      {"{\"UkSN\":[\"A1\"}", ""},     // no closing bracket
      {"{\"UkSN\":[A1\"]}", ""},      // one quote only
      {"{\"UkSN\":[\"\"]}", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serialjson::WantedSerial(c.request), c.serial) << (c.request ? c.request : "(null)");
  }
}

// The callers read the buffer only; the copy answers nothing.
static_assert(std::is_void<decltype(serialjson::WriteBounded(nullptr, std::string()))>::value,
              "WriteBounded answers nothing");

TEST(SerialJson, WritesAtMost1023Characters) {
  char buffer[1100];
  std::memset(buffer, 'x', sizeof buffer);
  serialjson::WriteBounded(buffer, std::string(2000, 'a'));
  EXPECT_EQ(std::string(buffer), std::string(1023, 'a'));
  EXPECT_EQ(buffer[1024], 'x');  // nothing past the 1024 bytes
  serialjson::WriteBounded(buffer, "short");
  EXPECT_STREQ(buffer, "short");
  EXPECT_EQ(std::memcmp(buffer + 6, std::string(1017, 'a').data(), 1017), 0);  // the rest untouched
  serialjson::WriteBounded(nullptr, "ignored");  // left alone, no crash
}

}  // namespace
