// CefSslMgrDomain: writes the SSL-type table "ssltype.db" in the program
// folder, one row per host and port of the bank list's sites; the rows of SSL
// kind 1 take the inserted key's SKF library and signature type. Nothing in
// the system reads the table back. Every failure goes to the flow log.
#ifndef CLIENT_CEF_SSL_MGR_DOMAIN_H
#define CLIENT_CEF_SSL_MGR_DOMAIN_H

#include <string>

#include "BankList.h"

class CefSslMgrDomain {
 public:
  // Empties the table (creating it when missing), then writes every site.
  void InitDomainPortSslState();
  // Writes the rows of all sites of m_Bank, in list order.
  void RefreshDomainPortSslState();
  void SetDomainPortSslState(std::string strDomain, int nPort, int nDs, int nDynamicSsl, int nSslType,
                             std::string strCertStore, std::string strCertName, int nAttribute);
  // True when the row was added or one for the key was already there.
  bool AddCefSslTypeToDb(std::string strDomainPort, int nDs, int nDynamicSsl, int nSslType,
                         std::string strCertStore, std::string strCertName, int nAttribute);
  // Store and attribute of every row of that SSL kind; true also when no
  // row matched, false when the table is missing or on a database error.
  bool UpdateDbCertStoreAndAttrFromSSL(int nssl, std::string strCertStore, int attribute);
  bool UpdateDbCertStoreAndAttrFromDomainPort(std::string strDomainPort, std::string strCertStore,
                                              int attribute);

  CBank m_Bank;  // the main window's copy of the bank list
};

#endif
