// The device functions of the SKF interface.

#include <cstring>

#include "SkfExport.h"

namespace {

// The key's token name field holds 31 characters and a zero byte.
constexpr size_t kMaxLabelLength = 31;

}  // namespace

// bPresent is ignored, so both of its values get the same answer. pulSize is required, while a
// null szNameList is passed on to enumDev.
extern "C" ULONG SKF_EnumDev(BOOL /*bPresent*/, LPSTR szNameList, ULONG* pulSize) {
  return skf::Guarded([&]() -> ULONG {
    if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithManager([&](CSkfInterfaceManager& m) { return m.enumDev(szNameList, pulSize); });
  });
}

extern "C" ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  return skf::Guarded([&]() -> ULONG {
    if (szName == nullptr || phDev == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithManager([&](CSkfInterfaceManager& m) { return m.connectDev(szName, phDev); });
  });
}

// The caller's handle is an opaque pointer. WithHandle gives the lambda its uint32_t value, which
// is the form the manager's methods take.
extern "C" ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hDev, [](CSkfInterfaceManager& m, uint32_t h) { return m.disconnectDev(h); });
  });
}

extern "C" ULONG SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
  return skf::Guarded([&]() -> ULONG {
    if (szDevName == nullptr || pulDevState == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithManager([&](CSkfInterfaceManager& m) { return m.getDevState(szDevName, pulDevState); });
  });
}

extern "C" ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr || pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hDev, [&](CSkfInterfaceManager& m, uint32_t h) { return m.getDevInfo(h, pDevInfo); });
  });
}

extern "C" ULONG SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) {
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr || szLabel == nullptr) return SAR_INVALIDPARAMERR;
    // Looks at 32 bytes at most, so a label without a zero byte is not read further. 31 characters
    // give 31 and pass; 32 or more give 32 and are refused below, not cut short.
    const size_t length = strnlen(szLabel, kMaxLabelLength + 1);
    // An empty label is refused too, so this function cannot be used to clear the name.
    if (length == 0 || length > kMaxLabelLength) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hDev, [&](CSkfInterfaceManager& m, uint32_t h) { return m.setTokenInfo(h, szLabel); });
  });
}

extern "C" ULONG SKF_InitDevice(DEVHANDLE hDev) {
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hDev, [&](CSkfInterfaceManager& m, uint32_t h) { return m.initDev(h); });
  });
}

// No device authentication key exists in this library.
extern "C" ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
  // The arguments are checked before the fixed answer: a malformed call gets SAR_INVALIDPARAMERR,
  // a well-formed one SAR_NOTSUPPORTYETERR. The handle is only compared with null, not resolved,
  // so a stale one gets the second answer as well.
  if (hDev == nullptr || pbAuthData == nullptr || ulLen == 0) return SAR_INVALIDPARAMERR;
  return SAR_NOTSUPPORTYETERR;
}

// This function and the three after it look at no argument, so even a null handle gets
// SAR_NOTSUPPORTYETERR, unlike in SKF_DevAuth.
extern "C" ULONG SKF_ChangeDevAuthKey(DEVHANDLE, BYTE*, ULONG) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_LockDev(DEVHANDLE, ULONG) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_UnlockDev(DEVHANDLE) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_Transmit(DEVHANDLE, BYTE*, ULONG, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }
