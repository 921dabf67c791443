#ifndef TUVK_CSKFINTERFACEMANAGER_H
#define TUVK_CSKFINTERFACEMANAGER_H

#include <cstdint>
#include <vector>

#include "DeviceDescription.h"
#include "SkfObjects.h"
#include "UKeyPin.h"
#include "skf.h"

// The process's one manager behind every SKF export: the device list of the
// last enumeration, the connected devices and the PIN that may be reused.
// Its callers hold the module lock; handles arrive as 32-bit values.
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

  // The connected device whose SKF handle equals the value exactly.
  bool getDevObjByDevHandle(uint32_t device, CDeviceObj** object);
  // Whether the last connection went to a direct-link key.
  bool directLink() const { return bDEZO; }

 private:
  CSkfInterfaceManager();
  bool init();
  void refreshDevices();

  bool bReady = false;
  bool bDEZO = false;
  std::vector<DeviceDescription> m_devices;
  std::vector<DevInfo> m_connected;
  UKeyPin m_userPin;
  bool bVerifyPin = false;
};

#endif
