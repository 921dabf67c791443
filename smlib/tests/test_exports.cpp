// No name the shared library exports is also defined by libcrypto, and the
// library loads on its own. The list of exports itself is checked by the
// ctest case ovisa_exports.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "TestSupport.h"

namespace {

std::set<std::string> defined_dynamic_symbols(const std::string& library) {
  std::set<std::string> names;
  std::string listing;
  if (testsupport::RunProgram({"nm", "-D", "--defined-only", library}, "", &listing) != 0) return names;
  std::istringstream lines(listing);
  std::string s;
  while (std::getline(lines, s)) {
    while (!s.empty() && s.back() == '\r') s.pop_back();
    const size_t space = s.rfind(' ');
    if (space == std::string::npos) continue;
    std::string name = s.substr(space + 1);
    const size_t at = name.find('@');  // version suffix
    if (at != std::string::npos) name.resize(at);
    names.insert(name);
  }
  return names;
}

std::string libcrypto_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&EVP_sm3), &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

TEST(Exports, NothingClashesWithLibcrypto) {
  const std::string crypto = libcrypto_path();
  ASSERT_FALSE(crypto.empty());
  const auto theirs = defined_dynamic_symbols(crypto);
  ASSERT_GT(theirs.size(), 1000u);
  for (const std::string& n : defined_dynamic_symbols(OVISA_SHARED_LIBRARY)) {
    EXPECT_EQ(0u, theirs.count(n)) << n << " is also defined by " << crypto;
  }
}

// The library loads on its own and its exported SM3 answers.
TEST(Exports, LoadsAndHashes) {
  void* lib = dlopen(OVISA_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  using Sm3Hash = int (*)(const unsigned char*, size_t, unsigned char*, int);
  auto fn = reinterpret_cast<Sm3Hash>(dlsym(lib, "SM3Hash"));
  ASSERT_NE(nullptr, fn);
  unsigned char md[32];
  ASSERT_EQ(1, fn(reinterpret_cast<const unsigned char*>("abc"), 3, md, 32));
  EXPECT_EQ(0x66, md[0]);
  EXPECT_EQ(0xe0, md[31]);
  EXPECT_EQ(nullptr, dlsym(lib, "ovisa_sm3")) << "internal names stay local";
  dlclose(lib);
}

}  // namespace
