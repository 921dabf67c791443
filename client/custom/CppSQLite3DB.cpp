/*
 * Opens a SQLite connection and runs SQL on it directly, as a cursor, as a table in memory or as a
 * prepared statement. Cursors and prepared statements start in compile, while execDML and getTable
 * give their text straight to SQLite. The results handed out own their SQLite resources but use
 * this connection, so they have to be released before close can succeed.
 */
#include "CppSQLite3.h"

namespace {

// The first column of the first row of a query as an int.
int ScalarOf(CppSQLite3Query& query, int nNullValue) {
  if (query.eof() || query.numFields() < 1)
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query");
  return query.getIntField(0, nNullValue);
}

}  // namespace

CppSQLite3DB::CppSQLite3DB() : mpDB(nullptr), mnBusyTimeoutMs(60000) {}

CppSQLite3DB::~CppSQLite3DB() {
  try {
    close();
  } catch (const CppSQLite3Exception&) {
  }
}

void CppSQLite3DB::open(const char* szFile) {
  // If this close throws, the earlier connection stays open and the new file is not touched.
  if (mpDB != nullptr) close();
  const int nRet = sqlite3_open(szFile, &mpDB);
  if (nRet != SQLITE_OK) {
    // The message belongs to the handle, so it is copied into the exception before the handle is
    // closed.
    CppSQLite3Exception error(nRet, mpDB ? sqlite3_errmsg(mpDB) : sqlite3_errstr(nRet));
    sqlite3_close(mpDB);  // a failed open may still have given a handle
    mpDB = nullptr;
    throw error;
  }
  setBusyTimeout(mnBusyTimeoutMs);
}

void CppSQLite3DB::close() {
  if (mpDB == nullptr) return;
  // SQLite refuses to close while statements are unfinalized. The handle is then kept, so close
  // can be called again after they are released.
  if (sqlite3_close(mpDB) != SQLITE_OK)
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unable to close database");
  mpDB = nullptr;
}

void CppSQLite3DB::checkDB() const {
  if (mpDB == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
}

sqlite3_stmt* CppSQLite3DB::compile(const char* szSQL) {
  checkDB();
  sqlite3_stmt* pVM = nullptr;
  // Only the first statement of the text is compiled, and the rest is ignored. An empty text or a
  // mere comment succeeds with a null statement.
  const int nRet = sqlite3_prepare_v2(mpDB, szSQL, -1, &pVM, nullptr);
  if (nRet != SQLITE_OK) throw CppSQLite3Exception(nRet, sqlite3_errmsg(mpDB));
  return pVM;
}

bool CppSQLite3DB::tableExists(const char* szTable) {
  CppSQLite3Statement statement =
      compileStatement("select count(*) from sqlite_master where type='table' and name=?");
  // Binding the name spares any quoting; a name with a single quote in it is simply compared.
  statement.bind(1, szTable);
  CppSQLite3Query query = statement.execQuery();
  return ScalarOf(query, 0) > 0;
}

int CppSQLite3DB::execDML(const char* szSQL) {
  checkDB();
  char* szError = nullptr;
  const int nRet = sqlite3_exec(mpDB, szSQL, nullptr, nullptr, &szError);
  if (nRet != SQLITE_OK) throw CppSQLite3Exception(nRet, szError, true);
  // SQLite counts only INSERT, UPDATE and DELETE here, so after a CREATE TABLE this is still the
  // count of an earlier statement.
  return sqlite3_changes(mpDB);
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* szSQL) {
  sqlite3_stmt* pVM = compile(szSQL);
  // The first step is taken here, so a new query already stands on its first row or at the end.
  const int nStep = sqlite3_step(pVM);
  if (nStep == SQLITE_DONE) return CppSQLite3Query(mpDB, pVM, true);
  if (nStep == SQLITE_ROW) return CppSQLite3Query(mpDB, pVM, false);
  const int nFinalize = sqlite3_finalize(pVM);
  // A text without a statement steps as a misuse yet finalizes fine.
  throw CppSQLite3Exception(nFinalize != SQLITE_OK ? nFinalize : nStep, sqlite3_errmsg(mpDB));
}

int CppSQLite3DB::execScalar(const char* szSQL, int nNullValue) {
  CppSQLite3Query query = execQuery(szSQL);
  return ScalarOf(query, nNullValue);
}

CppSQLite3Table CppSQLite3DB::getTable(const char* szSQL) {
  checkDB();
  char* szError = nullptr;
  char** paszResults = nullptr;
  int nRows = 0;
  int nCols = 0;
  const int nRet = sqlite3_get_table(mpDB, szSQL, &paszResults, &nRows, &nCols, &szError);
  // The true hands the message over to the exception, which frees it.
  if (nRet != SQLITE_OK) throw CppSQLite3Exception(nRet, szError, true);
  return CppSQLite3Table(paszResults, nRows, nCols);
}

CppSQLite3Statement CppSQLite3DB::compileStatement(const char* szSQL) {
  sqlite3_stmt* pVM = compile(szSQL);
  return CppSQLite3Statement(mpDB, pVM);
}

sqlite_int64 CppSQLite3DB::lastRowId() {
  checkDB();
  return sqlite3_last_insert_rowid(mpDB);
}

void CppSQLite3DB::setBusyTimeout(int nMillisecs) {
  mnBusyTimeoutMs = nMillisecs;
  // Without a connection the value is only remembered, and open applies it.
  if (mpDB != nullptr) sqlite3_busy_timeout(mpDB, mnBusyTimeoutMs);
}

bool CppSQLite3DB::IsAutoCommitOn() {
  checkDB();
  return sqlite3_get_autocommit(mpDB) != 0;
}
