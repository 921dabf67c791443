// Test entry of the shell's programs: every run except the test listing
// moves itself into a private namespace first (isolate.sh).

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A new network namespace starts with its loopback down.
bool BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool bOk = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (bOk && !(ifr.ifr_flags & IFF_UP)) {
    ifr.ifr_flags |= IFF_UP;
    bOk = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  close(fd);
  return bOk;
}

}  // namespace

int main(int argc, char** argv) {
  bool bListing = false;
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--gtest_list_tests", 18) == 0) bListing = true;
  if (!bListing && getenv("HARBROW_TEST_ISOLATED") == nullptr) {
    char szSelf[4096] = {0};
    if (readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1) > 0) {
      std::vector<char*> vecArgs = {const_cast<char*>("/bin/sh"),
                                    const_cast<char*>(HARBROW_ISOLATE), szSelf};
      for (int i = 1; i < argc; ++i) vecArgs.push_back(argv[i]);
      vecArgs.push_back(nullptr);
      execv("/bin/sh", vecArgs.data());
    }
    perror("cannot isolate the test");
    return 2;
  }
  if (!bListing && !BringLoopbackUp()) perror("loopback");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
