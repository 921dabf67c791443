#ifndef TUVK_STATUSWORDS_H
#define TUVK_STATUSWORDS_H

#include <initializer_list>

#include "UKeyError.h"

// The key's status word turned into a result that keeps it: the first pair
// whose status word matches gives the code, otherwise fallback.
struct StatusCode {
  int statusWord;
  int code;
};

inline UKeyError mapStatus(int statusWord, std::initializer_list<StatusCode> table, int fallback) {
  for (const StatusCode& entry : table) {
    if (entry.statusWord == statusWord) return UKeyError(entry.code, statusWord);
  }
  return UKeyError(fallback, statusWord);
}

constexpr int kSwOk = 0x9000;
constexpr int kSwWaitButton = 0x6F00;

#endif
