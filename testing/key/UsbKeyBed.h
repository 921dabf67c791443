// Bank keys as USB devices in umockdev's testbed, as libusb sees them: the
// subsystem "usb", type "usb_device", the node /dev/bus/usb/001/<number>,
// the ids and the binary "descriptors" attribute (device and configuration
// descriptor) that libusb reads them from. The program and every program it
// starts run under testing/key/umockdev-run.sh and share the testbed's
// folder (UMOCKDEV_DIR, set by the testbed), so their hot-plug listeners
// hear its uevents.
#ifndef TUVK_TEST_USBKEYBED_H
#define TUVK_TEST_USBKEYBED_H

#include <map>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

class UsbKeyBed {
 public:
  UsbKeyBed();
  ~UsbKeyBed();
  UsbKeyBed(const UsbKeyBed&) = delete;
  UsbKeyBed& operator=(const UsbKeyBed&) = delete;

  // Whether the program runs under umockdev's preload.
  bool ok() const;

  // Adds device `number` (1-127) with the ids and announces it ("add").
  bool Plug(int number, int vendorId, int productId);
  // Announces its removal ("remove") and takes it out of the testbed.
  bool Pull(int number);

 private:
  UMockdevTestbed* bed_ = nullptr;
  std::map<int, std::string> syspaths_;
};

#endif
