// The token API against emulated keys: enumeration, the device table's
// handles and references, the name split, the checks made before a device
// is looked up, the copy-out rule and the device controls; and the
// enumeration records parsed back.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <string>
#include <vector>

#include "DeviceHandleManage.h"
#include "Hex.h"
#include "TokenApiFixture.h"
#include "UKeyDeviceV5.h"

namespace {

using namespace tokenapitest;

// Drives the token API against emulated keys, checking both the answers of the T_ calls and the
// commands the emulator logged. A device test plugs a key and opens it by its description to get a
// handle, which later calls pass back to reach that device until the last close makes the handle
// invalid. Opening rewrites the caller's description, so a second open needs a fresh one. Command
// counts are taken before a call, so that only what the call itself sent is examined. directLinkOf
// looks past the API into the device table.
bool directLinkOf(Handle handle) {
  DeviceRef ref = DeviceHandleManage::getInstance().getDevice(handle);
  // A handle without a device and a device of another class both end as false, so a caller that
  // expects false must first know that the handle is live.
  auto* device = ref ? dynamic_cast<UKeyDeviceV5*>(ref->device()) : nullptr;
  return device != nullptr && device->directLink();
}

TEST(DeviceDescriptionRecord, ParsedBack) {
  struct Case {
    const char* record;
    const char* name;
    int protocol;
    const char* id;
  };
  // A record needs two bars. With fewer, the whole description stays empty, even a name that could
  // be read; a bad number costs only the protocol, which becomes 0 while the name is kept.
  const Case cases[] = {
      {"/dev/sg2|1|", "/dev/sg2", 1, ""},
      {"/dev/sg2|1|key-7", "/dev/sg2", 1, "key-7"},
      {"/dev/sg2|1|key-7|rest", "/dev/sg2", 1, "key-7"},  // a third bar ends the id
      {"/dev/sg2", "", 0, ""},                            // no bar
      {"/dev/sg2|1", "", 0, ""},                          // no second bar
      {"|1|", "", 1, ""},
      {"/dev/sg2|x|", "/dev/sg2", 0, ""},            // no number
      {"/dev/sg2|99999999999|", "/dev/sg2", 0, ""},  // beyond an int
  };
  for (const Case& c : cases) {
    const DeviceDescription d = DeviceDescription::reserialization(ByteArray(c.record));
    EXPECT_EQ(text(d.m_devName), c.name) << c.record;
    EXPECT_EQ(d.m_protocolType, c.protocol) << c.record;
    EXPECT_EQ(text(d.m_idText), c.id) << c.record;
  }
  // A name with the two product-id bytes survives the round trip.
  const unsigned char name[] = {'/', 'd', 'e', 'v', '/', 's', 'g', '1', '0', 0x70, 0x0B};
  // The length is passed because the array has no terminating zero: nine characters of path and
  // two id bytes, 11 in all.
  const DeviceDescription original(ByteArray(name, sizeof name), 1, ByteArray());
  const DeviceDescription back = DeviceDescription::reserialization(original.serialization());
  EXPECT_TRUE(back == original);
  EXPECT_EQ(back.m_devName, original.m_devName);
}

// The id text takes no part in equality: "one" and "two" match on the same name and protocol,
// while another protocol or name makes the descriptions differ.
TEST(DeviceDescriptionRecord, EqualByNameAndProtocol) {
  const DeviceDescription a(ByteArray("/dev/sg1"), 1, ByteArray("one"));
  EXPECT_TRUE(a == DeviceDescription(ByteArray("/dev/sg1"), 1, ByteArray("two")));
  EXPECT_FALSE(a == DeviceDescription(ByteArray("/dev/sg1"), 0, ByteArray("one")));
  EXPECT_TRUE(a != DeviceDescription(ByteArray("/dev/sg2"), 1, ByteArray("one")));
}

TEST_F(TokenApi, EnumerationJoinsKeysAndNeverGrowsTheBuffer) {
  ASSERT_TRUE(emulator_.started());
  ByteArrayBuffer out(2048);
  out.append(ByteArray("kept"));
  // With no key plugged in, the call returns false and leaves the buffer's earlier content in
  // place.
  EXPECT_FALSE(T_EnumDevice(out));
  EXPECT_EQ(text(out), "kept");

  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  ASSERT_TRUE(emulator_.plug("sg1", "700b", "blank"));
  out.clear();
  ASSERT_TRUE(T_EnumDevice(out));
  // Records are joined by a dollar sign with none after the last, and each ends in a bar because
  // its id text is empty.
  EXPECT_EQ(text(out), enumeratedName("sg0", "7007") + "|1|$" + enumeratedName("sg1", "700b") + "|1|");

  // Room for the first record only.
  ByteArrayBuffer small(static_cast<unsigned>(enumeratedName("sg0", "7007").size() + 4));
  // The capacity is the name plus 4, enough for the first record's "|1|" and the joining dollar
  // sign, so it is the second record that does not fit. The call then fails as a whole.
  EXPECT_FALSE(T_EnumDevice(small));
}

TEST_F(TokenApi, TwoKeysTwoHandlesEachCallReachingItsOwnKey) {
  const Handle first = plugAndOpen("sg0", "enrolled", "7007");
  const Handle second = plugAndOpen("sg1", "blank", "700b");
  ASSERT_TRUE(first.isValid());
  ASSERT_TRUE(second.isValid());
  EXPECT_FALSE(first == second);
  EXPECT_FALSE(directLinkOf(first));
  EXPECT_TRUE(directLinkOf(second));

  for (const auto& target : {std::make_pair(first, std::string("sg0")), std::make_pair(second, std::string("sg1"))}) {
    const std::string other = target.second == "sg0" ? "sg1" : "sg0";
    // Both counts are taken before the call, because opening the keys has already put commands
    // into their logs.
    const std::size_t mine = commandCount(target.second), theirs = commandCount(other);
    ByteArrayBuffer random(32);
    ASSERT_EQ(T_GetRandom(target.first, 8, random).code(), UKEY_OK);
    EXPECT_EQ(random.length(), 8u);
    const std::vector<std::string> sent = commandsSince(target.second, mine);
    ASSERT_EQ(sent.size(), 1u) << target.second;
    // The log holds commands as hex, so four digits are the class and instruction bytes: 00 84 is
    // GET CHALLENGE of ISO 7816-4, the request for random bytes.
    EXPECT_EQ(sent[0].substr(0, 4), "0084");
    EXPECT_EQ(commandCount(other), theirs);
  }
  // Each key answers its own device information.
  DeviceInfo enrolled, blank;
  ASSERT_EQ(T_GetInfo(first, enrolled).code(), UKEY_OK);
  ASSERT_EQ(T_GetInfo(second, blank).code(), UKEY_OK);
  EXPECT_NE(text(enrolled.serialNumber), text(blank.serialNumber));
}

TEST_F(TokenApi, SameKeyTwiceSharesOneHandleUntilTheSecondClose) {
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  DeviceDescription description = descriptionOf("sg0");
  Handle first, second;
  ASSERT_EQ(T_OpenDevice(description, first).code(), UKEY_OK);
  // The caller's description now names the node path alone.
  EXPECT_EQ(text(description.m_devName), emulator_.socketPath("sg0", "7007"));
  // The description is built again because the first open cut the product id off its name; passing
  // it on as it is would split two more bytes off the path.
  description = descriptionOf("sg0");
  const std::size_t mark = commandCount("sg0");
  ASSERT_EQ(T_OpenDevice(description, second).code(), UKEY_OK);
  EXPECT_TRUE(first == second);
  // The second open only probes the key.
  const std::vector<std::string> sent = commandsSince("sg0", mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].substr(0, 4), "0084");

  DeviceInfo info;
  // Two opens need two closes, and either copy of the handle will do. After the first close the
  // device still answers; after the second the same handle value is refused, also by a further
  // close.
  ASSERT_EQ(T_CloseDevice(first).code(), UKEY_OK);
  EXPECT_EQ(T_GetInfo(first, info).code(), UKEY_OK);
  ASSERT_EQ(T_CloseDevice(first).code(), UKEY_OK);
  EXPECT_EQ(T_GetInfo(first, info).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(T_CloseDevice(first).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(T_RealCloseDevice(first).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(T_CloseDevice(Handle()).code(), UKEY_BAD_HANDLE);
}

TEST_F(TokenApi, RealCloseClosesWhateverTheCount) {
  const Handle handle = plugAndOpen("sg0", "blank");
  DeviceDescription again = descriptionOf("sg0");
  Handle same;
  ASSERT_EQ(T_OpenDevice(again, same).code(), UKEY_OK);
  // The device was opened twice, so one T_CloseDevice would leave it open; this single call ends
  // it for both holders, as the look-up through the other copy shows.
  ASSERT_EQ(T_RealCloseDevice(handle).code(), UKEY_OK);
  DeviceInfo info;
  EXPECT_EQ(T_GetInfo(same, info).code(), UKEY_BAD_HANDLE);
}

TEST_F(TokenApi, NameSplitAtTheLastTwoBytes) {
  ASSERT_TRUE(emulator_.started());
  struct Case {
    std::string name;
    std::string path;  // what the caller's description holds afterwards
    int code;
  };
  const Case cases[] = {
      // Node paths of more than 8 characters keep everything but the last two bytes.
      {std::string("/dev/sg10") + '\x70' + '\x0b', "/dev/sg10", UKEY_CONNECT_FAILED},
      {std::string("/dev/sg2") + '\x70' + '\x07', "/dev/sg2", UKEY_CONNECT_FAILED},
      // Too short to hold a path and a product id: left as it was.
      {"ab", "ab", UKEY_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    DeviceDescription description(
        ByteArray(reinterpret_cast<const unsigned char*>(c.name.data()), static_cast<unsigned>(c.name.size())), 1,
        ByteArray());
    Handle handle;
    // The shortened name is left in the description even though the connection fails: 11 bytes go
    // in and the 9 of "/dev/sg10" remain. Only a name that is too short is left whole.
    EXPECT_EQ(T_OpenDevice(description, handle).code(), c.code) << c.path;
    EXPECT_EQ(text(description.m_devName), c.path);
    EXPECT_FALSE(handle.isValid());
  }
}

TEST_F(TokenApi, ChecksBeforeTheLookUp) {
  ASSERT_TRUE(emulator_.started());
  // A valid handle that names no device: the argument checks answer first.
  const Handle stale = Handle::createHandle(Handle::kDevice, 0);
  ByteArrayBuffer eight(8);
  // These four calls fix the order of the checks: an invalid handle is reported before the short
  // buffer, then 16 bytes into 8 and a length of 0 are refused, and only 8 into 8 gets as far as
  // the look-up, which finds no device.
  EXPECT_EQ(T_GetRandom(Handle(), 16, eight).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(T_GetRandom(stale, 16, eight).code(), UKEY_BUFFER_TOO_SMALL);
  EXPECT_EQ(T_GetRandom(stale, 0, eight).code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(T_GetRandom(stale, 8, eight).code(), UKEY_BAD_HANDLE);
  UKeyPin empty, filled = pinOf("90817263");
  EXPECT_EQ(T_InitToken(stale, empty).code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(T_ReloadPin(stale, empty, filled).code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(T_ReloadPin(stale, filled, empty).code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(T_InitToken(stale, filled).code(), UKEY_BAD_HANDLE);
  // This call returns a plain int, so the number of tries left and an error code come back through
  // the same value.
  EXPECT_EQ(T_GetPinRetryTimes(stale), UKEY_BAD_HANDLE);

  // Object and session handles that are not valid, on a live device.
  const Handle device = plugAndOpen("sg0", "blank");
  ByteArrayBuffer out(256);
  EXPECT_EQ(T_HashUpdate(device, Handle(), ByteArray("abc")).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(T_SymmCalcFinal(device, Handle(), out).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(T_ECCGetZ(device, Handle(), ByteArray(), out).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(T_ExportCipherPublicKeys(device, ByteArray("x"), out).code(), UKEY_NOT_SUPPORTED);
  EXPECT_EQ(T_SendCommand(device, ByteArray("x"), out).code(), UKEY_NOT_SUPPORTED);
  ByteArrayBuffer random(64);
  ASSERT_EQ(T_GetRandom(device, 64, random).code(), UKEY_OK);
  EXPECT_EQ(random.length(), 64u);
}

TEST_F(TokenApi, ObjectListThatDoesNotFitReportsTheCount) {
  const Handle blank = plugAndOpen("sg1", "blank");
  Handle objects[16];
  // The count works both ways: it goes in as the room in the array and comes back as the number of
  // objects found, 9 here, even when they do not fit. A caller can size its array from that.
  unsigned count = 1;
  // A blank key's nine symmetric-key slots.
  EXPECT_EQ(T_EnumObject(blank, 2, objects, count).code(), UKEY_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 9u);
  const Handle device = plugAndOpen("sg0", "enrolled");
  // The room has to be set again before each call, since the previous one overwrote it with its
  // own count.
  count = 16;
  ASSERT_EQ(T_EnumObject(device, 3, objects, count).code(), UKEY_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(objects[0].getId(), 0x81);
  EXPECT_EQ(objects[1].getId(), 0x82);
  count = 0;
  // No room at all is a bad argument, not a buffer that is too small, and so is a null array with
  // room for one.
  EXPECT_EQ(T_EnumObject(device, 3, objects, count).code(), UKEY_BAD_ARGUMENT);
  count = 1;
  EXPECT_EQ(T_EnumObject(device, 3, nullptr, count).code(), UKEY_BAD_ARGUMENT);
}

TEST_F(TokenApi, HashSessionResultIsCopiedOut) {
  const Handle device = plugAndOpen("sg0", "blank");
  Handle session;
  ASSERT_EQ(T_HashInit(device, session, 0x32).code(), UKEY_OK);
  ASSERT_EQ(T_HashUpdate(device, session, ByteArray("abc")).code(), UKEY_OK);
  ByteArrayBuffer small(16);
  small.append(ByteArray("old"));
  // A SHA-256 digest has 32 bytes and the buffer holds 16. On this failure the buffer is emptied,
  // so a caller cannot take the old content for a result.
  EXPECT_EQ(T_HashFinal(device, session, small).code(), UKEY_BUFFER_TOO_SMALL);
  EXPECT_TRUE(small.isEmpty());
  // After the failed final the test starts again with init and hashes the message anew, instead of
  // calling final a second time with a larger buffer.
  ASSERT_EQ(T_HashInit(device, session, 0x32).code(), UKEY_OK);
  ASSERT_EQ(T_HashUpdate(device, session, ByteArray("abc")).code(), UKEY_OK);
  ByteArrayBuffer digest(64);
  digest.append(ByteArray("old"));
  ASSERT_EQ(T_HashFinal(device, session, digest).code(), UKEY_OK);
  EXPECT_EQ(testsupport::ToHex(digest.data(), digest.length()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Z = SM3(ENTL || id || a || b || xG || yG || xA || yA), from OpenSSL's curve.
std::string zOf(const std::string& id, const std::string& publicXyHex) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
  EC_GROUP_get_curve(group, p, a, b, nullptr);
  EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr);
  std::vector<unsigned char> input;
  // ENTL is the id's length in bits as two bytes, high byte first: 16 characters make 128 bits,
  // written 00 80.
  const unsigned bits = static_cast<unsigned>(id.size() * 8);
  input.push_back(static_cast<unsigned char>(bits >> 8));
  input.push_back(static_cast<unsigned char>(bits & 0xFF));
  input.insert(input.end(), id.begin(), id.end());
  for (BIGNUM* n : {a, b, x, y}) {
    unsigned char field[32];
    // Padding to 32 bytes matters: a coordinate with a leading zero byte would otherwise come out
    // shorter, shift the bytes after it and change the digest.
    BN_bn2binpad(n, field, sizeof field);
    input.insert(input.end(), field, field + sizeof field);
  }
  const std::vector<unsigned char> key = testsupport::FromHex(publicXyHex);
  input.insert(input.end(), key.begin(), key.end());
  unsigned char z[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(input.data(), input.size(), z, &n, EVP_sm3(), nullptr);
  // The generator point is not freed here, because get0 only lends it and it belongs to the group.
  for (BIGNUM* v : {p, a, b, x, y}) BN_free(v);
  EC_GROUP_free(group);
  return testsupport::ToHex(z, n);
}

TEST_F(TokenApi, EccZWithTheDefaultOrAGivenId) {
  const Handle device = plugAndOpen("sg0", "enrolled");
  const Handle sm2Pair = Handle::createHandle(Handle::kSecureObject, 0x82);
  const std::string publicKey = emulator_.state("sg0").slotField("82", "q");
  ASSERT_EQ(publicKey.size(), 128u);
  ByteArrayBuffer z(64);
  // An id of 15 characters is refused, while an empty one stands for the default of 16 characters,
  // as the next check shows.
  EXPECT_EQ(T_ECCGetZ(device, sm2Pair, ByteArray("123456781234567"), z).code(), UKEY_BAD_ARGUMENT);
  ASSERT_EQ(T_ECCGetZ(device, sm2Pair, ByteArray(), z).code(), UKEY_OK);
  EXPECT_EQ(testsupport::ToHex(z.data(), z.length()), zOf("1234567812345678", publicKey));
  ASSERT_EQ(T_ECCGetZ(device, sm2Pair, ByteArray("8765432187654321"), z).code(), UKEY_OK);
  EXPECT_EQ(testsupport::ToHex(z.data(), z.length()), zOf("8765432187654321", publicKey));
}

TEST_F(TokenApi, KeyImportWithAWrongPinEmptiesThePin) {
  const Handle device = plugAndOpen("sg0", "enrolled");
  UKeyPin wrong = pinOf("11111111");
  // The mark is set after the open, so the search below covers only the commands of the import
  // call.
  const std::size_t mark = commandCount("sg0");
  EXPECT_EQ(T_ImportSM2ExKeyPair(device, Handle::createHandle(Handle::kSecureObject, 0x82),
                                 Handle::createHandle(Handle::kSecureObject, 0x83),
                                 ByteArray(static_cast<unsigned char>(1), 64), wrong)
                .code(),
            UKEY_WRONG_PIN);
  EXPECT_TRUE(wrong.isEmpty());
  // Nothing was imported: no import command reached the key.
  for (const std::string& command : commandsSince("sg0", mark)) EXPECT_NE(command.substr(0, 4), "00d2") << command;
  EXPECT_EQ(T_GetPinRetryTimes(device), 5);
}

TEST_F(TokenApi, DeviceControls) {
  const Handle enrolled = plugAndOpen("sg0", "enrolled");
  const Handle blank = plugAndOpen("sg1", "blank");
  // -1 is neither answer, so reading 1 below proves that the call wrote the flag.
  int flag = -1;
  // A flag byte never written counts as quick login on.
  ASSERT_EQ(T_ControlDev(blank, TOKEN_CONTROL_GET_QUICK_LOGIN, &flag, nullptr).code(), UKEY_OK);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(T_ControlDev(blank, TOKEN_CONTROL_SET_QUICK_LOGIN, nullptr, nullptr).code(), UKEY_OK);
  ASSERT_EQ(T_ControlDev(blank, TOKEN_CONTROL_GET_QUICK_LOGIN, &flag, nullptr).code(), UKEY_OK);
  EXPECT_EQ(flag, 0);
  // Setting looks at whether a pointer is given, not at the value behind it: the flag holds 0 at
  // this point, yet quick login reads back as on. Passing null, as above, turns it off.
  ASSERT_EQ(T_ControlDev(blank, TOKEN_CONTROL_SET_QUICK_LOGIN, &flag, nullptr).code(), UKEY_OK);
  ASSERT_EQ(T_ControlDev(blank, TOKEN_CONTROL_GET_QUICK_LOGIN, &flag, nullptr).code(), UKEY_OK);
  EXPECT_EQ(flag, 1);

  struct TypeCase {
    std::intptr_t id;
    int code;
    int type;
  };
  const TypeCase types[] = {{0x81, UKEY_OK, 210}, {0x82, UKEY_OK, 211}, {0x99, UKEY_FAIL, -7}};
  for (const TypeCase& c : types) {
    int type = -7;
    // The object id travels in the pointer argument itself, 0x81 cast to void*, and is not the
    // address of a variable holding it.
    EXPECT_EQ(T_ControlDev(enrolled, TOKEN_CONTROL_OBJECT_TYPE, reinterpret_cast<void*>(c.id), &type).code(), c.code)
        << c.id;
    // For the id that fails, the output must still hold the -7 it started with.
    EXPECT_EQ(type, c.type) << c.id;
  }
  EXPECT_EQ(T_ControlDev(enrolled, TOKEN_CONTROL_CA_SERIAL, nullptr, nullptr).code(), -1);
  EXPECT_EQ(T_ControlDev(enrolled, 0x1005, &flag, &flag).code(), UKEY_NOT_SUPPORTED);
  // The handle is checked before the control code, so the same unsupported code now gives the
  // handle error.
  EXPECT_EQ(T_ControlDev(Handle(), 0x1005, &flag, &flag).code(), UKEY_BAD_HANDLE);
}

TEST_F(TokenApi, AttributesReadIntoTheCallersItems) {
  const Handle device = plugAndOpen("sg0", "enrolled");
  UKeyObjectAttributeContainer attributes(3);
  attributes.getItem(0)->id = 0x11;  // the certificate
  attributes.getItem(1)->id = 0;     // no attribute: left alone
  attributes.getItem(1)->value.append(ByteArray("untouched"));
  attributes.getItem(2)->id = 0x121;  // 0x0100 as the emulator's attribute file holds it
  UKeyPin pin;
  ASSERT_EQ(T_ReadObjAttribute(device, Handle::createHandle(Handle::kSecureObject, 0x82), attributes, pin).code(),
            UKEY_OK);
  const std::string certificate =
      testsupport::ToHex(attributes.getItem(0)->value.data(), attributes.getItem(0)->value.length());
  ASSERT_FALSE(certificate.empty());
  // The file is cut to the length of the attribute before comparing, so it may be longer than the
  // certificate. That is why an empty result is ruled out first: it would match any file.
  EXPECT_EQ(emulator_.state("sg0").file("0282").substr(0, certificate.size()), certificate);
  EXPECT_EQ(text(attributes.getItem(1)->value), "untouched");
  EXPECT_EQ(testsupport::ToHex(attributes.getItem(2)->value.data(), attributes.getItem(2)->value.length()), "0100");
}

}  // namespace
