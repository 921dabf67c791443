#ifndef TUVK_SCSIPORT_H
#define TUVK_SCSIPORT_H

#include <memory>
#include <string>

// Executes one 6-byte vendor SCSI command with its data block. The real port
// is the SCSI generic driver (SG_IO); the emulated port carries the same
// command, direction and data to the software key emulator.
class ScsiPort {
 public:
  enum Direction { kToDevice, kFromDevice };

  virtual ~ScsiPort() = default;
  // 0 on success with *received = bytes transferred (length minus residual);
  // -1 when the command failed or the device answered a non-zero SCSI status.
  virtual int execute(Direction direction, const unsigned char cdb[6], unsigned char* data, unsigned length,
                      unsigned* received) = 0;
};

// nullptr when the node cannot be opened.
std::unique_ptr<ScsiPort> openSgScsiPort(const std::string& node);
std::unique_ptr<ScsiPort> openEmulatedScsiPort(const std::string& socketPath);

// Test seam of the real port: the ioctl it issues.
using SgIoctlFn = int (*)(int fd, unsigned long request, void* argument);
void setSgIoctlForTesting(SgIoctlFn fn);

#endif
