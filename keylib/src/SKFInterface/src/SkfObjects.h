#ifndef TUVK_SKFOBJECTS_H
#define TUVK_SKFOBJECTS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ByteArray.h"
#include "DeviceRecords.h"
#include "DeviceDescription.h"
#include "Handle.h"
#include "KeyNodeIdentity.h"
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
  uint64_t id = 0;  // this object's own, never another's: see skf::NewObjectId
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

  // Signing (ContainerSigning.cpp). code is the token API's digest code
  // (kSignMd5 ... kSignSm2); onKey signs with the user's confirmation on the
  // key. A signature is written whole or not at all; on success the
  // container's fresh-key flag is cleared.
  ULONG RSASignData(bool onKey, bool hashOnHost, bool charset, unsigned code, const BYTE* data, ULONG length,
                    BYTE* signature, ULONG* signatureLength, UKeyPin& pin);
  ULONG ECCSignData(bool onKey, bool charset, const BYTE* data, ULONG length, ECCSIGNATUREBLOB* signature,
                    UKeyPin& pin);
  // SM2 encryption on the key with the signing key (ContainerPublicEncrypt.cpp):
  // fills the blob's head and length bytes of ciphertext, nothing beyond.
  ULONG eccPubEncrypt(const BYTE* data, ULONG length, ECCCIPHERBLOB* cipher) const;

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
  // Session keys, symmetric ciphers, MAC and key agreement. The container
  // keeps one session-key slot, the first entry of sessionKeys: every new
  // session key takes it over, so only the newest key handle is found
  // again. A key handle that is not the slot's, or whose inner handle is
  // not valid, answers SAR_KEYNOTFOUNTERR.
  bool genSessionKeyHandle(uint32_t* key) const;
  void setSessionKeyHandle(size_t position, const Handle& inner, uint32_t key);
  Handle getSessionKeyInnerHandle(uint32_t key) const;
  // Keeps the first keyLength bytes of key for the software SM4 path.
  void storeSymmKey(int algorithm, int mode, const unsigned char* key, unsigned keyLength);

  ULONG encryptInit(uint32_t key) const;
  ULONG decryptInit(uint32_t key) const;
  ULONG encrypt(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength);
  ULONG decrypt(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength);
  ULONG encryptUpdate(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) const;
  ULONG decryptUpdate(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) const;
  ULONG encryptFinal(uint32_t key, BYTE* out, ULONG* outLength) const;
  ULONG decryptFinal(uint32_t key, BYTE* out, ULONG* outLength) const;
  ULONG macInit(uint32_t key, const BLOCKCIPHERPARAM* param, uint32_t* mac) const;
  ULONG mac(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) const;
  ULONG macUpdate(uint32_t key, const BYTE* in, ULONG length) const;
  ULONG macFinal(uint32_t key, BYTE* out, ULONG* outLength) const;

  ULONG RSAExportSessionKey(ULONG algId, const RSAPUBLICKEYBLOB* pubKey, BYTE* out, ULONG* outLength,
                            uint32_t* key, UKeyPin& pin);
  ULONG ECCExportSessionKey(ULONG algId, const ECCPUBLICKEYBLOB* pubKey, ECCCIPHERBLOB* cipher, uint32_t* key,
                            UKeyPin& pin);
  ULONG importSessionKey(ULONG algId, const BYTE* wrapped, ULONG wrappedLength, uint32_t* key, UKeyPin& pin);
  ULONG generateAgreementDataWithECC() const;
  ULONG generateAgreementDataAndKeyWithECC() const;

 private:
  // The signing key, else the exchange key; null when neither is there.
  const Handle* rsaKey() const;
  // 128 or 256 by the key's type; SAR_UNKNOWNERR when the type is unknown.
  ULONG rsaSignatureLength(const Handle& key, ULONG* length) const;

  bool softwareSm4Ready() const;
  void forgetSymmKey();
  ULONG softwareSm4(bool encrypt, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength);
  ULONG deviceCipher(bool encrypt, const Handle& inner, const BYTE* in, ULONG length, BYTE* out,
                     ULONG* outLength) const;
  ULONG cipherUpdate(uint32_t key, const BYTE* in, ULONG length, BYTE* out, ULONG* outLength) const;
  ULONG cipherFinal(uint32_t key, BYTE* out, ULONG* outLength) const;
  // The slot's inner handle for a key handle; false when the key is not found.
  bool slotInner(uint32_t key, Handle* inner) const;
};

// The token API's digest codes of signatures.
enum SignCode : unsigned {
  kSignMd5 = '0',
  kSignSha1 = '1',
  kSignSha256 = '2',
  kSignSha384 = '3',
  kSignSha512 = '4',
  kSignSm2 = '6',
};

struct CtnInfo {
  ByteArray name;
  CContainerObj container;
};

// The PIN the key last accepted for an application; state 1 once the user
// logged in.
// version counts the changes: a call that waited for the key takes its
// result over only when no other thread changed the state meanwhile.
struct LoginState {
  UKeyPin pin;
  unsigned state = 0;
  unsigned long version = 0;
  void reset() {
    state = 0;
    pin = UKeyPin();
    ++version;
  }
  // Takes over result when the state is still at version seen; false when
  // another thread changed it meanwhile (that change stands).
  bool takeOver(unsigned long seen, const LoginState& result) {
    if (version != seen) return false;
    state = result.state;
    pin = result.pin;
    ++version;
    return true;
  }
};

class CApplicationObj {
 public:
  uint64_t id = 0;
  Handle device;
  uint32_t handle = 0;
  std::vector<CtnInfo> containers;
  LoginState login;
  ByteArray serial;

  // Applications, PINs and containers.
  const UKeyPin& getUserPin() const { return login.pin; }
  // The open container with that SKF handle, or false.
  bool getCtnObj(uint32_t container, CContainerObj** object);
  // Verifies the user PIN (empty: the device layer asks the user); on
  // success pin holds the PIN the key accepted.
  ULONG verifyPIN(ULONG type, UKeyPin& pin, ULONG* retryCount);
  // Changes the user PIN; both texts null: the pop-up asks for both.
  ULONG changPIN(ULONG type, const char* oldPin, const char* newPin, ULONG* retryCount);
  ULONG getPinInfo(ULONG type, ULONG* maxRetry, ULONG* remainRetry, BOOL* defaultPin) const;
  void clearSecureState() { login.reset(); }
  // The names of the key's containers as a multi-string, last one first.
  ULONG enumContainer(LPSTR names, ULONG* size) const;
  ULONG openContainer(const ByteArray& name, uint32_t* container);
  ULONG createContainer(const ByteArray& name, int type, uint32_t* container);
  ULONG deleteContainer(const ByteArray& name);
  // The steps of these, for a caller that does the key's part on a copy
  // without the module lock and the table's part after it: the open
  // container of that name; the key's record of a container
  // (SAR_KEYINFOTYPEERR: the key's information cannot be read, SAR_FAIL: no
  // such container); the container the key answered entered in the table
  // (an open one of that name keeps its object and handle); a container
  // made or deleted on the key; a deleted one taken out of the table.
  bool findContainer(const ByteArray& name, uint32_t* container) const;
  ULONG readContainer(const ByteArray& name, ContainerInfo* record) const;
  ULONG enterContainer(const ByteArray& name, const ContainerInfo& record, int type, uint32_t* container);
  ULONG createOnKey(const ByteArray& name, ContainerInfo* record) const;
  ULONG deleteOnKey(const ByteArray& name, UKeyPin pin) const;
  void forgetContainer(const ByteArray& name);
  // Removes the container only when it is one of the key's real containers.
  ULONG closeContainer(uint32_t container);
  // The in-memory container that carries the session keys set on a device;
  // false when no container handle is free.
  bool openVirtualContainer(uint32_t* container);

  // Container preparation. sm2: for an SM2 key pair or certificate, else
  // for an RSA one; current: the container the caller works in (a copy:
  // the clean-up moves the container list a caller's name may live in).
  // Before a key pair is made: host containers of the same key type or
  // without a pair are deleted (the real ones and current stay), and key
  // objects no remaining container names are reset.
  ULONG resetUnUsedKey(bool sm2, ByteArray current, ByteArray* realName);
  bool MID_ResetUnusedObj(bool sm2, const ByteArray& current, std::vector<ContainerInfo>& containers);
  // Before a certificate is imported: the key's real container of the kind
  // exists (made when missing); its name goes to realName.
  ULONG createRealContainer(bool sm2, const ByteArray& current, ByteArray* realName);
  ULONG genRealCon(bool sm2, const std::vector<ContainerInfo>& containers, ByteArray* realName);

  // The in-memory container "TUVK_VIRTUAL_CONTAINER_MAROVIA" that carries
  // the keys SKF_SetSymmKey sets, opened on first use; null when no
  // container index is free.
  CContainerObj* openVirtualContainer();

 private:
  // A new container object in the list under a fresh handle; SAR_FAIL when
  // every container index is taken.
  ULONG addContainer(const ByteArray& name, const ContainerInfo& record, int type, uint32_t* container);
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

  // Reads the key's device information into read and fills the interface's
  // record from it (its spare bytes as the caller had them).
  ULONG getDevInfo(DEVINFO* info, DeviceInfo* read) const;
  // The token name kept on the key; the token API's code on failure.
  ULONG setDevInfo(const char* label) const;
  // Initialises the key with the default user PIN (the key asks for its
  // button); SAR_FAIL on any failure.
  ULONG initDev() const;

  // External keys, verification and random numbers. Random numbers come from
  // the key; the RSA keys, the operations with the caller's keys and both
  // verifications run on the host and never touch the key.
  ULONG genRandom(BYTE* out, ULONG length) const;
  static ULONG genExtRSAKey(ULONG bits, RSAPRIVATEKEYBLOB* blob);
  static ULONG extRSAPubKeyOperation(const RSAPUBLICKEYBLOB* key, const BYTE* in, ULONG inLength, BYTE* out,
                                     ULONG* outLength);
  static ULONG extRSAPriKeyOperation(const RSAPRIVATEKEYBLOB* key, const BYTE* in, ULONG inLength, BYTE* out,
                                     ULONG* outLength);
  static ULONG RSAVerify(const RSAPUBLICKEYBLOB* key, const BYTE* data, ULONG dataLength, const BYTE* signature,
                         ULONG signatureLength);
  static ULONG ECCVerify(const ECCPUBLICKEYBLOB* key, const BYTE* data, ULONG dataLength,
                         const ECCSIGNATUREBLOB* signature);

  // Keeps the key for one software SM4-ECB call (algorithm 0x401) or for
  // the device's cipher, in the virtual container of the application
  // "MAROVIA_TUVK_UKEY_APP"; SAR_FAIL without that application or for an
  // unknown algorithm.
  ULONG setSymmKey(const BYTE* key, ULONG algId, uint32_t* out);

  // Applications.
  ULONG enumApplication(LPSTR names, ULONG* size) const;
  // The open application of that name: its handle, or false.
  bool findApplication(const char* name, uint32_t* application) const;
  // Opens an application object for the key with that serial (read from
  // the key beforehand); an application of that name opened meanwhile is
  // answered instead.
  ULONG openApplication(const char* name, const ByteArray& serial, uint32_t* application);
  ULONG closeApplication(uint32_t application);
  // The open application with that SKF handle, or false.
  bool getAppObj(uint32_t application, CApplicationObj** object);

  std::vector<AppInfo> applications;
  uint64_t id = 0;
  // Held by every call's work on this key, taken without the module lock:
  // the key's multi-step sequences (container table, key objects) run one
  // at a time, while the tables stay free for other calls.
  std::shared_ptr<std::recursive_mutex> keyWork = std::make_shared<std::recursive_mutex>();

  // The key's device information as read last on this connection (by
  // SKF_GetDevInfo or the opening of an application), which SKF_GetDevInfo
  // answers while another call works on the key (a PIN dialog, the
  // confirmation window, the key's button, a key held busy) as long as the
  // key's node is still the one the connection opened. Dropped when a read
  // fails or the connection is let go.
  KeyNodeIdentity node;
  bool infoKept = false;
  DeviceInfo lastInfo;
  void keepInfo(const DeviceInfo& read);
  void dropInfo();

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
