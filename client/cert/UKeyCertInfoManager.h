// CUKeyCertInfoManager: packs the certificates read from the USB key into the
// shared certificate-status record, and turns such a record into the JSON
// text the bank's page receives.
#ifndef CLIENT_UKEY_CERT_INFO_MANAGER_H
#define CLIENT_UKEY_CERT_INFO_MANAGER_H

#include <string>
#include <vector>

#include "CerInfo.h"
#include "ShareMemoryRecords.h"

class CUKeyCertInfoManager {
 public:
  // Appends each certificate's texts to the record's fields, pieces joined
  // by "|#", and counts the RSA (type 0) and SM2 (type 1) certificates. The
  // key-wide texts come from the first certificate, only into fields the
  // caller left empty. False, with the record untouched, for an empty list.
  bool CertStatusManager(std::vector<CCerInfo> vecCerts, USBKEY_CERT_STATUS_MEMORY& record);

  // The compact JSON text of a record.
  std::string UKeyCertStatusToJsonString(USBKEY_CERT_STATUS_MEMORY record);
};

#endif
