// The application functions of the SKF interface, and the file functions,
// which the key does not offer (it has no SKF file system).

#include "SkfExport.h"

extern "C" ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return skf::Guarded([&]() -> ULONG {
    // A null szAppName is passed on rather than refused; the handle and the size pointer are
    // required.
    if (hDev == nullptr || pulSize == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hDev, [&](CSkfInterfaceManager& m, uint32_t h) { return m.enumApplication(h, szAppName, pulSize); });
  });
}

extern "C" ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  // The null checks run inside the guard and before the handle is resolved, so a refused call
  // never reaches the manager. The lambda's stated ULONG return type lets the error constant and
  // the manager's result leave through one type.
  return skf::Guarded([&]() -> ULONG {
    if (hDev == nullptr || szAppName == nullptr || phApplication == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hDev, [&](CSkfInterfaceManager& m, uint32_t h) {
      return m.openApplication(h, szAppName, phApplication);
    });
  });
}

extern "C" ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
  return skf::Guarded([&]() -> ULONG {
    if (hApplication == nullptr) return SAR_INVALIDPARAMERR;
    return skf::WithHandle(hApplication, [](CSkfInterfaceManager& m, uint32_t h) { return m.closeApplication(h); });
  });
}

extern "C" ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                       LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD /*dwCreateFileRights*/,
                                       HAPPLICATION* phApplication) {
  // Arguments are judged before support: a retry count of 0 or a null pointer gives
  // SAR_INVALIDPARAMERR, while a well-formed call gets SAR_NOTSUPPORTYETERR. In neither case is
  // *phApplication written.
  if (hDev == nullptr || szAppName == nullptr || szAdminPin == nullptr || dwAdminPinRetryCount == 0 ||
      szUserPin == nullptr || dwUserPinRetryCount == 0 || phApplication == nullptr)
    return SAR_INVALIDPARAMERR;
  return SAR_NOTSUPPORTYETERR;
}

extern "C" ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
  if (hDev == nullptr || szAppName == nullptr) return SAR_INVALIDPARAMERR;
  return SAR_NOTSUPPORTYETERR;
}

// Unlike the application calls above, the file functions look at no argument: even null handles
// get SAR_NOTSUPPORTYETERR, and output parameters stay as the caller left them.
extern "C" ULONG SKF_CreateFile(HAPPLICATION, LPSTR, ULONG, ULONG, ULONG) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_DeleteFile(HAPPLICATION, LPSTR) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_EnumFiles(HAPPLICATION, LPSTR, ULONG*) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_GetFileInfo(HAPPLICATION, LPSTR, FILEATTRIBUTE*) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_ReadFile(HAPPLICATION, LPSTR, ULONG, ULONG, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_WriteFile(HAPPLICATION, LPSTR, ULONG, BYTE*, ULONG) { return SAR_NOTSUPPORTYETERR; }
