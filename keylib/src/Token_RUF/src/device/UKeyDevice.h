#ifndef TUVK_UKEYDEVICE_H
#define TUVK_UKEYDEVICE_H

#include <list>
#include <map>
#include <vector>

#include "ByteArray.h"
#include "DeviceDescription.h"
#include "DeviceHandle.h"
#include "DeviceRecords.h"
#include "Handle.h"
#include "UKeyError.h"
#include "UKeyPin.h"

class SecureObject;

// One opened key. Every device operation of the token API is a virtual
// operation here; the base answers 0x8004 to those that need the key and
// itself keeps the device's secure objects (handed out as object handles)
// and runs the software cipher and hash sessions.
//
// A device is not safe for two threads at once: the token API runs its
// operations one at a time under the device's lock (DeviceUse), which
// covers the object map, the sessions and every table the derived class
// keeps, also where an operation needs no cross-process lock.
class UKeyDevice {
 public:
  // A new bank key device for the description; the caller owns it.
  static UKeyDevice* createInstance(const DeviceDescription& description);

  // kind: non-zero allows sessions with symmetric keys held on the key.
  UKeyDevice(const DeviceDescription& description, int kind);
  // Deletes every object still in the map.
  virtual ~UKeyDevice();

  UKeyDevice(const UKeyDevice&) = delete;
  UKeyDevice& operator=(const UKeyDevice&) = delete;

  int addRef() { return ++refCount_; }
  int reduceRef() { return --refCount_; }
  UKeyError getLastError() const { return lastError_; }
  // The description the device was opened with (empty once it is closed).
  const DeviceDescription& getDescription() const { return description_; }
  // The connection the device's objects send their commands over.
  const DeviceHandle& getDeviceHandle() const { return deviceHandle_; }

  virtual UKeyError open();
  virtual UKeyError close();
  virtual UKeyError getRandom(int n, ByteArray& out);
  virtual UKeyError getDeviceInfo(DeviceInfo& info);
  virtual UKeyError setTokenName(ByteArray& name);
  virtual UKeyError enumObjects(int type, std::list<Handle>& objects);
  virtual UKeyError getIdleObject(int type, Handle& object, UKeyPin& pin);
  virtual UKeyError readSecureObjectAttributes(Handle object, std::map<int, ByteArrayBuffer>& attributes, UKeyPin pin);
  virtual UKeyError updateSecureObjectAttributes(Handle object, std::map<int, ByteArray>& attributes, UKeyPin pin);
  virtual UKeyError resetObject(Handle object, UKeyPin& pin);
  virtual UKeyError genKeyPair(Handle object, int algorithm, UKeyPin& pin);
  virtual UKeyError signature(Handle object, int algorithm, const ByteArray& data, ByteArray& out, UKeyPin& pin);
  virtual UKeyError verifySignature(Handle object, const ByteArray& data, int algorithm, const ByteArray& signature,
                                    bool& valid);
  virtual UKeyError pubKeyEncrypt(Handle object, bool pad, const ByteArray& in, ByteArray& out);
  virtual UKeyError prvKeyDecrypt(Handle object, bool pad, const ByteArray& in, ByteArray& out, UKeyPin& pin);
  virtual UKeyError lcdSignature(Handle object, int algorithm, const ByteArray& data, ByteArray& out, UKeyPin& pin);
  virtual UKeyError writeCert(Handle object, const ByteArray& cert, UKeyPin& pin);
  virtual UKeyError getProtectKey(ByteArrayBuffer& key);
  // Sets the direct-link flag; the base ignores it.
  virtual void SetDEZO(bool& directLink);
  virtual UKeyError initToken(UKeyPin& pin);
  virtual UKeyError enumContainers(std::vector<ContainerInfo>& containers);
  virtual UKeyError connectContainer(const ByteArray& name, ContainerInfo& container);
  virtual UKeyError createContainer(const ByteArray& name, ContainerInfo& container);
  virtual UKeyError updateContainer(const ContainerInfo& container);
  virtual UKeyError deleteContainer(const ContainerInfo& container, UKeyPin& pin);
  virtual UKeyError verifyPin(UKeyPin& pin, bool user);
  virtual UKeyError changePin(bool first, UKeyPin& oldPin, UKeyPin& newPin);
  virtual UKeyError reloadPin(UKeyPin& adminPin, UKeyPin& userPin);
  // Tries left; the base answers the plain number 0x8004.
  virtual int getPinRetryTimes(bool user);
  virtual UKeyError isDefaultPin(bool& isDefault);

  // Software sessions, one per algorithm code at a time: a new init of a
  // code starts over on the same object and handle.
  virtual UKeyError symmCalcInit(bool encrypt, int algorithm, int mode, int padding, int reserved, const ByteArray& key,
                                 const ByteArray& iv, Handle& session);
  virtual UKeyError symmCalcUpdate(Handle session, const ByteArray& in, ByteArray& out);
  virtual UKeyError symmCalcFinal(Handle session, ByteArray& out);
  virtual UKeyError hashCalcInit(Handle& session, int algorithm);
  virtual UKeyError hashCalcUpdate(Handle session, const ByteArray& data);
  virtual UKeyError hashCalcFinal(Handle session, ByteArray& out);

  virtual UKeyError setLanguageAndCharset(unsigned char language, unsigned char charset);
  virtual UKeyError eccGetZ(Handle& object, const ByteArray& id, ByteArray& z);
  virtual UKeyError setQuickLoginConfig(bool on);
  virtual UKeyError getQuickLoginConfig(bool& on);
  virtual UKeyError genPKCS10(Handle& object, unsigned char algorithm, ByteArray& out, UKeyPin& pin);
  virtual UKeyError setCacheFlag(bool on);
  virtual UKeyError getCacheFlag(bool* on);
  virtual UKeyError importKeyPair(Handle signingPair, Handle importedPair, const ByteArray& wrappedKey,
                                  const ByteArray& keyPair, UKeyPin& pin);
  virtual UKeyError importSM2ExKeyPair(Handle signingPair, Handle importedPair, ByteArray envelope, ByteArray& out);

  // The object map, ordered by handle id; the device owns what it holds.
  virtual Handle getSecureObjectHandle(int id);
  virtual SecureObject* getSecureObject(Handle handle) const;
  // Stores the object under the object handle of its id, deleting one stored
  // there before; false for no object.
  virtual bool addSecureObject(SecureObject* object, Handle& handle);
  // Takes the entry out without deleting the object.
  virtual bool removeSecureObject(Handle handle);
  virtual int clearObjectMap();

  virtual SecureObject* createSoInstance(int kind, int id) = 0;
  virtual SecureObject* createSoInstance(int kind, int id, SecureObjectInfo info) = 0;

 protected:
  DeviceHandle deviceHandle_;
  DeviceDescription description_;
  DeviceInfo deviceInfo_;  // empty until read
  int refCount_ = 0;
  UKeyError lastError_;              // the key's last answer while it waits for its button
  ByteArrayBuffer confirmedAnswer_;  // the key's answer once the user confirmed on it
  std::map<Handle, SecureObject*> objects_;
  int cacheFlag_ = 0;
  int kind_;

 private:
  // The object stored under the session handle of id, made by the derived
  // class when there is none yet; it then holds info.
  UKeyError sessionObject(int kind, int id, const SecureObjectInfo& info, Handle& handle, SecureObject*& object);
  // The stored object of a running session of the given kind (0x8002 while
  // the device is not connected or for an unknown handle, 0x8004 for
  // another kind).
  UKeyError sessionInUse(Handle session, int kind, SecureObject*& object) const;
};

#endif
