#ifndef TUVK_KEYSOURCE_H
#define TUVK_KEYSOURCE_H

#include <memory>
#include <string>
#include <vector>

// Lists the SCSI generic nodes that belong to a USB device, with the device's
// vendor and product ids. The real source walks libudev; the emulated one
// lists the sockets of the software key emulator.
struct KeyNode {
  std::string node;
  unsigned vendorId = 0;
  unsigned productId = 0;
};

class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual std::vector<KeyNode> list() = 0;
};

std::unique_ptr<KeySource> makeUdevKeySource();
std::unique_ptr<KeySource> makeEmulatedKeySource(const std::string& directory);

#endif
