/*
 * Default answers of the device base class: the operations below return UKEY_NOT_SUPPORTED at
 * once, apart from SetDEZO, so a derived class overrides what its key can do. The defaults leave
 * their parameters unnamed, so they write no output and change no device state, and a caller must
 * look at the return code before it reads a result. Only construction and destruction deal with
 * members here; the destructor frees the secure objects the device still owns.
 */
#include "UKeyDevice.h"

// Construction and the operations that need a key, which only a derived
// device class can carry out.

UKeyDevice::UKeyDevice(const DeviceDescription& description, int kind) : description_(description), kind_(kind) {}

// The derived part is already gone, so this virtual call runs the base clearObjectMap even if a
// derived class overrides it. Objects that need the derived device for their clean-up must be
// cleared in the derived destructor.
UKeyDevice::~UKeyDevice() { clearObjectMap(); }

UKeyError UKeyDevice::open() { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::close() { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::getRandom(int, ByteArray&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::getDeviceInfo(DeviceInfo&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::setTokenName(ByteArray&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::enumObjects(int, std::list<Handle>&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::getIdleObject(int, Handle&, UKeyPin&) { return UKEY_NOT_SUPPORTED; }
// The PIN comes by value here and in the update below, but by reference in operations such as
// resetObject. An override must match this exactly, or calls through the base still end here.
UKeyError UKeyDevice::readSecureObjectAttributes(Handle, std::map<int, ByteArrayBuffer>&, UKeyPin) {
  return UKEY_NOT_SUPPORTED;
}
UKeyError UKeyDevice::updateSecureObjectAttributes(Handle, std::map<int, ByteArray>&, UKeyPin) {
  return UKEY_NOT_SUPPORTED;
}
UKeyError UKeyDevice::resetObject(Handle, UKeyPin&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::genKeyPair(Handle, int, UKeyPin&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::signature(Handle, int, const ByteArray&, ByteArray&, UKeyPin&) { return UKEY_NOT_SUPPORTED; }
// The bool stays as the caller set it, so a true left from before means nothing without UKEY_OK.
UKeyError UKeyDevice::verifySignature(Handle, const ByteArray&, int, const ByteArray&, bool&) {
  return UKEY_NOT_SUPPORTED;
}
UKeyError UKeyDevice::pubKeyEncrypt(Handle, bool, const ByteArray&, ByteArray&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::prvKeyDecrypt(Handle, bool, const ByteArray&, ByteArray&, UKeyPin&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::lcdSignature(Handle, int, const ByteArray&, ByteArray&, UKeyPin&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::writeCert(Handle, const ByteArray&, UKeyPin&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::getProtectKey(ByteArrayBuffer&) { return UKEY_NOT_SUPPORTED; }
// With no return code, a caller cannot learn from this call that the flag was dropped.
void UKeyDevice::SetDEZO(bool&) {}
UKeyError UKeyDevice::initToken(UKeyPin&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::enumContainers(std::vector<ContainerInfo>&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::connectContainer(const ByteArray&, ContainerInfo&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::createContainer(const ByteArray&, ContainerInfo&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::updateContainer(const ContainerInfo&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::deleteContainer(const ContainerInfo&, UKeyPin&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::verifyPin(UKeyPin&, bool) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::changePin(bool, UKeyPin&, UKeyPin&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::reloadPin(UKeyPin&, UKeyPin&) { return UKEY_NOT_SUPPORTED; }
// The error code comes back as a plain int, so a caller must tell it apart from a real count:
// 0x8004 would read as 32772 tries.
int UKeyDevice::getPinRetryTimes(bool) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::isDefaultPin(bool&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::setLanguageAndCharset(unsigned char, unsigned char) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::eccGetZ(Handle&, const ByteArray&, ByteArray&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::setQuickLoginConfig(bool) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::getQuickLoginConfig(bool&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::genPKCS10(Handle&, unsigned char, ByteArray&, UKeyPin&) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::setCacheFlag(bool) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::getCacheFlag(bool*) { return UKEY_NOT_SUPPORTED; }
UKeyError UKeyDevice::importKeyPair(Handle, Handle, const ByteArray&, const ByteArray&, UKeyPin&) {
  return UKEY_NOT_SUPPORTED;
}
UKeyError UKeyDevice::importSM2ExKeyPair(Handle, Handle, ByteArray, ByteArray&) { return UKEY_NOT_SUPPORTED; }
