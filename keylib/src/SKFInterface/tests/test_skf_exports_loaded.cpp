// The loaded library's exports as a host binds them: the functions the
// browser client needs all resolve, the stubs answer their fixed codes, and
// nothing of the key middleware's insides is visible.

#include <gtest/gtest.h>

#include "SkfLibrary.h"

namespace {

TEST(SkfExportsLoaded, ClientBindingsResolve) {
  SkfLibrary skf;
  ASSERT_TRUE(skf.loaded()) << skf.error();
  const char* clientBindings[] = {"SKF_EnumDev",         "SKF_ConnectDev",       "SKF_DisConnectDev",
                                  "SKF_GetDevInfo",      "SKF_EnumApplication",  "SKF_OpenApplication",
                                  "SKF_CloseApplication", "SKF_EnumContainer",   "SKF_OpenContainer",
                                  "SKF_CloseContainer",  "SKF_GetContainerType", "SKF_ExportPublicKey",
                                  "SKF_ExportCertificate", "SKF_CloseHandle"};
  for (const char* name : clientBindings) EXPECT_NE(skf.symbol(name), nullptr) << name;
  // (Names of the libraries it depends on, mbed TLS among them, resolve through
  // those libraries; the export check covers its own table.)
  for (const char* inside : {"T_EnumDevice", "T_OpenDevice", "Wrap_T_EnumDevice", "FillDevInfo"}) {
    EXPECT_EQ(skf.symbol(inside), nullptr) << inside;
  }
}

TEST(SkfExportsLoaded, StubsAnswerTheirFixedCodes) {
  SkfLibrary skf;
  ASSERT_TRUE(skf.loaded()) << skf.error();
  int dummy = 0;
  void* handle = &dummy;
  EXPECT_EQ(SKF_BIND(skf, SKF_CloseHandle)(handle), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(SKF_BIND(skf, SKF_CloseHandle)(nullptr), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(SKF_BIND(skf, SKF_UnblockPIN)(nullptr, nullptr, nullptr, nullptr), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  EXPECT_EQ(SKF_BIND(skf, SKF_ReadFile)(nullptr, nullptr, 0, 0, nullptr, nullptr),
            static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  EXPECT_EQ(SKF_BIND(skf, SKF_EnumFiles)(handle, nullptr, nullptr), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  EXPECT_EQ(SKF_BIND(skf, SKF_LockDev)(handle, 0), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  EXPECT_EQ(SKF_BIND(skf, SKF_Transmit)(nullptr, nullptr, 0, nullptr, nullptr),
            static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  // Creating and deleting applications check their arguments first.
  char text[] = "x";
  const auto createApplication = SKF_BIND(skf, SKF_CreateApplication);
  HAPPLICATION app = nullptr;
  EXPECT_EQ(createApplication(handle, text, text, 6, text, 6, 0, &app), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  EXPECT_EQ(createApplication(handle, text, text, 0, text, 6, 0, &app), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(createApplication(handle, text, text, 6, text, 0, 0, &app), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(createApplication(handle, text, nullptr, 6, text, 6, 0, &app), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(createApplication(handle, text, text, 6, text, 6, 0, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  const auto deleteApplication = SKF_BIND(skf, SKF_DeleteApplication);
  EXPECT_EQ(deleteApplication(handle, text), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  EXPECT_EQ(deleteApplication(handle, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  // Device authentication checks its arguments first.
  BYTE data[16] = {};
  auto devAuth = SKF_BIND(skf, SKF_DevAuth);
  EXPECT_EQ(devAuth(nullptr, data, sizeof data), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(devAuth(handle, nullptr, sizeof data), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(devAuth(handle, data, 0), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(devAuth(handle, data, sizeof data), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
}

}  // namespace
