#ifndef TUVK_SECUREOBJECT_H
#define TUVK_SECUREOBJECT_H

#include "DeviceRecords.h"

class UKeyDevice;

// Kinds of secure object.
enum SecureObjectKind : int {
  OBJECT_TYPE_UNDEFINED = 0,
  OBJECT_TYPE_AUTH = 1,  // PIN object
  OBJECT_TYPE_SYMMETRIC = 2,
  OBJECT_TYPE_KEYPAIR = 3,
  OBJECT_TYPE_HASH = 4,
  OBJECT_TYPE_COUNT = 5,
};

// Base of everything a device hands out as an object handle: an on-key
// object (id = its on-key id) or a software session (id = session id). The
// device that made it owns it.
class SecureObject {
 public:
  // Throws UKeyError(UKEY_BAD_ARGUMENT) for a kind outside 1..4.
  SecureObject(UKeyDevice* device, int kind, int id);
  virtual ~SecureObject();

  SecureObject(const SecureObject&) = delete;
  SecureObject& operator=(const SecureObject&) = delete;

  void setSoId(int id) { id_ = id; }
  int getSoId() const { return id_; }
  int getType() const { return kind_; }
  void setSoInfo(const SecureObjectInfo& info) { info_ = info; }
  SecureObjectInfo getSoInfo() const { return info_; }
  // Key pairs: the state of the on-key table entry; 0 for sessions.
  void setState(unsigned char state) { state_ = state; }
  unsigned char getState() const { return state_; }
  UKeyDevice* getDevice() const { return device_; }

  // Algorithm code of the token API -> algorithm id of the key; 0 when unknown.
  static int getAlgoId(int algorithm);
  // The smallest algorithm code whose id is the given one; 0 when none.
  static int getAlgoType(int id);

 private:
  SecureObjectInfo info_;
  int id_;
  int kind_;
  unsigned char state_ = 0;
  UKeyDevice* device_;  // not owned
};

#endif
