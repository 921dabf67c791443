#pragma once
// Looks over the user's program folder, changing nothing in it but the
// modes of her inner folders found open to others: every step goes through
// a descriptor opened without following a link, and each decision is taken
// on what was opened.

#include <dirent.h>
#include <sys/types.h>

#include <string>

namespace foldertree {

// strWhat + " " + strPath + "：" + the text of errno.
std::string SystemError(const std::string& strWhat, const std::string& strPath);

// The names in the folder open at fd, "." and ".." left out. Read through a
// descriptor of its own: a dup would share (and move) the caller's reading
// position. When it cannot be opened, errno says why.
class FolderNames {
 public:
  explicit FolderNames(int fd);
  ~FolderNames();
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;

  bool IsOpen() const { return m_pDir != nullptr; }
  // The next name, or null after the last.
  const char* Next();

 private:
  DIR* m_pDir = nullptr;
};

// How deep the look goes: it holds a descriptor per folder on its way.
constexpr int kMaxDepth = 64;

// Whether the folder open at fd (this user's) is open to others: when its
// top grants group or other users any access, or it or any entry at any
// depth in it (a file, folder, link, FIFO, anything) is not this user's, or
// a folder of hers in it cannot be read (what it holds cannot be known).
// Below a private top an entry's own mode counts for nothing: nobody else
// can reach it. Each inner folder of hers that grants others anything is
// closed (its group and other bits cleared) through the descriptor this
// look opened, before its entries are listed, so that one who kept a
// descriptor of it from an open time can add nothing after the look; her
// files are left as they are. Links are never followed. The look stops at
// the first entry that makes the folder open: nothing after it is looked
// at or closed. kTooDeep (strDeep names where) when her private folders go
// deeper than kMaxDepth and nothing else in it is open.
enum class Reach { kPrivate, kOpen, kTooDeep };
Reach OpenToOthers(int fd, const std::string& strPath, std::string& strDeep);

}  // namespace foldertree
