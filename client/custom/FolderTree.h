#pragma once
// Looks over the user's program folder without changing anything in it:
// every step goes through a descriptor opened without following a link, and
// each decision is taken on what was opened.

#include <dirent.h>
#include <sys/types.h>

#include <string>

namespace foldertree {

// strWhat + " " + strPath + ": " + the text of errno.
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

// Whether the folder open at fd (this user's) is open to others: when it,
// or any entry at any depth in it, grants group or other users any access
// (a symbolic link's own mode counts for nothing: a link of hers is hers),
// or any entry in it (a file, folder, link, FIFO, anything) is not this
// user's. A folder of hers that cannot be read counts as open: what it
// holds cannot be known. It only looks (fstatat without following links)
// and stops at the first open entry: a folder open at its top has none of
// its entries looked at. kTooDeep (strDeep names where) when her private
// folders go deeper than kMaxDepth.
enum class Reach { kPrivate, kOpen, kTooDeep };
Reach OpenToOthers(int fd, const std::string& strPath, std::string& strDeep);

}  // namespace foldertree
