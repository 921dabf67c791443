/*
 * Carries attributes between a caller's map and the token API's item list. A read fills the list
 * with the map's ids and current buffers, calls the token and copies the values back; an update
 * fills the list and passes it on. Items and map entries are paired by position alone, which works
 * because a std::map iterates in ascending id order each time, so the loops before and after the
 * read must walk the same unchanged map.
 */
#include "ObjectAttributes.h"

#include "TokenApi.h"
#include "UKeyObjectAttribute.h"

UKeyError Wrap_T_ReadObjAttribute(Handle device, Handle object, std::map<int, ByteArrayBuffer>& attributes,
                                  UKeyPin& pin) {
  if (attributes.empty()) return UKEY_OK;
  // Must come before the list is built: the size is narrowed to unsigned next, and getItem is then
  // asked for one position per entry.
  if (attributes.size() > UKeyObjectAttributeContainer::kMaxItems) return UKEY_BAD_ARGUMENT;
  UKeyObjectAttributeContainer items(static_cast<unsigned>(attributes.size()));
  unsigned index = 0;
  for (const auto& entry : attributes) {
    UKeyObjectAttribute* item = items.getItem(index++);
    item->id = entry.first;
    item->value.append(entry.second.data(), entry.second.length());
  }
  const UKeyError result = T_ReadObjAttribute(device, object, items, pin);
  // On failure the map still holds what the caller put in, since no value has been copied back
  // yet.
  if (result != UKEY_OK) return result;
  index = 0;
  for (auto& entry : attributes) {
    const UKeyObjectAttribute* item = items.getItem(index++);
    // Cleared first because append would otherwise add the value read behind the caller's old
    // bytes.
    entry.second.clear();
    entry.second.append(item->value.data(), item->value.length());
  }
  return result;
}

UKeyError Wrap_T_UpdateObjAttribute(Handle device, Handle object, const std::map<int, ByteArray>& attributes,
                                    UKeyPin& pin) {
  if (attributes.empty()) return UKEY_OK;
  if (attributes.size() > UKeyObjectAttributeContainer::kMaxItems) return UKEY_BAD_ARGUMENT;
  UKeyObjectAttributeContainer items(static_cast<unsigned>(attributes.size()));
  unsigned index = 0;
  for (const auto& entry : attributes) {
    UKeyObjectAttribute* item = items.getItem(index++);
    item->id = entry.first;
    item->value.append(entry.second);
  }
  return T_UpdateObjAttribute(device, object, items, pin);
}
