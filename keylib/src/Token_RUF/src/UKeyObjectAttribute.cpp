/*
 * Builds the attribute list and answers null for an index past its end.
 */
#include "UKeyObjectAttribute.h"

// The clamped count_ sizes items_, so it must be initialised first: 0 gives 1 item, 200 gives 99.
UKeyObjectAttributeContainer::UKeyObjectAttributeContainer(unsigned count)
    : count_(count < 1 ? 1 : (count > kMaxItems ? kMaxItems : count)),
      items_(new UKeyObjectAttribute[count_]) {}

UKeyObjectAttribute* UKeyObjectAttributeContainer::getItem(unsigned index) {
  return index < count_ ? &items_[index] : nullptr;
}

const UKeyObjectAttribute* UKeyObjectAttributeContainer::getItem(unsigned index) const {
  return index < count_ ? &items_[index] : nullptr;
}
