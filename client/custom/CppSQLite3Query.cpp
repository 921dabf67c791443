/*
 * Walks the rows of a SQLite statement that its creator has already stepped once, so the loop is:
 * test eof, read fields, call nextRow. Field access by name resolves to an index first, and the
 * typed getters look at the column type before they convert. A null statement pointer marks an
 * object that is empty, handed over or failed, and its accessors then throw. Only an owning query
 * finalizes its statement.
 */
#include <cstring>

#include "CppSQLite3.h"

// With no statement even eof() throws, so a default query has to be assigned before use.
CppSQLite3Query::CppSQLite3Query()
    : mpDB(nullptr), mpVM(nullptr), mbEof(true), mnCols(0), mbOwnVM(false) {}

CppSQLite3Query::CppSQLite3Query(const CppSQLite3Query& rQuery) : mpDB(nullptr), mpVM(nullptr) {
  takeOver(rQuery);
}

CppSQLite3Query::CppSQLite3Query(sqlite3* pDB, sqlite3_stmt* pVM, bool bEof, bool bOwnVM)
    : mpDB(pDB), mpVM(pVM), mbEof(bEof), mnCols(sqlite3_column_count(pVM)), mbOwnVM(bOwnVM) {}

CppSQLite3Query& CppSQLite3Query::operator=(const CppSQLite3Query& rQuery) {
  if (this != &rQuery) {
    try {
      // An error of the old statement is dropped, so that the assignment still takes over the new
      // one.
      finalize();
    } catch (const CppSQLite3Exception&) {
    }
    takeOver(rQuery);
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
  try {
    finalize();
  } catch (const CppSQLite3Exception&) {
  }
}

// Clearing the source's pointers keeps two objects from finalizing one statement. Whatever this
// object held must have been released before, since it is overwritten here.
void CppSQLite3Query::takeOver(const CppSQLite3Query& rQuery) {
  mpDB = rQuery.mpDB;
  mpVM = rQuery.mpVM;
  rQuery.mpDB = nullptr;
  rQuery.mpVM = nullptr;
  mbEof = rQuery.mbEof;
  mnCols = rQuery.mnCols;
  mbOwnVM = rQuery.mbOwnVM;
}

void CppSQLite3Query::checkVM() const {
  if (mpVM == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Query::checkIndex(int nField) const {
  checkVM();
  // With 3 columns the valid indexes are 0 to 2; a statement without columns accepts none.
  if (nField < 0 || nField > mnCols - 1)
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
}

int CppSQLite3Query::numFields() {
  checkVM();
  return mnCols;
}

int CppSQLite3Query::fieldIndex(const char* szField) {
  checkVM();
  if (szField != nullptr) {
    // The comparison is case-sensitive, and of several columns with the same name the first one
    // wins.
    for (int nField = 0; nField < mnCols; ++nField) {
      const char* szName = sqlite3_column_name(mpVM, nField);
      if (szName != nullptr && strcmp(szField, szName) == 0) return nField;
    }
  }
  throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field name requested");
}

const char* CppSQLite3Query::fieldName(int nCol) {
  checkIndex(nCol);
  return sqlite3_column_name(mpVM, nCol);
}

const char* CppSQLite3Query::fieldDeclType(int nCol) {
  checkIndex(nCol);
  return sqlite3_column_decltype(mpVM, nCol);
}

int CppSQLite3Query::fieldDataType(int nCol) {
  checkIndex(nCol);
  return sqlite3_column_type(mpVM, nCol);
}

const char* CppSQLite3Query::fieldValue(int nField) {
  checkIndex(nField);
  // Null for an SQL NULL. SQLite owns the text, which stays valid only until the next step,
  // finalize or conversion of that column, so copy it to keep it.
  return reinterpret_cast<const char*>(sqlite3_column_text(mpVM, nField));
}

const char* CppSQLite3Query::fieldValue(const char* szField) { return fieldValue(fieldIndex(szField)); }

int CppSQLite3Query::getIntField(int nField, int nNullValue) {
  // The type is asked before the value, because SQLite leaves it undefined after a conversion.
  // fieldDataType also checks the statement and the index for this call.
  return fieldDataType(nField) == SQLITE_NULL ? nNullValue : sqlite3_column_int(mpVM, nField);
}

int CppSQLite3Query::getIntField(const char* szField, int nNullValue) {
  return getIntField(fieldIndex(szField), nNullValue);
}

sqlite_int64 CppSQLite3Query::getInt64Field(int nField, sqlite_int64 nNullValue) {
  return fieldDataType(nField) == SQLITE_NULL ? nNullValue : sqlite3_column_int64(mpVM, nField);
}

sqlite_int64 CppSQLite3Query::getInt64Field(const char* szField, sqlite_int64 nNullValue) {
  return getInt64Field(fieldIndex(szField), nNullValue);
}

double CppSQLite3Query::getFloatField(int nField, double fNullValue) {
  return fieldDataType(nField) == SQLITE_NULL ? fNullValue : sqlite3_column_double(mpVM, nField);
}

double CppSQLite3Query::getFloatField(const char* szField, double fNullValue) {
  return getFloatField(fieldIndex(szField), fNullValue);
}

const char* CppSQLite3Query::getStringField(int nField, const char* szNullValue) {
  // The caller's own pointer comes back for an SQL NULL; otherwise the text has the same short
  // life as in fieldValue.
  if (fieldDataType(nField) == SQLITE_NULL) return szNullValue;
  return reinterpret_cast<const char*>(sqlite3_column_text(mpVM, nField));
}

const char* CppSQLite3Query::getStringField(const char* szField, const char* szNullValue) {
  return getStringField(fieldIndex(szField), szNullValue);
}

// An empty blob and an SQL NULL both give a null pointer and length 0; fieldIsNull tells them
// apart. The bytes belong to SQLite and are not to be freed.
const unsigned char* CppSQLite3Query::getBlobField(int nField, int& nLen) {
  checkIndex(nField);
  // The pointer first, then its length, as SQLite asks.
  const auto* pBlob = static_cast<const unsigned char*>(sqlite3_column_blob(mpVM, nField));
  nLen = sqlite3_column_bytes(mpVM, nField);
  return pBlob;
}

const unsigned char* CppSQLite3Query::getBlobField(const char* szField, int& nLen) {
  return getBlobField(fieldIndex(szField), nLen);
}

bool CppSQLite3Query::fieldIsNull(int nField) { return fieldDataType(nField) == SQLITE_NULL; }

bool CppSQLite3Query::fieldIsNull(const char* szField) { return fieldIsNull(fieldIndex(szField)); }

bool CppSQLite3Query::eof() {
  checkVM();
  return mbEof;
}

void CppSQLite3Query::nextRow() {
  checkVM();
  // Call this only while eof() is false: a step after the end can start the statement over, and
  // mbEof would stay true.
  const int nRet = sqlite3_step(mpVM);
  if (nRet == SQLITE_DONE) {
    mbEof = true;
  } else if (nRet == SQLITE_ROW) {
    // the row is current
  } else {
    // A borrowed statement is only let go, since its owner still has to finalize it. Either way
    // the pointer is cleared, so later calls on this query throw.
    if (mbOwnVM) sqlite3_finalize(mpVM);
    mpVM = nullptr;
    throw CppSQLite3Exception(nRet, sqlite3_errmsg(mpDB));
  }
}

void CppSQLite3Query::finalize() {
  // A query that does not own its statement keeps its pointer and stays usable.
  if (mpVM != nullptr && mbOwnVM) {
    const int nRet = sqlite3_finalize(mpVM);
    // Cleared before the possible throw, so the destructor cannot finalize the statement a second
    // time.
    mpVM = nullptr;
    // sqlite3_finalize repeats the error of the last failed step, so this need not mean that the
    // release itself failed.
    if (nRet != SQLITE_OK) throw CppSQLite3Exception(nRet, sqlite3_errmsg(mpDB));
  }
}
