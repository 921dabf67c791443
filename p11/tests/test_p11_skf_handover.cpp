// The PIN a PKCS#11 signature leaves behind, taken by the SKF library's MD5
// RSA signature of the same key (the SKF side linked in, the module loaded
// as a host loads it). With no pop-up running, a signature that needed one
// would fail.
#include <cstring>

#include "DeviceEnumeration.h"
#include "KeyCryptoPeer.h"
#include "P11Objects.h"
#include "SkfObjects.h"
#include "TokenApi.h"

namespace {

class P11SkfHandover : public P11Objects {
 protected:
  void TearDown() override {
    for (Handle& device : devices_) T_RealCloseDevice(device);
    P11Objects::TearDown();
  }
  static ByteArray Bytes(const std::string& text) {
    return ByteArray(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
  }
  // The module's slot of the key with this serial; 0 when none.
  CK_SLOT_ID slotOf(const std::string& serial) {
    for (CK_SLOT_ID id : slots()) {
      CK_TOKEN_INFO token{};
      if (p11->C_GetTokenInfo(id, &token) != CKR_OK) continue;
      if (std::string(reinterpret_cast<const char*>(token.serialNumber), serial.size()) == serial) return id;
    }
    return 0;
  }
  // An SKF container over the RSA pair of the key with this serial.
  bool container(const std::string& serial, CContainerObj& out) {
    for (DeviceDescription description : Wrap_T_EnumDevice()) {
      Handle device;
      if (T_OpenDevice(description, device) != UKEY_OK) continue;
      devices_.push_back(device);
      DeviceInfo info;
      if (T_GetInfo(device, info) != UKEY_OK || info.serialNumber.toByteArray() != Bytes(serial)) continue;
      Handle pairs[16];
      unsigned count = 16;
      if (T_EnumObject(device, 3, pairs, count) != UKEY_OK || count == 0) return false;
      out.device = device;
      out.signKey = pairs[0];  // slot 81, the RSA pair
      out.containerType = 1;
      return true;
    }
    return false;
  }
  static ULONG skfMd5Signature(CContainerObj& c, const std::string& data, std::string* signature) {
    UKeyPin pin;  // none: the hand-over or nothing
    unsigned char out[256];
    ULONG length = sizeof(out);
    const ULONG rv = c.RSASignData(false, true, false, kSignMd5, reinterpret_cast<const BYTE*>(data.data()),
                                   static_cast<ULONG>(data.size()), out, &length, pin);
    if (rv == SAR_OK) signature->assign(reinterpret_cast<char*>(out), length);
    return rv;
  }
  static bool recordThere() { return !testsupport::ReadAll("/dev/shm/tuvk_marovia_shm_Slot").empty(); }

  std::vector<Handle> devices_;
};

TEST_F(P11SkfHandover, SkfMd5SignatureOfTheSameKeyTakesThePinAnotherKeyDoesNot) {
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "enrolled"));
  ASSERT_TRUE(emulator_.plug("sg1", "7007", "enrolled"));
  const std::string signer = emulator_.state("sg0").serial().substr(0, 16);
  const std::string other = emulator_.state("sg1").serial().substr(0, 16);
  const CK_SLOT_ID slot = slotOf(signer);
  ASSERT_NE(slot, 0u);
  CK_SLOT_INFO info{};
  ASSERT_EQ(p11->C_GetSlotInfo(slot, &info), CKR_OK);
  const CK_SESSION_HANDLE session = open(slot);
  ASSERT_EQ(login(session, kUserPin), CKR_OK);
  const CK_OBJECT_HANDLE privateKey = findByClass(session, CKO_PRIVATE_KEY);
  std::string modulus;
  ASSERT_EQ(attribute(session, findByClass(session, CKO_PUBLIC_KEY), CKA_MODULUS, &modulus), CKR_OK);
  ASSERT_EQ(sign(session, privateKey, CKM_RSA_PKCS, digestInfo(kSha256Prefix, 32)), CKR_OK);
  ASSERT_TRUE(recordThere());

  const std::string data = "statement 2026-12";
  std::string signature;
  CContainerObj otherKey;
  ASSERT_TRUE(container(other, otherKey));
  EXPECT_NE(skfMd5Signature(otherKey, data, &signature), static_cast<ULONG>(SAR_OK));
  EXPECT_TRUE(recordThere());  // not taken for another key

  CContainerObj sameKey;
  ASSERT_TRUE(container(signer, sameKey));
  ASSERT_EQ(skfMd5Signature(sameKey, data, &signature), static_cast<ULONG>(SAR_OK));
  EXPECT_FALSE(recordThere());
  keypeer::Pkey peer = keypeer::rsaPublicKey(Bytes(modulus));
  EXPECT_TRUE(keypeer::rsaVerify(peer.get(), EVP_md5(), keypeer::digestOf(EVP_md5(), Bytes(data)), Bytes(signature)));
  // Taken once: the next one has no PIN.
  EXPECT_NE(skfMd5Signature(sameKey, data, &signature), static_cast<ULONG>(SAR_OK));
}

}  // namespace
