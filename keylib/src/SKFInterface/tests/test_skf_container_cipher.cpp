// A container's cipher calls without a key: the software SM4-ECB path of a
// key kept by SKF_SetSymmKey, against the openssl program, and the slot
// rules of session-key handles.

#include <gtest/gtest.h>

#include <string>

#include "Hex.h"
#include "SkfObjects.h"
#include "SymmAlgorithms.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;

const char kKeyHex[] = "0123456789abcdeffedcba9876543210";
constexpr uint32_t kContainer = 0x80110100u;

// A container holding an SM4-ECB key under the handle it answers.
uint32_t keyed(CContainerObj& container) {
  if (container.sessionKeys.empty()) {
    container.handle = kContainer;
    container.setSessionKeyHandle(0, Handle(), kContainer | 1);  // the entry every open container starts with
  }
  uint32_t key = 0;
  EXPECT_TRUE(container.genSessionKeyHandle(&key));
  container.setSessionKeyHandle(0, Handle::createHandle(Handle::kSecureObject, 0xA0), key);
  skf::SymmAlgorithm sm4;
  EXPECT_TRUE(skf::getAlgInfo(skf::SymmTable::Device, SGD_SM4_ECB, &sm4));
  const Bytes bytes = testsupport::FromHex(kKeyHex);
  container.storeSymmKey(sm4.algorithm, sm4.mode, bytes.data(), sm4.keyLength);
  return key;
}

TEST(SkfContainerCipher, SoftwareSm4EcbEqualsOpensslOnce) {
  Bytes plain(32);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7 + 1);
  const Bytes expected = testsupport::OpensslSm4EncryptBlocks(plain, kKeyHex);
  ASSERT_EQ(expected.size(), 32u);

  CContainerObj container;
  uint32_t key = keyed(container);
  EXPECT_EQ(key, kContainer | 2);
  Bytes out(32);
  ULONG length = 0;
  // Refused calls keep the key: a size question, a partial block, a short buffer.
  ASSERT_EQ(container.encrypt(key, plain.data(), 32, nullptr, &length), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(container.encrypt(key, plain.data(), 31, out.data(), &length), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  length = 31;
  EXPECT_EQ(container.encrypt(key, plain.data(), 32, out.data(), &length), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes(32, 0));  // nothing written
  ASSERT_EQ(container.encrypt(key, plain.data(), 32, out.data(), &length), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(out, expected);

  // The key served one call: the next one goes to the device (whole blocks
  // plus one), which holds nothing here.
  EXPECT_EQ(container.encrypt(key, plain.data(), 32, nullptr, &length), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(length, 48u);
  length = 64;
  EXPECT_EQ(container.encrypt(key, plain.data(), 32, out.data(), &length), static_cast<ULONG>(SAR_FAIL));
  EXPECT_EQ(container.symmKey.length(), 0u);

  // Decryption inverts it under a fresh key, the next handle.
  key = keyed(container);
  EXPECT_EQ(key, kContainer | 3);
  Bytes back(32);
  length = 32;
  ASSERT_EQ(container.decrypt(key, out.data(), 32, back.data(), &length), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(back, plain);
}

TEST(SkfContainerCipher, OnlyTheNewestKeyIsFound) {
  CContainerObj container;
  const uint32_t first = keyed(container);
  const uint32_t second = keyed(container);
  EXPECT_EQ(second, first + 1);
  Bytes data(16, 1);
  Bytes out(16);
  ULONG length = 16;
  EXPECT_EQ(container.encrypt(first, data.data(), 16, out.data(), &length), static_cast<ULONG>(SAR_KEYNOTFOUNTERR));
  EXPECT_EQ(container.encrypt(second, data.data(), 16, out.data(), &length), static_cast<ULONG>(SAR_OK));
  // A slot whose inner handle is not valid (an exported key) is not found either.
  container.setSessionKeyHandle(0, Handle(), second);
  EXPECT_EQ(container.encryptInit(second), static_cast<ULONG>(SAR_KEYNOTFOUNTERR));
}

TEST(SkfContainerCipher, AlgorithmTables) {
  const struct {
    ULONG algId;
    int device;
    int container;
    int mode;
  } known[] = {
      {SGD_SM1_ECB, 38, 38, 1},   {SGD_SM1_OFB, 38, 38, 3}, {SGD_SSF33_CBC, 39, 39, 2},
      {SGD_SSF33_CFB, 39, 39, 4}, {SGD_SM4_ECB, 40, 41, 1}, {SGD_SM4_OFB, 40, 41, 3},
  };
  for (const auto& c : known) {
    skf::SymmAlgorithm device;
    skf::SymmAlgorithm container;
    ASSERT_TRUE(skf::getAlgInfo(skf::SymmTable::Device, c.algId, &device)) << c.algId;
    ASSERT_TRUE(skf::getAlgInfo(skf::SymmTable::Container, c.algId, &container)) << c.algId;
    EXPECT_EQ(device.algorithm, c.device);
    EXPECT_EQ(container.algorithm, c.container);
    EXPECT_EQ(device.mode, c.mode);
    EXPECT_EQ(container.keyLength, 16u);
  }
  skf::SymmAlgorithm unused;
  for (ULONG unknown : {0x410u, 0x110u, 0x400u, 0x403u, 0u}) {
    EXPECT_FALSE(skf::getAlgInfo(skf::SymmTable::Device, unknown, &unused)) << unknown;
  }
}

}  // namespace
