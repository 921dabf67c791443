// Without libketrina (a client package built without the maker's library):
// the page handler still comes up, and each of the six encryption functions
// answers the page with its failure text.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>

#include "CefV8HandlerEx.h"
#include "HandlerCall.h"
#include "TestSupport.h"

namespace {

TEST(KetrinaMissing, EncryptionFunctionsAnswerTheirFailureTexts) {
  testsupport::ScratchDir dir("ketrina");
  CefV8HandlerEx handler(dir.path());
  // The program's run path does not reach the library: nothing was loaded.
  EXPECT_EQ(dlopen("libketrina.so", RTLD_NOW | RTLD_NOLOAD), nullptr);

  struct Case {
    const char* pszName;
    std::vector<std::string> vecArgs;
    const char* pszExpected;
  } cases[] = {
      {"vomu_cef_ketrina_init", {"1"}, "u"},
      {"vomu_cef_ketrina_init_ex", {"1", "5"}, "u"},
      {"vomu_cef_ketrina_encryption", {"text", "04ab"}, "s:未知错误"},
      {"vomu_cef_ketrina_encryption_ex", {"text", "04ab", "1"}, "s:0|"},
      {"vomu_cef_ketrina_encryption_ex", {"text", "04ab", "0"}, "s:未知错误"},
      {"vomu_cef_ketrina_decrypt", {"AAAA"}, "s:未知错误"},
      {"vomu_cef_ketrina_decrypt_ex", {"AAAA", "1"}, "s:0|"},
      {"vomu_cef_ketrina_decrypt_ex", {"AAAA", "0"}, "s:未知错误"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(handler, c.pszName, Texts(c.vecArgs)), c.pszExpected) << c.pszName << " " << c.vecArgs.size();
  }
}

}  // namespace
