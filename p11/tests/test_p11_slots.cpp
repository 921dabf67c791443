// Frame, slots, tokens and mechanisms of the loaded module.
#include <algorithm>
#include <cstring>
#include <string>

#include "P11Module.h"

namespace {

// Cryptoki text fields have a fixed width and no terminating null, so the width has to come from
// the caller; building a string from the pointer alone would run into the next field.
std::string Field(const unsigned char* field, size_t width) { return std::string(reinterpret_cast<const char*>(field), width); }
// The text must not be longer than the width: the unsigned subtraction would wrap and the string
// constructor throw. "USB Key" at width 16 gets nine blanks.
std::string Padded(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }

TEST_F(P11Module, LibraryInformationAndFunctionList) {
  EXPECT_EQ(p11->version.major, 2);
  EXPECT_EQ(p11->version.minor, 20);
  EXPECT_EQ(p11->C_Initialize(nullptr), CKR_OK);
  CK_INFO info{};
  ASSERT_EQ(p11->C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(info.cryptokiVersion.major, 2);
  EXPECT_EQ(info.cryptokiVersion.minor, 20);
  EXPECT_EQ(Field(info.manufacturerID, 32), Padded("TUVK VANT", 32));
  EXPECT_EQ(Field(info.libraryDescription, 32), Padded("VANT PKCS#11 DLL V2", 32));
  EXPECT_EQ(info.libraryVersion.major, 1);
  EXPECT_EQ(p11->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(p11->C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
}

TEST_F(P11Module, InitializeTwiceMakesOneSlotPerKey) {
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  EXPECT_EQ(p11->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(p11->C_Initialize(nullptr), CKR_OK);
  // Neither the second initialization nor the slot list adds another slot for the same key, and
  // its id stays 1.
  EXPECT_EQ(slots(), std::vector<CK_SLOT_ID>{1});
}

TEST_F(P11Module, SlotIdsFollowThePluggedKeys) {
  EXPECT_TRUE(slots().empty());
  ASSERT_TRUE(emulator_.plug("sg0", "7007", "blank"));
  ASSERT_TRUE(emulator_.plug("sg1", "7007", "blank"));
  std::vector<CK_SLOT_ID> ids = slots();
  // Sorted because the order of the list is not part of what is checked, nor is which key got
  // which id; the serial settles that below.
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids, (std::vector<CK_SLOT_ID>{1, 2}));
  // Which key holds id 2: its serial stays with it.
  CK_TOKEN_INFO second{};
  ASSERT_EQ(p11->C_GetTokenInfo(2, &second), CKR_OK);
  const std::string serialOfTwo = Field(second.serialNumber, 16);
  // If sg0 has the serial of slot 2, slot 1 must be sg1, otherwise sg0. Pulling that key frees id
  // 1 while id 2 stays in use.
  const std::string keyOfOne = emulator_.state("sg0").serial().substr(0, 16) == serialOfTwo ? "sg1" : "sg0";

  ASSERT_TRUE(emulator_.unplug(keyOfOne));
  ASSERT_TRUE(emulator_.plug("sg2", "7007", "blank"));
  // No slot list ran between the unplug and the plug, so this one has to drop the old key and give
  // its id to sg2, rather than number it 3.
  ids = slots();
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids, (std::vector<CK_SLOT_ID>{1, 2}));
  ASSERT_EQ(p11->C_GetTokenInfo(1, &second), CKR_OK);
  EXPECT_EQ(Field(second.serialNumber, 16), emulator_.state("sg2").serial().substr(0, 16));

  // The count query and a list too small.
  CK_ULONG count = 1;
  CK_SLOT_ID one[1];
  EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, one, &count), CKR_BUFFER_TOO_SMALL);
  // The count goes in as the capacity, 1, and comes back as the number needed, 2, although the
  // call failed.
  EXPECT_EQ(count, 2u);

  ASSERT_TRUE(emulator_.unplug("sg2"));
  ASSERT_TRUE(emulator_.unplug(keyOfOne == "sg0" ? "sg1" : "sg0"));
  // A stale value: with a null list the count is output only and must be overwritten with 0.
  count = 5;
  EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 0u);
  CK_TOKEN_INFO gone{};
  EXPECT_EQ(p11->C_GetTokenInfo(1, &gone), CKR_DEVICE_REMOVED);
}

TEST_F(P11Module, SlotAndTokenInformation) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  CK_SLOT_INFO slotInfo{};
  ASSERT_EQ(p11->C_GetSlotInfo(slot, &slotInfo), CKR_OK);
  EXPECT_EQ(Field(slotInfo.slotDescription, 64), Padded("TUVK VANT USBKey SLOT 2G", 64));
  EXPECT_EQ(slotInfo.flags, CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
  EXPECT_EQ(slotInfo.hardwareVersion.major, 3);
  EXPECT_EQ(slotInfo.firmwareVersion.major, 2);
  // The structure still holds the flags of the successful call above, so the zero below shows that
  // a failing call resets them.
  EXPECT_EQ(p11->C_GetSlotInfo(slot + 1, &slotInfo), CKR_DEVICE_REMOVED);
  EXPECT_EQ(slotInfo.flags, 0u);

  CK_TOKEN_INFO token{};
  ASSERT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_OK);
  EXPECT_EQ(Field(token.label, 32), std::string(32, ' '));
  EXPECT_EQ(Field(token.manufacturerID, 32), Padded("TUVK VANT", 32));
  EXPECT_EQ(Field(token.model, 16), Padded("USB Key", 16));
  EXPECT_EQ(Field(token.serialNumber, 16), emulator_.state("sg0").serial().substr(0, 16));
  // 0x40D is CKF_RNG (1), CKF_LOGIN_REQUIRED (4), CKF_USER_PIN_INITIALIZED (8) and
  // CKF_TOKEN_INITIALIZED (0x400); no flag for a low PIN count is set.
  EXPECT_EQ(token.flags, 0x40Du);
  EXPECT_EQ(token.ulMinPinLen, 6u);
  EXPECT_EQ(token.ulMaxPinLen, 8u);
  EXPECT_EQ(token.ulTotalPublicMemory, 10240u);
  EXPECT_TRUE(std::all_of(token.utcTime, token.utcTime + 16, [](unsigned char c) { return c >= '0' && c <= '9'; }));
}

// A token call that cannot open the key removes the slot; nothing touches it
// afterwards (the sanitizer build sees any use after the removal).
TEST_F(P11Module, KeyGoneRemovesTheSlotOnTheNextTokenCall) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  CK_SESSION_HANDLE session = open(slot);
  ASSERT_TRUE(emulator_.unplug("sg0"));
  CK_TOKEN_INFO token{};
  // The slot is still known here, so the call fails on opening the key and removes it; the second
  // call finds no slot. A slot list in between would drop the slot first and hide the difference.
  EXPECT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_FUNCTION_FAILED);
  EXPECT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_DEVICE_REMOVED);
  unsigned char random[8];
  // The session went away with its slot, so its handle is refused before any key is needed.
  EXPECT_EQ(p11->C_GenerateRandom(session, random, sizeof(random)), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(p11->C_CloseSession(session), CKR_SESSION_HANDLE_INVALID);
  // Plugged again, the key gets the freed id back.
  EXPECT_EQ(plugOne(), slot);
}

TEST_F(P11Module, MechanismTable) {
  const CK_SLOT_ID slot = plugOne();
  ASSERT_NE(slot, 0u);
  CK_ULONG count = 0;
  ASSERT_EQ(p11->C_GetMechanismList(slot, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 17u);
  CK_MECHANISM_TYPE types[17];
  // One entry short of 17. The refused call writes 17 back, which the next call then uses as its
  // capacity.
  count = 16;
  EXPECT_EQ(p11->C_GetMechanismList(slot, types, &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 17u);
  ASSERT_EQ(p11->C_GetMechanismList(slot, types, &count), CKR_OK);
  EXPECT_EQ(types[0], CKM_RSA_PKCS_KEY_PAIR_GEN);
  EXPECT_EQ(types[16], CKM_SHA_1);
  // The same unknown id gets CKR_DEVICE_REMOVED from C_GetSlotInfo; hosts see a different code
  // here.
  EXPECT_EQ(p11->C_GetMechanismList(slot + 1, types, &count), CKR_SLOT_ID_INVALID);

  struct Row {
    CK_MECHANISM_TYPE type;
    CK_RV rv;
    CK_ULONG min, max;
    CK_FLAGS flags;
  };
  // The flags are sums of CKF_ bits: 0x62B00 is encrypt 0x100, decrypt 0x200, sign 0x800, verify
  // 0x2000, wrap 0x20000 and unwrap 0x40000. In 0x10001 the low bit is CKF_HW, which no other row
  // has.
  const Row rows[] = {
      {CKM_RSA_PKCS_KEY_PAIR_GEN, CKR_OK, 1024, 2048, 0x10001},
      {CKM_RSA_PKCS, CKR_OK, 1024, 2048, 0x62B00},
      {CKM_SHA256_RSA_PKCS, CKR_OK, 128, 0xFFFFFFFF, 0x2800},
      {CKM_DES3_CBC_PAD, CKR_OK, 24, 24, 0x60300},
      {CKM_DES_KEY_GEN, CKR_OK, 8, 8, 0x8000},
      {CKM_SHA_1, CKR_OK, 0, 0, 0x400},
      {CKM_SHA256, CKR_MECHANISM_INVALID, 0, 0, 0},
  };
  for (const Row& row : rows) {
    CK_MECHANISM_INFO info{};
    EXPECT_EQ(p11->C_GetMechanismInfo(slot, row.type, &info), row.rv) << std::hex << row.type;
    // For a refused mechanism only the return value counts; the zeros in its row are not compared.
    if (row.rv != CKR_OK) continue;
    EXPECT_EQ(info.ulMinKeySize, row.min) << std::hex << row.type;
    EXPECT_EQ(info.ulMaxKeySize, row.max) << std::hex << row.type;
    EXPECT_EQ(info.flags, row.flags) << std::hex << row.type;
  }
  EXPECT_EQ(p11->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(p11->C_InitToken(slot, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
}

}  // namespace
