#ifndef TUVK_TEST_SKFSIGNINGFIXTURE_H
#define TUVK_TEST_SKFSIGNINGFIXTURE_H

// Emulated bank keys with their own containers, reached through the loaded
// library for the container-key operations, and the openssl program as the
// peer that checks what they make. The user PIN is changed first: the key
// refuses confirmed signatures while it is the default one.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/mman.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Hex.h"
#include "KeyCryptoPeer.h"
#include "KeyShm.h"
#include "PopupDouble.h"
#include "SkfKeyFixture.h"
#include "TestSupport.h"

namespace skfsigning {

constexpr char kPin[] = "24681357";
// The pop-up shows the transaction ('w') and closes it (0xA3).
constexpr char kShowAndClose[] = R"([{"expect": "w", "reply": "status", "status": 0},
                                     {"expect": "a3", "reply": "status", "status": 0}])";
constexpr char kAskPin[] = R"([{"expect": "q", "reply": "pin", "pin": "24681357"}])";
// Transaction XML the key shows for confirmation: blanks before the
// declaration and inside it, in upper case.
const std::string kTransaction =
    "  <?XML  VERSION=\"1.0\" encoding=\"UTF-8\"?><SignData><TradeType>transfer</TradeType>"
    "<Timestamp>20261215013000</Timestamp><Fields><Field><CompanyNo>0012</CompanyNo><TotalCount>1</TotalCount>"
    "<TotalSum>1500.00</TotalSum><ExportSrc>web</ExportSrc></Field></Fields></SignData>";

inline std::string asText(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

inline ByteArray fromHexField(std::string hex) {
  if (hex.size() % 2 != 0) hex.insert(0, "0");
  const testsupport::Bytes bytes = testsupport::FromHex(hex);
  return ByteArray(bytes.data(), static_cast<unsigned>(bytes.size()));
}

inline std::string pemOf(EVP_PKEY* key, bool withPrivate) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (withPrivate)
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  else
    PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

// One plugged and connected bank key with its application and its two own
// containers.
struct BankKey {
  std::string name;
  std::string serial;
  DEVHANDLE device = nullptr;
  HAPPLICATION application = nullptr;
  HCONTAINER rsa = nullptr;
  HCONTAINER sm2 = nullptr;
};

class SkfSigning : public SkfKeys {
 protected:
  void SetUp() override {
    removePopupPipes();
    shm_unlink(kDisplayShmName);
    shm_unlink(kSlotPinShmName);
    SkfKeys::SetUp();
    rsaSign = SKF_BIND(*skf_, SKF_RSASignData);
    rsaSignEx = SKF_BIND(*skf_, SKF_RSASignDataEx);
    eccSign = SKF_BIND(*skf_, SKF_ECCSignData);
    eccSignEx = SKF_BIND(*skf_, SKF_ECCSignDataEx);
    eccPubEncrypt = SKF_BIND(*skf_, SKF_ECCPubEncrypt);
  }
  void TearDown() override {
    SkfKeys::TearDown();
    removePopupPipes();
  }

  BankKey connectBank(const std::string& name, const std::string& productId = "7007") {
    BankKey key;
    key.name = name;
    key.device = plugAndConnect(name, "bank", productId);
    if (key.device == nullptr) return key;
    key.serial = serialOf(name);
    key.application = openApp(key.device);
    if (key.application == nullptr) return key;
    std::string oldPin = TUVK_DEFAULT_USER_PIN;
    std::string newPin = kPin;
    ULONG retry = 0;
    EXPECT_EQ(changePin(key.application, USER_TYPE, &oldPin[0], &newPin[0], &retry), static_cast<ULONG>(SAR_OK));
    std::string rsaName = key.serial + "_RSA";
    std::string sm2Name = key.serial + "_SM2";
    EXPECT_EQ(openContainer(key.application, &rsaName[0], &key.rsa), static_cast<ULONG>(SAR_OK));
    EXPECT_EQ(openContainer(key.application, &sm2Name[0], &key.sm2), static_cast<ULONG>(SAR_OK));
    return key;
  }
  ULONG signSm2(const BankKey& key, const std::string& message, ECCSIGNATUREBLOB& signature) {
    std::string data = message;
    return eccSign(key.sm2, reinterpret_cast<BYTE*>(&data[0]), static_cast<ULONG>(data.size()), &signature);
  }
  // The double saw the transaction shown ('w', the data unchanged) and closed.
  void expectShown(PopupDouble& popup, const std::string& data) {
    EXPECT_EQ(popup.finish(), 0);
    const std::vector<PopupRequest> requests = popup.parsedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].type, 0x77);
    ASSERT_TRUE(requests[0].display);
    EXPECT_EQ(requests[0].displayFlag, 1);
    EXPECT_EQ(requests[0].displayLength, static_cast<int>(data.size()));
    EXPECT_EQ(requests[0].displayHex, testsupport::ToHex(data));
  }
  // A signature of kTransaction in the key's SM2 container in a thread of
  // its own, after the device record was read and the PIN verified, with
  // the pop-up double for one confirmation started just before it (its
  // time runs from there); true once the key shows the data (the double got
  // 'w'): the signature then waits for the key's button.
  struct WaitingSignature {
    DEVINFO before{};
    std::unique_ptr<PopupDouble> popup;
    ECCSIGNATUREBLOB signature{};
    std::future<ULONG> result;
  };
  bool startWaitingSignature(const BankKey& key, WaitingSignature& waiting) {
    if (getDevInfo(key.device, &waiting.before) != SAR_OK || verifyUserPin(key) != SAR_OK) return false;
    waiting.popup = std::make_unique<PopupDouble>(kShowAndClose, false);
    if (!waiting.popup->started()) return false;
    waiting.result =
        std::async(std::launch::async, [this, &key, &waiting] { return signSm2(key, kTransaction, waiting.signature); });
    return waiting.popup->waitForRequests(1);
  }
  // The calls that need no key, in a thread of their own: the device list,
  // and the device record, which must be the one read before.
  std::future<bool> listAndRecord(const BankKey& key, const DEVINFO& before) {
    return std::async(std::launch::async, [this, device = key.device, before] {
      ULONG size = 0;
      if (enumDev(TRUE, nullptr, &size) != SAR_OK || size == 0) return false;
      std::string names(size, '\0');
      if (enumDev(TRUE, &names[0], &size) != SAR_OK) return false;
      DEVINFO info{};
      return getDevInfo(device, &info) == SAR_OK &&
             std::memcmp(info.SerialNumber, before.SerialNumber, sizeof info.SerialNumber) == 0;
    });
  }
  ULONG verifyUserPin(const BankKey& key) {
    std::string pin = kPin;
    ULONG retry = 0;
    return verifyPin(key.application, USER_TYPE, &pin[0], &retry);
  }

  // Public keys of the key's pairs as the emulator holds them, as PEM files.
  std::string rsaPublicPem(const BankKey& key) {
    keypeer::Pkey pkey = keypeer::rsaPublicKey(fromHexField(emulator_.state(key.name).slotField("81", "n")));
    return write(key.name + "-rsa.pem", pemOf(pkey.get(), false));
  }
  std::string sm2Pem(const BankKey& key, bool withPrivate = false) {
    KeyState state = emulator_.state(key.name);
    keypeer::Pkey pkey = keypeer::sm2Key(fromHexField(state.slotField("82", "q")),
                                         withPrivate ? state.slotField("82", "d") : "");
    return write(key.name + (withPrivate ? "-sm2-private.pem" : "-sm2.pem"), pemOf(pkey.get(), withPrivate));
  }

  // openssl dgst -<digest> -verify over the message.
  bool rsaVerifies(const std::string& publicPem, const std::string& digest, const std::string& message,
                   const std::string& signature) {
    const std::string messageFile = write("message", message);
    const std::string signatureFile = write("signature", signature);
    std::string output;
    return testsupport::RunProgram({"openssl", "dgst", "-" + digest, "-verify", publicPem, "-signature",
                                    signatureFile, messageFile},
                                   "", &output) == 0 &&
           output.find("Verified OK") != std::string::npos;
  }
  // openssl pkeyutl -verify over the message, the blob's r and s as DER.
  bool sm2Verifies(const std::string& publicPem, const std::string& message, const ECCSIGNATUREBLOB& signature) {
    std::string body;
    keypeer::derItem(body, 0x02, keypeer::derInteger(signature.r + 32, 32));
    keypeer::derItem(body, 0x02, keypeer::derInteger(signature.s + 32, 32));
    std::string der;
    keypeer::derItem(der, 0x30, body);
    const std::string messageFile = write("message", message);
    const std::string signatureFile = write("signature.der", der);
    std::string output;
    return testsupport::RunProgram({"openssl", "pkeyutl", "-verify", "-rawin", "-digest", "sm3", "-pubin", "-inkey",
                                    publicPem, "-pkeyopt", "distid:1234567812345678", "-in", messageFile,
                                    "-sigfile", signatureFile},
                                   "", &output) == 0 &&
           output.find("Signature Verified Successfully") != std::string::npos;
  }

  // Inner commands of a key since the last mark (hex, lower case).
  void markCommands(const std::string& name) { mark_ = emulator_.log(name, "cmd").size(); }
  bool sentSince(const std::string& name, const std::string& prefix) {
    const std::vector<std::string> all = emulator_.log(name, "cmd");
    for (size_t i = mark_; i < all.size(); ++i) {
      std::string command = all[i];
      for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (command.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = folder_.file(name);
    testsupport::WriteAll(path, content);
    return path;
  }

  testsupport::ScratchDir folder_;
  size_t mark_ = 0;
  decltype(&SKF_RSASignData) rsaSign = nullptr;
  decltype(&SKF_RSASignDataEx) rsaSignEx = nullptr;
  decltype(&SKF_ECCSignData) eccSign = nullptr;
  decltype(&SKF_ECCSignDataEx) eccSignEx = nullptr;
  decltype(&SKF_ECCPubEncrypt) eccPubEncrypt = nullptr;
};

}  // namespace skfsigning

#endif
