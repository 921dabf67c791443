/*
 * Puts made-up USB devices into a umockdev testbed and takes them out again. Plug adds the device
 * with its text attributes, attaches the binary descriptors and announces it once more, then keeps
 * its testbed path under the device number. Pull finds that path by the number to announce the
 * removal and drop the device.
 */
#include "UsbKeyBed.h"

#include <umockdev.h>

#include <cstdio>
#include <vector>

namespace {

// Pads to four lower-case digits, so 0x96E gives "096e"; higher bits are masked off.
std::string Hex4(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

// Device descriptor and one configuration of a mass-storage interface with
// two bulk endpoints, ids little-endian.
std::vector<unsigned char> Descriptors(int vendorId, int productId) {
  // Splits an id for little-endian order: 0x1234 is stored as 0x34, 0x12.
  const auto lo = [](int v) { return static_cast<unsigned char>(v & 0xFF); };
  const auto hi = [](int v) { return static_cast<unsigned char>((v >> 8) & 0xFF); };
  return {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, lo(vendorId), hi(vendorId), lo(productId), hi(productId),
          0x00, 0x01, 0x01, 0x02, 0x03, 0x01,
          0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
          0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00,
          0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00,
          0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00};
}

}  // namespace

UsbKeyBed::UsbKeyBed() { bed_ = umockdev_testbed_new(); }

UsbKeyBed::~UsbKeyBed() {
  if (bed_ != nullptr) g_object_unref(bed_);
}

bool UsbKeyBed::ok() const { return bed_ != nullptr && umockdev_in_mock_environment(); }

bool UsbKeyBed::Plug(int number, int vendorId, int productId) {
  char devnum[8];
  // The node and DEVNUM use three digits, the name and devnum attribute plain ones: number 5 gives
  // ".../001/005" but "1-5" and "5".
  std::snprintf(devnum, sizeof devnum, "%03d", number);
  const std::string node = std::string("/dev/bus/usb/001/") + devnum;
  const std::string name = "1-" + std::to_string(number);
  const std::string number10 = std::to_string(number);
  // Each variable argument list needs its own closing nullptr. The temporary Hex4 strings live
  // until the call is over, so their c_str() pointers hold.
  gchar* path = umockdev_testbed_add_device(
      bed_, "usb", name.c_str(), nullptr,
      // attributes
      "idVendor", Hex4(vendorId).c_str(), "idProduct", Hex4(productId).c_str(), "busnum", "1", "devnum",
      number10.c_str(), "bConfigurationValue", "1", "speed", "480", nullptr,
      // properties
      "DEVTYPE", "usb_device", "DEVNAME", node.c_str(), "BUSNUM", "001", "DEVNUM", devnum, "ID_VENDOR_ID",
      Hex4(vendorId).c_str(), "ID_MODEL_ID", Hex4(productId).c_str(), nullptr);
  if (path == nullptr) return false;
  std::vector<unsigned char> descriptors = Descriptors(vendorId, productId);
  umockdev_testbed_set_attribute_binary(bed_, path, "descriptors", descriptors.data(),
                                        static_cast<gssize>(descriptors.size()));
  // Announced again once the descriptors are there: a listener that read
  // the device at its first announcement found no ids.
  umockdev_testbed_uevent(bed_, path, "add");
  // The map keeps its own copy, so the GLib string can be freed next. Plugging the same number
  // again replaces the stored path.
  syspaths_[number] = path;
  g_free(path);
  return true;
}

bool UsbKeyBed::Pull(int number) {
  const auto it = syspaths_.find(number);
  // A number that is not plugged, or was already pulled, returns false and sends no event.
  if (it == syspaths_.end()) return false;
  // The event is sent while the device is still in the testbed, and the map entry goes last
  // because both calls read the path from it.
  umockdev_testbed_uevent(bed_, it->second.c_str(), "remove");
  umockdev_testbed_remove_device(bed_, it->second.c_str());
  syspaths_.erase(it);
  return true;
}
