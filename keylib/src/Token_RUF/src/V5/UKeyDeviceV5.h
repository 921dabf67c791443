#ifndef TUVK_UKEYDEVICEV5_H
#define TUVK_UKEYDEVICEV5_H

#include "ContainerManager.h"
#include "DeviceConfigFile.h"
#include "SoidStateManager.h"
#include "UKeyDevice.h"

class AsymmObjectV5;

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
  UKeyError updateSecureObjectAttributes(Handle object, std::map<int, ByteArray>& attributes, UKeyPin pin) override;
  UKeyError resetObject(Handle object, UKeyPin& pin) override;
  UKeyError genKeyPair(Handle object, int algorithm, UKeyPin& pin) override;
  UKeyError signature(Handle object, int algorithm, const ByteArray& data, ByteArray& out, UKeyPin& pin) override;
  UKeyError verifySignature(Handle object, const ByteArray& data, int algorithm, const ByteArray& signature,
                            bool& valid) override;
  UKeyError pubKeyEncrypt(Handle object, bool pad, const ByteArray& in, ByteArray& out) override;
  UKeyError prvKeyDecrypt(Handle object, bool pad, const ByteArray& in, ByteArray& out, UKeyPin& pin) override;
  UKeyError writeCert(Handle object, const ByteArray& cert, UKeyPin& pin) override;
  // 16 random bytes and the PIN transport modulus (least significant byte
  // first): the payload of every PIN request.
  UKeyError getProtectKey(ByteArrayBuffer& key) override;
  UKeyError initToken(UKeyPin& pin) override;
  UKeyError enumContainers(std::vector<ContainerInfo>& containers) override;
  UKeyError connectContainer(const ByteArray& name, ContainerInfo& container) override;
  UKeyError createContainer(const ByteArray& name, ContainerInfo& container) override;
  UKeyError updateContainer(const ContainerInfo& container) override;
  UKeyError deleteContainer(const ContainerInfo& container, UKeyPin& pin) override;
  UKeyError verifyPin(UKeyPin& pin, bool user) override;
  UKeyError changePin(bool first, UKeyPin& oldPin, UKeyPin& newPin) override;
  UKeyError reloadPin(UKeyPin& adminPin, UKeyPin& userPin) override;
  UKeyError eccGetZ(Handle& object, const ByteArray& id, ByteArray& z) override;
  UKeyError genPKCS10(Handle& object, unsigned char algorithm, ByteArray& out, UKeyPin& pin) override;
  UKeyError importKeyPair(Handle keyPair, Handle symmetricKey, const ByteArray& publicBlob, const ByteArray& keyBlob,
                          UKeyPin& pin) override;
  // Refuses an envelope longer than 65,535 bytes with 0x8003.
  UKeyError importSM2ExKeyPair(Handle first, Handle second, ByteArray envelope, ByteArray& out) override;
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

  // One fetch of the key's pending result: its status word, 0x8002 when not
  // connected.
  int getUserOperator(ByteArray& answer);
  // One poll step for a confirmation on the key: 1 while it waits, else the
  // code of its answer, which also becomes the device's last error.
  static int getUserOperator(void* device);

  // The user PIN verified or changed. An empty PIN is asked of the user
  // through the pop-up, with the tries left shown after a wrong one; a PIN
  // the caller supplied (or the direct-link PIN cache held) is tried once.
  // On success the caller's PIN holds the form the key accepted.
  UKeyError getUserPinAndVerify(UKeyPin& pin);
  // Both PINs supplied, or both empty (asked); one empty: 0x8001. first
  // replaces the default user PIN, asking only for the new one.
  UKeyError getUserPinAndChange(bool first, UKeyPin& oldPin, UKeyPin& newPin);
  // Confirmed signing: the data shown on the key and in the pop-up (through
  // the display record), signed once the user pressed the key's button.
  UKeyError lcdSignature(Handle object, int algorithm, const ByteArray& data, ByteArray& out,
                         UKeyPin& pin) override;

  SecureObject* createSoInstance(int kind, int id) override;
  SecureObject* createSoInstance(int kind, int id, SecureObjectInfo info) override;

 protected:
  bool connected() const { return deviceHandle_.transport != nullptr; }
  // Device information, the tables of "P2" and the object map of a new connection.
  UKeyError loadFromKey();
  int makeObjectMap();
  UKeyError getDeviceInfo_inner(DeviceInfo& info);
  int getPinRetryTimes_inner(bool user);
  // The key pair under a handle: 0x8002 for none, 0x8004 for another kind,
  // notAPair when it is no key-pair object of this key.
  UKeyError keyPairAt(Handle handle, int notAPair, AsymmObjectV5*& pair) const;
  // The user PIN verified; on failure a cleared PIN makes the next call ask.
  UKeyError userPin(UKeyPin& pin, bool clearOnFailure);
  // The slot's table entry and the object's state.
  UKeyError markState(SecureObject& object, int state);
  // A key pair back to idle: entry 1, the key removed, the certificate overwritten.
  UKeyError resetSteps(Handle handle, UKeyPin& pin);
  ContainerInfo containerInfoOf(const ContainerConfigData& data, bool onlyInUse);
  // Steps of the PIN flows: the key's serial text (what ties the shared PIN
  // records to this key), the PIN asked of the user into working, and the
  // key's button polled until it answers something other than "waiting".
  ByteArray keySerial();
  UKeyError askUserPin(UKeyPin& working);
  UKeyError askChangedPins(bool first, UKeyPin& workingOld, UKeyPin& workingNew);
  int pollButton();
  // The confirmation window shown while the key waits for its button: 0 once
  // pressed (the key's answer in confirmedAnswer_), the pop-up's failure, or
  // the key's answer as the last error.
  UKeyError waitForConfirmation();

  SoidStateManager soids_;
  ContainerManager containers_;
  DeviceConfigFile configFile_;
  unsigned char directLink_ = 0;
};

#endif
