#ifndef TUVK_CSKFINTERFACEMANAGER_H
#define TUVK_CSKFINTERFACEMANAGER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "DeviceDescription.h"
#include "SkfObjects.h"
#include "UKeyPin.h"
#include "skf.h"

// The process's one manager behind every SKF export: the device list of the
// last enumeration, the connected devices and the PIN that may be reused.
// Its callers hold the module lock; handles arrive as 32-bit values. The
// module lock guards these tables only: a method hands everything that
// reaches the key (the token API's device and cross-process locks, key
// commands, the PIN dialog, the confirmation window, the button) to
// WithoutModuleLock under the key's work lock (skf::KeyWork), on copies of
// what it needs, and takes the lock again only to record the result on the
// same objects (by handle and id) when they are still there.
class CSkfInterfaceManager {
 public:
  static CSkfInterfaceManager& getInstance();

  bool isReady() const { return bReady; }

  ULONG enumDev(LPSTR nameList, ULONG* size);
  ULONG connectDev(const char* name, DEVHANDLE* device);
  ULONG disconnectDev(uint32_t device);
  ULONG getDevState(const char* name, ULONG* state);
  ULONG getDevInfo(uint32_t device, DEVINFO* info);
  ULONG setTokenInfo(uint32_t device, const char* label);
  // After an initialisation the key's user PIN is the default one: a PIN
  // verified earlier no longer holds.
  ULONG initDev(uint32_t device);

  // Digests on a connected device; a digest handle names its device in the
  // device bits.
  ULONG digestInit(uint32_t device, ULONG algId, ECCPUBLICKEYBLOB* publicKey, BYTE* id, ULONG idLength,
                   uint32_t* hash);
  ULONG digest(uint32_t hash, const BYTE* data, ULONG length, BYTE* out, ULONG* outLength);
  ULONG digestUpdate(uint32_t hash, const BYTE* data, ULONG length);
  ULONG digestFinal(uint32_t hash, BYTE* out, ULONG* outLength);

  // Key pairs, certificates and public keys of a container. Generation and
  // imports prepare the key's container table first; the PIN they pass is
  // the one this key accepted, or none.
  ULONG genRSAKeyPair(uint32_t container, ULONG bits, RSAPUBLICKEYBLOB* blob);
  ULONG genECCKeyPair(uint32_t container, ECCPUBLICKEYBLOB* blob);
  ULONG importRSAKeyPair(uint32_t container);
  ULONG importECCKeyPair(uint32_t container, const ENVELOPEDKEYBLOB* blob);
  ULONG importCertificate(uint32_t container, bool sign, const ByteArray& cert);
  ULONG exportCertificate(uint32_t container, bool sign, BYTE* out, ULONG* length);
  ULONG exportPublicKey(uint32_t container, bool sign, BYTE* out, ULONG* length);

  // The connected device whose SKF handle equals the value exactly.
  bool getDevObjByDevHandle(uint32_t device, CDeviceObj** object);
  // The work lock of the key that a handle of any level names; null when
  // no such device is connected.
  std::shared_ptr<std::recursive_mutex> keyWorkFor(uint32_t handle);
  // The objects under a handle when they are still those with that id (not
  // closed, nor closed and opened again meanwhile); null otherwise.
  CDeviceObj* sameDevice(uint32_t device, uint64_t id);
  CApplicationObj* sameApplication(uint32_t application, uint64_t id);
  CContainerObj* sameContainer(uint32_t container, uint64_t id);
  // Whether the last connection went to a direct-link key.
  bool directLink() const { return bDEZO; }

  // Applications, PINs and containers.
  ULONG enumApplication(uint32_t device, LPSTR names, ULONG* size);
  ULONG openApplication(uint32_t device, const char* name, HAPPLICATION* application);
  ULONG closeApplication(uint32_t application);
  // pin null: the PIN this key accepted earlier in the process, else the
  // pop-up asks.
  ULONG verifyPIN(uint32_t application, ULONG type, const char* pin, ULONG* retryCount);
  ULONG changPIN(uint32_t application, ULONG type, const char* oldPin, const char* newPin, ULONG* retryCount);
  ULONG getPINInfo(uint32_t application, ULONG type, ULONG* maxRetry, ULONG* remainRetry, BOOL* defaultPin);
  ULONG clearSecureState(uint32_t application);
  ULONG createContainer(uint32_t application, const char* name, HCONTAINER* container);
  ULONG deleteContainer(uint32_t application, const char* name);
  ULONG openContainer(uint32_t application, const char* name, HCONTAINER* container);
  ULONG closeContainer(uint32_t container);
  ULONG enumContainer(uint32_t application, LPSTR names, ULONG* size);
  ULONG getContainerType(uint32_t container, ULONG* type);

  // Handle lookups; each answers false when the handle names no open object.
  bool getAppObjByAppHandle(uint32_t application, CApplicationObj** object);
  bool getAppObjByCtnHandle(uint32_t container, CApplicationObj** object);
  bool getCtnObjByCtnHandle(uint32_t container, CContainerObj** object);
  // A session-key or MAC handle's container.
  bool getCtnObjByObjHandle(uint32_t key, CContainerObj** object);

  // The process's user PIN belongs to the key that accepted it (by serial).
  // The PIN to hand to the key with this serial: that PIN, or empty, so
  // that the device layer asks the user.
  UKeyPin userPinFor(const ByteArray& serial) const;
  // Whether the key with this serial accepted the process's PIN.
  bool pinVerifiedFor(const ByteArray& serial) const;
  // Keeps the PIN a key accepted, tied to that key's serial, as one that a
  // verification made reusable.
  void keepUserPin(const UKeyPin& pin, const ByteArray& serial);
  // Keeps the PIN the user typed during a key-pair or certificate operation,
  // tied to that key's serial, without making it reusable: it serves the
  // first signature in a container whose pair was just made, nothing else.
  void keepAskedPin(const UKeyPin& pin, const ByteArray& serial);
  // Forgets the process's PIN: the next use asks the user.
  void forgetUserPin();
  // Counts the changes of the process's PIN (kept, asked, forgotten): a
  // call that waited records its PIN only when no other thread changed it
  // meanwhile.
  unsigned long pinVersion() const { return m_pinVersion; }
  // SAR_INVALIDPARAMERR for a name of the key's own containers, the device
  // information's failure as it comes, else SAR_OK.
  ULONG refuseRealContainerName(uint32_t application, const char* name);

  // Operations with a container's keys (ManagerContainerKeys.cpp): signing,
  // with the reuse of the process's user PIN, and SM2 encryption with the
  // signing key.
  ULONG RSASignData(uint32_t container, const BYTE* data, ULONG length, BYTE* signature, ULONG* signatureLength);
  ULONG RSASignDataEx(uint32_t container, ULONG algId, const BYTE* data, ULONG length, BYTE* signature,
                      ULONG* signatureLength);
  ULONG ECCSignData(uint32_t container, bool digestGiven, const BYTE* data, ULONG length,
                    ECCSIGNATUREBLOB* signature);
  ULONG eccPubEncrypt(uint32_t container, const BYTE* data, ULONG length, ECCCIPHERBLOB* cipher);

  // Runs op on a copy of the container under its key's work lock without
  // the module lock, with the PIN this key accepted (or none: the key may
  // ask); the copy is written back onto the same container after, when it
  // is still open. For the session-key, cipher and MAC calls.
  ULONG onContainerCopy(uint32_t container, const std::function<ULONG(CContainerObj&, UKeyPin&)>& op);
  // Random bytes from the key.
  ULONG genRandom(uint32_t device, BYTE* out, ULONG length);

  // Session keys and key agreement; the new key handle goes to the caller.
  ULONG setSymmKey(uint32_t device, const BYTE* key, ULONG algId, HANDLE* out);
  ULONG RSAExportSessionKey(uint32_t container, ULONG algId, const RSAPUBLICKEYBLOB* pubKey, BYTE* data,
                            ULONG* dataLength, HANDLE* out);
  ULONG ECCExportSessionKey(uint32_t container, ULONG algId, const ECCPUBLICKEYBLOB* pubKey, ECCCIPHERBLOB* cipher,
                            HANDLE* out);
  ULONG importSessionKey(uint32_t container, ULONG algId, const BYTE* wrapped, ULONG wrappedLength, HANDLE* out);
  ULONG generateAgreementDataWithECC(uint32_t container);
  ULONG generateAgreementDataAndKeyWithECC(uint32_t container);

 private:
  CSkfInterfaceManager();
  bool init();
  void refreshDevices();

  // Signing. Whether the key of a container is a direct-link key; a
  // signature in a container with the PIN it may reuse (sign gets the
  // container, whether its key is direct-link, and the PIN to pass).
  bool signingDirectLink(uint32_t container);
  ULONG signInContainer(uint32_t container, const std::function<ULONG(CContainerObj&, bool, UKeyPin&)>& sign);

  bool bReady = false;
  bool bDEZO = false;
  std::vector<DeviceDescription> m_devices;
  std::vector<DevInfo> m_connected;
  UKeyPin m_userPin;
  bool bVerifyPin = false;
  ByteArray m_userPinSerial;  // the serial of the key that accepted m_userPin
  unsigned long m_pinVersion = 0;
};

#endif
