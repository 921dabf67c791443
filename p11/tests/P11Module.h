#ifndef TUVK_TEST_P11MODULE_H
#define TUVK_TEST_P11MODULE_H

// The built libtuvkp11.so loaded with dlopen after the key emulator has
// started, reached through its function list as a host reaches it; each
// test loads a fresh copy and unloads it before the emulator stops.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "KeyEmulatorFixture.h"

class P11Module : public ::testing::Test {
 protected:
  static constexpr const char* kUserPin = "90817263";

  void SetUp() override {
    ASSERT_TRUE(emulator_.started());
    library_ = dlopen(TUVK_P11_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto getList = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(library_, "C_GetFunctionList"));
    ASSERT_NE(getList, nullptr);
    ASSERT_EQ(getList(&p11), CKR_OK);
  }
  void TearDown() override {
    if (library_ != nullptr) dlclose(library_);
  }

  // The slot ids C_GetSlotList reports.
  std::vector<CK_SLOT_ID> slots() {
    CK_ULONG count = 0;
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> ids(count);
    if (count > 0) EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, ids.data(), &count), CKR_OK);
    return ids;
  }
  // Plugs one key and answers its slot id (0 on failure).
  CK_SLOT_ID plugOne(const std::string& key = "sg0", const std::string& profile = "blank") {
    EXPECT_TRUE(emulator_.plug(key, "7007", profile));
    std::vector<CK_SLOT_ID> ids = slots();
    return ids.size() == 1 ? ids[0] : 0;
  }
  CK_SESSION_HANDLE open(CK_SLOT_ID slot, CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION) {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(p11->C_OpenSession(slot, flags, nullptr, nullptr, &session), CKR_OK);
    return session;
  }
  CK_RV login(CK_SESSION_HANDLE session, const std::string& pin, CK_USER_TYPE user = CKU_USER) {
    std::string copy = pin;
    return p11->C_Login(session, user, reinterpret_cast<CK_UTF8CHAR_PTR>(&copy[0]), copy.size());
  }
  CK_SESSION_INFO sessionInfo(CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
    return info;
  }
  // Commands the key received since the start of the test.
  size_t keyCommands(const std::string& key = "sg0") { return emulator_.log(key, "cmd").size(); }

  KeyEmulator emulator_;
  void* library_ = nullptr;
  CK_FUNCTION_LIST_PTR p11 = nullptr;
};

#endif
