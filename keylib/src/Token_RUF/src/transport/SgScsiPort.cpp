/*
 * Sends 6-byte commands to a SCSI generic node through the SG_IO ioctl. openSgScsiPort opens the
 * node and gives the descriptor and one zeroed header to an SgScsiPort, which owns both until it
 * is destroyed. Each execute refills that header with command, buffer and direction, issues the
 * ioctl and reads the status and residual back from it, so calls on one port must not overlap.
 */
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "ScsiPort.h"
#include "SgIoHeader.h"

namespace {

int realIoctl(int fd, unsigned long request, void* argument) { return ioctl(fd, request, argument); }

// Shared by all ports of the process, so a replacement set by a test stays in force until
// setSgIoctlForTesting is called with null.
std::atomic<SgIoctlFn> g_ioctl{&realIoctl};

class SgScsiPort : public ScsiPort {
 public:
  SgScsiPort(int fd, sg_io_hdr_t* header) : fd_(fd), header_(header) {}
  ~SgScsiPort() override {
    destroy_io_hdr(header_);
    close(fd_);
  }

  int execute(Direction direction, const unsigned char cdb[6], unsigned char* data, unsigned length,
              unsigned* received) override {
    // The header keeps a non-const pointer to the command, so the caller's const bytes are copied
    // into a member that lives as long as the header does.
    std::memcpy(cdb_, cdb, sizeof cdb_);
    set_cmd_data(header_, cdb_, sizeof cdb_);
    set_xfer_data(header_, data, length);
    const int rc = execute_Inquiry(fd_, header_, data, direction == kToDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV);
    if (rc != 0) return -1;
    if (received != nullptr) {
      // With length 512 and a residual of 500, 12 bytes were transferred. A residual that is zero,
      // negative or above length reports the full length, which keeps the unsigned subtraction
      // from wrapping.
      const int resid = header_->resid;
      *received = resid > 0 && static_cast<unsigned>(resid) <= length ? length - resid : length;
    }
    return 0;
  }

 private:
  int fd_;
  sg_io_hdr_t* header_;
  unsigned char cdb_[6] = {0};
};

}  // namespace

sg_io_hdr_t* init_io_hdr() {
  sg_io_hdr_t* header = new sg_io_hdr_t;
  std::memset(header, 0, sizeof *header);
  header->interface_id = 'S';
  header->flags = SG_FLAG_LUN_INHIBIT;
  return header;
}

void destroy_io_hdr(sg_io_hdr_t* header) { delete header; }

void set_cmd_data(sg_io_hdr_t* header, unsigned char* cdb, unsigned char length) {
  header->cmdp = cdb;
  header->cmd_len = length;
}

void set_xfer_data(sg_io_hdr_t* header, void* data, unsigned length) {
  header->dxferp = data;
  header->dxfer_len = length;
}

void set_sense_data(sg_io_hdr_t* header, unsigned char* sense, unsigned char length) {
  header->sbp = sense;
  header->mx_sb_len = length;
}

int execute_Inquiry(int fd, sg_io_hdr_t* header, void*, int direction) {
  header->dxfer_direction = direction;
  if (g_ioctl.load()(fd, SG_IO, header) < 0) return -1;
  return header->status == 0 ? 0 : -1;
}

void show_sense_buffer(sg_io_hdr_t*) {}

void setSgIoctlForTesting(SgIoctlFn fn) { g_ioctl.store(fn != nullptr ? fn : &realIoctl); }

std::unique_ptr<ScsiPort> openSgScsiPort(const std::string& node) {
  const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd == -1) return nullptr;  // 0 is a valid descriptor
  return std::make_unique<SgScsiPort>(fd, init_io_hdr());
}
