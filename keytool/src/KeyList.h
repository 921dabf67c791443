// The bank's keys that are plugged in, each with the certificates stored on
// it: one process-wide list, rebuilt through the token API on every refresh.
// A key is open exactly while it is in the list. GUI thread only.
#ifndef TUVK_KEYTOOL_KEY_LIST_H
#define TUVK_KEYTOOL_KEY_LIST_H

#include <QString>

#include <vector>

#include "ByteArray.h"
#include "DeviceDescription.h"
#include "Handle.h"

struct ZQNode {
  static constexpr int kKey = 113;
  static constexpr int kCertificate = 114;

  explicit ZQNode(int kind) : nodeType(kind) {}
  virtual ~ZQNode() = default;

  int nodeType;
};

struct CertNode : ZQNode {
  CertNode() : ZQNode(kCertificate) {}

  char issuer[128] = {};     // the issuer's organisation name (O)
  char holder[128] = {};     // the subject's common name (CN)
  char validFrom[32] = {};   // "2024-3-5"
  char validUntil[32] = {};
};

struct DevNode : ZQNode {
  explicit DevNode(const Handle& device) : ZQNode(kKey), handle(device) {}
  ~DevNode() override;
  DevNode(const DevNode&) = delete;
  DevNode& operator=(const DevNode&) = delete;

  // 1 while the key's PIN is the default one, 0 when not, else the token
  // API's error code.
  int isDefaultPin() const;

  Handle handle;
  char label[64] = {};
  char serial[64] = {};
  char devicePath[128] = {};
  std::vector<CertNode*> certs;  // owned, in reading order

  static std::vector<DevNode*> s_DevNodeList;  // owned, in enumeration order
};

// Closes every listed key, empties the list and lists the keys plugged in
// now. pinLocked and serial describe the last key listed; with none listed
// they keep their values. 0, or -2 (no key), -3 (an enumeration without an
// entry), 0x8005 (a key did not open), 0x8007 (its information was not read):
// the keys listed before a failing one stay in the list.
int RefreshDevNodeList(bool& pinLocked, QString& serial);
// Closes every listed key and empties the list (at exit).
void ClearDevNodeList();

// The key's certificates into its node; those that do not decode are left out.
int readCerts(DevNode* node);
// 0 when the DER certificate was decoded into the node, -1 when not.
int parseCert(const ByteArray& der, CertNode* node);

// The descriptions of an enumeration text ("$"-separated records).
std::vector<DeviceDescription> SplitDeviceList(const ByteArray& text);

#endif
