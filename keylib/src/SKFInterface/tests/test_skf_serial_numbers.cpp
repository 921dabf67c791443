// The serial-number exports against emulated keys, through the loaded library.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SkfKeyFixture.h"

namespace {

// Calls the two exports that list serials and look one up, and checks both the result and which
// buffer was written. The fixture fills the output with 'o' and the error text with 'e', so an
// untouched first byte proves that a call left that buffer alone. Call clear() again before a
// check that relies on those fillers, since an earlier call may have written there. Expected
// serials come from the emulator's own state, cut to 16 characters.
class SkfSerials : public SkfKeys {
 protected:
  void SetUp() override {
    SkfKeys::SetUp();
    readSN = SKF_BIND(*skf_, TUVK_ReadSN);
    readAppointSN = SKF_BIND(*skf_, TUVK_ReadAppointSN);
    clear();
  }
  void clear() {
    std::memset(output, 'o', sizeof output);
    std::memset(error, 'e', sizeof error);
    // The closing zeros keep both buffers readable as C strings even when a call writes nothing.
    output[sizeof output - 1] = error[sizeof error - 1] = '\0';
  }
  // The serial as the device record carries it.
  std::string serialOf(const std::string& key) { return emulator_.state(key).serial().substr(0, 16); }

  decltype(&TUVK_ReadSN) readSN = nullptr;
  decltype(&TUVK_ReadAppointSN) readAppointSN = nullptr;
  char output[1100];
  char error[1100];
};

TEST_F(SkfSerials, NoKey) {
  EXPECT_EQ(readSN("", output, error, 0, 0), -1);
  EXPECT_STREQ(error, "NULL Dev");
  EXPECT_EQ(output[0], 'o');  // not written on failure
  clear();
  EXPECT_EQ(readAppointSN("{\"UkSN\":[\"X\"]}", output, error, 0, 0), -1);
  EXPECT_STREQ(error, "NULL Dev");
  EXPECT_EQ(readSN("", output, nullptr, 0, 0), -1);  // no error buffer: still -1
  EXPECT_EQ(readSN("", nullptr, error, 0, 0), -1);
}

TEST_F(SkfSerials, ListsOneAndTwoKeys) {
  ASSERT_TRUE(emulator_.plug("sg1", "7007"));
  EXPECT_EQ(readSN("", output, error, 0, 0), 0);
  EXPECT_EQ(std::string(output), "{\"list\":[\"" + serialOf("sg1") + "\"]}");

  // The second key has another product ID, so the list must span both kinds, in the order sg1,
  // sg2. This call also passes a null request where the first passed an empty one.
  ASSERT_TRUE(emulator_.plug("sg2", "700b"));
  clear();
  EXPECT_EQ(readSN(nullptr, output, error, 0, 0), 0);
  EXPECT_EQ(std::string(output), "{\"list\":[\"" + serialOf("sg1") + "\",\"" + serialOf("sg2") + "\"]}");
  EXPECT_EQ(error[0], 'e');
}

TEST_F(SkfSerials, FindsTheNamedKey) {
  ASSERT_TRUE(emulator_.plug("sg1", "7007"));
  ASSERT_TRUE(emulator_.plug("sg2", "7007"));
  const std::string first = serialOf("sg1");
  const std::string second = serialOf("sg2");
  struct Case {
    std::string request;
    int result;
    std::string output;
    std::string error;
  };
  // The wanted keys differ between the first two rows: one names sg2 alone, the other names sg2
  // and then sg1 and must get sg1. Always answering with the same key would therefore fail one of
  // them.
  const Case cases[] = {
      {"{\"UkSN\":[\"" + second + "\"]}", 0, "{\"UkSN\":[" + second + "]}", ""},
      {"{\"UkSN\":[\"" + second + "\",\"" + first + "\"]}", 0, "{\"UkSN\":[" + first + "]}", ""},  // the last one
      {"{\"UkSN\":[\"TUVK000000000000\"]}", -1, "", "NO AppointSN Device"},
      {"{\"list\":[\"" + first + "\"]}", -1, "", "NO AppointSN Device"},  // no quoted UkSN: empty serial
      {"", -1, "", "NO AppointSN Device"},
  };
  for (const Case& c : cases) {
    clear();
    EXPECT_EQ(readAppointSN(c.request.c_str(), output, error, 0, 0), c.result) << c.request;
    if (c.result == 0) {
      EXPECT_EQ(std::string(output), c.output) << c.request;
    } else {
      EXPECT_EQ(std::string(error), c.error) << c.request;
      EXPECT_EQ(output[0], 'o') << c.request;
    }
  }
  // Without an output buffer the answer is the result alone.
  const std::string request = "{\"UkSN\":[\"" + first + "\"]}";
  EXPECT_EQ(readAppointSN(request.c_str(), nullptr, error, 0, 0), 0);
  EXPECT_EQ(readAppointSN(nullptr, nullptr, nullptr, 0, 0), -1);
}

TEST_F(SkfSerials, ConnectionsStayForTheNextCall) {
  ASSERT_TRUE(emulator_.plug("sg1", "7007"));
  ASSERT_EQ(readSN("", output, error, 0, 0), 0);
  // The export takes a writable name, so it needs a string of its own rather than a temporary.
  std::string name = nameOf("sg1");
  DEVHANDLE device = nullptr;
  ASSERT_EQ(connectDev(&name[0], &device), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(valueOf(device), 0x80100000u);  // the serial run's connection, reused
}

}  // namespace
