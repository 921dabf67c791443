#ifndef TUVK_SYMMALGORITHMS_H
#define TUVK_SYMMALGORITHMS_H

#include "skf.h"

// The symmetric algorithm ids of the interface (SM1, SSF33 and SM4 in ECB,
// CBC, CFB and OFB) as the key's algorithm and mode codes and key length.
// The device's table gives SM4 the code 40, the containers' table 41; only
// a key stored through the device table under 40 in ECB reaches the
// software SM4 path.
namespace skf {

struct SymmAlgorithm {
  int algorithm = 0;
  int mode = 0;
  unsigned keyLength = 0;
};

constexpr int kSoftwareSm4Algorithm = 40;
constexpr int kEcbMode = 1;

enum class SymmTable { Device, Container };

// false for an algorithm id that is not in the table.
bool getAlgInfo(SymmTable table, ULONG algId, SymmAlgorithm* info);

}  // namespace skf

#endif
