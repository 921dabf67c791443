// The container functions of the SKF interface.

#include <cstring>

#include "SkfExport.h"

namespace {

// The key's container table holds 64 characters of a name and a zero byte.
constexpr size_t kMaxContainerName = 64;

}  // namespace

// On success the manager stores the new container's handle through phContainer, which is why null
// is refused before anything is created on the key.
extern "C" ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  return skf::Guarded([&]() -> ULONG {
    if (hApplication == nullptr || szContainerName == nullptr || phContainer == nullptr) return SAR_INVALIDPARAMERR;
    // strnlen stops after 65 bytes, so an unterminated name is not read further. A name of 64
    // characters gives 64 and passes; anything longer gives 65 and is refused, since the table has
    // no room for it.
    if (strnlen(szContainerName, kMaxContainerName + 1) > kMaxContainerName) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hApplication, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.createContainer(h, szContainerName, phContainer);
    });
  });
}

// Takes the application's handle and a name, so the container need not be open. Unlike creation,
// no length limit is applied here; the name goes to the manager as it is.
extern "C" ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  return skf::Guarded([&]() -> ULONG {
    if (hApplication == nullptr || szContainerName == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hApplication, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.deleteContainer(h, szContainerName);
    });
  });
}

extern "C" ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
  return skf::Guarded([&]() -> ULONG {
    if (hApplication == nullptr || szContainerName == nullptr || phContainer == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hApplication, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.openContainer(h, szContainerName, phContainer);
    });
  });
}

// The handle is passed by value, so the caller's variable keeps its old number after closing and
// must not be used again.
extern "C" ULONG SKF_CloseContainer(HCONTAINER hContainer) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [](CSkfInterfaceManager& m, uint32_t h) { return m.closeContainer(h); });
  });
}

extern "C" ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  return skf::Guarded([&]() -> ULONG {
    // Only the size pointer is required. szContainerName may be null and is handed on unchanged,
    // so the manager has to tell a size query from a real listing.
    if (hApplication == nullptr || pulSize == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hApplication, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.enumContainer(h, szContainerName, pulSize);
    });
  });
}

// Works on a container handle, not on the application and a name, so the container has to be
// opened or created first.
extern "C" ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
  return skf::Guarded([&]() -> ULONG {
    if (hContainer == nullptr || pulContainerType == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hContainer, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.getContainerType(h, pulContainerType);
    });
  });
}
