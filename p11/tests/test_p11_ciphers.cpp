// Ciphers and attribute reading on objects injected into a slot of the
// enrolled key (the module itself never makes a secret key), against
// libcrypto.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "CryptoPeer.h"
#include "KeyEmulatorFixture.h"
#include "SlotManage.h"

namespace {

using peer::Bytes;

// The tests call the module's C_ functions directly and reach the same slot through SlotManage, so
// they can place objects in it and then use them as a host would. SetUp leaves one open session;
// inject() adds an object and gives the handle for it. onePart() and multiPart() start their own
// operation on that session, so it must be idle when they are called.
class P11Injected : public ::testing::Test {
 protected:
  // OpenSSL 3 keeps single DES in its legacy provider, so the peer's DES-ECB and DES-CBC need it
  // loaded before the first test.
  static void SetUpTestSuite() { peer::loadLegacyProviders(); }
  static void TearDownTestSuite() { peer::unloadLegacyProviders(); }

  void SetUp() override {
    ASSERT_TRUE(emulator_.started());
    ASSERT_TRUE(emulator_.plug("sg0", "7007", "enrolled"));
    CK_SLOT_ID id = 0;
    // Room for one id, enough for the single key plugged above.
    CK_ULONG count = 1;
    ASSERT_EQ(C_GetSlotList(CK_TRUE, &id, &count), CKR_OK);
    CK_SLOT_INFO info{};
    // This call makes the module read the key's objects, which the object count checked below
    // depends on.
    ASSERT_EQ(C_GetSlotInfo(id, &info), CKR_OK);
    slot_ = p11::SlotManage::instance().get_slot_from_slotid(id);
    ASSERT_NE(slot_, nullptr);
    // These three have the handles 0x80000000 to 0x80000002, which the tests below use as literal
    // numbers; the first injected object follows with 0x80000003.
    ASSERT_EQ(slot_->objectCount(), 3u);  // public key, private key, certificate
    ASSERT_EQ(C_OpenSession(id, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_), CKR_OK);
  }

  // Appends an object with these attributes; its handle.
  CK_OBJECT_HANDLE inject(CK_OBJECT_CLASS objectClass, const std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>>& values) {
    auto object = std::make_unique<p11::SecretObject>();
    object->objectClass = objectClass;
    // The class is set twice, as the object's own field and as the attribute that
    // C_GetAttributeValue and searches work with.
    object->attributes.setULong(CKA_CLASS, objectClass);
    for (const auto& value : values) {
      object->attributes.setAttribute(value.first, value.second.data(), static_cast<unsigned>(value.second.size()));
    }
    slot_->addSecretObject(std::move(object));
    // A handle is 0x80000000 plus the object's position in the slot, and the new object is taken
    // to be the last: with four objects held it is 0x80000003.
    return 0x80000000u + slot_->objectCount() - 1;
  }
  CK_OBJECT_HANDLE secretKey(CK_KEY_TYPE type, const Bytes& value) {
    // Least significant byte first, with only the lowest byte filled, so this works for key types
    // below 256, such as CKK_AES (0x1F).
    const Bytes typeBytes = {static_cast<unsigned char>(type), 0, 0, 0};
    return inject(CKO_SECRET_KEY, {{CKA_KEY_TYPE, typeBytes}, {CKA_VALUE, value}});
  }

  // One-part and multi-part runs through the module.
  using Init = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
  using Step = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
  using Last = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR);
  // Calls the step twice on the same data: without an output buffer to learn the size, which
  // leaves the operation active, and then for the result. The output is cut to the length the
  // second call reports, since taking padding off can make it shorter than the buffer. On failure
  // the result is empty and *rv holds the code.
  Bytes onePart(bool encrypt, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key, Bytes data, CK_RV* rv) {
    Init init = encrypt ? C_EncryptInit : C_DecryptInit;
    Step step = encrypt ? C_Encrypt : C_Decrypt;
    *rv = init(session_, &mechanism, key);
    if (*rv != CKR_OK) return {};
    CK_ULONG length = 0;
    *rv = step(session_, data.data(), data.size(), nullptr, &length);
    if (*rv != CKR_OK) return {};
    Bytes out(length);
    *rv = step(session_, data.data(), data.size(), out.data(), &length);
    out.resize(*rv == CKR_OK ? length : 0);
    return out;
  }
  // Feeds the data as 7 bytes, 20 bytes and the rest, so 48 bytes go in as 7, 20 and 21. Neither 7
  // nor 27 is a multiple of 8 or 16, which forces the module to carry part of a block from one
  // call to the next. The data must have at least 27 bytes, or the last size wraps round.
  Bytes multiPart(bool encrypt, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key, Bytes data, CK_RV* rv) {
    Init init = encrypt ? C_EncryptInit : C_DecryptInit;
    Step step = encrypt ? C_EncryptUpdate : C_DecryptUpdate;
    Last last = encrypt ? C_EncryptFinal : C_DecryptFinal;
    *rv = init(session_, &mechanism, key);
    if (*rv != CKR_OK) return {};
    Bytes out;
    size_t at = 0;
    for (size_t part : {size_t{7}, size_t{20}, data.size() - 27}) {
      // An update can give back more than it was fed, because bytes held from earlier calls come
      // out with it; the extra 32 bytes leave room for them.
      Bytes chunk(part + 32);
      CK_ULONG length = chunk.size();
      *rv = step(session_, data.data() + at, part, chunk.data(), &length);
      if (*rv != CKR_OK) return {};
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(length));
      at += part;
    }
    Bytes tail(32);
    CK_ULONG length = tail.size();
    *rv = last(session_, tail.data(), &length);
    if (*rv != CKR_OK) return {};
    out.insert(out.end(), tail.begin(), tail.begin() + static_cast<long>(length));
    return out;
  }

  KeyEmulator emulator_;
  p11::SlotObject* slot_ = nullptr;
  CK_SESSION_HANDLE session_ = 0;
};

// One key type and length, in bytes, with its mechanisms and the matching libcrypto names. Both
// CBC mechanisms share one peer name because the peer takes padding as a separate argument.
struct CipherCase {
  const char* peerEcb;
  const char* peerCbc;
  CK_MECHANISM_TYPE ecb, cbc, cbcPad;
  CK_KEY_TYPE keyType;
  size_t keyLength;
  size_t block;
};

// The module's ciphertext is compared with libcrypto's, and the module then decrypts libcrypto's,
// so an error that cancels out between the module's own two directions still shows. The CKK_DES2
// and CKK_DES3 rows use the same mechanisms and differ only in the key.
TEST_F(P11Injected, CiphersInOneAndSeveralPartsMatchLibcrypto) {
  const CipherCase cases[] = {
      {"DES-ECB", "DES-CBC", CKM_DES_ECB, CKM_DES_CBC, CKM_DES_CBC_PAD, CKK_DES, 8, 8},
      {"DES-EDE-ECB", "DES-EDE-CBC", CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_CBC_PAD, CKK_DES2, 16, 8},
      {"DES-EDE3-ECB", "DES-EDE3-CBC", CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_CBC_PAD, CKK_DES3, 24, 8},
      {"AES-128-ECB", "AES-128-CBC", CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD, CKK_AES, 16, 16},
      {"AES-192-ECB", "AES-192-CBC", CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD, CKK_AES, 24, 16},
      {"AES-256-ECB", "AES-256-CBC", CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD, CKK_AES, 32, 16},
  };
  // The fixed seed repeats the same sequence on each run, so a failing case can be reproduced.
  std::mt19937 rng(26);
  for (const CipherCase& c : cases) {
    const Bytes keyValue = peer::randomBytes(rng, c.keyLength);
    const CK_OBJECT_HANDLE key = secretKey(c.keyType, keyValue);
    Bytes iv = peer::randomBytes(rng, c.block);
    struct Mode {
      CK_MECHANISM_TYPE mechanism;
      const char* peerName;
      bool pad;
    } modes[] = {{c.ecb, c.peerEcb, false}, {c.cbc, c.peerCbc, false}, {c.cbcPad, c.peerCbc, true}};
    for (const Mode& mode : modes) {
      SCOPED_TRACE(testing::Message() << mode.peerName << (mode.pad ? " with padding" : ""));
      const bool ecb = mode.mechanism == c.ecb;
      // ECB takes no parameter; the CBC mechanisms take the IV, which is one block long.
      CK_MECHANISM mechanism{mode.mechanism, ecb ? nullptr : iv.data(), ecb ? 0 : iv.size()};
      const Bytes noIv;
      const Bytes& peerIv = ecb ? noIv : iv;
      // One part: any length with padding, whole blocks without.
      const Bytes single = peer::randomBytes(rng, mode.pad ? 6 * c.block - 3 : 6 * c.block);
      const Bytes expected = peer::cipher(mode.peerName, true, keyValue, peerIv, single, mode.pad);
      CK_RV rv = CKR_OK;
      EXPECT_EQ(onePart(true, mechanism, key, single, &rv), expected);
      EXPECT_EQ(rv, CKR_OK);
      EXPECT_EQ(onePart(false, mechanism, key, expected, &rv), single);
      EXPECT_EQ(rv, CKR_OK);
      // Several parts of whole blocks in all.
      const Bytes whole = peer::randomBytes(rng, 6 * c.block);
      // With padding, whole blocks still grow by one: 48 bytes become 56, which the decrypting run
      // feeds as 7, 20 and 29.
      const Bytes expectedWhole = peer::cipher(mode.peerName, true, keyValue, peerIv, whole, mode.pad);
      EXPECT_EQ(multiPart(true, mechanism, key, whole, &rv), expectedWhole);
      EXPECT_EQ(rv, CKR_OK);
      EXPECT_EQ(multiPart(false, mechanism, key, expectedWhole, &rv), whole);
      EXPECT_EQ(rv, CKR_OK);
    }
  }
}

// The steps depend on the state the earlier ones leave in the session. A size query or a short
// buffer keeps the operation active, a success or refused padding ends it, and a refused init
// starts none; otherwise the later init calls would meet an active operation.
TEST_F(P11Injected, PaddingLengthsRefusedPaddingAndKeysThatAreNoCipherKeys) {
  const Bytes desKey = testsupport::FromHex("0123456789abcdef");
  const Bytes iv = testsupport::FromHex("1122334455667788");
  const CK_OBJECT_HANDLE key = secretKey(CKK_DES, desKey);
  CK_MECHANISM desPad{CKM_DES_CBC_PAD, const_cast<unsigned char*>(iv.data()), iv.size()};

  // 16 bytes take 24 with their padding; the last block is eight eights.
  ASSERT_EQ(C_EncryptInit(session_, &desPad, key), CKR_OK);
  Bytes plain(16, 0x41);
  CK_ULONG length = 0;
  ASSERT_EQ(C_Encrypt(session_, plain.data(), plain.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 24u);
  Bytes out(24);
  // One byte short. The refusal writes the needed 24 into length, so the next call succeeds
  // without setting it again.
  length = 23;
  EXPECT_EQ(C_Encrypt(session_, plain.data(), plain.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 24u);
  ASSERT_EQ(C_Encrypt(session_, plain.data(), plain.size(), out.data(), &length), CKR_OK);
  // The peer leaves the padding in place here, so the last 8 of the 24 bytes show what the module
  // added.
  const Bytes opened = peer::cipher("DES-CBC", false, desKey, iv, out);
  EXPECT_EQ(Bytes(opened.begin() + 16, opened.end()), Bytes(8, 0x08));
  EXPECT_EQ(C_Encrypt(session_, plain.data(), plain.size(), out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);

  // Blocks that end in no valid padding, in one part and at the final step.
  const Bytes badLast[] = {testsupport::FromHex("41414141414141414141414141414100"),
                           testsupport::FromHex("41414141414141414141414141414109"),
                           testsupport::FromHex("41414141414141414141414141410303")};
  // With 8-byte blocks the last byte must be a count from 1 to 8, and that many bytes must hold
  // it. The three endings give a count of 0, a count of 9, and a count of 3 with only two bytes of
  // 03.
  for (const Bytes& last : badLast) {
    const Bytes sealed = peer::cipher("DES-CBC", true, desKey, iv, last);
    CK_RV rv = CKR_OK;
    EXPECT_TRUE(onePart(false, desPad, key, sealed, &rv).empty());
    EXPECT_EQ(rv, CKR_DEVICE_ERROR);
    ASSERT_EQ(C_DecryptInit(session_, &desPad, key), CKR_OK);
    Bytes part(32);
    length = part.size();
    Bytes copy = sealed;
    EXPECT_EQ(C_DecryptUpdate(session_, copy.data(), copy.size(), part.data(), &length), CKR_OK);
    // Only 8 of the 16 bytes come out: the last block may carry padding, so it is held back for
    // the final step, which then refuses it.
    EXPECT_EQ(length, 8u);
    length = part.size();
    EXPECT_EQ(C_DecryptFinal(session_, part.data(), &length), CKR_DEVICE_ERROR);
  }
  // Without padding, data that is no whole number of blocks is refused, not cut.
  CK_MECHANISM desEcb{CKM_DES_ECB, nullptr, 0};
  CK_RV rv = CKR_OK;
  EXPECT_TRUE(onePart(true, desEcb, key, Bytes(10, 1), &rv).empty());
  EXPECT_EQ(rv, CKR_DEVICE_ERROR);

  // The key's own objects and keys that do not fit their type.
  CK_MECHANISM aesEcb{CKM_AES_ECB, nullptr, 0};
  EXPECT_EQ(C_EncryptInit(session_, &aesEcb, 0x80000000u), CKR_KEY_TYPE_INCONSISTENT);  // public key
  EXPECT_EQ(C_EncryptInit(session_, &aesEcb, 0x80000002u), CKR_KEY_TYPE_INCONSISTENT);  // certificate
  EXPECT_EQ(C_DecryptInit(session_, &aesEcb, 0x80000002u), CKR_KEY_TYPE_INCONSISTENT);
  // Position 0x63 is 99, far beyond the objects held, so the handle itself is refused rather than
  // the key's type.
  EXPECT_EQ(C_EncryptInit(session_, &aesEcb, 0x80000063u), CKR_KEY_HANDLE_INVALID);
  // An AES key has 16, 24 or 32 bytes; one of 20 is refused at init, before data is given.
  EXPECT_EQ(C_EncryptInit(session_, &aesEcb, secretKey(CKK_AES, Bytes(20, 1))), CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(C_EncryptInit(session_, &aesEcb, key), CKR_KEY_TYPE_INCONSISTENT);  // a DES key
  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
  EXPECT_EQ(C_EncryptInit(session_, &rsa, key), CKR_GENERAL_ERROR);
  // One operation at a time.
  ASSERT_EQ(C_EncryptInit(session_, &desPad, key), CKR_OK);
  EXPECT_EQ(C_DecryptInit(session_, &desPad, key), CKR_OPERATION_ACTIVE);
}

TEST_F(P11Injected, AttributesAsHostsReadThem) {
  const Bytes zeroFirst = testsupport::FromHex("00414243");
  const Bytes padded = testsupport::FromHex("4d79206b6579000000");
  const CK_OBJECT_HANDLE odd = inject(CKO_DATA, {{CKA_LABEL, zeroFirst}, {CKA_VALUE, Bytes(3, 7)}});
  const CK_OBJECT_HANDLE named = inject(CKO_DATA, {{CKA_LABEL, padded}});

  char label[16] = {};
  unsigned char value[2] = {};
  CK_BBOOL token = 0;
  CK_ATTRIBUTE entries[] = {{CKA_LABEL, label, sizeof(label)},
                            {CKA_VALUE, value, sizeof(value)},  // 3 bytes do not fit
                            {CKA_SUBJECT, nullptr, 0},          // absent
                            {CKA_CLASS, nullptr, 0}};
  EXPECT_EQ(C_GetAttributeValue(session_, odd, entries, 4), CKR_BUFFER_TOO_SMALL);
  // A label that starts with a zero byte reads back as this fixed text, not as an empty string or
  // its stored bytes.
  EXPECT_EQ(std::string(label, entries[0].ulValueLen), "TUVK");
  EXPECT_EQ(entries[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(entries[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(entries[3].ulValueLen, sizeof(CK_ULONG));  // entries after the short one are still answered
  CK_ATTRIBUTE labelOnly{CKA_LABEL, label, sizeof(label)};
  ASSERT_EQ(C_GetAttributeValue(session_, named, &labelOnly, 1), CKR_OK);
  // The zero bytes at the end are left out, so the 9 stored bytes read back as 6.
  EXPECT_EQ(std::string(label, labelOnly.ulValueLen), "My key");
  CK_ATTRIBUTE absent{CKA_TOKEN, &token, sizeof(token)};
  // An absent attribute does not fail the call; only the length tells the caller that there is no
  // value.
  EXPECT_EQ(C_GetAttributeValue(session_, named, &absent, 1), CKR_OK);
  EXPECT_EQ(absent.ulValueLen, CK_UNAVAILABLE_INFORMATION);

  // A search by label compares it as it reads back.
  char wanted[] = "My key";
  // The length 6 leaves out the array's terminating zero. The stored label has 9 bytes, so
  // comparing the raw bytes would find nothing.
  CK_ATTRIBUTE match{CKA_LABEL, wanted, 6};
  CK_OBJECT_HANDLE found = 0;
  CK_ULONG count = 0;
  ASSERT_EQ(C_FindObjectsInit(session_, &match, 1), CKR_OK);
  ASSERT_EQ(C_FindObjects(session_, &found, 1, &count), CKR_OK);
  ASSERT_EQ(C_FindObjectsFinal(session_), CKR_OK);
  ASSERT_EQ(count, 1u);
  // A search gives the 32-bit handle sign-extended to 64 bits: this object is the fifth,
  // 0x80000004 from inject() and 0xFFFFFFFF80000004 here.
  EXPECT_EQ(found, 0xFFFFFFFF00000000u | named);
}

}  // namespace
