#ifndef TUVK_TOKENAPI_H
#define TUVK_TOKENAPI_H

// The token API: the one door through which the SKF library, the PKCS#11
// module and the key tool reach a key. Each function takes the device handle
// that T_OpenDevice handed out, runs one operation of the open device and
// answers a UKeyError; byte results are copied into the caller's buffer (a
// buffer too small for the result answers 0x8204 and stays empty).
//
// Threads: the functions may be called from several threads at once. The
// device operations themselves run one at a time (the device lock); a
// device closed while another thread is inside one of its operations is
// closed and deleted when that operation ends, its handle answering 0x8002
// from the close on.

#include <vector>

#include "ByteArray.h"
#include "DeviceDescription.h"
#include "DeviceRecords.h"
#include "Handle.h"
#include "UKeyError.h"
#include "UKeyObjectAttribute.h"
#include "UKeyPin.h"

// The attached keys' descriptions, serialised and joined by "$", appended to
// what out holds. false when no key is attached or the text does not fit.
bool T_EnumDevice(ByteArrayBuffer& out);
// Opens the key of an enumerated description (its name is the node path and
// the two product-id bytes; on return the caller's description holds the
// node path alone). A key already open gets its handle again and one more
// reference, after a probe; a probe that fails opens it again.
UKeyError T_OpenDevice(DeviceDescription& description, Handle& device);
// One reference less; at none the device is closed and its handle dropped.
UKeyError T_CloseDevice(Handle device);
// Closes the device whatever its reference count.
UKeyError T_RealCloseDevice(Handle device);

UKeyError T_GetInfo(Handle device, DeviceInfo& info);
UKeyError T_SetTokenName(Handle device, ByteArray& name);
UKeyError T_InitToken(Handle device, UKeyPin& pin);
// count: in the room of objects, out the number of objects found (0x8204
// when they do not fit).
UKeyError T_EnumObject(Handle device, int objectType, Handle* objects, unsigned& count);
UKeyError T_GetIdleObject(Handle device, int objectType, Handle& object, UKeyPin& pin);
UKeyError T_ReadObjAttribute(Handle device, Handle object, UKeyObjectAttributeContainer& attributes, UKeyPin& pin);
UKeyError T_UpdateObjAttribute(Handle device, Handle object, UKeyObjectAttributeContainer& attributes, UKeyPin& pin);
UKeyError T_ResetObject(Handle device, Handle object, UKeyPin& pin);
UKeyError T_GenKeyPair(Handle device, Handle object, int algorithm, UKeyPin& pin);

UKeyError T_PublicKeyEncrypt(Handle device, Handle object, bool pad, const ByteArray& data, ByteArrayBuffer& out);
UKeyError T_PrivateKeyDecrypt(Handle device, Handle object, bool pad, UKeyPin& pin, const ByteArray& data,
                              ByteArrayBuffer& out);
UKeyError T_Signature(Handle device, Handle object, int algorithm, UKeyPin& pin, const ByteArray& data,
                      ByteArrayBuffer& out);
UKeyError T_VerifySignature(Handle device, Handle object, const ByteArray& data, int algorithm,
                            const ByteArray& signature, bool& valid);
// Signing confirmed by the user on the key.
UKeyError T_LcdSignature(Handle device, Handle object, int algorithm, UKeyPin& pin, const ByteArray& data,
                         ByteArrayBuffer& out);
UKeyError T_WriteCert(Handle device, Handle object, const ByteArray& certificate, UKeyPin& pin);

UKeyError T_SymmCalcInit(Handle device, Handle& session, bool encrypt, int algorithm, int mode, int padding,
                         int reserved, const ByteArray& key, const ByteArray& iv);
UKeyError T_SymmCalcUpdate(Handle device, Handle session, const ByteArray& data, ByteArrayBuffer& out);
UKeyError T_SymmCalcFinal(Handle device, Handle session, ByteArrayBuffer& out);
UKeyError T_HashInit(Handle device, Handle& session, int algorithm);
UKeyError T_HashUpdate(Handle device, Handle session, const ByteArray& data);
UKeyError T_HashFinal(Handle device, Handle session, ByteArrayBuffer& out);

UKeyError T_VerifyPin(Handle device, UKeyPin& pin);
UKeyError T_ChangePin(Handle device, bool firstPin, UKeyPin& oldPin, UKeyPin& newPin);
UKeyError T_ReloadPin(Handle device, UKeyPin& adminPin, UKeyPin& userPin);
// Tries left of the user PIN; 0x8002 for a bad handle, -1 when unreadable.
int T_GetPinRetryTimes(Handle device);
UKeyError T_IsDefaultPin(Handle device, bool& isDefault);

UKeyError T_EnumContainer(Handle device, std::vector<ContainerInfo>& containers);
UKeyError T_ConnectContainer(Handle device, const ByteArray& name, ContainerInfo& container);
UKeyError T_CreateContainer(Handle device, const ByteArray& name, ContainerInfo& container);
UKeyError T_UpdateContainerInfo(Handle device, const ContainerInfo& container);
UKeyError T_DeleteContainer(Handle device, const ByteArray& name, UKeyPin& pin);

// Z of an SM2 key pair; an empty id stands for the default user id
// "1234567812345678", any other id must be 16 bytes.
UKeyError T_ECCGetZ(Handle device, Handle object, const ByteArray& id, ByteArrayBuffer& z);
// Both values are cut to a byte.
UKeyError T_SetLanguageAndCharset(Handle device, int language, int charset);
// A wrong PIN answers 0x8103 and leaves pin empty, so the next call asks.
UKeyError T_ImportSM2ExKeyPair(Handle device, Handle first, Handle second, const ByteArray& envelope, UKeyPin& pin);
UKeyError T_ImportKeyPair(Handle device, Handle first, Handle second, const ByteArray& firstBlob,
                          const ByteArray& secondBlob, UKeyPin& pin);
UKeyError T_GenPKCS10(Handle device, Handle object, int algorithm, ByteArrayBuffer& out, UKeyPin& pin);
UKeyError T_GetRandom(Handle device, unsigned n, ByteArrayBuffer& out);

// Device controls: 0x1001 quick login on (first non-null) or off; 0x1002
// the quick-login flag into the int at first (1 or 0); 0x1003 the type
// byte of the secure object whose id is the pointer value first into the
// int at second; 0x1004 the certification-authority serial number (not
// available: -1). Other codes 0x8004.
enum TokenControl : unsigned {
  TOKEN_CONTROL_SET_QUICK_LOGIN = 0x1001,
  TOKEN_CONTROL_GET_QUICK_LOGIN = 0x1002,
  TOKEN_CONTROL_OBJECT_TYPE = 0x1003,
  TOKEN_CONTROL_CA_SERIAL = 0x1004,
};
UKeyError T_ControlDev(Handle device, unsigned code, void* first, void* second);

// Starts the PIN pop-up programs of the install folder that do not run yet
// (for this user), detached in sessions of their own; a program that is not
// installed is skipped. Run once when a deliverable is loaded: see
// tuvk_token_load_hook() in the token library's CMakeLists.txt.
void checkdll_load();

// Not supported (0x8004).
UKeyError T_ExportCipherPublicKeys(Handle device, const ByteArray& data, ByteArrayBuffer& out);
UKeyError T_SendCommand(Handle device, const ByteArray& data, ByteArrayBuffer& out);

#endif
