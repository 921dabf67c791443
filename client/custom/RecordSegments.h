#pragma once
// The System V keys of the client's shared records. Each record's segment
// is keyed from the program folder (ftok of the folder and the record's
// id), so a folder's keys go with its inode: a folder set aside takes them
// along, and no later start finds them.

#include <sys/stat.h>
#include <sys/types.h>

namespace sharememory {
constexpr int kMulStringId = 0;
constexpr int kCookieId = 1;
constexpr int kBrowserErrorId = 2;
constexpr int kLocalFilePathId = 68;
constexpr int kUKeyId = 4;
constexpr int kRecordIds[] = {kMulStringId, kCookieId, kBrowserErrorId, kLocalFilePathId, kUKeyId};
}  // namespace sharememory

// The key ftok gives for the folder st and nId.
key_t RecordKey(const struct stat& stFolder, int nId);

// Removes this user's segment at key; another user's is left alone.
void RemoveOwnSegment(key_t key);

// Removes this user's segments at the records' keys of the folder st.
void RemoveFolderSegments(const struct stat& stFolder);
