// Software session objects on their own: which class each algorithm type
// gets, the cipher parameters of each type, and the digests' published values.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "HashObject.h"
#include "Hex.h"
#include "SoftSymmObjects.h"
#include "SymmObject.h"
#include "SymmObjectV5.h"

namespace {

// Creates software hash and cipher objects with a null first argument and checks them on their
// own. In the table tests each row holds an algorithm code, infoFor turns it into the type id the
// factories read, and the object that comes back is compared with the class the row names.
// ParamProbe opens up a cipher object's sizes for the parameter test. The remaining tests run
// init, update and final, first on the base classes and then on two digests with known results.
SecureObjectInfo infoFor(int code) {
  SecureObjectInfo info;
  info.type = SecureObject::getAlgoId(code);
  return info;
}

TEST(SessionObjects, HashClassForEachAlgorithmType) {
  struct Row {
    int code;
    const std::type_info* made;  // null: no object
  };
  const Row rows[] = {
      {0x30, &typeid(HashObjectMD5)},
      {0x31, &typeid(HashObjectSHA1)},
      {0x32, &typeid(HashObjectSHA256)},
      {0x33, &typeid(HashObjectSHA384)},
      {0x34, &typeid(HashObjectSHA512)},
      {0x35, nullptr},
      {0x36, &typeid(HashObjectSM3)},
      {0x37, nullptr},
      {0x21, nullptr},
      {0x10, nullptr},
      {0x00, nullptr},
  };
  for (const Row& row : rows) {
    // The object id is 0x1000 plus the code, for example 0x1032 for 0x32, so the getSoId check
    // below cannot pass by returning the bare algorithm code.
    std::unique_ptr<HashObject> object(HashObject::createObject(nullptr, 0x1000 + row.code, infoFor(row.code)));
    if (row.made == nullptr) {
      EXPECT_EQ(object, nullptr) << std::hex << row.code;
      continue;
    }
    ASSERT_NE(object, nullptr) << std::hex << row.code;
    // typeid of the dereferenced pointer gives the class actually made, and the match is exact: a
    // class derived from the expected one would fail.
    EXPECT_EQ(typeid(*object), *row.made) << std::hex << row.code;
    EXPECT_EQ(object->getType(), OBJECT_TYPE_HASH);
    EXPECT_EQ(object->getSoId(), 0x1000 + row.code);
  }
}

TEST(SessionObjects, CipherClassForEachAlgorithmType) {
  struct Row {
    int code;
    const std::type_info* made;
  };
  // 0x26 and 0x28 are keys held on the key, and 0x29 shares 0x28's
  // algorithm id: all three get the bank key's slot object.
  const Row rows[] = {
      {0x20, &typeid(SymmObjectDes)},
      {0x21, &typeid(SymmObjectDes2)},
      {0x22, &typeid(SymmObjectDes3)},
      {0x23, &typeid(SymmObjectAes)},
      {0x24, &typeid(SymmObjectAes)},
      {0x25, &typeid(SymmObjectAes)},
      {0x26, &typeid(SymmObjectV5)},
      {0x27, nullptr},
      {0x28, &typeid(SymmObjectV5)},
      {0x29, &typeid(SymmObjectV5)},
      {0x32, nullptr},
      {0x11, nullptr},
      {0x00, nullptr},
  };
  for (const Row& row : rows) {
    std::unique_ptr<SymmObject> object(SymmObject::createObject(nullptr, 0x1000 + row.code, infoFor(row.code)));
    // The bank key's factory gives the same classes.
    std::unique_ptr<SymmObject> onKey(SymmObjectV5::createObject(nullptr, 0x1000 + row.code, infoFor(row.code)));
    if (row.made == nullptr) {
      EXPECT_EQ(object, nullptr) << std::hex << row.code;
      EXPECT_EQ(onKey, nullptr) << std::hex << row.code;
      continue;
    }
    ASSERT_NE(onKey, nullptr) << std::hex << row.code;
    EXPECT_EQ(typeid(*onKey), *row.made) << std::hex << row.code;
    ASSERT_NE(object, nullptr) << std::hex << row.code;
    EXPECT_EQ(typeid(*object), *row.made) << std::hex << row.code;
    EXPECT_EQ(object->getType(), OBJECT_TYPE_SYMMETRIC);
  }
}

// Shows the parameters a type gives.
class ParamProbe : public SymmObject {
 public:
  // The type has to be stored up front, since getAlgoParam takes no argument and can learn the
  // algorithm only from the object.
  explicit ParamProbe(int code) : SymmObject(nullptr, 1) { setSoInfo(infoFor(code)); }
  int block() const { return blockSize_; }
  int ivSize() const { return ivSize_; }
  int keyLength() const { return keyLength_; }
};

TEST(SessionObjects, CipherParametersOfEachType) {
  struct Row {
    int code;
    bool known;
    int block, key;
  };
  const Row rows[] = {
      {0x20, false, 0, 0},  // single DES has none: its sessions never compute
      {0x21, true, 8, 16},  {0x22, true, 8, 24}, {0x23, true, 16, 16}, {0x24, true, 16, 24}, {0x25, true, 16, 32},
      {0x26, true, 16, 16}, {0x27, false, 0, 0}, {0x28, true, 16, 16}, {0x29, true, 16, 16}, {0x32, false, 0, 0},
  };
  for (const Row& row : rows) {
    ParamProbe probe(row.code);
    // Runs before the size checks, which see the object as this call leaves it: a type without
    // parameters returns false and has 0 for all three sizes.
    EXPECT_EQ(probe.getAlgoParam(), row.known) << std::hex << row.code;
    EXPECT_EQ(probe.block(), row.block) << std::hex << row.code;
    // The table needs no IV column because the IV is as long as one block: 8 bytes for 0x21, 16
    // for 0x23, 0 where there are no parameters.
    EXPECT_EQ(probe.ivSize(), row.block) << std::hex << row.code;
    EXPECT_EQ(probe.keyLength(), row.key) << std::hex << row.code;
  }
}

// The base classes compute nothing: the cipher refuses, the digest answers
// 0 and leaves the caller's output as it was.
TEST(SessionObjects, BaseOperationsComputeNothing) {
  const ByteArray kept("kept output");
  SymmObject symm(nullptr, 1);
  ByteArray out = kept;
  EXPECT_EQ(symm.init(true, 1, 1, 0, ByteArray(0x11, 16), ByteArray()).code(), UKEY_NOT_SUPPORTED);
  EXPECT_EQ(symm.update(ByteArray("data"), out).code(), UKEY_NOT_SUPPORTED);
  EXPECT_TRUE(out == kept);
  EXPECT_EQ(symm.final(out).code(), UKEY_NOT_SUPPORTED);
  EXPECT_TRUE(out == kept);
  HashObject hash(nullptr, 1);
  // Unlike the cipher base, the digest base reports success, so the code does not tell a caller
  // whether a digest was written; only the unchanged output shows it.
  EXPECT_EQ(hash.init().code(), UKEY_OK);
  EXPECT_EQ(hash.update(ByteArray("data")).code(), UKEY_OK);
  EXPECT_EQ(hash.final(out).code(), UKEY_OK);
  EXPECT_TRUE(out == kept);
}

TEST(SessionObjects, DigestsGivePublishedValues) {
  struct Row {
    int code;
    const char* digest;
  };
  const Row rows[] = {
      {0x33, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {0x36, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
  };
  for (const Row& row : rows) {
    std::unique_ptr<HashObject> object(HashObject::createObject(nullptr, 1, infoFor(row.code)));
    ASSERT_NE(object, nullptr);
    // The old content shows that final replaces the output: appended bytes would leave the hex of
    // "left over" in front of the digest.
    ByteArray out("left over");
    ASSERT_EQ(object->init().code(), UKEY_OK);
    // "abc" goes in as one byte and then two, so the object must carry its state from one update
    // to the next to reach the digest of the whole.
    ASSERT_EQ(object->update(ByteArray("a")).code(), UKEY_OK);
    ASSERT_EQ(object->update(ByteArray("bc")).code(), UKEY_OK);
    ASSERT_EQ(object->final(out).code(), UKEY_OK);
    EXPECT_EQ(testsupport::ToHex(out.data(), out.length()), row.digest) << std::hex << row.code;
  }
}

}  // namespace
