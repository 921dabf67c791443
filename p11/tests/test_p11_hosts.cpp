// The module in a host of its own: pkcs11-tool loads it by path.
#include <gtest/gtest.h>

#include <string>

#include "KeyEmulatorFixture.h"
#include "TestSupport.h"

namespace {

class P11Tool : public ::testing::Test {
 protected:
  // pkcs11-tool with the module; its exit status, output in `output`.
  int tool(std::vector<std::string> arguments, std::string& output) {
    arguments.insert(arguments.begin(), {"pkcs11-tool", "--module", TUVK_P11_LIBRARY});
    return testsupport::RunProgram(arguments, "", &output, 60);
  }
  KeyEmulator emulator_;
};

TEST_F(P11Tool, ListsTheSlotTheMechanismsAndDrawsRandomBytes) {
  ASSERT_TRUE(emulator_.started());
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  std::string output;
  ASSERT_EQ(tool({"-L"}, output), 0) << output;
  EXPECT_NE(output.find("TUVK VANT USBKey SLOT 2G"), std::string::npos) << output;
  EXPECT_NE(output.find("token manufacturer : TUVK VANT"), std::string::npos) << output;
  EXPECT_NE(output.find("token model        : USB Key"), std::string::npos) << output;
  EXPECT_NE(output.find("serial num         : " + emulator_.state("sg0").serial().substr(0, 16)), std::string::npos)
      << output;
  EXPECT_NE(output.find("pin min/max        : 6/8"), std::string::npos) << output;

  ASSERT_EQ(tool({"-M"}, output), 0) << output;
  size_t mechanisms = 0;
  for (size_t at = output.find("\n  "); at != std::string::npos; at = output.find("\n  ", at + 1)) ++mechanisms;
  EXPECT_EQ(mechanisms, 17u) << output;
  EXPECT_NE(output.find("RSA-PKCS-KEY-PAIR-GEN, keySize={1024,2048}, hw, generate_key_pair"), std::string::npos)
      << output;
  EXPECT_NE(output.find("SHA-1, digest"), std::string::npos) << output;

  const std::string randomFile = "/tmp/p11-random.bin";  // the test's private /tmp
  ASSERT_EQ(tool({"--generate-random", "32", "--output-file", randomFile}, output), 0) << output;
  EXPECT_EQ(testsupport::ReadAll(randomFile).size(), 32u);
}

}  // namespace

namespace {

// PyKCS11 through the system's python3.
TEST_F(P11Tool, PyKcs11SessionsLoginAndRandom) {
  ASSERT_TRUE(emulator_.started());
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  std::string output;
  EXPECT_EQ(testsupport::RunProgram({"/usr/bin/python3", TUVK_P11_SOURCE_DIR "/tests/pykcs11_session_table.py",
                                     TUVK_P11_LIBRARY, "90817263"},
                                    "", &output, 120),
            0)
      << output;
  EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

}  // namespace
