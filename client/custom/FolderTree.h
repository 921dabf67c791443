#pragma once
// Walks over a folder tree of the user's, as the program folder's remake
// and the removal of what it leaves use them: every step goes through a
// descriptor opened without following a link, and each decision is taken
// on what was opened.

#include <dirent.h>
#include <sys/types.h>

#include <string>
#include <vector>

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

// How deep the walks go: each holds a descriptor per folder on its way.
constexpr int kMaxDepth = 64;

// The refusal text of a folder past kMaxDepth.
std::string TooDeep(const std::string& strPath);

// At most this many of the user's files a notice names; the rest it counts.
constexpr size_t kNamedFiles = 10;

// Paths of the user's files, the first kNamedFiles kept (each with why),
// all counted.
struct NamedFiles {
  std::vector<std::string> vecNamed;
  long nCount = 0;
  void Add(const std::string& strPath, const std::string& strWhy) {
    if (vecNamed.size() < kNamedFiles) vecNamed.push_back(strPath + " (" + strWhy + ")");
    ++nCount;
  }
  void Merge(const NamedFiles& inner) {
    for (const std::string& strNamed : inner.vecNamed)
      if (vecNamed.size() < kNamedFiles) vecNamed.push_back(strNamed);
    nCount += inner.nCount;
  }
  // The named paths (strBelow taken off their start), then the count of
  // the rest.
  std::string Text(const std::string& strBelow = std::string()) const {
    std::string strText;
    for (const std::string& strNamed : vecNamed)
      strText += (strText.empty() ? "" : ", ") +
                 (strNamed.compare(0, strBelow.size(), strBelow) == 0 ? strNamed.substr(strBelow.size()) : strNamed);
    if (nCount > static_cast<long>(vecNamed.size()))
      strText += " and " + std::to_string(nCount - static_cast<long>(vecNamed.size())) + " more";
    return strText;
  }
};

// What a removal had to leave: entries of other users it cannot remove,
// with the first such owner; and the user's own entries that stay, named
// below the folder removed (nBase: the length of its path and a slash).
struct Kept {
  explicit Kept(std::string::size_type nBaseLength) : nBase(nBaseLength) {}
  std::string::size_type nBase;
  bool bAny = false;
  uid_t owner = 0;
  NamedFiles own;     // the user's entries that stay, with why
  bool bUnread = false;  // another user's folder that could not be read stays
  long nRemoved = 0;  // entries of the user's own that did go
  void Add(uid_t uid) {
    if (!bAny) owner = uid;
    bAny = true;
  }
  void KeepOwn(const std::string& strPath, const std::string& strWhy) {
    own.Add(strPath.size() > nBase ? strPath.substr(nBase) : strPath, strWhy);
  }
  bool Holds() const { return bAny || own.nCount > 0; }
  void Merge(const Kept& inner) {
    if (inner.bAny) Add(inner.owner);
    bUnread = bUnread || inner.bUnread;
    own.Merge(inner.own);
    nRemoved += inner.nRemoved;
  }
};

// The folder a leftover's files are compared with before they go: a file of
// the user's is removed only where that folder holds a regular file of hers
// at the same place with the same bytes. kNoTarget: no comparison,
// everything of the user's goes (her own unfinished copy); -1: a folder the
// program folder lacks, so every file of hers below it stays.
constexpr int kNoTarget = -2;

// Whether others can reach the folder open at fd: open when it, or any
// folder or regular file in it at any depth, has group or other bits
// (something others could reach, or could have reached and kept open).
// Links are not judged by their bits; a sub-folder that cannot be opened
// (another user's) is not entered. kTooDeep (strDeep names where) when the
// user's own folders go deeper than the check can follow.
enum class Reach { kPrivate, kOpen, kTooDeep };
Reach OpenToOthers(int fd, const std::string& strPath, int nDepth, std::string& strDeep);

// True when the folder open at fd holds a regular file of the user's, in it
// or in one of the user's own folders at any depth: what a remake would
// copy. Other users' folders are entered only with bEnterTheirs (where the
// user can read them). A leftover kept for another user's entries holds none
// in her own folders; one of the user's own folders that cannot be read
// counts as holding some.
bool HoldsOwnFiles(int fd, int nDepth, bool bEnterTheirs = false);

// Copies the user's own regular files and folders (at any depth) of the
// folder open at fdFrom into the empty private folder open at fdTo; links,
// other users' entries and anything else stay behind. A folder of another
// user's that the user can read and that holds files of hers (her sticky
// folder in a folder left open, say) is copied as a folder of the user's
// with only those files. Each entry is opened first and copied as opened
// (a file as its data up to the size it had then, its holes kept as holes):
// where another user swaps two names meanwhile (in a folder of his), each
// copy holds what was read, and the removal compares by bytes. What of the
// user's cannot be read (or lies too deep) stays out, noted in notCopied;
// false (strError) only when the new folder cannot take a copy.
bool CopyOwnTree(int fdFrom, int fdTo, const std::string& strPath, int nDepth, NamedFiles& notCopied,
                 std::string& strError);

// Closes the folder open at fd and the user's own folders in it, at any
// depth, to others (0700), where the user can; in other users' folders she
// can read, only her folders are closed. Closed, nobody else can add to
// her folders, rename or remove in them, or set their times: a leftover is
// closed before it is read, and so is a folder before a remake copies it.
// True when a mode was changed; pvecFound gets each mode changed as it was.
struct FolderMode {
  dev_t dev;
  ino_t ino;
  mode_t mode;
};
bool CloseToOthers(int fd, int nDepth, std::vector<FolderMode>* pvecFound = nullptr);

// Gives each folder that CloseToOthers closed back the mode it found: the
// folder open at fd and the folders in it at any depth, each matched by
// what was opened (device and inode), the inner ones first.
void GiveBackModes(int fd, int nDepth, const std::vector<FolderMode>& vecFound);

// Removes the folder pszName of the folder open at fdParent with all it
// holds (links are removed, never followed). With pbClosed it is closed to
// others first (*pbClosed: whether that changed a mode). With pKept,
// another user's entries that cannot go stay in it, and so do the user's
// entries that cannot go or files that the program folder open at fdTarget
// lacks with their bytes (each noted in pKept); the folder then stays too
// (true). In a folder another user can rename in (his), none of his entries
// is touched, and one of the user's goes only once moved into a private
// folder of hers in the top one and found there to be the entry decided on
// (a file compared): so his renames cannot make it another.
bool RemoveTree(int fdParent, const char* pszName, const std::string& strPath, std::string& strError,
                Kept* pKept = nullptr, int fdTarget = kNoTarget, bool* pbClosed = nullptr);

}  // namespace foldertree
