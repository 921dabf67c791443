// The module's frame: the function list, start-up and the library information.
#include <pthread.h>

#include <cstring>

#include "P11Export.h"
#include "SlotObject.h"
#include "SlotFunctions.h"
#include "SlotManage.h"
#include "TokenInfo.h"

namespace p11 {
std::mutex& ModuleLock() {
  static std::mutex lock;
  return lock;
}

namespace {
// The thread's current hold, in a POSIX thread key rather than a
// thread_local: the module is loaded with dlopen, and a thread_local of a
// loaded module lives in dynamic TLS, which each thread allocates on first
// use (__tls_get_addr). The leak check of the AddressSanitizer runtime the
// sanitizer build uses (GCC 12) guesses the size of such a block from the
// bytes before it; when the block lands 16 bytes into a page it reads the
// allocator's chunk header as that size and start, and its exit-time scan
// of a made-up range crashes ("Tracer caught signal 11"). The key is made
// on first use and deleted when the module is unloaded.
class CurrentHoldKey {
 public:
  CurrentHoldKey() { made_ = pthread_key_create(&key_, nullptr) == 0; }
  ~CurrentHoldKey() {
    if (made_) pthread_key_delete(key_);
  }
  CurrentHoldKey(const CurrentHoldKey&) = delete;
  CurrentHoldKey& operator=(const CurrentHoldKey&) = delete;

  ModuleHold* get() const { return made_ ? static_cast<ModuleHold*>(pthread_getspecific(key_)) : nullptr; }
  void set(ModuleHold* hold) {
    if (made_) pthread_setspecific(key_, hold);
  }

 private:
  pthread_key_t key_{};
  bool made_ = false;
};

CurrentHoldKey& currentHold() {
  static CurrentHoldKey key;
  return key;
}
}  // namespace

ModuleHold::~ModuleHold() {
  if (lock_.owns_lock()) unlock();
}

void ModuleHold::lock() {
  lock_.lock();
  previous_ = currentHold().get();
  currentHold().set(this);
}

void ModuleHold::unlock() {
  currentHold().set(previous_);
  // The slots removed meanwhile are deleted here, under the lock.
  kept_.clear();
  lock_.unlock();
}

ModuleHold* ModuleHold::current() { return currentHold().get(); }

void ModuleHold::keep(std::shared_ptr<SlotObject> slot) {
  for (const auto& kept : kept_) {
    if (kept == slot) return;
  }
  kept_.push_back(std::move(slot));
}
}  // namespace p11

namespace {

CK_FUNCTION_LIST g_functionList = {
    {2, 20},
    C_Initialize, C_Finalize, C_GetInfo, C_GetFunctionList, C_GetSlotList, C_GetSlotInfo, C_GetTokenInfo,
    C_GetMechanismList, C_GetMechanismInfo, C_InitToken, C_InitPIN, C_SetPIN, C_OpenSession, C_CloseSession,
    C_CloseAllSessions, C_GetSessionInfo, C_GetOperationState, C_SetOperationState, C_Login, C_Logout,
    C_CreateObject, C_CopyObject, C_DestroyObject, C_GetObjectSize, C_GetAttributeValue, C_SetAttributeValue,
    C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal, C_EncryptInit, C_Encrypt, C_EncryptUpdate,
    C_EncryptFinal, C_DecryptInit, C_Decrypt, C_DecryptUpdate, C_DecryptFinal, C_DigestInit, C_Digest,
    C_DigestUpdate, C_DigestKey, C_DigestFinal, C_SignInit, C_Sign, C_SignUpdate, C_SignFinal,
    C_SignRecoverInit, C_SignRecover, C_VerifyInit, C_Verify, C_VerifyUpdate, C_VerifyFinal,
    C_VerifyRecoverInit, C_VerifyRecover, C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate,
    C_DecryptVerifyUpdate, C_GenerateKey, C_GenerateKeyPair, C_WrapKey, C_UnwrapKey, C_DeriveKey,
    C_SeedRandom, C_GenerateRandom, C_GetFunctionStatus, C_CancelFunction, C_WaitForSlotEvent,
};

}  // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  return p11::Guarded([&]() -> CK_RV {
    if (ppFunctionList == nullptr) return CKR_ARGUMENTS_BAD;
    *ppFunctionList = &g_functionList;
    return CKR_OK;
  });
}

// The locking arguments are not needed: every function takes the module lock.
extern "C" CK_RV C_Initialize(CK_VOID_PTR) {
  return p11::Guarded([&]() -> CK_RV {
    const std::vector<DeviceDescription> keys = p11::WithoutModuleLock([] { return ::Wrap_T_EnumDevice(); });
    for (const DeviceDescription& key : keys) p11::SlotManage::instance().addDevice(key);
    return CKR_OK;
  });
}

// Slots, sessions and caches live until the process ends.
extern "C" CK_RV C_Finalize(CK_VOID_PTR) {
  return p11::Guarded([&]() -> CK_RV { return CKR_OK; });
}

extern "C" CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
  return p11::Guarded([&]() -> CK_RV {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    pInfo->cryptokiVersion = {2, 20};
    p11::PadField(pInfo->manufacturerID, sizeof(pInfo->manufacturerID), "TUVK VANT");
    pInfo->flags = 0;
    p11::PadField(pInfo->libraryDescription, sizeof(pInfo->libraryDescription), "VANT PKCS#11 DLL V2");
    pInfo->libraryVersion = {1, 0};
    return CKR_OK;
  });
}
