// Key discovery on a made-up device tree: umockdev's testbed stands in for
// sysfs and udev (the program runs under testing/key/umockdev-run.sh), so
// the real libudev walk of the key source meets USB keys, foreign devices
// and nodes without a USB parent.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <umockdev.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "EnumEntries.h"
#include "zq_mass.h"

namespace {

struct UsbParent {
  const char* vendor;   // idVendor as sysfs shows it; nullptr: no USB parent at all
  const char* product;  // idProduct
};

struct Node {
  const char* name;  // "sg0": /dev/sg0
  UsbParent parent;
};

// A fresh testbed for one case; the devices disappear with it.
class Testbed {
 public:
  Testbed() : bed_(umockdev_testbed_new()) {}
  ~Testbed() { g_object_unref(bed_); }
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // usb_device -> usb_interface -> scsi_generic, as a USB mass-storage key
  // sits in sysfs; without a vendor the node hangs under a PCI bridge.
  bool add(const Node& node, int index) {
    const std::string devname = std::string("/dev/") + node.name;
    gchar* parent = nullptr;
    if (node.parent.vendor != nullptr) {
      const std::string usbName = "1-" + std::to_string(index + 1);
      gchar* usb = umockdev_testbed_add_device(bed_, "usb", usbName.c_str(), nullptr, "idVendor", node.parent.vendor,
                                               "idProduct", node.parent.product, nullptr, "DEVTYPE", "usb_device",
                                               nullptr);
      if (usb == nullptr) return false;
      parent = umockdev_testbed_add_device(bed_, "usb", (usbName + ":1.0").c_str(), usb, "bInterfaceClass", "08",
                                           nullptr, "DEVTYPE", "usb_interface", nullptr);
      g_free(usb);
    } else {
      parent = umockdev_testbed_add_device(bed_, "pci", ("0000:00:1" + std::to_string(index) + ".0").c_str(), nullptr,
                                           "vendor", "0x8086", nullptr, nullptr);
    }
    if (parent == nullptr) return false;
    gchar* sg = umockdev_testbed_add_device(bed_, "scsi_generic", node.name, parent, nullptr, "DEVNAME",
                                            devname.c_str(), nullptr);
    g_free(parent);
    const bool ok = sg != nullptr;
    g_free(sg);
    return ok;
  }

 private:
  UMockdevTestbed* bed_;
};

const std::string k7007("\x70\x07", 2);
const std::string k700B("\x70\x0B", 2);

TEST(UdevDiscoveryTest, WhichNodesAreListed) {
  unsetenv("TUVK_KEY_EMULATOR");
  const UsbParent enterprise{"1677", "7007"}, directLink{"1677", "700b"}, otherProduct{"1677", "7008"},
      otherVendor{"1234", "7007"}, none{nullptr, nullptr};
  struct Case {
    const char* name;
    std::vector<Node> nodes;
    int capacity;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"enterprise key", {{"sg0", enterprise}}, 256, {"/dev/sg0" + k7007}},
      {"direct-link key, upper-case id", {{"sg3", {"1677", "700B"}}}, 256, {"/dev/sg3" + k700B}},
      {"direct-link key", {{"sg1", directLink}}, 256, {"/dev/sg1" + k700B}},
      {"our vendor, another product", {{"sg0", otherProduct}}, 256, {}},
      {"another vendor, our product id", {{"sg0", otherVendor}}, 256, {}},
      {"no USB parent", {{"sg0", none}}, 256, {}},
      {"all of them",
       {{"sg0", none}, {"sg1", enterprise}, {"sg2", otherVendor}, {"sg3", otherProduct}, {"sg4", directLink}},
       256,
       {"/dev/sg1" + k7007, "/dev/sg4" + k700B}},
      // "/dev/sg1" + 2 id bytes + zero = 11, and the list's final zero.
      {"room for one entry", {{"sg1", enterprise}, {"sg4", directLink}}, 12, {"/dev/sg1" + k7007}},
      {"room for none", {{"sg1", enterprise}}, 11, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Testbed bed;
    for (std::size_t i = 0; i < c.nodes.size(); ++i) ASSERT_TRUE(bed.add(c.nodes[i], static_cast<int>(i)));
    // Without umockdev's preload library the walk would see this machine.
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run this program under testing/key/umockdev-run.sh";
    std::vector<char> list(static_cast<std::size_t>(c.capacity), '\x55');
    int size = c.capacity, count = -1;
    ASSERT_EQ(zq_mass_enumdevice(list.data(), &size, &count), 0);
    std::vector<std::string> found = enumEntries(list.data(), size);
    // Enumeration follows the system's order; compare as a set.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.listed);
    EXPECT_EQ(count, static_cast<int>(c.listed.size()));
    int expectedSize = 0;
    for (const std::string& entry : c.listed) expectedSize += static_cast<int>(entry.size()) + 1;
    EXPECT_EQ(size, expectedSize);
    // The rest of the buffer is cleared, the final zero included.
    for (int i = size; i < c.capacity; ++i) ASSERT_EQ(list[static_cast<std::size_t>(i)], '\0') << i;
  }
}

}  // namespace
