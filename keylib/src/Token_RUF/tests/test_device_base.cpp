// The device model base through a device that supplies only its objects:
// what the base answers for operations left to a key device, the object map,
// the algorithm table, the attribute record layout and the pop-up loader.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AttrManager.h"
#include "SecureObject.h"
#include "TestDevice.h"
#include "UIDynamiLoad.h"
#include "UtilForUI.h"

namespace {

// Exercises the base class UKeyDevice through TestDevice, along with SecureObject, AttrManager and
// the UI loader, without a key or an emulator. A table of named calls runs the operations the base
// leaves to a real device and expects one "not supported" code from them. The object map tests
// hand counted objects to a device and follow who deletes them: the device owns an object from a
// successful add until it is removed. The remaining tests pin fixed tables: algorithm codes,
// attribute offsets and the loader's results.
struct Operation {
  const char* name;
  std::function<UKeyError(UKeyDevice&)> call;
};

// These arguments are at namespace scope so that the lambdas below can use them without capturing
// anything. Results go into locals of each lambda, so one call cannot affect the next.
UKeyPin pin;
Handle object = Handle::createHandle(Handle::kSecureObject, 0x81);
ByteArray data("data");

// Built on the first call and kept for the life of the program. A new base operation that a key
// device must supply needs an entry here, since nothing else adds it to the check.
const std::vector<Operation>& operationsLeftToTheKey() {
  static const std::vector<Operation> operations = {
      {"open", [](UKeyDevice& d) { return d.open(); }},
      {"close", [](UKeyDevice& d) { return d.close(); }},
      {"getRandom",
       [](UKeyDevice& d) {
         ByteArray out;
         return d.getRandom(8, out);
       }},
      {"getDeviceInfo",
       [](UKeyDevice& d) {
         DeviceInfo info;
         return d.getDeviceInfo(info);
       }},
      {"setTokenName",
       [](UKeyDevice& d) {
         ByteArray name("n");
         return d.setTokenName(name);
       }},
      {"enumObjects",
       [](UKeyDevice& d) {
         std::list<Handle> l;
         return d.enumObjects(3, l);
       }},
      {"getIdleObject",
       [](UKeyDevice& d) {
         Handle h;
         return d.getIdleObject(3, h, pin);
       }},
      {"readSecureObjectAttributes",
       [](UKeyDevice& d) {
         std::map<int, ByteArrayBuffer> attributes;
         return d.readSecureObjectAttributes(object, attributes, pin);
       }},
      {"updateSecureObjectAttributes",
       [](UKeyDevice& d) {
         std::map<int, ByteArray> attributes{{3, ByteArray("label")}};
         return d.updateSecureObjectAttributes(object, attributes, pin);
       }},
      {"resetObject", [](UKeyDevice& d) { return d.resetObject(object, pin); }},
      {"genKeyPair", [](UKeyDevice& d) { return d.genKeyPair(object, 0x10, pin); }},
      {"signature",
       [](UKeyDevice& d) {
         ByteArray out;
         return d.signature(object, 0x31, data, out, pin);
       }},
      {"verifySignature",
       [](UKeyDevice& d) {
         bool valid = true;
         return d.verifySignature(object, data, 0x31, data, valid);
       }},
      {"pubKeyEncrypt",
       [](UKeyDevice& d) {
         ByteArray out;
         return d.pubKeyEncrypt(object, true, data, out);
       }},
      {"prvKeyDecrypt",
       [](UKeyDevice& d) {
         ByteArray out;
         return d.prvKeyDecrypt(object, true, data, out, pin);
       }},
      {"lcdSignature",
       [](UKeyDevice& d) {
         ByteArray out;
         return d.lcdSignature(object, 0x31, data, out, pin);
       }},
      {"writeCert", [](UKeyDevice& d) { return d.writeCert(object, data, pin); }},
      {"getProtectKey",
       [](UKeyDevice& d) {
         ByteArrayBuffer key;
         return d.getProtectKey(key);
       }},
      {"initToken", [](UKeyDevice& d) { return d.initToken(pin); }},
      {"enumContainers",
       [](UKeyDevice& d) {
         std::vector<ContainerInfo> c;
         return d.enumContainers(c);
       }},
      {"connectContainer",
       [](UKeyDevice& d) {
         ContainerInfo c;
         return d.connectContainer(data, c);
       }},
      {"createContainer",
       [](UKeyDevice& d) {
         ContainerInfo c;
         return d.createContainer(data, c);
       }},
      {"updateContainer", [](UKeyDevice& d) { return d.updateContainer(ContainerInfo()); }},
      {"deleteContainer", [](UKeyDevice& d) { return d.deleteContainer(ContainerInfo(), pin); }},
      {"verifyPin", [](UKeyDevice& d) { return d.verifyPin(pin, true); }},
      {"changePin",
       [](UKeyDevice& d) {
         UKeyPin other;
         return d.changePin(false, pin, other);
       }},
      {"reloadPin",
       [](UKeyDevice& d) {
         UKeyPin other;
         return d.reloadPin(pin, other);
       }},
      {"getPinRetryTimes user", [](UKeyDevice& d) { return UKeyError(d.getPinRetryTimes(true)); }},
      {"getPinRetryTimes admin", [](UKeyDevice& d) { return UKeyError(d.getPinRetryTimes(false)); }},
      {"isDefaultPin",
       [](UKeyDevice& d) {
         bool b = false;
         return d.isDefaultPin(b);
       }},
      {"setLanguageAndCharset", [](UKeyDevice& d) { return d.setLanguageAndCharset(1, 1); }},
      {"eccGetZ",
       [](UKeyDevice& d) {
         // Passes a copy, so the shared handle stays the same whatever the call does with its
         // argument.
         Handle h = object;
         ByteArray z;
         return d.eccGetZ(h, data, z);
       }},
      {"setQuickLoginConfig", [](UKeyDevice& d) { return d.setQuickLoginConfig(true); }},
      {"getQuickLoginConfig",
       [](UKeyDevice& d) {
         bool on = false;
         return d.getQuickLoginConfig(on);
       }},
      {"genPKCS10",
       [](UKeyDevice& d) {
         Handle h = object;
         ByteArray out;
         return d.genPKCS10(h, 0x10, out, pin);
       }},
      {"setCacheFlag", [](UKeyDevice& d) { return d.setCacheFlag(true); }},
      {"getCacheFlag",
       [](UKeyDevice& d) {
         bool on = false;
         return d.getCacheFlag(&on);
       }},
      {"importKeyPair", [](UKeyDevice& d) { return d.importKeyPair(object, object, data, data, pin); }},
      {"importSM2ExKeyPair",
       [](UKeyDevice& d) {
         ByteArray out;
         return d.importSM2ExKeyPair(object, object, data, out);
       }},
  };
  return operations;
}

TEST(DeviceBase, OperationsThatNeedAKeyAreNotSupported) {
  TestDevice device;
  for (const Operation& op : operationsLeftToTheKey()) {
    // Compares the code and not just success, so an operation that fails for another reason, such
    // as a bad handle, is also caught. The two getPinRetryTimes entries wrap their result in
    // UKeyError to fit this comparison.
    EXPECT_EQ(op.call(device).code(), UKEY_NOT_SUPPORTED) << op.name;
  }
  // Starts as true because the base is expected to leave the argument alone; starting from false
  // could not tell that apart from the base clearing it.
  bool directLink = true;
  device.SetDEZO(directLink);
  EXPECT_TRUE(directLink);
  EXPECT_EQ(device.objectCount(), 0u);
}

// Counts its live instances, so a test sees which objects the device deleted.
class CountedObject : public SecureObject {
 public:
  // Every instance is a key pair object, so the id is the only thing that differs between them in
  // the map.
  CountedObject(UKeyDevice* device, int id) : SecureObject(device, OBJECT_TYPE_KEYPAIR, id) { ++live; }
  // Runs when the device deletes the object through a SecureObject pointer too, and that is how
  // the count sees deletions made inside the device.
  ~CountedObject() override { --live; }
  static int live;
};
// Shared by all tests in the process, so the fixture sets it back to zero before each one.
int CountedObject::live = 0;

class ObjectMapTest : public ::testing::Test {
 protected:
  void SetUp() override { CountedObject::live = 0; }
  // Runs after the locals of the test body are gone, the device included. A count above zero means
  // an object was leaked, and one below zero means an object was deleted twice.
  void TearDown() override { EXPECT_EQ(CountedObject::live, 0); }
};

TEST_F(ObjectMapTest, StoresUnderTheObjectHandleOfItsId) {
  TestDevice device;
  // Allocated with new because the device takes ownership on a successful add and deletes the
  // object itself. An object on the stack must not be added.
  auto* first = new CountedObject(&device, 0x82);
  Handle handle;
  ASSERT_TRUE(device.addSecureObject(first, handle));
  EXPECT_TRUE(handle == Handle::createHandle(Handle::kSecureObject, 0x82));
  EXPECT_EQ(device.getSecureObject(handle), first);
  EXPECT_EQ(device.getSecureObjectHandle(0x82), handle);

  // Same id: the stored object is deleted and replaced under the same handle.
  auto* second = new CountedObject(&device, 0x82);
  Handle again;
  // The map is keyed by the id, so a second object with id 0x82 takes the place of the first. From
  // here on the pointer first is dangling and must not be used.
  ASSERT_TRUE(device.addSecureObject(second, again));
  EXPECT_TRUE(again == handle);
  EXPECT_EQ(device.getSecureObject(handle), second);
  EXPECT_EQ(CountedObject::live, 1);

  // Storing the object that is already there keeps it alive.
  ASSERT_TRUE(device.addSecureObject(second, again));
  EXPECT_EQ(CountedObject::live, 1);
  EXPECT_EQ(device.getSecureObject(handle), second);

  // Given an id that the add would not produce, so the check below shows that a refused add leaves
  // the output handle as it was.
  Handle untouched = Handle::createHandle(Handle::kSecureObject, 7);
  EXPECT_FALSE(device.addSecureObject(nullptr, untouched));
  EXPECT_EQ(untouched.getId(), 7);
}

TEST_F(ObjectMapTest, LooksUpOnlyEqualHandles) {
  TestDevice device;
  Handle handle;
  ASSERT_TRUE(device.addSecureObject(new CountedObject(&device, 0x81), handle));
  // Overwrites handle from the first add. The lookups below build their handles from ids and do
  // not need it.
  ASSERT_TRUE(device.addSecureObject(new CountedObject(&device, 0xA1), handle));

  // Unknown ids and a default-constructed handle give a null pointer, and the reverse lookup gives
  // an invalid handle. Callers have to check for both.
  EXPECT_EQ(device.getSecureObject(Handle::createHandle(Handle::kSecureObject, 0x83)), nullptr);
  EXPECT_EQ(device.getSecureObject(Handle()), nullptr);
  EXPECT_FALSE(device.getSecureObjectHandle(0x83).isValid());

  // A handle naming no object is refused by the session steps, never a crash.
  ByteArray out;
  const Handle unknown = Handle::createHandle(Handle::kSecureObject, 0x1032);
  // The session steps look up their object by handle, so they have to test the result before using
  // it. One step with input and one with output stand for the hash and the symmetric side.
  EXPECT_EQ(device.hashCalcUpdate(unknown, ByteArray("x")).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(device.symmCalcFinal(unknown, out).code(), UKEY_BAD_HANDLE);
}

TEST_F(ObjectMapTest, RemoveLeavesTheObjectClearDeletesAll) {
  TestDevice device;
  Handle handle;
  auto* kept = new CountedObject(&device, 0x81);
  ASSERT_TRUE(device.addSecureObject(kept, handle));
  ASSERT_TRUE(device.addSecureObject(new CountedObject(&device, 0x82), handle));
  ASSERT_TRUE(device.addSecureObject(new CountedObject(&device, 0x83), handle));

  // Removing takes the object out of the map without deleting it, and ownership goes back to the
  // caller. A second removal finds nothing and returns false.
  EXPECT_TRUE(device.removeSecureObject(Handle::createHandle(Handle::kSecureObject, 0x81)));
  EXPECT_FALSE(device.removeSecureObject(Handle::createHandle(Handle::kSecureObject, 0x81)));
  EXPECT_EQ(device.getSecureObject(Handle::createHandle(Handle::kSecureObject, 0x81)), nullptr);
  EXPECT_EQ(CountedObject::live, 3);

  // Deletes what is still in the map, here 0x82 and 0x83, so the live count drops from 3 to 1. The
  // object removed earlier is not touched.
  EXPECT_EQ(device.clearObjectMap(), 0);
  EXPECT_EQ(CountedObject::live, 1);
  EXPECT_EQ(device.objectCount(), 0u);
  // The test owns this object since its removal; without this line TearDown would find one
  // instance alive.
  delete kept;
}

TEST_F(ObjectMapTest, DeletingTheDeviceDeletesItsObjects) {
  // On the heap so that the test decides when the destructor runs and can check the count right
  // after it.
  auto* device = new TestDevice;
  Handle handle;
  for (int id : {0x81, 0x82, 0xA1}) ASSERT_TRUE(device->addSecureObject(new CountedObject(device, id), handle));
  Handle session;
  ASSERT_EQ(device->hashCalcInit(session, 0x32).code(), UKEY_OK);  // a session object too
  // Still three: the session object is in the device as well, but it is not a CountedObject and so
  // does not show in the count.
  EXPECT_EQ(CountedObject::live, 3);
  delete device;  // never opened or closed
  EXPECT_EQ(CountedObject::live, 0);
}

TEST(SecureObject, KindsAndFields) {
  // The constructor reports a bad kind by throwing, as it has no return value. 0 and 5 are the
  // nearest values outside the valid range of 1 to 4.
  for (int kind : {0, 5, -1}) {
    EXPECT_THROW({ SecureObject so(nullptr, kind, 1); }, UKeyError) << kind;
  }
  TestDevice device;
  for (int kind = 1; kind <= 4; ++kind) {
    SecureObject so(&device, kind, 0x81);
    EXPECT_EQ(so.getType(), kind);
    EXPECT_EQ(so.getDevice(), &device);
    EXPECT_EQ(so.getState(), 0);
  }
  // Lives on the stack and is never added to the device, so the device does not try to delete it.
  // The constructor's pointer alone does not transfer ownership.
  SecureObject so(&device, OBJECT_TYPE_KEYPAIR, 0x81);
  so.setSoId(0x82);
  so.setState(3);
  SecureObjectInfo info;
  info.type = 0xD3;
  info.fields[1] = ByteArray("public key");
  so.setSoInfo(info);
  EXPECT_EQ(so.getSoId(), 0x82);
  EXPECT_EQ(so.getState(), 3);
  EXPECT_EQ(so.getSoInfo().type, 0xD3);
  EXPECT_TRUE(so.getSoInfo().fields[1] == ByteArray("public key"));
}

TEST(SecureObject, AlgorithmTable) {
  struct Row {
    int code, id;
  };
  // Several codes can share an id: 0x12, 0x13 and 0x14 give 0xD3, and 0x28 and 0x29 give 35. The
  // ids do not follow the order of the codes either, for example 0x33 gives 0xE4 and 0x34 gives
  // 0xE3, so the mapping cannot be computed from an offset.
  const Row rows[] = {
      {0x10, 0xD1}, {0x11, 0xD2}, {0x12, 0xD3}, {0x13, 0xD3}, {0x14, 0xD3}, {0x20, 1},    {0x21, 2},    {0x22, 3},
      {0x23, 4},    {0x24, 5},    {0x25, 6},    {0x26, 33},   {0x27, 34},   {0x28, 35},   {0x29, 35},   {0x30, 0xE0},
      {0x31, 0xE1}, {0x32, 0xE2}, {0x33, 0xE4}, {0x34, 0xE3}, {0x35, 0xE5}, {0x36, 0xE7}, {0x37, 0xE6},
  };
  for (const Row& row : rows) EXPECT_EQ(SecureObject::getAlgoId(row.code), row.id) << std::hex << row.code;
  // Values just outside the three code ranges, plus two far off. Zero is the answer for an unknown
  // code, which works because no valid code maps to id 0.
  for (int code : {0, 0x0F, 0x15, 0x1F, 0x2A, 0x2F, 0x38, 99, -1}) {
    EXPECT_EQ(SecureObject::getAlgoId(code), 0) << code;
  }
  // The smallest code of each id.
  const Row reverse[] = {{0x10, 0xD1}, {0x11, 0xD2}, {0x12, 0xD3}, {0x20, 1},    {0x25, 6},
                         {0x26, 33},   {0x27, 34},   {0x28, 35},   {0x30, 0xE0}, {0x33, 0xE4},
                         {0x34, 0xE3}, {0x35, 0xE5}, {0x36, 0xE7}, {0x37, 0xE6}};
  for (const Row& row : reverse) EXPECT_EQ(SecureObject::getAlgoType(row.id), row.code) << row.id;
  for (int id : {0, 7, 32, 36, 0xD0, 0xE8, 99}) EXPECT_EQ(SecureObject::getAlgoType(id), 0) << id;
}

TEST(AttrManager, RecordLayout) {
  struct Row {
    int id, offset, length;
  };
  // Each item starts where the one before it ends: 0x003 starts at 7 with 128 bytes, so 0x100
  // starts at 135. Changing one length or inserting an item moves everything behind it, and
  // records laid out the old way would no longer match.
  const Row rows[] = {
      {0x000, 0, 4},     {0x001, 4, 1},   {0x002, 5, 1},     {0x170, 6, 1},    {0x003, 7, 128},  {0x100, 135, 4},
      {0x110, 139, 8},   {0x111, 147, 8}, {0x10C, 155, 1},   {0x163, 156, 1},  {0x102, 157, 20}, {0x103, 177, 1},
      {0x105, 178, 1},   {0x108, 179, 1}, {0x109, 180, 1},   {0x107, 181, 1},  {0x162, 182, 1},  {0x165, 183, 1},
      {0x164, 184, 1},   {0x210, 185, 1}, {0x202, 186, 1},   {0x200, 187, 1},  {0x201, 188, 4},  {0x101, 192, 128},
      {0x120, 320, 256}, {0x122, 576, 4}, {0x121, 580, 4},   {0x104, 584, 1},  {0x10A, 585, 1},  {0x10B, 586, 1},
      {0x106, 587, 1},   {0x086, 588, 1}, {0x087, 589, 4},   {0x090, 593, 32}, {0x089, 625, 64}, {0x08A, 689, 32},
      {0x08B, 721, 32},  {0x088, 753, 4}, {0x081, 757, 192}, {0x082, 949, 20}, {0x161, 969, 4},
  };
  // Guards the list above against a row being dropped by accident, which the loop would not
  // notice.
  ASSERT_EQ(sizeof rows / sizeof rows[0], 41u);
  // The manager is a process-wide singleton, so the item added at the end of this test stays
  // registered after it.
  AttrManager& manager = Singleton<AttrManager>::getInstance();
  for (const Row& row : rows) {
    AttrItem item;
    ASSERT_TRUE(manager.findAttrItem(row.id, item)) << std::hex << row.id;
    EXPECT_EQ(item.id, row.id);
    EXPECT_EQ(item.offset, row.offset) << std::hex << row.id;
    EXPECT_EQ(item.length, row.length) << std::hex << row.id;
  }
  AttrItem item;
  EXPECT_FALSE(manager.findAttrItem(0x011, item));  // CKA_VALUE is not in the record

  // A known id is refused even with another length, and the first registration stays as it was.
  // Accepting 16 here would contradict the offsets of the items behind it.
  EXPECT_FALSE(manager.addAttrItem(0x003, 16));  // CKA_LABEL again
  ASSERT_TRUE(manager.findAttrItem(0x003, item));
  EXPECT_EQ(item.offset, 7);
  EXPECT_EQ(item.length, 128);
  // A new item goes after the 973-byte record.
  ASSERT_TRUE(manager.addAttrItem(0x7FFF0001, 8));
  ASSERT_TRUE(manager.findAttrItem(0x7FFF0001, item));
  EXPECT_EQ(item.offset, 973);
  EXPECT_EQ(item.length, 8);
}

TEST(UIDynamiLoad, EveryStepSucceeds) {
  // UtilForUI below works on this same singleton. The unload before it matters: without it the
  // last check could pass on the earlier load alone.
  UIDynamiLoad& loader = Singleton<UIDynamiLoad>::getInstance();
  EXPECT_TRUE(loader.load());
  EXPECT_TRUE(loader.isValid());
  EXPECT_TRUE(loader.unload());
  UtilForUI ui;  // loads on construction
  EXPECT_TRUE(loader.isValid());
}

}  // namespace
