/*
 * Holds the state of the key's PIN, key-pair and symmetric slots in a map ordered by slot id. init
 * fills it from the stored table of three-byte entries, or from the default table when the key has
 * none, and the queries then answer from the map. updateSoidState changes one entry, writes the
 * complete table back to "P2" and undoes the change in memory if that fails.
 */
#include "SoidStateManager.h"

#include "CardLayer.h"
#include "ConfigFileLayout.h"
#include "UKeyError.h"

using namespace configfile;

namespace {

const int kSwOk = 0x9000;
const ByteArray kFileId("P2");

const int kKindPin = 1;
const int kKindSymmetric = 2;
const int kKindKeyPair = 3;
const int kStateUnknown = 0;
const int kStateIdle = 1;
const int kStateKeyPair = 2;
const int kStateCertificate = 3;
const unsigned char kFirstKeyPairId = 0x81;

void appendEntry(ByteArray& table, unsigned char id, unsigned char kind, unsigned char state) {
  table.append(id);
  table.append(kind);
  table.append(state);
}

}  // namespace

// Gives 2 + 8 + 9 = 19 entries, 57 bytes, in ascending id order, the same order serialise
// produces.
ByteArray SoidStateManager::defaultTable() {
  ByteArray table;
  appendEntry(table, 1, kKindPin, kStateIdle);
  appendEntry(table, 2, kKindPin, kStateIdle);
  for (unsigned char id = 0x81; id <= 0x88; ++id) appendEntry(table, id, kKindKeyPair, kStateIdle);
  for (unsigned char id = 0xA1; id <= 0xA9; ++id) appendEntry(table, id, kKindSymmetric, kStateIdle);
  return table;
}

bool SoidStateManager::init(const ByteArray& stored) {
  const ByteArray table = stored.isEmpty() || stored.at(0) == 0 ? defaultTable() : stored;
  entries_.clear();
  // The loop condition ignores one or two stray bytes at the end. A zero in any of the three bytes
  // ends the table, so the unused rest of the stored area is not taken for entries. A repeated id
  // keeps its last entry.
  for (unsigned pos = 0; pos + kSoEntrySize <= table.length(); pos += kSoEntrySize) {
    const unsigned char id = table.at(pos), kind = table.at(pos + 1), state = table.at(pos + 2);
    if (id == 0 || kind == 0 || state == 0) break;
    entries_[id] = SoidInfo{kind, state};
  }
  return true;
}

// PIN and symmetric slots are listed whatever their state, key pairs only when they hold
// something; idle pairs are found through getIdleSoid. False means no table is loaded, while a
// kind without matches gives true and an empty list.
bool SoidStateManager::enumSoidByType(const DeviceHandle& handle, int kind, std::vector<unsigned char>& ids) {
  if (entries_.empty()) return false;
  ids.clear();
  for (auto& [id, info] : entries_) {
    if (info.kind != kind) continue;
    if (kind == kKindPin || kind == kKindSymmetric) {
      ids.push_back(id);
    } else if (kind == kKindKeyPair && id >= kFirstKeyPairId) {
      if (info.state == kStateUnknown) {
        // Learnt from the key now, listed from the next call on.
        ByteArray publicKey;
        c_readPlainPubKey(handle, id, publicKey);
        info.state = publicKey.isEmpty() || publicKey.at(0) == 0 ? kStateIdle : kStateKeyPair;
      } else if (info.state != kStateIdle) {
        ids.push_back(id);
      }
    }
  }
  return true;
}

int SoidStateManager::getIdleSoid(int kind, unsigned char& id) const {
  if (entries_.empty()) return UKEY_SO_TABLE_EMPTY;
  if (kind < 1 || kind > 4) return UKEY_BAD_ARGUMENT;
  // Kinds 1, 2 and 4 are valid arguments but have no search for a free slot.
  if (kind != kKindKeyPair) return UKEY_NOT_SUPPORTED;
  // The map is ordered, so the lowest idle id is chosen: with 0x81 in use and 0x82 idle, the
  // answer is 0x82. Nothing is reserved; the same id comes back until updateSoidState marks it.
  for (const auto& [candidate, info] : entries_) {
    if (candidate >= kFirstKeyPairId && info.kind == kKindKeyPair && info.state == kStateIdle) {
      id = candidate;
      return UKEY_OK;
    }
  }
  return UKEY_NO_FREE_OBJECT;
}

int SoidStateManager::getSoidState(unsigned char id, int& state) const {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.kind == 0) return UKEY_BAD_DATA;
  state = found->second.state;
  return UKEY_OK;
}

ByteArray SoidStateManager::serialise() const {
  ByteArray table;
  for (const auto& [id, info] : entries_)
    appendEntry(table, id, static_cast<unsigned char>(info.kind), static_cast<unsigned char>(info.state));
  return table;
}

int SoidStateManager::updateSoidState(const DeviceHandle& handle, unsigned char id, int state) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return UKEY_BAD_DATA;
  // A zero byte ends the stored table: such a state would hide this entry and
  // every later one from the next reader.
  if (state < kStateIdle || state > kStateCertificate) return UKEY_BAD_DATA;
  // serialise reads the map, so the new state has to be in it before the table is built. The old
  // state is kept so that either failure below can restore it.
  const int previous = found->second.state;
  found->second.state = state;
  const ByteArray table = serialise();
  if (c_selectFile(handle, kFileId) != kSwOk) {
    found->second.state = previous;
    return UKEY_SELECT_FILE_FAILED;
  }
  if (c_updateBinFile(handle, kSoTableOffset, static_cast<int>(table.length()), table) != kSwOk) {
    found->second.state = previous;
    return UKEY_WRITE_FILE_FAILED;
  }
  return UKEY_OK;
}
