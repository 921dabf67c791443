// A container's certificates. An import finishes an enrolment: the key pair
// moves from the container it was made in to the key's real container of its
// kind (serial + "_RSA" or serial + "_SM2"), which then names it.

#include <cstring>
#include <map>

#include "ObjectAttributes.h"
#include "RealContainerName.h"
#include "SkfObjects.h"
#include "TokenApi.h"
#include "UKeyObjectAttribute.h"

namespace {

constexpr int kLabelAttribute = 3;
constexpr int kValueAttribute = 17;  // the certificate's DER
constexpr int kIdAttribute = 0x102;

ByteArray realContainerName(const Handle& device, bool sm2) {
  DeviceInfo info;
  ByteArray serial;
  if (T_GetInfo(device, info) == UKEY_OK) serial = info.serialNumber.toByteArray();
  return skf::RealContainerName(serial, sm2);
}

// The key of a container entry in the role that first (signing) or second
// (exchange) names.
Handle& role(ContainerInfo& entry, bool first) { return first ? entry.firstKey : entry.secondKey; }

bool hasNoKey(const ContainerInfo& entry) { return !entry.firstKey.isValid() && !entry.secondKey.isValid(); }

}  // namespace

ULONG CContainerObj::importCertificate(bool sign, const ByteArray& cert, UKeyPin& pin) {
  // A certificate longer than the key slot's certificate file would be
  // written in part before the key refuses the rest.
  if (cert.length() > UKeyObjectAttribute::kValueCapacity) return SAR_FAIL;
  const bool sm2 = containerType == 2;
  const bool rsa = !sm2;
  // An RSA container without an exchange key takes its exchange certificate
  // on the signing key.
  Handle key = sign ? signKey : exchangeKey;
  const bool moved = !key.isValid() && rsa && !sign;
  if (moved) key = signKey;
  if (!key.isValid()) return SAR_FAIL;

  if (T_WriteCert(device, key, cert, pin) != UKEY_OK) return SAR_FAIL;
  const char* suffix = rsa ? "_RSA" : (sign ? "_SM2_S" : "_SM2_E");
  ByteArray label = GetCertLabel(cert, suffix);
  label.append(static_cast<unsigned char>(0));
  const std::map<int, ByteArray> attributes = {{kLabelAttribute, label}, {kIdAttribute, GetCertID(cert)}};
  if (Wrap_T_UpdateObjAttribute(device, key, attributes, pin) != UKEY_OK) return SAR_FAIL;

  const ByteArray realName = realContainerName(device, sm2);
  // Importing in the real container itself only names the key there: the
  // entry must not be emptied and deleted as a generation container's is.
  const bool inRealContainer = m_ctnName == realName;
  ContainerInfo real, own;
  if (T_ConnectContainer(device, realName, real) != UKEY_OK) return SAR_FAIL;
  if (!inRealContainer && T_ConnectContainer(device, m_ctnName, own) != UKEY_OK) return SAR_FAIL;

  const Handle old = role(real, sign);
  role(real, sign) = key;
  // A signing key that took the exchange certificate leaves the signing role.
  if (inRealContainer && rsa && !sign && real.firstKey == key) real.firstKey = Handle();

  if (!inRealContainer) {
    bool cleared = false;
    if (role(own, sign).isValid()) {
      role(own, sign) = Handle();
      cleared = true;
    } else if (rsa && role(own, !sign).isValid()) {
      role(own, !sign) = Handle();
      cleared = true;
    }
    if ((!sign || cleared) && T_UpdateContainerInfo(device, own) != UKEY_OK) return SAR_FAIL;
    if (hasNoKey(own) && T_DeleteContainer(device, m_ctnName, pin) != UKEY_OK) return SAR_FAIL;
  }

  if (T_UpdateContainerInfo(device, real) != UKEY_OK) return SAR_FAIL;
  if (old.isValid() && old != key && T_ResetObject(device, old, pin) != UKEY_OK) return SAR_FAIL;

  // An RSA real container keeps one key object.
  if (rsa) {
    Handle& other = role(real, !sign);
    if (other.isValid() && other != key) {
      if (T_ResetObject(device, other, pin) != UKEY_OK) return SAR_UNKNOWNERR;
      other = Handle();
      if (T_UpdateContainerInfo(device, real) != UKEY_OK) return SAR_UNKNOWNERR;
    }
  }

  // The signing key that moved into the exchange role leaves the signing
  // role; the key leaves a generation container.
  if (moved) {
    signKey = Handle();
    exchangeKey = key;
  }
  if (!inRealContainer) (sign ? signKey : exchangeKey) = Handle();
  return SAR_OK;
}

ULONG CContainerObj::exportCertificate(bool sign, BYTE* out, ULONG* length, UKeyPin& pin) const {
  Handle key = sign ? signKey : exchangeKey;
  if (!key.isValid() && containerType == 1) key = signKey;
  if (!key.isValid()) return SAR_FAIL;
  std::map<int, ByteArrayBuffer> attributes;
  attributes[kValueAttribute];
  if (Wrap_T_ReadObjAttribute(device, key, attributes, pin) != UKEY_OK) return SAR_FAIL;
  const ByteArrayBuffer& cert = attributes[kValueAttribute];
  if (cert.isEmpty()) return SAR_FAIL;
  if (out == nullptr) {
    *length = cert.length();
    return SAR_OK;
  }
  if (*length < cert.length()) return SAR_BUFFER_TOO_SMALL;
  std::memcpy(out, cert.data(), cert.length());
  *length = cert.length();
  return SAR_OK;
}
