#ifndef TUVK_DEVICECONFIGFILE_H
#define TUVK_DEVICECONFIGFILE_H

#include "ByteArray.h"
#include "DeviceHandle.h"

// Reads and writes the key's configuration file "P2". The two tables are read
// once and cached; the token name and the quick-login flag always come from
// the key.
class DeviceConfigFile {
 public:
  // The name shown when the key holds none.
  static const char kDefaultTokenName[];

  // Refers to the device's own connection record (it must outlive this
  // object or be replaced by another init): the session key and the PIN
  // transport pair change at every reconnect, a copy would go stale.
  void init(const DeviceHandle& handle);

  bool readSoInfo();
  bool readContainerInfo();
  bool getSoidState(ByteArray& out);
  bool getContainerInfo(ByteArray& out);

  bool getTokenName(ByteArrayBuffer& name);
  bool setTokenName(ByteArray& name);
  int getQuickLoginFlag(bool& on);
  int setQuickLoginFlag(bool on);

  void clearIdxData();
  bool resetDeviceConfigFile();
  void setCacheFlag(bool flag) { cacheFlag_ = flag; }

 private:
  bool select() const;

  const DeviceHandle* handle_ = nullptr;
  ByteArray soTable_;
  ByteArray containerTable_;
  bool cacheFlag_ = false;
};

#endif
