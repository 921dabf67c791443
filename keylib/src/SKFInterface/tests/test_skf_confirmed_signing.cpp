// Signing of transaction XML: confirmed on an ordinary key (the pop-up shows
// the data from the display record, the user presses or refuses on the key),
// hashed on the host on a direct-link key and for data that is no display
// XML. The openssl program checks the signatures.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SkfSigningFixture.h"

namespace {

using namespace skfsigning;

constexpr ULONG kOk = SAR_OK;
// The confirmation on the key: its environment command.
const char kConfirmCommand[] = "802241aa";

std::string withTab(std::string text) {
  text[text.find("VERSION") - 1] = '\t';
  return text;
}

class SkfConfirmedSigning : public SkfSigning {
 protected:
  ULONG signRsa(const BankKey& key, const std::string& message, std::vector<BYTE>& signature) {
    std::string data = message;
    ULONG length = static_cast<ULONG>(signature.size());
    return rsaSignEx(key.rsa, SGD_SHA1, reinterpret_cast<BYTE*>(&data[0]), static_cast<ULONG>(data.size()),
                     signature.data(), &length);
  }
  // Starts the pop-up double for one confirmation, sets the key's button and
  // verifies the PIN that the signature then uses.
  std::unique_ptr<PopupDouble> confirmation(const BankKey& key, KeyButton button) {
    auto popup = std::make_unique<PopupDouble>(kShowAndClose, false);
    EXPECT_TRUE(popup->started());
    EXPECT_TRUE(emulator_.button(key.name, button));
    EXPECT_EQ(verifyUserPin(key), kOk);
    return popup;
  }
};

TEST_F(SkfConfirmedSigning, PressedAndRefusedOnAnOrdinaryKey) {
  const BankKey key = connectBank("sg1");
  ASSERT_NE(key.rsa, nullptr);
  const std::string rsaPem = rsaPublicPem(key);
  const std::string sm2PublicPem = sm2Pem(key);
  {
    std::unique_ptr<PopupDouble> popup = confirmation(key, KeyButton::Press);
    std::vector<BYTE> signature(256);
    ASSERT_EQ(signRsa(key, kTransaction, signature), kOk);
    expectShown(*popup, kTransaction);
    EXPECT_TRUE(rsaVerifies(rsaPem, "sha1", kTransaction, asText(signature.data(), signature.size())));
  }
  {
    std::unique_ptr<PopupDouble> popup = confirmation(key, KeyButton::Refuse);
    std::vector<BYTE> signature(256, 0x5A);
    EXPECT_EQ(signRsa(key, kTransaction, signature), static_cast<ULONG>(SAR_INVALIDPARAMERR));
    EXPECT_EQ(std::count(signature.begin(), signature.end(), 0x5A), 256);
    EXPECT_EQ(popup->finish(), 0);
    EXPECT_EQ(popup->summary()[0], "w");
  }
  {
    std::unique_ptr<PopupDouble> popup = confirmation(key, KeyButton::Press);
    ECCSIGNATUREBLOB signature;
    ASSERT_EQ(signSm2(key, kTransaction, signature), kOk);
    expectShown(*popup, kTransaction);
    EXPECT_TRUE(sm2Verifies(sm2PublicPem, kTransaction, signature));
  }
  {
    std::unique_ptr<PopupDouble> popup = confirmation(key, KeyButton::Refuse);
    ECCSIGNATUREBLOB signature;
    std::memset(&signature, 0x5A, sizeof signature);
    EXPECT_EQ(signSm2(key, kTransaction, signature), static_cast<ULONG>(SAR_FAIL));
    EXPECT_EQ(std::count(signature.r, signature.r + sizeof signature, 0x5A), static_cast<long>(sizeof signature));
    EXPECT_EQ(popup->finish(), 0);
  }
}

TEST_F(SkfConfirmedSigning, HostHashingWithoutConfirmation) {
  // A direct-link key never confirms; a tab in the declaration is no display XML.
  const BankKey direct = connectBank("sg2", "700b");
  const BankKey ordinary = connectBank("sg1");
  ASSERT_NE(direct.rsa, nullptr);
  ASSERT_NE(ordinary.rsa, nullptr);
  struct Case {
    const BankKey* key;
    std::string data;
  };
  const Case cases[] = {{&direct, kTransaction}, {&ordinary, withTab(kTransaction)}};
  for (const Case& c : cases) {
    // No pop-up runs: a confirmation would fail the call.
    ASSERT_EQ(verifyUserPin(*c.key), kOk);
    markCommands(c.key->name);
    std::vector<BYTE> signature(256);
    ASSERT_EQ(signRsa(*c.key, c.data, signature), kOk) << c.key->name;
    EXPECT_FALSE(sentSince(c.key->name, kConfirmCommand)) << c.key->name;
    EXPECT_TRUE(rsaVerifies(rsaPublicPem(*c.key), "sha1", c.data, asText(signature.data(), signature.size())));

    ASSERT_EQ(verifyUserPin(*c.key), kOk);
    ECCSIGNATUREBLOB sm2Signature;
    ASSERT_EQ(signSm2(*c.key, c.data, sm2Signature), kOk) << c.key->name;
    EXPECT_FALSE(sentSince(c.key->name, kConfirmCommand)) << c.key->name;
    EXPECT_TRUE(sm2Verifies(sm2Pem(*c.key), c.data, sm2Signature));
  }
}

TEST_F(SkfConfirmedSigning, AnOrdinaryKeyConfirmsWhenADirectLinkKeyConnectedLast) {
  const BankKey ordinary = connectBank("sg1");
  const BankKey direct = connectBank("sg2", "700b");
  ASSERT_NE(ordinary.sm2, nullptr);
  ASSERT_NE(direct.sm2, nullptr);
  std::unique_ptr<PopupDouble> popup = confirmation(ordinary, KeyButton::Press);
  ECCSIGNATUREBLOB signature;
  ASSERT_EQ(signSm2(ordinary, kTransaction, signature), kOk);
  expectShown(*popup, kTransaction);
  EXPECT_TRUE(sm2Verifies(sm2Pem(ordinary), kTransaction, signature));
}

// While the user confirms on the key, the host's other threads go on: the
// device list and the device record answer (the record as read before, the
// key being busy), and the signature ends once the user pressed.
TEST_F(SkfConfirmedSigning, OtherThreadsAnswerWhileTheConfirmationWaits) {
  const BankKey key = connectBank("sg1");
  ASSERT_NE(key.sm2, nullptr);
  const std::string sm2PublicPem = sm2Pem(key);
  WaitingSignature signing;
  ASSERT_TRUE(startWaitingSignature(key, signing));

  std::future<bool> others = listAndRecord(key, signing.before);
  const bool answered = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "SKF_EnumDev and SKF_GetDevInfo waited for the user";
  EXPECT_EQ(signing.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the signature ended before the user confirmed";
  EXPECT_TRUE(emulator_.button(key.name, KeyButton::Press));
  EXPECT_EQ(signing.result.get(), kOk);
  EXPECT_TRUE(others.get());
  expectShown(*signing.popup, kTransaction);
  EXPECT_TRUE(sm2Verifies(sm2PublicPem, kTransaction, signing.signature));
}

}  // namespace
