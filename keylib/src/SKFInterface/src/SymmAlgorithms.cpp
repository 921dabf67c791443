/*
 * Turns an interface algorithm id into an algorithm code, mode and key length by a linear search
 * of one constant table, whose rows hold the device's and the containers' codes side by side.
 */
#include "SymmAlgorithms.h"

namespace skf {

namespace {

struct Row {
  ULONG algId;
  int deviceAlgorithm;
  int containerAlgorithm;
  int mode;
};

// Modes: 1 ECB, 2 CBC, 4 CFB, 3 OFB. Every key is 16 bytes.
constexpr Row kRows[] = {
    {SGD_SM1_ECB, 38, 38, 1},   {SGD_SM1_CBC, 38, 38, 2},   {SGD_SM1_CFB, 38, 38, 4},   {SGD_SM1_OFB, 38, 38, 3},
    {SGD_SSF33_ECB, 39, 39, 1}, {SGD_SSF33_CBC, 39, 39, 2}, {SGD_SSF33_CFB, 39, 39, 4}, {SGD_SSF33_OFB, 39, 39, 3},
    {SGD_SM4_ECB, 40, 41, 1},   {SGD_SM4_CBC, 40, 41, 2},   {SGD_SM4_CFB, 40, 41, 4},   {SGD_SM4_OFB, 40, 41, 3},
};

}  // namespace

bool getAlgInfo(SymmTable table, ULONG algId, SymmAlgorithm* info) {
  for (const Row& row : kRows) {
    if (row.algId != algId) continue;
    // SGD_SM4_CBC gives 40 for Device and 41 for Container, both with mode 2.
    info->algorithm = table == SymmTable::Device ? row.deviceAlgorithm : row.containerAlgorithm;
    info->mode = row.mode;
    info->keyLength = 16;
    return true;
  }
  // An unknown id leaves *info as the caller passed it.
  return false;
}

}  // namespace skf
