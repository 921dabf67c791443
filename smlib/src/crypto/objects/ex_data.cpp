// Extra-data index allocation for the classes of the SM2 data records.
#include <atomic>

#include "crypto/objects/ovisa_objects.h"

int ovisa_get_ex_new_index(int class_index) {
  static std::atomic<int> next[3] = {0, 0, 0};
  if (class_index < OVISA_EX_INDEX_SM2DSA || class_index > OVISA_EX_INDEX_SM2ED) return -1;
  return next[class_index - OVISA_EX_INDEX_SM2DSA]++;
}
