/*
 * Lists emulated keys by scanning a directory for sockets whose names carry the vendor and product
 * ids. Each call to list scans again, so the result follows sockets that come and go, and a
 * directory that cannot be opened gives an empty list.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "KeySource.h"

namespace {

// The emulator names each plugged key's socket "<node>-<vid>-<pid>.sock" with
// the ids as four hexadecimal digits, e.g. "sg3-1677-700b.sock".
bool parseSocketName(const std::string& name, KeyNode* key) {
  const std::string suffix = ".sock";
  if (name.size() <= suffix.size() + 10 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string stem = name.substr(0, name.size() - suffix.size());
  unsigned vid = 0, pid = 0;
  char dash1 = 0, dash2 = 0;
  int consumed = 0;
  // The ids are taken from the end, so the node part may itself contain dashes.
  const std::string ids = stem.substr(stem.size() - 10);
  // The count of 10 requires the whole tail to be read: "-1677-70zz" still yields four values but
  // stops after 8 characters.
  if (std::sscanf(ids.c_str(), "%c%4x%c%4x%n", &dash1, &vid, &dash2, &pid, &consumed) != 4 || consumed != 10 ||
      dash1 != '-' || dash2 != '-')
    return false;
  key->vendorId = vid;
  key->productId = pid;
  return true;
}

class EmulatedKeySource : public KeySource {
 public:
  explicit EmulatedKeySource(std::string directory) : directory_(std::move(directory)) {}

  std::vector<KeyNode> list() override {
    std::vector<KeyNode> nodes;
    DIR* dir = opendir(directory_.c_str());
    if (dir == nullptr) return nodes;
    while (dirent* entry = readdir(dir)) {
      KeyNode key;
      if (!parseSocketName(entry->d_name, &key)) continue;
      key.node = directory_ + "/" + entry->d_name;
      struct stat st;
      // lstat does not follow links, so a symbolic link to a socket is skipped.
      if (lstat(key.node.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
      nodes.push_back(key);
    }
    closedir(dir);
    // readdir promises no order. The sort is by text, so sg10 comes before sg3.
    std::sort(nodes.begin(), nodes.end(), [](const KeyNode& a, const KeyNode& b) { return a.node < b.node; });
    return nodes;
  }

 private:
  std::string directory_;
};

}  // namespace

std::unique_ptr<KeySource> makeEmulatedKeySource(const std::string& directory) {
  return std::make_unique<EmulatedKeySource>(directory);
}
