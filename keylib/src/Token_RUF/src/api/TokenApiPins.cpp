// The token API's PIN and container functions.

#include <vector>

#include "TokenApi.h"
#include "TokenApiCall.h"

using tokenapi::onDevice;

// The PIN is passed by reference, so the device works on the caller's own object and not on a
// copy.
UKeyError T_VerifyPin(Handle device, UKeyPin& pin) {
  return onDevice(device, [&](UKeyDevice& d) { return d.verifyPin(pin, true); });
}

UKeyError T_ChangePin(Handle device, bool firstPin, UKeyPin& oldPin, UKeyPin& newPin) {
  return onDevice(device, [&](UKeyDevice& d) { return d.changePin(firstPin, oldPin, newPin); });
}

UKeyError T_ReloadPin(Handle device, UKeyPin& adminPin, UKeyPin& userPin) {
  // Tested before the device look-up: an empty PIN is answered as a bad argument even when the
  // handle is bad too.
  if (adminPin.isEmpty() || userPin.isEmpty()) return UKEY_BAD_ARGUMENT;
  return onDevice(device, [&](UKeyDevice& d) { return tokenapi::zeroOnSuccess(d.reloadPin(adminPin, userPin)); });
}

// One int carries both the number of tries and the error: 0x8002 (32770) stands for no such
// device, so callers must test for it before using the value as a count. This is why it takes the
// DeviceUse itself instead of calling onDevice, which returns a UKeyError.
int T_GetPinRetryTimes(Handle device) {
  DeviceUse use = DeviceHandleManage::getInstance().useDevice(device);
  if (!use) return UKEY_BAD_HANDLE;
  return use->getPinRetryTimes(true);
}

// isDefault is written by the device call alone; check the returned code before reading it.
UKeyError T_IsDefaultPin(Handle device, bool& isDefault) {
  return onDevice(device, [&](UKeyDevice& d) { return d.isDefaultPin(isDefault); });
}

UKeyError T_EnumContainer(Handle device, std::vector<ContainerInfo>& containers) {
  return onDevice(device, [&](UKeyDevice& d) { return d.enumContainers(containers); });
}

UKeyError T_ConnectContainer(Handle device, const ByteArray& name, ContainerInfo& container) {
  return onDevice(device, [&](UKeyDevice& d) { return d.connectContainer(name, container); });
}

UKeyError T_CreateContainer(Handle device, const ByteArray& name, ContainerInfo& container) {
  return onDevice(device, [&](UKeyDevice& d) { return d.createContainer(name, container); });
}

UKeyError T_UpdateContainerInfo(Handle device, const ContainerInfo& container) {
  return onDevice(device, [&](UKeyDevice& d) { return d.updateContainer(container); });
}

UKeyError T_DeleteContainer(Handle device, const ByteArray& name, UKeyPin& pin) {
  // The look-up by name and the deletion share one hold of the device lock, so another thread's
  // token API call cannot change the container in between. A failed look-up returns its own code,
  // and the PIN is not used.
  return onDevice(device, [&](UKeyDevice& d) -> UKeyError {
    ContainerInfo found;
    const UKeyError rc = d.connectContainer(name, found);
    if (rc != UKEY_OK) return rc;
    return d.deleteContainer(found, pin);
  });
}
