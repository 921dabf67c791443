#ifndef TUVK_TEST_ENUMENTRIES_H
#define TUVK_TEST_ENUMENTRIES_H

#include <string>
#include <vector>

// Splits a key enumeration list (each entry the node path, two product-id
// bytes and a zero byte) into its entries, up to `used` bytes or the first
// empty entry.
inline std::vector<std::string> enumEntries(const char* list, int used) {
  std::vector<std::string> out;
  int offset = 0;
  while (offset < used && list[offset] != '\0') {
    const std::string entry(list + offset);
    out.push_back(entry);
    offset += static_cast<int>(entry.size()) + 1;
  }
  return out;
}

#endif
