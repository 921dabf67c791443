#ifndef TUVK_UKEYDEVICEV5_H
#define TUVK_UKEYDEVICEV5_H

#include "ContainerManager.h"
#include "DeviceConfigFile.h"
#include "SoidStateManager.h"
#include "UKeyDevice.h"

// The bank's key (both editions). Operations hold the device lock for their
// whole body and answer 0x8002 while the device is not connected.
class UKeyDeviceV5 : public UKeyDevice {
 public:
  explicit UKeyDeviceV5(const DeviceDescription& description);
  ~UKeyDeviceV5() override;

  // Connects, reads the device information and the two tables of "P2", and
  // builds the object map.
  UKeyError open() override;
  UKeyError close() override;
  UKeyError getRandom(int n, ByteArray& out) override;
  UKeyError getDeviceInfo(DeviceInfo& info) override;
  UKeyError setTokenName(ByteArray& name) override;
  // type 2 (symmetric keys) or 3 (key pairs), else 0x8001.
  UKeyError enumObjects(int type, std::list<Handle>& objects) override;
  UKeyError getIdleObject(int type, Handle& object, UKeyPin& pin) override;
  UKeyError readSecureObjectAttributes(Handle object, std::map<int, ByteArrayBuffer>& attributes, UKeyPin pin) override;
  void SetDEZO(bool& directLink) override;
  int getPinRetryTimes(bool user) override;
  UKeyError isDefaultPin(bool& isDefault) override;
  UKeyError setLanguageAndCharset(unsigned char language, unsigned char charset) override;
  UKeyError setQuickLoginConfig(bool on) override;
  UKeyError getQuickLoginConfig(bool& on) override;
  UKeyError setCacheFlag(bool on) override;
  UKeyError getCacheFlag(bool* on) override;

  // Reads the key's description of an object: 0, or -1 when the key gives
  // none (or one of another length than 1 or 5 bytes).
  int readSoInfo(int id, SecureObjectInfo& info);
  bool directLink() const { return directLink_ != 0; }

  SecureObject* createSoInstance(int kind, int id) override;
  SecureObject* createSoInstance(int kind, int id, SecureObjectInfo info) override;

 protected:
  bool connected() const { return deviceHandle_.transport != nullptr; }
  int makeObjectMap();
  UKeyError getDeviceInfo_inner(DeviceInfo& info);
  int getPinRetryTimes_inner(bool user);

  SoidStateManager soids_;
  ContainerManager containers_;
  DeviceConfigFile configFile_;
  unsigned char directLink_ = 0;
};

#endif
