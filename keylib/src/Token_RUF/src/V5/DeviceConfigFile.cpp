/*
 * Gives access to the fields of the configuration file "P2" by their offsets. init has to come
 * first, since every access goes through select, which fails without a handle. The secure-object
 * and container tables are read into members and served from there until clearIdxData or another
 * init empties them. The token name and the quick-login flag go to the key on each call.
 */
#include "DeviceConfigFile.h"

#include "CardLayer.h"
#include "ConfigFileLayout.h"
#include "UKeyError.h"

using namespace configfile;

namespace {

const int kSwOk = 0x9000;
const ByteArray kFileId("P2");

const unsigned char kQuickLoginOn = 1;
const unsigned char kQuickLoginOff = 2;

// What a reset key holds: the two PINs and the eight key-pair slots, all
// idle; no symmetric slots, no name, no containers.
ByteArray resetImage() {
  // Each entry is an id, a kind and a state. Two PIN entries take 6 bytes and the eight key pairs
  // 24, so the table fills bytes 0 to 29; the zeros after it end the table for a reader.
  ByteArray image;
  image.append(ByteArray((const unsigned char*)"\x01\x01\x01\x02\x01\x01", 6));
  for (unsigned char id = 0x81; id <= 0x88; ++id) {
    image.append(id);
    image.append(static_cast<unsigned char>(3));
    image.append(static_cast<unsigned char>(1));
  }
  image.append(ByteArray(static_cast<unsigned char>(0), kFileSize - image.length()));
  return image;
}

}  // namespace

const char DeviceConfigFile::kDefaultTokenName[] = "MAROVIA USBKey";

void DeviceConfigFile::init(const DeviceHandle& handle) {
  handle_ = &handle;
  // Tables cached from an earlier connection must not be served for the new one.
  clearIdxData();
}

bool DeviceConfigFile::select() const { return handle_ != nullptr && c_selectFile(*handle_, kFileId) == kSwOk; }

bool DeviceConfigFile::readSoInfo() {
  if (!select()) return false;
  ByteArray table;
  if (c_readBinFile(*handle_, kSoTableOffset, kSoTableSize, table) != kSwOk) return false;
  soTable_ = table;
  return true;
}

bool DeviceConfigFile::readContainerInfo() {
  if (!select()) return false;
  ByteArray area;
  if (c_readBinFile(*handle_, kContainerHeaderOffset, kContainerAreaSize, area) != kSwOk) return false;
  // A short answer is refused here, since the loop below cuts every header and name out of the
  // area by fixed offsets.
  if (area.length() < kContainerAreaSize) return false;
  ByteArray table;
  const unsigned nameStart = kContainerNameOffset - kContainerHeaderOffset;
  for (unsigned i = 0; i < kContainerCount; ++i) {
    // Joins each header with its name, the layout ContainerManager expects. For container 2, area
    // bytes 8 to 11 and the 65 bytes at nameStart + 130 become table bytes 138 to 206.
    table.append(area.sub(kContainerHeaderSize * i, kContainerHeaderSize));
    table.append(area.sub(nameStart + kContainerNameSize * i, kContainerNameSize));
  }
  containerTable_ = table;
  return true;
}

bool DeviceConfigFile::getSoidState(ByteArray& out) {
  // An empty cache means "not read yet", so the key is asked only then. A failed read leaves out
  // unchanged.
  if (soTable_.isEmpty() && !readSoInfo()) return false;
  out = soTable_;
  return true;
}

bool DeviceConfigFile::getContainerInfo(ByteArray& out) {
  if (containerTable_.isEmpty() && !readContainerInfo()) return false;
  out = containerTable_;
  return true;
}

bool DeviceConfigFile::getTokenName(ByteArrayBuffer& name) {
  if (!select()) return false;
  ByteArray stored;
  if (c_readBinFile(*handle_, kTokenNameOffset, kTokenNameSize, stored) != kSwOk) return false;
  name.clear();
  if (stored.isEmpty() || stored.at(0) == 0) {
    name = ByteArray(kDefaultTokenName);
    return true;
  }
  const unsigned end = stored.indexOf(static_cast<unsigned char>(0));
  name = end == ByteArray::npos ? stored : stored.left(end);
  return true;
}

bool DeviceConfigFile::setTokenName(ByteArray& name) {
  // The terminating zero counts towards the field, so the longest name is kTokenNameSize - 1
  // bytes. Only the name and its zero are written: "AB" over "WXYZ" leaves "AB", a zero and "Z",
  // which getTokenName reads as "AB". An empty name brings the default name back.
  ByteArray field = name;
  field.append(static_cast<unsigned char>(0));
  if (field.length() > kTokenNameSize) return false;
  if (!select()) return false;
  return c_updateBinFile(*handle_, kTokenNameOffset, static_cast<int>(field.length()), field) == kSwOk;
}

int DeviceConfigFile::getQuickLoginFlag(bool& on) {
  if (!select()) return UKEY_SELECT_FILE_FAILED;
  ByteArray flag;
  if (c_readBinFile(*handle_, kQuickLoginOffset, 1, flag) != kSwOk || flag.isEmpty()) return UKEY_READ_FILE_FAILED;
  // A zero byte, a flag not yet set, counts as on. That is why off is stored as 2 and not as 0.
  on = flag.at(0) == 0 || flag.at(0) == kQuickLoginOn;
  return 0;
}

int DeviceConfigFile::setQuickLoginFlag(bool on) {
  if (!select()) return UKEY_SELECT_FILE_FAILED;
  const unsigned char value = on ? kQuickLoginOn : kQuickLoginOff;
  if (c_updateBinFile(*handle_, kQuickLoginOffset, 1, ByteArray(&value, 1)) != kSwOk) return UKEY_WRITE_FILE_FAILED;
  return 0;
}

void DeviceConfigFile::clearIdxData() {
  soTable_.clear();
  containerTable_.clear();
}

// Overwrites the whole file. The cached tables keep their old contents until they are cleared or
// read again.
bool DeviceConfigFile::resetDeviceConfigFile() {
  if (!select()) return false;
  const ByteArray image = resetImage();
  return c_updateBinFile(*handle_, 0, static_cast<int>(image.length()), image) == kSwOk;
}
