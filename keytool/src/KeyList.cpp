/*
 * Builds the list of plugged-in keys and their certificates from the token API. A refresh closes
 * and frees the old list, splits the enumeration text into descriptions, then opens each key,
 * reads its information and certificates and appends its node. Handles and nodes live and die
 * together: a node in the list has an open handle, and ClearDevNodeList ends both. Texts are cut
 * to the nodes' fixed fields.
 */
#include "KeyList.h"

#include <cstring>

#include "DeviceRecords.h"
#include "TokenApi.h"
#include "UKeyObjectAttribute.h"
#include "UKeyPin.h"
#include "X509Certificate.h"

std::vector<DevNode*> DevNode::s_DevNodeList;

namespace {

constexpr unsigned kEnumCapacity = 2048;
constexpr int kCertificateAttribute = 0x11;

// Copies the bytes as a zero-terminated text, cut to fit the field.
void CopyText(char* field, unsigned fieldSize, const unsigned char* bytes, unsigned count) {
  // One byte is kept for the zero: a 70-byte text in a 64-byte field keeps 63 bytes.
  const unsigned n = count < fieldSize - 1 ? count : fieldSize - 1;
  if (n > 0) std::memcpy(field, bytes, n);
  field[n] = '\0';
}

template <unsigned N>
void CopyText(char (&field)[N], const ByteArray& text) {
  CopyText(field, N, text.data(), text.length());
}

template <unsigned N>
void CopyText(char (&field)[N], const ByteArrayBuffer& text) {
  CopyText(field, N, text.data(), text.length());
}

template <unsigned N>
void CopyText(char (&field)[N], const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  CopyText(field, N, reinterpret_cast<const unsigned char*>(utf8.constData()), static_cast<unsigned>(utf8.size()));
}

QString DayText(const CDateTime& day) {
  return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
}

}  // namespace

DevNode::~DevNode() {
  for (CertNode* cert : certs) delete cert;
}

int DevNode::isDefaultPin() const {
  bool isDefault = false;
  const UKeyError result = T_IsDefaultPin(handle, isDefault);
  // Passed on as it is, so callers must test for 1 and not just for nonzero.
  if (result.code() != UKEY_OK) return result.code();
  return isDefault ? 1 : 0;
}

void ClearDevNodeList() {
  for (DevNode* node : DevNode::s_DevNodeList) {
    // Closed first, since the handle is stored in the node that is deleted next.
    T_CloseDevice(node->handle);
    delete node;
  }
  DevNode::s_DevNodeList.clear();
}

std::vector<DeviceDescription> SplitDeviceList(const ByteArray& text) {
  std::vector<DeviceDescription> out;
  unsigned start = 0;
  for (;;) {
    const unsigned end = text.indexOf(static_cast<unsigned char>('$'), start);
    if (end == ByteArray::npos) break;
    out.push_back(DeviceDescription::reserialization(text.sub(start, end - start)));
    start = end + 1;
  }
  // Text after the last "$" counts only from two bytes up: "A$BC" gives "A" and "BC", while "A$B"
  // and "A$" give just "A".
  if (text.length() >= start + 2) out.push_back(DeviceDescription::reserialization(text.sub(start)));
  return out;
}

int RefreshDevNodeList(bool& pinLocked, QString& serial) {
  ClearDevNodeList();

  ByteArrayBuffer listed(kEnumCapacity);
  if (!T_EnumDevice(listed) || listed.isEmpty()) return -2;
  std::vector<DeviceDescription> descriptions = SplitDeviceList(listed.toByteArray());
  if (descriptions.empty()) return -3;

  for (DeviceDescription& description : descriptions) {
    Handle handle;
    // Ends the whole listing, so the keys after this one are not tried.
    if (T_OpenDevice(description, handle).code() != UKEY_OK) return UKEY_CONNECT_FAILED;

    auto* node = new DevNode(handle);
    DeviceInfo info;
    if (T_GetInfo(handle, info).code() != UKEY_OK) {
      // The node is not in the list yet, so ClearDevNodeList would not reach it: handle and node
      // have to be released here.
      T_CloseDevice(handle);
      delete node;
      return UKEY_DEVINFO_FAILED;
    }
    // Overwritten for each key in turn, as is serial, so the last one listed decides. No tries
    // left means locked.
    pinLocked = T_GetPinRetryTimes(handle) == 0;
    CopyText(node->label, info.label);
    CopyText(node->serial, info.serialNumber);
    CopyText(node->devicePath, description.m_devName);
    serial = QString::fromUtf8(reinterpret_cast<const char*>(info.serialNumber.data()),
                               static_cast<int>(info.serialNumber.length()));
    // The result is not looked at: a key whose certificates cannot be read is still listed, with
    // none or fewer below it.
    readCerts(node);
    DevNode::s_DevNodeList.push_back(node);
  }
  return 0;
}

int readCerts(DevNode* node) {
  std::vector<ContainerInfo> containers;
  const UKeyError listed = T_EnumContainer(node->handle, containers);
  if (listed.code() != UKEY_OK) return listed.code();

  for (const ContainerInfo& container : containers) {
    // A container can yield two certificates, one for each of its key objects. An object that is
    // invalid or cannot be read is passed over without ending the loop.
    for (const Handle* object : {&container.firstKey, &container.secondKey}) {
      if (!object->isValid()) continue;
      // Certificates of bank keys run to 1.1-1.6 KB: the attribute's own
      // value buffer (4 KiB) holds them whole.
      UKeyObjectAttributeContainer attributes(1);
      attributes.getItem(0)->id = kCertificateAttribute;
      UKeyPin noPin;
      if (T_ReadObjAttribute(node->handle, *object, attributes, noPin).code() != UKEY_OK) continue;
      auto* cert = new CertNode;
      if (parseCert(attributes.getItem(0)->value.toByteArray(), cert) == 0) {
        node->certs.push_back(cert);
      } else {
        delete cert;
      }
    }
  }
  return 0;
}

int parseCert(const ByteArray& der, CertNode* node) {
  CX509Certificate certificate;
  if (!certificate.loadFromData(der)) return -1;
  CopyText(node->holder, certificate.subject().getCommonName());
  const ValidateTime validity = certificate.validate();
  CopyText(node->validFrom, DayText(validity.getStartTime()));
  CopyText(node->validUntil, DayText(validity.getEndTime()));
  CopyText(node->issuer, certificate.issuer().getOrganizationName());
  return 0;
}
