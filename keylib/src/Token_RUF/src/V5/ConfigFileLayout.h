#ifndef TUVK_CONFIGFILELAYOUT_H
#define TUVK_CONFIGFILELAYOUT_H

// Layout of the key's configuration file "P2" (1312 bytes): the secure-object
// table, the token name, the quick-login flag and the container table.
namespace configfile {

const unsigned kFileSize = 1312;

const int kSoTableOffset = 0;
const unsigned kSoTableSize = 126;  // 42 entries of (id, kind, state)
const unsigned kSoEntrySize = 3;

const int kTokenNameOffset = 127;
const unsigned kTokenNameSize = 32;  // characters and a terminating zero

const int kQuickLoginOffset = 255;

const unsigned kContainerCount = 8;
const int kContainerHeaderOffset = 256;
const unsigned kContainerHeaderSize = 4;  // used flag, first id, second id, type
const int kContainerNameOffset = 320;
const unsigned kContainerNameSize = 65;  // characters and a terminating zero
// The span read for the container table: the headers up to the last name.
const unsigned kContainerAreaSize = 1056;

// The container table in memory: per container its header and its name.
const unsigned kContainerEntrySize = kContainerHeaderSize + kContainerNameSize;
const unsigned kContainerTableSize = kContainerCount * kContainerEntrySize;

}  // namespace configfile

#endif
