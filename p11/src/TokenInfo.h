#ifndef TUVK_P11_TOKENINFO_H
#define TUVK_P11_TOKENINFO_H

#include "Cryptoki.h"

#include <cstddef>

#include "SlotObject.h"

namespace p11 {

// Fills the token information of a slot; false when the key could not be
// read (the slot may then be gone: see SlotFunctions.h).
bool ZQ_GetTokenInfo(SlotObject* slot, CK_TOKEN_INFO* info);

// Copies text into a blank-padded field without a terminating zero.
void PadField(unsigned char* field, std::size_t width, const char* text, std::size_t length);
void PadField(unsigned char* field, std::size_t width, const char* text);

}  // namespace p11

#endif
