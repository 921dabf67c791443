/*
 * Keeps the key's container table in memory and changes it entry by entry. init takes a whole
 * table; lookups then work on that copy without touching the key, and the public methods refuse to
 * run until a table of the right length is there. Create, update and delete all end in
 * modifyContainer, which builds a complete entry, writes it to file "P2" if asked, and only then
 * copies it into table_. A created container therefore reaches the key with its first
 * updateContainer.
 */
#include "ContainerManager.h"

#include "CardLayer.h"
#include "ConfigFileLayout.h"
#include "UKeyError.h"

using namespace configfile;

namespace {

const int kSwOk = 0x9000;
const ByteArray kFileId("P2");
const unsigned char kUsed = 1;

// A name as stored: the characters up to the first zero byte.
ByteArray textOf(const ByteArray& field) {
  const unsigned end = field.indexOf(static_cast<unsigned char>(0));
  return end == ByteArray::npos ? field : field.left(end);
}

// The file is selected before each write, so the bytes go to "P2" whatever was selected before. A
// failed selection skips the write.
bool writeField(const DeviceHandle& handle, int offset, const ByteArray& bytes) {
  return c_selectFile(handle, kFileId) == kSwOk &&
         c_updateBinFile(handle, offset, static_cast<int>(bytes.length()), bytes) == kSwOk;
}

}  // namespace

// A table of the wrong length is refused and the one held before stays in use.
bool ContainerManager::init(const ByteArray& table) {
  if (table.length() != kContainerTableSize) return false;
  table_ = table;
  return true;
}

bool ContainerManager::valid() const { return table_.length() == kContainerTableSize; }

// Only the value 1 counts as used; any other flag byte makes the entry free. Like the other index
// helpers it does no checks of its own: the caller has to make sure of valid() and of an index
// below kContainerCount.
bool ContainerManager::used(unsigned index) const { return table_.at(index * kContainerEntrySize) == kUsed; }

ByteArray ContainerManager::nameAt(unsigned index) const {
  return textOf(table_.sub(index * kContainerEntrySize + kContainerHeaderSize, kContainerNameSize));
}

// An entry is 69 bytes long, so entry 2 starts at byte 138: its flag is there, the ids at 139 and
// 140, the type at 141, and the name from 142 on.
ContainerConfigData ContainerManager::dataAt(unsigned index) const {
  const unsigned base = index * kContainerEntrySize;
  ContainerConfigData data;
  data.firstKeyId = table_.at(base + 1);
  data.secondKeyId = table_.at(base + 2);
  data.type = table_.at(base + 3);
  data.name = nameAt(index);
  return data;
}

// Both sides are cut at their first zero byte, so "abc" followed by a zero and more bytes still
// finds "abc". If two used entries had the same name, the lower index would win.
int ContainerManager::find(const ByteArray& name) const {
  const ByteArray wanted = textOf(name);
  if (wanted.isEmpty()) return -1;
  // An unused entry may still carry a name (a deletion clears the header
  // first); it is free, not a container.
  for (unsigned i = 0; i < kContainerCount; ++i)
    if (used(i) && nameAt(i) == wanted) return static_cast<int>(i);
  return -1;
}

int ContainerManager::enumContainer(std::vector<ContainerConfigData>& list) const {
  if (!valid()) return UKEY_BAD_DATA;
  list.clear();
  for (unsigned i = 0; i < kContainerCount; ++i)
    if (used(i)) list.push_back(dataAt(i));
  return UKEY_OK;
}

// Works on the table in memory alone, so it also finds a container that was created but not yet
// written. data is left untouched on failure.
int ContainerManager::connectContainer(const DeviceHandle&, const ByteArray& name, ContainerConfigData& data) const {
  if (!valid()) return UKEY_BAD_DATA;
  if (name.isEmpty() || name.at(0) == 0) return UKEY_BAD_DATA;
  const int index = find(name);
  if (index < 0) return UKEY_CONTAINER_TABLE_FAILED;
  data = dataAt(static_cast<unsigned>(index));
  return UKEY_OK;
}

int ContainerManager::createContainer(const DeviceHandle&, const ByteArray& name, ContainerConfigData& data) {
  if (!valid()) return UKEY_BAD_DATA;
  const ByteArray wanted = textOf(name);
  // A longer name would run past its field into the next entry.
  if (wanted.length() > kMaxNameLength) return UKEY_BAD_DATA;
  int freeIndex = -1;
  for (unsigned i = 0; i < kContainerCount && freeIndex < 0; ++i)
    if (!used(i)) freeIndex = static_cast<int>(i);
  // An existing name is looked for before the table is reported full, so creating a container
  // again succeeds even when all entries are taken, and hands back its present ids and type.
  const int existing = find(wanted);
  if (existing >= 0) {
    data = dataAt(static_cast<unsigned>(existing));
    return UKEY_OK;
  }
  if (freeIndex < 0) return UKEY_NO_FREE_CONTAINER;
  // With write false the device handle is not used, which is why an empty one will do. The entry
  // now counts as used in memory, so the next create picks another one.
  modifyContainer(DeviceHandle(), freeIndex, wanted, 0, 0, 0, false);
  data = ContainerConfigData();
  data.name = wanted;
  return UKEY_OK;
}

// The entry is found by the name in data, so an update changes the ids and the type but cannot
// rename a container.
int ContainerManager::updateContainer(const DeviceHandle& handle, const ContainerConfigData& data) {
  if (!valid()) return UKEY_BAD_DATA;
  const int index = find(data.name);
  if (index < 0) return -1;
  return modifyContainer(handle, index, textOf(data.name), data.firstKeyId, data.secondKeyId, data.type, true);
}

int ContainerManager::deleteContainer(const DeviceHandle& handle, const ByteArray& name) {
  if (!valid()) return UKEY_BAD_DATA;
  const int index = find(name);
  if (index < 0) return -1;
  // The empty name tells modifyContainer to build an all-zero entry, which is a free one.
  return modifyContainer(handle, index, ByteArray(), 0, 0, 0, true);
}

int ContainerManager::modifyContainer(const DeviceHandle& handle, int index, const ByteArray& name,
                                      unsigned char firstKeyId, unsigned char secondKeyId, unsigned char type,
                                      bool write) {
  if (!valid()) return UKEY_BAD_DATA;
  if (index < 0 || index >= static_cast<int>(kContainerCount)) return -1;
  const ByteArray text = textOf(name);
  if (text.length() > kMaxNameLength) return UKEY_BAD_DATA;

  // Starting from zeros clears what a longer earlier name left behind: "abc" fills bytes 4 to 6,
  // and bytes 7 to 68 become zero.
  ByteArray entry(static_cast<unsigned char>(0), kContainerEntrySize);
  if (!text.isEmpty()) {
    entry.setAt(0, kUsed);
    entry.setAt(1, firstKeyId);
    entry.setAt(2, secondKeyId);
    entry.setAt(3, type);
    for (unsigned i = 0; i < text.length(); ++i) entry.setAt(kContainerHeaderSize + i, text.at(i));
  }
  if (write) {
    const ByteArray header = entry.left(kContainerHeaderSize);
    const ByteArray nameField = entry.sub(kContainerHeaderSize, kContainerNameSize);
    // The file keeps all headers together and all names together, unlike table_. Entry 2 has its
    // header 8 bytes into the header area and its name 130 bytes into the name area.
    const int headerOffset = kContainerHeaderOffset + static_cast<int>(kContainerHeaderSize) * index;
    const int nameOffset = kContainerNameOffset + static_cast<int>(kContainerNameSize) * index;
    // An interrupted change leaves the old entry or an unused one: a new name
    // is in place before its header marks it used, and a deleted entry is
    // marked unused before its name goes.
    const bool written = text.isEmpty()
                             ? writeField(handle, headerOffset, header) && writeField(handle, nameOffset, nameField)
                             : writeField(handle, nameOffset, nameField) && writeField(handle, headerOffset, header);
    if (!written) return -1;
  }
  // Memory follows only after both writes succeeded, so a failed write leaves table_ as it was.
  const unsigned base = static_cast<unsigned>(index) * kContainerEntrySize;
  for (unsigned i = 0; i < kContainerEntrySize; ++i) table_.setAt(base + i, entry.at(i));
  return UKEY_OK;
}
