/*
 * Finds the keys and carries APDUs to and from them. zq_mass_connect wraps an opened ScsiPort in a
 * heap-allocated connection and hands it out as an opaque handle, which the send and response
 * functions turn back into the port and zq_mass_disconnect deletes. The emulator folder is looked
 * up again on each enumeration and connect, so both must see the same environment to use the same
 * kind of node.
 */
#include "zq_mass.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KeyIdentity.h"
#include "KeySource.h"
#include "ScsiPort.h"

const unsigned char zq_cdb_w[6] = {0xFF, 0x01, 0x00, 0x00, 0x01, 0x01};
const unsigned char zq_cdb_r[6] = {0xFF, 0x02, 0x00, 0x00, 0x01, 0x01};
const int zq_cdb_len = 6;

namespace {

// The folder of the software key emulator, or empty for real hardware.
std::string emulatorFolder() {
#ifdef TUVK_WITH_KEY_EMULATOR
  const char* folder = std::getenv("TUVK_KEY_EMULATOR");
  if (folder != nullptr && *folder != '\0') return folder;
#endif
  // Without TUVK_WITH_KEY_EMULATOR this is the only return, so callers take the real branch and
  // never ask the emulated factories, which may return null.
  return std::string();
}

struct MassConnection {
  std::unique_ptr<ScsiPort> port;
};

ScsiPort* portOf(void* handle) {
  return handle != nullptr ? static_cast<MassConnection*>(handle)->port.get() : nullptr;
}

}  // namespace

int zq_mass_enumdevice(char* list, int* size, int* count) {
  if (list == nullptr || size == nullptr || *size < 1) return -1;
  const int capacity = *size;
  std::memset(list, 0, static_cast<std::size_t>(capacity));
  int used = 0;
  int found = 0;
  const std::string folder = emulatorFolder();
  std::unique_ptr<KeySource> source = folder.empty() ? makeUdevKeySource() : makeEmulatedKeySource(folder);
  for (const KeyNode& key : source->list()) {
    const int index = matchKnownKey(key.vendorId, key.productId);
    if (index < 0) continue;
    // The first entry that does not fit ends the listing. Entries already packed stay whole, found
    // counts only those, and the call still returns 0.
    if (!packEnumEntry(list, capacity, &used, key.node.c_str(), g_dev_pid[index])) break;
    ++found;
  }
  // packEnumEntry keeps one byte free for this zero, which is not counted in the size: a lone
  // "/dev/sg2" reports 11 and has its final zero at list[11].
  if (used < capacity) list[used] = '\0';
  *size = used;
  if (count != nullptr) *count = found;
  return 0;
}

int zq_mass_connect(const char* path, void** handle) {
  if (path == nullptr || handle == nullptr) return -1;
  const std::string folder = emulatorFolder();
  std::unique_ptr<ScsiPort> port = folder.empty() ? openSgScsiPort(path) : openEmulatedScsiPort(path);
  if (!port) return -1;
  *handle = new MassConnection{std::move(port)};
  return 0;
}

int VendorFlashDiskSendAPDU(void* handle, const unsigned char* data, unsigned length) {
  ScsiPort* port = portOf(handle);
  if (port == nullptr || data == nullptr) return -1;
  // execute takes a non-const buffer because it serves both directions, so the const APDU is sent
  // from a copy.
  std::vector<unsigned char> block(data, data + length);
  unsigned sent = 0;
  return port->execute(ScsiPort::kToDevice, zq_cdb_w, block.data(), length, &sent) == 0 ? 0 : -1;
}

int VendorFlashDiskResponse(void* handle, unsigned char* data, unsigned* length) {
  ScsiPort* port = portOf(handle);
  if (port == nullptr || data == nullptr || length == nullptr) return -2;
  unsigned received = 0;
  // On entry *length is the capacity offered to the port. It is overwritten only after success, so
  // a failed read leaves it as it was.
  if (port->execute(ScsiPort::kFromDevice, zq_cdb_r, data, *length, &received) != 0) return -2;
  *length = received;
  return 0;
}

int zq_mass_sendcmd(void* handle, const unsigned char* apdu, unsigned apduLength, unsigned char* response,
                    unsigned* responseLength) {
  // The write has to come first, since the read fetches the answer to it. When the write fails no
  // read is issued, and response and responseLength stay untouched.
  if (VendorFlashDiskSendAPDU(handle, apdu, apduLength) != 0) return -1;
  if (VendorFlashDiskResponse(handle, response, responseLength) != 0) return -2;
  return 0;
}

int zq_mass_disconnect(void* handle) {
  // Deleting the connection also destroys its port, which for a real node closes the descriptor. A
  // null handle is accepted; any other must not be used again.
  delete static_cast<MassConnection*>(handle);
  return 0;
}

int zq_mass_reset(void*, unsigned char*, unsigned*) { return 0; }
