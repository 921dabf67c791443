// Which signatures reuse the process's user PIN and which ask the user, on
// ordinary and direct-link keys, and the PIN the PKCS#11 module hands over
// for MD5 signatures. A signature that asks meets the pop-up double ('q');
// one that does not finds no pop-up running and would fail if it asked.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "SkfSigningFixture.h"

namespace {

using namespace skfsigning;

constexpr ULONG kOk = SAR_OK;
constexpr char kChangedPin[] = "13572468";

enum class Step {
  VerifyPin,
  LengthQuery,
  Sign,
  SignAsking,
  ClearState,
  // The user PIN changed to kChangedPin (given, both PINs).
  ChangePin,
  NewKeyPair,
  // A second container, made while the PIN is verified; a pair generated in
  // it while the user is asked; a signature in it.
  NewContainer,
  GenerateAsking,
  SignInNewContainer,
};

class SkfSigningPins : public SkfSigning {
 protected:
  void run(BankKey& key, bool directLink, const std::vector<Step>& steps) {
    HCONTAINER added = nullptr;
    std::string digest(32, '\x42');
    std::vector<BYTE> signature(256);
    int index = 0;
    for (Step step : steps) {
      ++index;
      ULONG length = 256;
      ULONG retry = 0;
      switch (step) {
        case Step::VerifyPin:
          ASSERT_EQ(verifyPin(key.application, USER_TYPE, &pin_[0], &retry), kOk) << index;
          break;
        case Step::LengthQuery:
          ASSERT_EQ(rsaSign(key.rsa, reinterpret_cast<BYTE*>(&digest[0]), 32, nullptr, &length), kOk) << index;
          break;
        case Step::Sign:
          ASSERT_EQ(rsaSign(key.rsa, reinterpret_cast<BYTE*>(&digest[0]), 32, signature.data(), &length), kOk)
              << index;
          break;
        case Step::SignAsking: {
          PopupDouble popup(R"([{"expect": "q", "reply": "pin", "pin": ")" + pin_ + R"("}])", directLink);
          ASSERT_TRUE(popup.started());
          ASSERT_EQ(rsaSign(key.rsa, reinterpret_cast<BYTE*>(&digest[0]), 32, signature.data(), &length), kOk)
              << index;
          EXPECT_EQ(popup.finish(), 0) << index;
          EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"}) << index;
          break;
        }
        case Step::ClearState:
          ASSERT_EQ(clearSecureState(key.application), kOk) << index;
          break;
        case Step::ChangePin: {
          std::string oldPin = pin_;
          std::string newPin = kChangedPin;
          ULONG retry = 0;
          ASSERT_EQ(changePin(key.application, USER_TYPE, &oldPin[0], &newPin[0], &retry), kOk) << index;
          pin_ = kChangedPin;
          break;
        }
        case Step::NewKeyPair: {
          // Signing goes on in a new container with a pair made there.
          std::string name = "signing-" + std::to_string(index);
          HCONTAINER container = nullptr;
          ASSERT_EQ(createContainer(key.application, &name[0], &container), kOk) << index;
          RSAPUBLICKEYBLOB blob;
          ASSERT_EQ(SKF_BIND(*skf_, SKF_GenRSAKeyPair)(container, 1024, &blob), kOk) << index;
          key.rsa = container;
          break;
        }
        case Step::NewContainer: {
          std::string name = "generated-" + std::to_string(index);
          ASSERT_EQ(createContainer(key.application, &name[0], &added), kOk) << index;
          break;
        }
        case Step::GenerateAsking: {
          PopupDouble popup(kAskPin, directLink);
          ASSERT_TRUE(popup.started());
          RSAPUBLICKEYBLOB blob;
          ASSERT_EQ(SKF_BIND(*skf_, SKF_GenRSAKeyPair)(added, 1024, &blob), kOk) << index;
          EXPECT_EQ(popup.finish(), 0) << index;
          EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"}) << index;
          break;
        }
        case Step::SignInNewContainer:
          ASSERT_EQ(rsaSign(added, reinterpret_cast<BYTE*>(&digest[0]), 32, signature.data(), &length), kOk)
              << index;
          break;
      }
    }
  }

  std::string pin_ = kPin;  // the key's user PIN
};

TEST_F(SkfSigningPins, OrdinaryKeyUsesAVerifiedPinOnce) {
  BankKey key = connectBank("sg1");
  ASSERT_NE(key.rsa, nullptr);
  run(key, false, {Step::VerifyPin, Step::Sign, Step::SignAsking});
  // A length query is a call of its own.
  run(key, false, {Step::VerifyPin, Step::LengthQuery, Step::SignAsking});
  // The PIN of a key generation serves the first signature in its container,
  // even after a call that used up the verified PIN; the next one asks.
  run(key, false, {Step::VerifyPin, Step::NewKeyPair, Step::LengthQuery, Step::Sign, Step::SignAsking});
}

TEST_F(SkfSigningPins, OrdinaryKeyUsesTheGenerationPinOnlyInItsContainer) {
  BankKey key = connectBank("sg1");
  ASSERT_NE(key.rsa, nullptr);
  // The PIN typed for a generation does not make the key's other containers
  // sign without asking.
  run(key, false, {Step::VerifyPin, Step::NewContainer, Step::Sign, Step::GenerateAsking, Step::SignAsking});
  // It serves the first signature in the generating container; the key's own
  // container still asks after that.
  run(key, false, {Step::VerifyPin, Step::NewContainer, Step::Sign, Step::GenerateAsking, Step::SignInNewContainer,
                   Step::SignAsking});
}

TEST_F(SkfSigningPins, DirectLinkKeyKeepsThePinUntilTheStateIsCleared) {
  BankKey key = connectBank("sg2", "700b");
  ASSERT_NE(key.rsa, nullptr);
  run(key, true, {Step::VerifyPin, Step::Sign, Step::LengthQuery, Step::Sign, Step::Sign, Step::ClearState,
                  Step::SignAsking, Step::Sign});
}

// A PIN change makes the PIN the process kept the old one: the next
// signature asks for the PIN instead of spending one of the key's tries on
// the old one. On a direct-link key the PIN it asked for is kept again.
TEST_F(SkfSigningPins, APinChangeMakesTheNextSignatureAsk) {
  const struct {
    const char* name;
    const char* productId;
    bool directLink;
    std::vector<Step> steps;
  } cases[] = {
      {"ordinary key", "7007", false, {Step::VerifyPin, Step::ChangePin, Step::SignAsking}},
      {"direct-link key", "700b", true, {Step::VerifyPin, Step::Sign, Step::ChangePin, Step::SignAsking, Step::Sign}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "sp" + std::to_string(++round);
    BankKey key = connectBank(name, c.productId);
    ASSERT_NE(key.rsa, nullptr);
    pin_ = kPin;
    run(key, c.directLink, c.steps);
    EXPECT_EQ(emulator_.state(name).pinTries(1), 6) << "a try was spent on the old PIN";
  }
}

TEST_F(SkfSigningPins, HandedOverPinServesAnMd5SignatureOfItsKey) {
  const BankKey key = connectBank("sg1");
  ASSERT_NE(key.rsa, nullptr);
  const std::string publicPem = rsaPublicPem(key);
  const std::string message = "pay 20.00 to 0013";
  const ByteArray md5 = keypeer::digestOf(EVP_md5(), ByteArray(message.c_str()));
  std::string digest = asText(md5.data(), md5.length());
  std::vector<BYTE> signature(256);
  ULONG length = 256;

  // Written as the PKCS#11 module writes it, for this key.
  UKeyPin pin;
  pin.setPlainPin(ByteArray(kPin));
  ASSERT_EQ(write_to_shm_Slot(pin, ByteArray(key.serial.c_str())), 0);
  ASSERT_EQ(rsaSign(key.rsa, reinterpret_cast<BYTE*>(&digest[0]), 16, signature.data(), &length), kOk);
  EXPECT_TRUE(rsaVerifies(publicPem, "md5", message, asText(signature.data(), length)));
  struct stat info;
  EXPECT_NE(stat("/dev/shm/tuvk_marovia_shm_Slot", &info), 0);  // taken once

  // A record of another key stays, and the user is asked.
  ASSERT_EQ(write_to_shm_Slot(pin, ByteArray("TUVK0000000000000000")), 0);
  PopupDouble popup(kAskPin, false);
  ASSERT_TRUE(popup.started());
  ASSERT_EQ(rsaSign(key.rsa, reinterpret_cast<BYTE*>(&digest[0]), 16, signature.data(), &length), kOk);
  EXPECT_EQ(popup.finish(), 0);
  EXPECT_EQ(popup.summary(), std::vector<std::string>{"q"});
  EXPECT_EQ(stat("/dev/shm/tuvk_marovia_shm_Slot", &info), 0);
}

}  // namespace
