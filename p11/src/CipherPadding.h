#ifndef TUVK_P11_CIPHERPADDING_H
#define TUVK_P11_CIPHERPADDING_H

#include "ByteArray.h"

namespace p11 {

// The CBC_PAD rule: n bytes of value n, 1 <= n <= block (a whole block
// when the data already ends on a block boundary).
void padding(const ByteArray& data, unsigned block, ByteArray& out);
// false when the data does not end in such padding.
bool unPadding(const ByteArray& data, unsigned block, ByteArray& out);

}  // namespace p11

#endif
