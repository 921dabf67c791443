/*
 * Finds USB-attached SCSI generic nodes by asking libudev for the scsi_generic subsystem and
 * climbing from each device to its USB ancestor. A node without such an ancestor is left out, and
 * the ids are not filtered here. If udev gives no context or enumerator, the list is empty.
 */
#include <libudev.h>

#include "KeyIdentity.h"
#include "KeySource.h"

namespace {

class UdevKeySource : public KeySource {
 public:
  std::vector<KeyNode> list() override {
    std::vector<KeyNode> nodes;
    udev* context = udev_new();
    if (context == nullptr) return nodes;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate != nullptr) {
      udev_enumerate_add_match_subsystem(enumerate, "scsi_generic");
      udev_enumerate_scan_devices(enumerate);
      udev_list_entry* entry = nullptr;
      udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (device == nullptr) continue;
        const char* node = udev_device_get_devnode(device);
        // The ancestor belongs to the device and is released with it.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        if (node != nullptr && usb != nullptr) {
          KeyNode key;
          // The text belongs to the udev device, so it is copied into the std::string before the
          // unref below releases it.
          key.node = node;
          // A missing attribute comes back as null, which atoiHex turns into 0, an id that matches
          // no known key.
          key.productId = atoiHex(udev_device_get_sysattr_value(usb, "idProduct"));
          key.vendorId = atoiHex(udev_device_get_sysattr_value(usb, "idVendor"));
          nodes.push_back(key);
        }
        udev_device_unref(device);
      }
      udev_enumerate_unref(enumerate);
    }
    udev_unref(context);
    return nodes;
  }
};

}  // namespace

std::unique_ptr<KeySource> makeUdevKeySource() { return std::make_unique<UdevKeySource>(); }
