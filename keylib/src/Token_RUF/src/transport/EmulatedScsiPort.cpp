/*
 * Carries SCSI commands over a Unix stream socket to the key emulator. openEmulatedScsiPort
 * connects and passes the descriptor to a port object, which closes it when destroyed. execute
 * sends one request and reads its answer before it returns success; a failed transfer, a non-zero
 * status or a residual above the requested length comes back as -1.
 */
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ScsiPort.h"

// Wire format towards the key emulator, one request and one answer per
// command:
//   request: direction (1 to device, 2 from device), the 6-byte command block,
//            transfer length (4 bytes little-endian), and for direction 1 the
//            data block
//   answer:  SCSI status (1 byte), residual count (4 bytes little-endian), and
//            for direction 2 the transferred bytes (length minus residual)
namespace {

const int kTimeoutSeconds = 60;  // as the SCSI generic driver's default

bool writeAll(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    // send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of SIGPIPE.
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool readAll(int fd, unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the peer closed the connection; a timeout gives a negative result and also ends
    // the read.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void putLE32(unsigned char* out, unsigned v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned getLE32(const unsigned char* in) {
  return static_cast<unsigned>(in[0]) | static_cast<unsigned>(in[1]) << 8 | static_cast<unsigned>(in[2]) << 16 |
         static_cast<unsigned>(in[3]) << 24;
}

class EmulatedScsiPort : public ScsiPort {
 public:
  explicit EmulatedScsiPort(int fd) : fd_(fd) {}
  ~EmulatedScsiPort() override { close(fd_); }

  int execute(Direction direction, const unsigned char cdb[6], unsigned char* data, unsigned length,
              unsigned* received) override {
    unsigned char head[11];
    head[0] = direction == kToDevice ? 1 : 2;
    std::memcpy(head + 1, cdb, 6);
    putLE32(head + 7, length);
    if (!writeAll(fd_, head, sizeof head)) return -1;
    if (direction == kToDevice && length > 0 && !writeAll(fd_, data, length)) return -1;

    unsigned char answer[5];
    if (!readAll(fd_, answer, sizeof answer)) return -1;
    const unsigned residual = getLE32(answer + 1);
    // Without this check the unsigned subtraction below would wrap to a huge count. For length 512
    // and residual 500 the count is 12.
    if (residual > length) return -1;
    const unsigned count = length - residual;
    if (direction == kFromDevice && count > 0 && !readAll(fd_, data, count)) return -1;
    // The status is judged only after the data is read, so a failed command's bytes do not stay in
    // the stream as the start of the next answer.
    if (answer[0] != 0) return -1;
    if (received != nullptr) *received = count;
    return 0;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ScsiPort> openEmulatedScsiPort(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its closing zero byte, which is copied with it.
  if (socketPath.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return nullptr;
  timeval timeout{kTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<EmulatedScsiPort>(fd);
}
