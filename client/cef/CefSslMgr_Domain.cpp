/*
 * Rebuilds the SSL-type table from m_Bank and changes single columns of it later. Rows pass from
 * InitDomainPortSslState through the refresh, which turns the sites' text fields into numbers, to
 * one insert for each new host and port. Each database operation opens the file, works and closes
 * it again, so no connection is shared and the rows are not written as one transaction. Database
 * exceptions end here as a log line and a false or early return.
 */
#include "CefSslMgr_Domain.h"

#include <climits>
#include <cstdlib>

#include "CppSQLite3.h"
#include "DetailedLog.h"
#include "Utility.h"

namespace {

const char kTable[] = "ssl_type";
const char kCreate[] =
    "create table ssl_type(domainport TEXT primary key,ds INTEGER,dynamic INTEGER,ssl INTEGER,"
    "store TEXT,cert TEXT,attribute INTEGER)";

std::string DbPath() { return CUtility::getCurrentDirectory() + "/ssltype.db"; }

// atoi's reading (blanks, sign, digits up to the first other character, 0
// for none), held to the int range instead of overflowing.
int NumberOf(const std::string& strText) {
  // "443x" gives 443, an empty text 0 and "3000000000" 2147483647; strtoll itself stops at the
  // 64-bit ends, so longer digit runs are held too.
  const long long nValue = strtoll(strText.c_str(), nullptr, 10);
  if (nValue > INT_MAX) return INT_MAX;
  if (nValue < INT_MIN) return INT_MIN;
  return static_cast<int>(nValue);
}

// For paths that have already failed: a second error from close must not leave the method in place
// of its false or early return.
void CloseQuietly(CppSQLite3DB& db) {
  try {
    db.close();
  } catch (const CppSQLite3Exception&) {
  }
}

// Sets store and attribute on the rows that szWhere selects with the bound
// key; the flow-log lines name szOperation, the caller.
template <typename Key>
bool UpdateStoreAndAttribute(const char* szOperation, const char* szWhere, Key key,
                             const std::string& strCertStore, int attribute) {
  CppSQLite3DB db;
  try {
    db.open(DbPath().c_str());
    // Unlike AddCefSslTypeToDb, an update does not create a missing table, as there would be no
    // row to change.
    if (!db.tableExists(kTable)) {
      CDetailedLog::WriteFlowLog(__LINE__, __FILE__, szOperation, LOG_ERROR, "~~~~~~DB table %s do not exist",
                                 kTable);
      CloseQuietly(db);
      return false;
    }
    // szWhere becomes part of the SQL text, so it has to be a fixed condition with exactly one
    // placeholder, which is the third after those of store and attribute.
    CppSQLite3Statement update =
        db.compileStatement((std::string("update ssl_type set store=?,attribute=? where ") + szWhere).c_str());
    update.bind(1, strCertStore.c_str());
    update.bind(2, attribute);
    // Key selects the bind overload: int for the ssl column, text for domainport.
    update.bind(3, key);
    update.execDML();
    // SQLite refuses to close a connection that still has a statement open, so the statement goes
    // first.
    update.finalize();
    db.close();
    return true;
  } catch (const CppSQLite3Exception& e) {
    CDetailedLog::WriteFlowLog(__LINE__, __FILE__, szOperation, LOG_ERROR, "~~~~~~DB:%s", e.errorMessage());
    // The statement was destroyed when the exception left the try block, so it does not hold up
    // this close.
    CloseQuietly(db);
    return false;
  }
}

}  // namespace

void CefSslMgrDomain::InitDomainPortSslState() {
  CppSQLite3DB db;
  try {
    db.open(DbPath().c_str());
    if (db.tableExists(kTable)) {
      // Needed for changed values to arrive: AddCefSslTypeToDb leaves a present row as it is, so a
      // refresh alone would keep old values and the rows of sites no longer listed.
      db.execDML("delete from ssl_type");
    } else {
      db.execDML(kCreate);
    }
    db.close();
  } catch (const CppSQLite3Exception& e) {
    FLOW_LOG(LOG_ERROR, "~~~~~~DB:%s", e.errorMessage());
    CloseQuietly(db);
    // After a failure here no site is written.
    return;
  }
  RefreshDomainPortSslState();
}

void CefSslMgrDomain::RefreshDomainPortSslState() {
  for (const CSite& site : m_Bank.m_vectorSites) {
    SetDomainPortSslState(site.m_strDomain, NumberOf(site.m_strPort), NumberOf(site.m_strDs),
                          NumberOf(site.m_strDynamic), NumberOf(site.m_strSsl), site.m_strCertStore,
                          site.m_strCertName, NumberOf(site.m_strAttribute));
  }
}

void CefSslMgrDomain::SetDomainPortSslState(std::string strDomain, int nPort, int nDs, int nDynamicSsl,
                                            int nSslType, std::string strCertStore, std::string strCertName,
                                            int nAttribute) {
  // "bank.test" and 443 make the key "bank.test:443"; an empty port text was read as 0 and makes
  // "bank.test:0".
  const std::string strDomainPort = strDomain + ":" + std::to_string(nPort);
  // A failed row is logged and the refresh goes on with the next site.
  if (!AddCefSslTypeToDb(strDomainPort, nDs, nDynamicSsl, nSslType, strCertStore, strCertName, nAttribute)) {
    FLOW_LOG(LOG_ERROR,
             "~~~~~~AddCefSslTypeToDb Failed.DomainPort:%s,nDs:%d,DynamicSsl:%d,SslType:%d,CertStore:%s,"
             "CertName:%s,Attribute:%d",
             strDomainPort.c_str(), nDs, nDynamicSsl, nSslType, strCertStore.c_str(), strCertName.c_str(),
             nAttribute);
  }
}

bool CefSslMgrDomain::AddCefSslTypeToDb(std::string strDomainPort, int nDs, int nDynamicSsl, int nSslType,
                                        std::string strCertStore, std::string strCertName, int nAttribute) {
  CppSQLite3DB db;
  try {
    db.open(DbPath().c_str());
    // Lets a refresh work without InitDomainPortSslState before it.
    if (!db.tableExists(kTable)) db.execDML(kCreate);

    CppSQLite3Statement find = db.compileStatement("select count(*) from ssl_type where domainport=?");
    find.bind(1, strDomainPort.c_str());
    bool bPresent = false;
    {
      // The block ends the query before its statement is finalized. The count is 0 or 1, since
      // domainport is the primary key.
      CppSQLite3Query query = find.execQuery();
      bPresent = !query.eof() && query.getIntField(0) > 0;
    }
    find.finalize();

    // A host and port met again keeps the first site's values.
    if (!bPresent) {
      CppSQLite3Statement insert = db.compileStatement(
          "insert into ssl_type(domainport,ds,dynamic,ssl,store,cert,attribute) values(?,?,?,?,?,?,?)");
      insert.bind(1, strDomainPort.c_str());
      insert.bind(2, nDs);
      insert.bind(3, nDynamicSsl);
      insert.bind(4, nSslType);
      insert.bind(5, strCertStore.c_str());
      insert.bind(6, strCertName.c_str());
      insert.bind(7, nAttribute);
      insert.execDML();
      insert.finalize();
    }
    db.close();
    return true;
  } catch (const CppSQLite3Exception& e) {
    FLOW_LOG(LOG_ERROR, "~~~~~~DB:%s", e.errorMessage());
    CloseQuietly(db);
    return false;
  }
}

bool CefSslMgrDomain::UpdateDbCertStoreAndAttrFromSSL(int nssl, std::string strCertStore, int attribute) {
  // __func__ is taken here, so the log names this method and not the shared template.
  return UpdateStoreAndAttribute(__func__, "ssl=?", nssl, strCertStore, attribute);
}

bool CefSslMgrDomain::UpdateDbCertStoreAndAttrFromDomainPort(std::string strDomainPort, std::string strCertStore,
                                                             int attribute) {
  // The key has to be written as SetDomainPortSslState builds it, host, colon and port number;
  // another form matches no row and still returns true.
  return UpdateStoreAndAttribute(__func__, "domainport=?", strDomainPort.c_str(), strCertStore, attribute);
}
