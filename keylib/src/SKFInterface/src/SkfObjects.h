#ifndef TUVK_SKFOBJECTS_H
#define TUVK_SKFOBJECTS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ByteArray.h"
#include "DeviceDescription.h"
#include "Handle.h"
#include "UKeyPin.h"
#include "skf.h"

class CObjHashBase;

// The tree of objects behind the SKF handles: connected devices own their open
// applications, applications their open containers, containers their key
// entries. Removing an entry destroys what hangs below it; nothing here
// closes anything on the key.

struct SessionKey {
  uint32_t handle = 0;
  Handle inner;  // the secure object behind the key; empty for a container's first entry
};

class CContainerObj {
 public:
  bool bKeyGenerated = false;
  int symmAlgorithm = 0;  // the key that SKF_SetSymmKey keeps in the virtual container
  ByteArray symmKey;
  int symmFlags = 0;
  uint32_t handle = 0;
  Handle device;
  Handle signKey;
  Handle signKeyCopy;
  Handle exchangeKey;
  std::vector<SessionKey> sessionKeys;
  int containerType = 0;  // 0 no key pair, 1 RSA, 2 SM2
  ByteArray m_ctnName;

  // Key pairs, certificates and public keys. The PIN is the one to pass to
  // the key; a PIN the key asks for meanwhile is left in it.
  ULONG genRSAKeyPair(ULONG bits, RSAPUBLICKEYBLOB* blob, UKeyPin& pin);
  ULONG genECCKeyPair(ECCPUBLICKEYBLOB* blob, UKeyPin& pin);
  ULONG importRSAKeyPair() const;
  // The blob's cipher length is checked by the caller.
  ULONG importECCKeyPair(const ENVELOPEDKEYBLOB* blob, UKeyPin& pin);
  ULONG importCertificate(bool sign, const ByteArray& cert, UKeyPin& pin);
  ULONG exportCertificate(bool sign, BYTE* out, ULONG* length, UKeyPin& pin) const;
  ULONG exportPublicKey(bool sign, BYTE* out, ULONG* length, UKeyPin& pin) const;
  // A certificate's id on the key: the SHA-1 digest of its DER.
  static ByteArray GetCertID(const ByteArray& cert);
  // A certificate's label on the key: its subject's common name (the id as
  // 40 hex digits when it has none), shortened to fit, then the suffix.
  static ByteArray GetCertLabel(const ByteArray& cert, const char* suffix);
};

struct CtnInfo {
  ByteArray name;
  CContainerObj container;
};

// The PIN the key last accepted for an application; state 1 once the user
// logged in.
struct LoginState {
  UKeyPin pin;
  unsigned state = 0;
  void reset() {
    state = 0;
    pin = UKeyPin();
  }
};

class CApplicationObj {
 public:
  Handle device;
  uint32_t handle = 0;
  std::vector<CtnInfo> containers;
  LoginState login;
  ByteArray serial;
};

struct AppInfo {
  ByteArray name;
  CApplicationObj application;
};

class CDeviceObj {
 public:
  void setInnerDevHandle(const Handle& handle) { inner_ = handle; }
  const Handle& getInnerDevHandle() const { return inner_; }
  void setExtDevHandle(uint32_t handle) { handle_ = handle; }
  uint32_t getExtDevHandle() const { return handle_; }

  // The key's device information as the interface's record.
  ULONG getDevInfo(DEVINFO* info) const;
  // The token name kept on the key; the token API's code on failure.
  ULONG setDevInfo(const char* label) const;
  // Initialises the key with the default user PIN (the key asks for its
  // button); SAR_FAIL on any failure.
  ULONG initDev() const;

  std::vector<AppInfo> applications;

  // The device's one running digest, hashed on the host. Its handle is the
  // device handle with kDigestHandleBits set, the same for every digest, so a
  // new init replaces the running one.
  static constexpr uint32_t kDigestHandleBits = 0xF112;
  ULONG digestInit(ULONG algId, ECCPUBLICKEYBLOB* publicKey, BYTE* id, ULONG idLength, uint32_t* hash);
  ULONG digest(uint32_t hash, const BYTE* data, ULONG length, BYTE* out, ULONG* outLength);
  ULONG digestUpdate(uint32_t hash, const BYTE* data, ULONG length);
  ULONG digestFinal(uint32_t hash, BYTE* out, ULONG* outLength);

 private:
  bool digestRunning(uint32_t hash) const { return hashObject_ != nullptr && hash == hashHandle_; }
  // Ends the digest and hands its value out, or refuses a short buffer.
  ULONG finishDigest(const ByteArrayBuffer& value, BYTE* out, ULONG* outLength);

  uint32_t hashHandle_ = 0;
  std::shared_ptr<CObjHashBase> hashObject_;

  Handle inner_;
  uint32_t handle_ = 0;
};

// A connected device: its description as enumerated (full name), its object
// and its SKF handle.
struct DevInfo {
  DeviceDescription description;
  CDeviceObj device;
  uint32_t handle = 0;
};

#endif
