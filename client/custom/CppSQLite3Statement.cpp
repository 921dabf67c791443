/*
 * Runs one prepared SQLite statement and turns SQLite's error codes into CppSQLite3Exception.
 * Parameters are bound by index or by name, then execDML runs a statement that returns no rows, or
 * execQuery hands the same mpVM to a query object for reading. execDML resets the statement
 * itself; after execQuery the caller must call reset() before binding again, because SQLite
 * refuses binds on a statement in mid-run. The object owns mpVM, and copying moves that ownership.
 */
#include "CppSQLite3.h"

namespace {

// The code to report for a failure found after a reset: the reset's, unless
// the reset succeeded, then the step's (a failure is never reported as 0).
int FailureCode(int nReset, int nStep) { return nReset != SQLITE_OK ? nReset : nStep; }

}  // namespace

CppSQLite3Statement::CppSQLite3Statement() : mpDB(nullptr), mpVM(nullptr) {}

// A copy takes mpVM away from its source, so that a single object finalizes it. The source keeps
// mpDB, but its later binds and executions throw in checkVM.
CppSQLite3Statement::CppSQLite3Statement(const CppSQLite3Statement& rStatement)
    : mpDB(rStatement.mpDB), mpVM(rStatement.mpVM) {
  rStatement.mpVM = nullptr;
}

CppSQLite3Statement::CppSQLite3Statement(sqlite3* pDB, sqlite3_stmt* pVM) : mpDB(pDB), mpVM(pVM) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(const CppSQLite3Statement& rStatement) {
  if (this != &rStatement) {
    try {
      // The statement held so far is released first, or it would leak. finalize() clears mpVM
      // before it throws, so the assignment can go on after a dropped error.
      finalize();
    } catch (const CppSQLite3Exception&) {
    }
    mpDB = rStatement.mpDB;
    mpVM = rStatement.mpVM;
    rStatement.mpVM = nullptr;
  }
  return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
  // A destructor is noexcept by default: an exception leaving it would end the process.
  try {
    finalize();
  } catch (const CppSQLite3Exception&) {
  }
}

void CppSQLite3Statement::checkDB() const {
  if (mpDB == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
}

void CppSQLite3Statement::checkVM() const {
  if (mpVM == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

int CppSQLite3Statement::execDML() {
  checkDB();
  checkVM();
  const int nStep = sqlite3_step(mpVM);
  if (nStep == SQLITE_DONE) {
    // SQLite counts only INSERT, UPDATE and DELETE here; after another kind of statement this is
    // still the count of an earlier one.
    const int nRowsChanged = sqlite3_changes(mpDB);
    const int nReset = sqlite3_reset(mpVM);
    if (nReset != SQLITE_OK) throw CppSQLite3Exception(nReset, sqlite3_errmsg(mpDB));
    return nRowsChanged;
  }
  // A statement that yields a row lands here too: nStep is SQLITE_ROW (100), the reset gives 0,
  // and 100 is thrown. A step result of 1 with a reset result of 19 throws 19.
  const int nReset = sqlite3_reset(mpVM);
  throw CppSQLite3Exception(FailureCode(nReset, nStep), sqlite3_errmsg(mpDB));
}

CppSQLite3Query CppSQLite3Statement::execQuery() {
  checkDB();
  checkVM();
  const int nStep = sqlite3_step(mpVM);
  // SQLITE_DONE on the first step means an empty result. With SQLITE_ROW the first row is already
  // loaded, so the statement must not be reset or stepped before the query has read it.
  if (nStep == SQLITE_DONE) return CppSQLite3Query(mpDB, mpVM, true, false);
  if (nStep == SQLITE_ROW) return CppSQLite3Query(mpDB, mpVM, false, false);
  const int nReset = sqlite3_reset(mpVM);
  throw CppSQLite3Exception(FailureCode(nReset, nStep), sqlite3_errmsg(mpDB));
}

void CppSQLite3Statement::bind(int nParam, const char* szValue) {
  checkVM();
  // Indexes start at 1. The length -1 reads up to the terminating zero, and SQLITE_TRANSIENT makes
  // SQLite copy the text, so the caller may free it afterwards. A null szValue binds NULL.
  const int nRes = sqlite3_bind_text(mpVM, nParam, szValue, -1, SQLITE_TRANSIENT);
  if (nRes != SQLITE_OK) throw CppSQLite3Exception(nRes, "Error binding string param");
}

void CppSQLite3Statement::bind(int nParam, int nValue) {
  checkVM();
  const int nRes = sqlite3_bind_int(mpVM, nParam, nValue);
  if (nRes != SQLITE_OK) throw CppSQLite3Exception(nRes, "Error binding int param");
}

void CppSQLite3Statement::bind(int nParam, double dValue) {
  checkVM();
  const int nRes = sqlite3_bind_double(mpVM, nParam, dValue);
  if (nRes != SQLITE_OK) throw CppSQLite3Exception(nRes, "Error binding double param");
}

void CppSQLite3Statement::bind(int nParam, const unsigned char* blobValue, int nLen) {
  checkVM();
  const int nRes = sqlite3_bind_blob(mpVM, nParam, blobValue, nLen, SQLITE_TRANSIENT);
  if (nRes != SQLITE_OK) throw CppSQLite3Exception(nRes, "Error binding blob param");
}

void CppSQLite3Statement::bindNull(int nParam) {
  checkVM();
  const int nRes = sqlite3_bind_null(mpVM, nParam);
  if (nRes != SQLITE_OK) throw CppSQLite3Exception(nRes, "Error binding NULL param");
}

int CppSQLite3Statement::bindParameterIndex(const char* szParam) {
  checkVM();
  // SQLite answers 0 for an unknown name, which no real index can be. The name includes its
  // prefix, as in ":id".
  const int nParam = szParam ? sqlite3_bind_parameter_index(mpVM, szParam) : 0;
  if (nParam == 0) {
    throw CppSQLite3Exception(
        CPPSQLITE_ERROR,
        sqlite3_mprintf("Parameter '%s' is not valid for this statement", szParam ? szParam : ""), true);
  }
  return nParam;
}

void CppSQLite3Statement::bind(const char* szParam, const char* szValue) {
  bind(bindParameterIndex(szParam), szValue);
}

void CppSQLite3Statement::bind(const char* szParam, int nValue) { bind(bindParameterIndex(szParam), nValue); }

void CppSQLite3Statement::bind(const char* szParam, double dValue) { bind(bindParameterIndex(szParam), dValue); }

void CppSQLite3Statement::bind(const char* szParam, const unsigned char* blobValue, int nLen) {
  bind(bindParameterIndex(szParam), blobValue, nLen);
}

void CppSQLite3Statement::bindNull(const char* szParam) { bindNull(bindParameterIndex(szParam)); }

// Bound values survive a reset. sqlite3_reset repeats the error of the last step, so this can
// throw although the statement is ready to run again.
void CppSQLite3Statement::reset() {
  if (mpVM != nullptr) {
    const int nRet = sqlite3_reset(mpVM);
    if (nRet != SQLITE_OK) throw CppSQLite3Exception(nRet, sqlite3_errmsg(mpDB));
  }
}

void CppSQLite3Statement::finalize() {
  if (mpVM != nullptr) {
    const int nRet = sqlite3_finalize(mpVM);
    // sqlite3_finalize frees the statement even when it returns an error, so the pointer is
    // cleared before the throw; otherwise the destructor would free it again.
    mpVM = nullptr;
    if (nRet != SQLITE_OK) throw CppSQLite3Exception(nRet, sqlite3_errmsg(mpDB));
  }
}
