// Test entry of the shell's programs: every run except the test listing
// moves itself into private namespaces first (testing/desktop/isolate.sh),
// and fails when it cannot.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  bool bListing = false;
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--gtest_list_tests", 18) == 0) bListing = true;
  if (!bListing && getenv("HARBROW_TEST_ISOLATED") == nullptr) {
    char szSelf[4096] = {0};
    if (readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1) > 0) {
      setenv("HARBROW_TEST_ISOLATED", "1", 1);
      std::vector<char*> vecArgs = {
          const_cast<char*>("/bin/sh"), const_cast<char*>(TUVK_ISOLATE),
          const_cast<char*>("--tmp"),   const_cast<char*>("--shm"),
          const_cast<char*>("--ipc"),   const_cast<char*>("--net"),
          const_cast<char*>("--pid"),
          const_cast<char*>("--session-bus"), const_cast<char*>("--empty-opt")};
#ifdef HARBROW_TEST_HOSTS
      // Host names the test's sites go by, all on the loopback.
      vecArgs.push_back(const_cast<char*>("--hosts"));
      vecArgs.push_back(const_cast<char*>(HARBROW_TEST_HOSTS));
#endif
      vecArgs.push_back(const_cast<char*>("--"));
      vecArgs.push_back(szSelf);
      for (int i = 1; i < argc; ++i) vecArgs.push_back(argv[i]);
      vecArgs.push_back(nullptr);
      execv("/bin/sh", vecArgs.data());
    }
    perror("cannot isolate the test");
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
