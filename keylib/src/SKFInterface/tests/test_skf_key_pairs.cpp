// Key pairs, certificates and public keys through the loaded library: the
// enrolled key's certificates and public keys against the emulator's files
// and slots, generation on a blank key, certificate import with certificates
// the openssl program makes for the generated keys, and the SM2 exchange-pair
// import with an envelope sealed by libcrypto.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CryptoPeer.h"
#include "Hex.h"
#include "KeyCryptoPeer.h"
#include "SkfKeyFixture.h"
#include "SkfTestMaterial.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;

// Follows key pairs and certificates through containers on an emulated key and compares what the
// library returns with what the key stores. A test opens the enrolled or the blank profile, gets
// container handles through open or create, and then looks up slots and files in the emulator's
// state. A certificate import moves a pair from the container it was generated in to one named
// after the serial number, and an SM2 generation clears away leftover containers, so the order of
// calls decides which containers exist. Blobs from generation hold an RSA modulus right-aligned,
// exported ones left-aligned.
constexpr ULONG kOk = SAR_OK;
// An array and not a pointer, so that sizeof counts the terminating zero and the copy in openKey
// is a complete string.
const char kUserPin[] = "90817263";

// Takes any pointer, so blob fields and string literals can be passed without a cast.
std::string hexOf(const void* data, size_t size) {
  return testsupport::ToHex(static_cast<const unsigned char*>(data), size);
}
std::string hexOf(const Bytes& data) { return testsupport::ToHex(data); }

// Adds the key-pair entry points to the base fixture, along with helpers that read the emulated
// key's storage without going through the library.
class SkfKeyPairs : public SkfKeys {
 protected:
  void SetUp() override {
    SkfKeys::SetUp();
    getContainerProperty = SKF_BIND(*skf_, SKF_GetContainerProperty);
    genRsa = SKF_BIND(*skf_, SKF_GenRSAKeyPair);
    genEcc = SKF_BIND(*skf_, SKF_GenECCKeyPair);
    importRsa = SKF_BIND(*skf_, SKF_ImportRSAKeyPair);
    importEcc = SKF_BIND(*skf_, SKF_ImportECCKeyPair);
    importCertificate = SKF_BIND(*skf_, SKF_ImportCertificate);
    exportCertificate = SKF_BIND(*skf_, SKF_ExportCertificate);
    exportPublicKey = SKF_BIND(*skf_, SKF_ExportPublicKey);
  }

  // Plugs and connects a key and opens its application; with login, the
  // user PIN is verified.
  HAPPLICATION openKey(const std::string& profile, bool login) {
    // The helpers use EXPECT because they return values; after a failure the test goes on with the
    // handle it got.
    DEVHANDLE device = plugAndConnect("sg1", profile);
    EXPECT_NE(device, nullptr);
    HAPPLICATION application = openApp(device);
    if (login) {
      ULONG retries = 0;
      // A writable copy for the call, since kUserPin is const.
      char pin[sizeof kUserPin];
      std::memcpy(pin, kUserPin, sizeof pin);
      EXPECT_EQ(verifyPin(application, USER_TYPE, pin, &retries), kOk);
    }
    return application;
  }
  HCONTAINER open(HAPPLICATION application, const std::string& name) {
    // A copy, because the call takes a pointer to writable characters.
    std::string text = name;
    HCONTAINER container = nullptr;
    EXPECT_EQ(openContainer(application, &text[0], &container), kOk) << name;
    return container;
  }
  HCONTAINER create(HAPPLICATION application, const std::string& name) {
    std::string text = name;
    HCONTAINER container = nullptr;
    EXPECT_EQ(createContainer(application, &text[0], &container), kOk) << name;
    return container;
  }
  // Asks for the size with a null buffer, then fetches. Returns an empty result on failure and,
  // where the caller wants it, the code of the last call made.
  Bytes certificate(HCONTAINER container, bool sign, ULONG* result = nullptr) {
    ULONG length = 0;
    ULONG answer = exportCertificate(container, sign ? TRUE : FALSE, nullptr, &length);
    Bytes out;
    if (answer == kOk) {
      out.resize(length);
      answer = exportCertificate(container, sign ? TRUE : FALSE, out.data(), &length);
      // Cuts to the length the second call reported, or to nothing if that call failed.
      out.resize(answer == kOk ? length : 0);
    }
    if (result != nullptr) *result = answer;
    return out;
  }
  // The slot (two hex digits) whose field holds the value; "" when none.
  std::string slotWith(const std::string& field, const std::string& value) {
    // One snapshot serves the whole scan; the first matching slot from 81 to 88 wins.
    KeyState state = emulator_.state("sg1");
    for (int soid = 0x81; soid <= 0x88; ++soid) {
      char slot[3];
      std::snprintf(slot, sizeof slot, "%02x", soid);
      if (state.slotField(slot, field) == value) return slot;
    }
    return "";
  }
  // A key-pair slot's state byte in the key's object table ("P2"); -1 when absent.
  int slotState(const std::string& slot) {
    // The table is a run of three-byte entries: slot, type, state. The scan ends at a slot byte of
    // 0 and looks only at type 3, so the entry 81 03 02 gives 2 for slot "81". The slot must not
    // be empty, because std::stoi throws on an empty string.
    const Bytes p2 = testsupport::FromHex(emulator_.state("sg1").file("5032"));
    const int soid = std::stoi(slot, nullptr, 16);
    for (size_t at = 0; at + 2 < p2.size() && p2[at] != 0; at += 3)
      if (p2[at] == soid && p2[at + 1] == 3) return p2[at + 2];
    return -1;
  }

  decltype(&SKF_GetContainerProperty) getContainerProperty = nullptr;
  decltype(&SKF_GenRSAKeyPair) genRsa = nullptr;
  decltype(&SKF_GenECCKeyPair) genEcc = nullptr;
  decltype(&SKF_ImportRSAKeyPair) importRsa = nullptr;
  decltype(&SKF_ImportECCKeyPair) importEcc = nullptr;
  decltype(&SKF_ImportCertificate) importCertificate = nullptr;
  decltype(&SKF_ExportCertificate) exportCertificate = nullptr;
  decltype(&SKF_ExportPublicKey) exportPublicKey = nullptr;
};

// Needs no PIN: the key is opened without login, and certificates and public keys can still be
// read.
TEST_F(SkfKeyPairs, EnrolledKeyCertificatesAndPublicKeys) {
  HAPPLICATION application = openKey("enrolled", false);
  HCONTAINER rsa = open(application, "Marovia-RSA");
  HCONTAINER sm2 = open(application, "Marovia-SM2");

  const Bytes rsaFile = emulator_.state("sg1").certificate("81");
  const Bytes sm2File = emulator_.state("sg1").certificate("82");
  // Keeps the comparisons below from passing on two empty results.
  ASSERT_GT(rsaFile.size(), 1200u);
  const Bytes rsaCert = certificate(rsa, true);
  EXPECT_EQ(hexOf(rsaCert), hexOf(rsaFile));
  // No exchange key in the RSA container: its signing certificate answers.
  EXPECT_EQ(hexOf(certificate(rsa, false)), hexOf(rsaFile));
  const Bytes sm2Cert = certificate(sm2, true);
  EXPECT_EQ(hexOf(sm2Cert), hexOf(sm2File));
  ULONG result = 0;
  // Unlike the RSA container, the SM2 one does not answer an exchange request with its signing
  // certificate.
  EXPECT_TRUE(certificate(sm2, false, &result).empty());
  EXPECT_EQ(result, static_cast<ULONG>(SAR_FAIL));

  // One byte short: refused, the length as it was.
  std::vector<BYTE> out(rsaCert.size());
  ULONG length = static_cast<ULONG>(rsaCert.size() - 1);
  EXPECT_EQ(exportCertificate(rsa, TRUE, out.data(), &length), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(length, rsaCert.size() - 1);

  // Public keys, left-aligned, equal to the slots.
  RSAPUBLICKEYBLOB rsaBlob;
  length = 0;
  EXPECT_EQ(exportPublicKey(rsa, TRUE, nullptr, &length), kOk);
  // Four bytes each for AlgID, BitLen and the exponent and 256 for the modulus make 268.
  EXPECT_EQ(length, 268u);
  length = 267;
  EXPECT_EQ(exportPublicKey(rsa, TRUE, reinterpret_cast<BYTE*>(&rsaBlob), &length),
            static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  length = sizeof rsaBlob;
  ASSERT_EQ(exportPublicKey(rsa, TRUE, reinterpret_cast<BYTE*>(&rsaBlob), &length), kOk);
  EXPECT_EQ(rsaBlob.BitLen, 2048u);
  // A 2048-bit modulus fills its field, so this can't tell left from right alignment; the 1024-bit
  // case of the generation test can.
  EXPECT_EQ(hexOf(rsaBlob.Modulus, 256), emulator_.state("sg1").slotField("81", "n"));
  ECCPUBLICKEYBLOB sm2Blob;
  length = sizeof sm2Blob;
  ASSERT_EQ(exportPublicKey(sm2, TRUE, reinterpret_cast<BYTE*>(&sm2Blob), &length), kOk);
  // Four bytes of BitLen and two 64-byte coordinates make 132.
  EXPECT_EQ(length, 132u);
  // The slot holds X and Y as 32 bytes each, while the blob has them at the end of 64-byte fields.
  EXPECT_EQ(hexOf(sm2Blob.XCoordinate + 32, 32) + hexOf(sm2Blob.YCoordinate + 32, 32),
            emulator_.state("sg1").slotField("82", "q"));

  ULONG type = 0, property = 0;
  EXPECT_EQ(getContainerType(sm2, &type), kOk);
  EXPECT_EQ(getContainerProperty(sm2, &property), kOk);
  // 2 is the type of an SM2 container; an RSA container answers 1, as the certificate import test
  // checks.
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(property, type);

  // Arguments.
  EXPECT_EQ(exportCertificate(nullptr, TRUE, nullptr, &length), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(exportCertificate(rsa, TRUE, nullptr, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(exportPublicKey(rsa, TRUE, nullptr, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(getContainerProperty(rsa, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  // Non-null but the handle of no open container, so it answers SAR_INVALIDHANDLEERR where null
  // answers SAR_INVALIDPARAMERR.
  HCONTAINER unknown = reinterpret_cast<HCONTAINER>(static_cast<uintptr_t>(valueOf(rsa) + 0x7000));
  EXPECT_EQ(exportCertificate(unknown, TRUE, nullptr, &length), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  EXPECT_EQ(exportPublicKey(unknown, TRUE, nullptr, &length), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

TEST_F(SkfKeyPairs, GenerationOnABlankKey) {
  HAPPLICATION application = openKey("blank", true);
  struct Case {
    const char* name;
    ULONG bits;  // 0: SM2
  };
  // SM2 comes last because its branch looks for the gen-rsa2048 container made in the round
  // before.
  for (const Case c : {Case{"gen-rsa1024", 1024}, Case{"gen-rsa2048", 2048}, Case{"gen-sm2", 0}}) {
    SCOPED_TRACE(c.name);
    HCONTAINER container = create(application, c.name);
    if (c.bits != 0) {
      RSAPUBLICKEYBLOB blob;
      ASSERT_EQ(genRsa(container, c.bits, &blob), kOk);
      const size_t bytes = c.bits / 8;
      EXPECT_EQ(blob.BitLen, c.bits);
      // The slot stores the bare modulus, so the padding is skipped: for 1024 bits the value
      // starts at byte 128, for 2048 at byte 0.
      const std::string slot = slotWith("n", hexOf(blob.Modulus + 256 - bytes, bytes));
      EXPECT_FALSE(slot.empty());
      // Two hex digits per padding byte: 256 zeros for 1024 bits, an empty string on both sides
      // for 2048.
      EXPECT_EQ(hexOf(blob.Modulus, 256 - bytes), std::string(2 * (256 - bytes), '0'));
      RSAPUBLICKEYBLOB exported;
      ULONG length = sizeof exported;
      ASSERT_EQ(exportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&exported), &length), kOk);
      EXPECT_EQ(length, 268u);
      // The export puts the same modulus at the start of the field, so a generated blob and an
      // exported one can't be compared whole.
      EXPECT_EQ(hexOf(exported.Modulus, bytes), hexOf(blob.Modulus + 256 - bytes, bytes));
      length = 267;
      EXPECT_EQ(exportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&exported), &length),
                static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
      ECCPUBLICKEYBLOB other;
      // A container that has an RSA pair refuses an SM2 one.
      EXPECT_EQ(genEcc(container, SGD_SM2_1, &other), static_cast<ULONG>(SAR_FAIL));
    } else {
      ECCPUBLICKEYBLOB blob;
      ASSERT_EQ(genEcc(container, SGD_SM2_1, &blob), kOk);
      EXPECT_EQ(blob.BitLen, 256u);
      EXPECT_FALSE(slotWith("q", hexOf(blob.XCoordinate + 32, 32) + hexOf(blob.YCoordinate + 32, 32)).empty());
      ECCPUBLICKEYBLOB exported;
      ULONG length = 0;
      EXPECT_EQ(exportPublicKey(container, TRUE, nullptr, &length), kOk);
      EXPECT_EQ(length, 132u);
      // The length from the query serves as the capacity here.
      ASSERT_EQ(exportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&exported), &length), kOk);
      // SM2 blobs have one layout for generation and export, so the whole structure can be
      // compared.
      EXPECT_EQ(std::memcmp(&exported, &blob, sizeof blob), 0);
      // Refused before the clean-up: the host RSA container stays.
      RSAPUBLICKEYBLOB other;
      EXPECT_EQ(genRsa(container, 1024, &other), static_cast<ULONG>(SAR_FAIL));
      const std::vector<std::string> names = containerNames(application);
      EXPECT_NE(std::find(names.begin(), names.end(), "gen-rsa2048"), names.end());
    }
  }
  HCONTAINER container = create(application, "gen-bad");
  RSAPUBLICKEYBLOB blob;
  EXPECT_EQ(genRsa(container, 1536, &blob), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(genRsa(container, 1024, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(genEcc(nullptr, SGD_SM2_1, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

// Sets up one container of each kind, generates a new SM2 pair, and checks which containers and
// slots are left.
TEST_F(SkfKeyPairs, Sm2GenerationCleansTheHostContainers) {
  HAPPLICATION application = openKey("blank", true);
  skftest::TestCa ca;
  ASSERT_TRUE(ca.ok());
  const std::string serial = serialOf("sg1");
  RSAPUBLICKEYBLOB rsaBlob;
  ECCPUBLICKEYBLOB eccBlob;

  // The real SM2 container, made by a certificate import.
  HCONTAINER enrol = create(application, "enrol");
  ASSERT_EQ(genEcc(enrol, SGD_SM2_1, &eccBlob), kOk);
  // Looked up now, because eccBlob is overwritten by the next generation.
  const std::string realSlot = slotWith("q", hexOf(skftest::xyOf(eccBlob).data(), 64));
  // Only the public half is needed for a certificate; the private half stays on the key.
  keypeer::Pkey key = keypeer::sm2Key(skftest::xyOf(eccBlob));
  Bytes cert = ca.issue(key.get(), "/CN=Enrolled");
  ASSERT_EQ(importCertificate(enrol, TRUE, cert.data(), static_cast<ULONG>(cert.size())), kOk);
  // Host containers with an SM2 pair, an RSA pair and none.
  HCONTAINER hostSm2 = create(application, "host-sm2");
  ASSERT_EQ(genEcc(hostSm2, SGD_SM2_1, &eccBlob), kOk);
  // Saved for the lookup after the next generation, when eccBlob holds the new pair.
  const std::string hostSm2Key = hexOf(skftest::xyOf(eccBlob).data(), 64);
  const std::string hostSm2Slot = slotWith("q", hostSm2Key);
  HCONTAINER hostRsa = create(application, "host-rsa");
  ASSERT_EQ(genRsa(hostRsa, 1024, &rsaBlob), kOk);
  const std::string hostRsaSlot = slotWith("n", hexOf(rsaBlob.Modulus + 128, 128));
  create(application, "empty");
  // The real SM2 container, host-sm2, host-rsa and empty; the enrol container is no longer among
  // them.
  EXPECT_EQ(containerNames(application).size(), 4u);

  HCONTAINER generation = create(application, "gen");
  ASSERT_EQ(genEcc(generation, SGD_SM2_1, &eccBlob), kOk);
  std::vector<std::string> names = containerNames(application);
  std::sort(names.begin(), names.end());
  // host-sm2 and the container without a key are gone; the RSA container and the one named after
  // the serial number stay. Both lists are sorted because the order of the listing is not under
  // test.
  std::vector<std::string> expected = {"gen", "host-rsa", serial + "_SM2"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // The host SM2 pair, left in no container, was reset: its slot is free
  // again and the new pair took it.
  EXPECT_TRUE(slotWith("q", hostSm2Key).empty());
  EXPECT_EQ(slotWith("q", hexOf(skftest::xyOf(eccBlob).data(), 64)), hostSm2Slot);
  // Both slots were noted before the generation, so this looks at the same pairs that existed
  // then.
  EXPECT_EQ(slotState(hostRsaSlot), 2);
  EXPECT_NE(slotState(realSlot), 1);
  // The open object of a deleted container went with it.
  ULONG length = 0;
  EXPECT_EQ(exportPublicKey(hostSm2, TRUE, nullptr, &length), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

// Takes an RSA pair and then an SM2 signing and exchange pair from generation to the containers
// named after the serial number.
TEST_F(SkfKeyPairs, CertificateImportMovesTheKey) {
  HAPPLICATION application = openKey("blank", true);
  skftest::TestCa ca;
  ASSERT_TRUE(ca.ok());
  const std::string serial = serialOf("sg1");

  // RSA: the real container is made with type 1 and takes the key.
  HCONTAINER rsa = create(application, "enrol-rsa");
  RSAPUBLICKEYBLOB rsaBlob;
  ASSERT_EQ(genRsa(rsa, 2048, &rsaBlob), kOk);
  const std::string rsaSlot = slotWith("n", hexOf(rsaBlob.Modulus, 256));
  // The certificate is issued for the key just generated, built from its modulus; at 2048 bits the
  // field has no padding to skip.
  keypeer::Pkey rsaKey = keypeer::rsaPublicKey(ByteArray(rsaBlob.Modulus, 256));
  const Bytes rsaCert = ca.issue(rsaKey.get(), "/O=Marovia Bank/CN=Zhao Liu");
  ASSERT_FALSE(rsaCert.empty());
  ASSERT_EQ(importCertificate(rsa, TRUE, const_cast<BYTE*>(rsaCert.data()), static_cast<ULONG>(rsaCert.size())), kOk);
  // This name was never created by the test, so opening it shows that the import made the
  // container.
  HCONTAINER realRsa = open(application, serial + "_RSA");
  ULONG type = 0;
  EXPECT_EQ(getContainerType(realRsa, &type), kOk);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(hexOf(certificate(realRsa, true)), hexOf(rsaCert));
  // The file's name is 01 followed by the slot, so slot 81 has file 0181.
  const std::string attributes = emulator_.state("sg1").file("01" + rsaSlot);
  // The label is the common name alone, without the organisation, plus _RSA: 8 and 4 characters,
  // then a terminating zero.
  EXPECT_NE(attributes.find(hexOf("Zhao Liu_RSA", 12) + "00"), std::string::npos);
  EXPECT_NE(attributes.find(hexOf(peer::digest("SHA1", rsaCert))), std::string::npos);
  // The generation container lost the key.
  ULONG length = 0;
  // The handle is still valid; what is missing is the key, hence SAR_KEYNOTFOUNTERR and not
  // SAR_INVALIDHANDLEERR.
  EXPECT_EQ(exportPublicKey(rsa, TRUE, nullptr, &length), static_cast<ULONG>(SAR_KEYNOTFOUNTERR));

  // SM2 exchange certificate: the generation container's entry no longer
  // names the exchange key and, naming no key, is deleted.
  HCONTAINER sm2 = create(application, "enrol-sm2");
  ECCPUBLICKEYBLOB signing;
  ASSERT_EQ(genEcc(sm2, SGD_SM2_1, &signing), kOk);
  // A fixed seed gives the same private key on every run.
  std::mt19937 rng(9);
  Bytes d = peer::randomBytes(rng, 32);
  // The order of the SM2 group begins with 0xFF, so clearing the top bit keeps d below it and
  // valid as a private key.
  d[0] &= 0x7F;
  const ByteArray dBytes(d.data(), 32);
  // Sealed to the signing key, so the signing pair has to exist in the container before the
  // import. The envelope pointer below only points into storage, which must outlive it.
  std::vector<unsigned char> storage = skftest::sealedEnvelope(signing, dBytes);
  ASSERT_FALSE(storage.empty());
  auto* envelope = reinterpret_cast<ENVELOPEDKEYBLOB*>(storage.data());
  // Holds the signing pair's public half, used further down to issue the signing certificate.
  keypeer::Pkey sealer = keypeer::sm2Key(skftest::xyOf(signing));
  ASSERT_EQ(importEcc(sm2, envelope), kOk);
  ECCPUBLICKEYBLOB exchange;
  length = sizeof exchange;
  ASSERT_EQ(exportPublicKey(sm2, FALSE, reinterpret_cast<BYTE*>(&exchange), &length), kOk);
  // The exchange key is d * G.
  EXPECT_EQ(hexOf(skftest::xyOf(exchange).data(), 64), hexOf(skftest::sm2PublicOf(dBytes).data(), 64));
  keypeer::Pkey exchangeKey = keypeer::sm2Key(skftest::xyOf(exchange));
  const Bytes exchangeCert = ca.issue(exchangeKey.get(), "/CN=Exchange");
  ASSERT_EQ(importCertificate(sm2, FALSE, const_cast<BYTE*>(exchangeCert.data()),
                              static_cast<ULONG>(exchangeCert.size())),
            kOk);
  std::vector<std::string> names = containerNames(application);
  // After the exchange certificate alone the container stays, because it still names the signing
  // key.
  EXPECT_NE(std::find(names.begin(), names.end(), "enrol-sm2"), names.end());
  const Bytes signingCert = ca.issue(sealer.get(), "/CN=Signing");
  ASSERT_EQ(importCertificate(sm2, TRUE, const_cast<BYTE*>(signingCert.data()), static_cast<ULONG>(signingCert.size())),
            kOk);
  names = containerNames(application);
  // The signing certificate takes the last key away, and the entry goes with it.
  EXPECT_EQ(std::find(names.begin(), names.end(), "enrol-sm2"), names.end());
  HCONTAINER realSm2 = open(application, serial + "_SM2");
  // The two imports, made one after the other, end up in the same real container, each certificate
  // in its own role.
  EXPECT_EQ(hexOf(certificate(realSm2, true)), hexOf(signingCert));
  EXPECT_EQ(hexOf(certificate(realSm2, false)), hexOf(exchangeCert));
}

// Uses the emulator's command log to show that bad lengths are refused without any exchange with
// the key.
TEST_F(SkfKeyPairs, ImportArgumentsAreCheckedBeforeTheKeyIsAsked) {
  HAPPLICATION application = openKey("blank", true);
  HCONTAINER container = create(application, "import");
  ECCPUBLICKEYBLOB signing;
  ASSERT_EQ(genEcc(container, SGD_SM2_1, &signing), kOk);
  std::vector<unsigned char> storage(sizeof(ENVELOPEDKEYBLOB) + 32, 0);
  auto* envelope = reinterpret_cast<ENVELOPEDKEYBLOB*>(storage.data());
  // None, more than 16 bits can count, and 65440, which would fit in 16 bits by itself but is
  // refused too.
  for (ULONG cipherLength : {0u, 70000u, 65535u - 95u}) {
    // Only the length claims to be large; storage has 32 extra bytes, so the refusal must come
    // before the ciphertext is read.
    envelope->ECCCipherBlob.CipherLen = cipherLength;
    // Taken afresh each round, so a single extra command shows in the round that sent it.
    const size_t before = emulator_.log("sg1", "cmd").size();
    EXPECT_EQ(importEcc(container, envelope), static_cast<ULONG>(SAR_INVALIDPARAMERR)) << cipherLength;
    EXPECT_EQ(emulator_.log("sg1", "cmd").size(), before) << cipherLength;
  }
  BYTE wrapped[16] = {}, data[16] = {};
  HCONTAINER rsa = create(application, "import-rsa");
  RSAPUBLICKEYBLOB blob;
  ASSERT_EQ(genRsa(rsa, 1024, &blob), kOk);
  // With good arguments, an RSA container answers that the import is not supported, and an SM2
  // container answers SAR_FAIL. A null wrapped key is refused as a bad parameter before either.
  EXPECT_EQ(importRsa(rsa, SGD_SM1_ECB, wrapped, sizeof wrapped, data, sizeof data),
            static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  EXPECT_EQ(importRsa(container, SGD_SM1_ECB, wrapped, sizeof wrapped, data, sizeof data), static_cast<ULONG>(SAR_FAIL));
  EXPECT_EQ(importRsa(rsa, SGD_SM1_ECB, nullptr, sizeof wrapped, data, sizeof data),
            static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

}  // namespace
