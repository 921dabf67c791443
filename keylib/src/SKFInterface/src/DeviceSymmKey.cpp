// SKF_SetSymmKey: a key set on a device handle lives in the virtual
// container of the device's application "MAROVIA_TUVK_UKEY_APP".

#include "SkfObjects.h"
#include "SymmAlgorithms.h"

namespace {

const char kSymmKeyApplication[] = "MAROVIA_TUVK_UKEY_APP";
const char kVirtualContainer[] = "TUVK_VIRTUAL_CONTAINER_MAROVIA";
// The secure object that stands behind a key set on the device.
constexpr int kSetKeyObject = 0xA0;

}  // namespace

CContainerObj* CApplicationObj::openVirtualContainer() {
  for (CtnInfo& info : containers) {
    if (info.name == kVirtualContainer) return &info.container;
  }
  uint32_t handle = 0;
  if (addContainer(ByteArray(kVirtualContainer), ContainerInfo(), 0, &handle) != SAR_OK) return nullptr;
  CContainerObj* opened = nullptr;
  return getCtnObj(handle, &opened) ? opened : nullptr;
}

ULONG CDeviceObj::setSymmKey(const BYTE* key, ULONG algId, uint32_t* out) {
  CApplicationObj* application = nullptr;
  for (AppInfo& info : applications) {
    if (info.name == kSymmKeyApplication) {
      application = &info.application;
      break;
    }
  }
  if (application == nullptr) return SAR_FAIL;
  CContainerObj* container = application->openVirtualContainer();
  skf::SymmAlgorithm algorithm;
  if (container == nullptr || !skf::getAlgInfo(skf::SymmTable::Device, algId, &algorithm)) return SAR_FAIL;
  uint32_t handle = 0;
  if (!container->genSessionKeyHandle(&handle)) return SAR_FAIL;
  container->setSessionKeyHandle(0, Handle::createHandle(Handle::kSecureObject, kSetKeyObject), handle);
  container->storeSymmKey(algorithm.algorithm, algorithm.mode, key, algorithm.keyLength);
  *out = handle;
  return SAR_OK;
}
