// The demo flows' building blocks on the key: they call the library's own
// SKF exports, as a host would.

#include <cstring>

#include "ByteArray.h"
#include "DemoBlocks.h"
#include "DemoSupport.h"
#include "EccCipherBlob.h"
#include "SkfRandom.h"

namespace {

// The largest certificate exportCertificate accepts, in bytes.
constexpr ULONG kCertificateRoom = 4096;
constexpr unsigned kCoordinate = 32;

// Shared body of the two ConnectKey overloads. room is the size of names, which must outlive the
// call only, as the names are copied into strings before use.
ULONG connectFirst(char* names, ULONG room, bool askState, DEVHANDLE* device) {
  // size goes in as the room and is then used as the length of the returned list.
  ULONG size = room;
  ULONG result = SKF_EnumDev(TRUE, names, &size);
  if (result != SAR_OK) return result;
  std::vector<std::string> keys;
  getStringList(names, size, keys);
  // No key and several keys are both refused, so the flows never pick one of several.
  if (keys.size() != 1) return SAR_UNKNOWNERR;
  if (askState) {
    ULONG state = 0;
    // The result and the state are not looked at; connecting goes ahead whatever they are.
    SKF_GetDevState(&keys[0][0], &state);
  }
  return SKF_ConnectDev(&keys[0][0], device);
}

bool exportCertificate(HCONTAINER container, BOOL signing, std::vector<unsigned char>& certificate) {
  certificate.assign(kCertificateRoom, 0);
  ULONG length = kCertificateRoom;
  // The reported length is checked against the room, so the resize below can only shorten the
  // vector to the certificate's real bytes.
  if (SKF_ExportCertificate(container, signing, certificate.data(), &length) != SAR_OK || length > kCertificateRoom) {
    return false;
  }
  certificate.resize(length);
  return true;
}

bool contains(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }

}  // namespace

ULONG ConnectKey(DEVHANDLE* device) {
  char names[256] = {};
  return connectFirst(names, sizeof names, true, device);
}

ULONG ConnectKey(DEVHANDLE& device) {
  char names[1024] = {};
  return connectFirst(names, sizeof names, false, &device);
}

ULONG ApplicationOpen(DEVHANDLE device, std::string& name, HAPPLICATION* application) {
  char names[1024] = {};
  ULONG size = sizeof names;
  const ULONG result = SKF_EnumApplication(device, names, &size);
  if (result != SAR_OK) return result;
  std::vector<std::string> list;
  getStringList(names, size, list);
  if (list.size() != 1) return SAR_UNKNOWNERR;
  // The name is handed out before the open, so it is set even when opening the application fails.
  name = list[0];
  return SKF_OpenApplication(device, &name[0], application);
}

ULONG EnumContainer(HAPPLICATION application, std::vector<std::string>& names) {
  char list[1024] = {};
  ULONG size = sizeof list;
  const ULONG result = SKF_EnumContainer(application, list, &size);
  // On an error names keeps its earlier content; on success it is replaced, possibly by an empty
  // list.
  if (result == SAR_OK) getStringList(list, size, names);
  return result;
}

// Closes from the inside out: containers, then their application, then the device. Null handles
// are skipped, so callers can pass whatever they managed to open, or null for what must stay open.
extern "C" void closeResourse(DEVHANDLE device, HAPPLICATION application, HCONTAINER first, HCONTAINER second) {
  if (first != nullptr) SKF_CloseContainer(first);
  if (second != nullptr) SKF_CloseContainer(second);
  if (application != nullptr) SKF_CloseApplication(application);
  if (device != nullptr) SKF_DisConnectDev(device);
}

// Checks that the container's signing certificate carries the modulus of its signing key. A failed
// export or an unreadable certificate counts as a mismatch.
extern "C" BOOL verifyRSACert(HCONTAINER container) {
  RSAPUBLICKEYBLOB blob = {};
  ULONG length = sizeof blob;
  if (SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&blob), &length) != SAR_OK) return FALSE;
  std::vector<unsigned char> certificate;
  std::vector<unsigned char> modulus;
  if (!exportCertificate(container, TRUE, certificate) || !getCertPubkey(false, certificate, modulus)) return FALSE;
  // A 2048-bit key gives 256 bytes. Sizes are compared before the contents, so memcmp stays inside
  // both buffers.
  const size_t bytes = blob.BitLen / 8;
  return bytes == modulus.size() && bytes <= sizeof blob.Modulus &&
         std::memcmp(blob.Modulus, modulus.data(), bytes) == 0;
}

// signing selects both the public key and the certificate, so a signing key is never compared with
// an exchange certificate.
extern "C" BOOL verifySM2Cert(HCONTAINER container, BOOL signing) {
  ECCPUBLICKEYBLOB blob = {};
  ULONG length = sizeof blob;
  if (SKF_ExportPublicKey(container, signing, reinterpret_cast<BYTE*>(&blob), &length) != SAR_OK) return FALSE;
  std::vector<unsigned char> certificate;
  std::vector<unsigned char> point;
  if (!exportCertificate(container, signing, certificate) || !getCertPubkey(true, certificate, point)) return FALSE;
  // The blob's coordinates are right-aligned in their fields, so the last 32 bytes of each count.
  // getCertPubkey has ensured that point holds 64 bytes, X in the first half and Y in the second.
  return std::memcmp(blob.XCoordinate + sizeof blob.XCoordinate - kCoordinate, point.data(), kCoordinate) == 0 &&
         std::memcmp(blob.YCoordinate + sizeof blob.YCoordinate - kCoordinate, point.data() + kCoordinate,
                     kCoordinate) == 0;
}

extern "C" BOOL verifyOriData(HAPPLICATION application) {
  std::vector<std::string> names;
  if (EnumContainer(application, names) != SAR_OK) return FALSE;
  // An application without containers passes: there is nothing to contradict.
  if (names.empty()) return TRUE;
  HCONTAINER rsa = nullptr;
  HCONTAINER sm2 = nullptr;
  for (std::string& name : names) {
    HCONTAINER container = nullptr;
    ULONG type = 0;
    if (SKF_OpenContainer(application, &name[0], &container) != SAR_OK ||
        SKF_GetContainerType(container, &type) != SAR_OK) {
      closeResourse(nullptr, nullptr, rsa, sm2);
      return FALSE;
    }
    // The first container of each kind stays open for the checks below. Type and name must both
    // match; later matches and other containers are closed at once.
    if (rsa == nullptr && type == 1 && contains(name, "_RSA")) {
      rsa = container;
    } else if (sm2 == nullptr && type == 2 && contains(name, "_SM2")) {
      sm2 = container;
    } else {
      SKF_CloseContainer(container);
    }
  }
  // Both containers must exist, and the null tests come first so that no null handle reaches the
  // checks. The SM2 container is checked twice, for its signing and its exchange pair.
  const bool valid =
      rsa != nullptr && sm2 != nullptr && verifyRSACert(rsa) && verifySM2Cert(sm2, TRUE) && verifySM2Cert(sm2, FALSE);
  // The application belongs to the caller and stays open, hence the two nulls.
  closeResourse(nullptr, nullptr, rsa, sm2);
  return valid ? TRUE : FALSE;
}

extern "C" BOOL genEncryptSymmKey(const ECCPUBLICKEYBLOB* publicKey, const BYTE* key, ULONG keyLength,
                                  ECCCIPHERBLOB* cipher) {
  if (publicKey == nullptr || key == nullptr || cipher == nullptr) return FALSE;
  return Sm2EncryptToCipherBlob(*publicKey, key, keyLength, cipher) ? TRUE : FALSE;
}

namespace demo {

// Builds a name in GUID form, 38 characters with braces and hyphens. An empty string means that
// random bytes were not available, so callers must test for it before creating a container.
std::string RandomContainerName() {
  unsigned char bytes[16];
  if (genRandom(nullptr, bytes, sizeof bytes) != 0) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string name = "{";
  // Bytes per group, 16 in total; each byte gives two digits, hence groups of 8, 4, 4, 4 and 12.
  const size_t groups[] = {4, 2, 2, 2, 6};
  size_t pos = 0;
  for (size_t group : groups) {
    // A hyphen goes before every group but the first, where pos is still 0.
    if (pos != 0) name.push_back('-');
    for (size_t end = pos + group; pos < end; ++pos) {
      name.push_back(kDigits[bytes[pos] >> 4]);
      name.push_back(kDigits[bytes[pos] & 0x0F]);
    }
  }
  return name + "}";
}

std::vector<unsigned char> Material(const char* hex) {
  const ByteArray bytes = ByteArray(hex).stringToByte();
  return std::vector<unsigned char>(bytes.data(), bytes.data() + bytes.length());
}

// Bounded by the field's size, so a serial that fills it without a NUL is still read correctly.
std::string SerialOf(const DEVINFO& info) {
  return std::string(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber));
}

}  // namespace demo
