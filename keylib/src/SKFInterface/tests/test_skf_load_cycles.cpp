// Loading and unloading the library again and again, with a key read in
// between, leaves no descriptor and no thread behind and unmaps the library
// each time.

#include <dirent.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "SkfKeyFixture.h"

namespace {

int entriesOf(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

bool libraryMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libtuvkskf.so") != std::string::npos) return true;
  }
  return false;
}

TEST(SkfLoadCycles, NothingLeftBehind) {
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ASSERT_TRUE(emulator.plug("sg1", "7007"));
  const unsigned id = 0x7007;
  std::string name = emulator.socketPath("sg1", "7007") + static_cast<char>(id >> 8) + static_cast<char>(id & 0xFF);

  // One cycle first: what the process keeps for good (libraries the SKF
  // library depends on, their descriptors) is in place before counting.
  auto cycle = [&name]() {
    SkfLibrary skf;
    if (!skf.loaded()) return std::string("load: ") + skf.error();
    ULONG size = 0;
    if (SKF_BIND(skf, SKF_EnumDev)(TRUE, nullptr, &size) != SAR_OK || size == 0) return std::string("EnumDev");
    DEVHANDLE device = nullptr;
    if (SKF_BIND(skf, SKF_ConnectDev)(&name[0], &device) != SAR_OK) return std::string("ConnectDev");
    DEVINFO info;
    if (SKF_BIND(skf, SKF_GetDevInfo)(device, &info) != SAR_OK) return std::string("GetDevInfo");
    if (SKF_BIND(skf, SKF_DisConnectDev)(device) != SAR_OK) return std::string("DisConnectDev");
    if (skf.close() != 0) return std::string("dlclose");
    if (libraryMapped()) return std::string("still mapped");
    return std::string();
  };
  ASSERT_EQ(cycle(), "");
  const int descriptors = entriesOf("/proc/self/fd");
  const int threads = entriesOf("/proc/self/task");
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(cycle(), "") << "round " << round;
    ASSERT_EQ(entriesOf("/proc/self/fd"), descriptors) << "round " << round;
    ASSERT_EQ(entriesOf("/proc/self/task"), threads) << "round " << round;
  }
}

}  // namespace
