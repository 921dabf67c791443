/*
 * Carries an error code and a text of its own, formatted once at construction with the code's
 * symbolic name in front. The text comes from SQLite's allocator, so it is released with
 * sqlite3_free. Each copy allocates its own text, so exceptions can be copied while being thrown.
 */
#include "CppSQLite3.h"

namespace {

// SQLite's names of its primary result codes 0 to 25.
const char* const kPrimaryNames[] = {
    "SQLITE_OK",        "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
    "SQLITE_IOERR",     "SQLITE_CORRUPT",  "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
    "SQLITE_PROTOCOL",  "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH",  "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
    "SQLITE_RANGE",
};

}  // namespace

CppSQLite3Exception::CppSQLite3Exception(int nErrCode, const char* szErrMess, bool bDeleteMsg)
    : mnErrCode(nErrCode) {
  mpszErrMess = sqlite3_mprintf("%s[%d]: %s", errorCodeAsString(nErrCode), nErrCode,
                                szErrMess ? szErrMess : "");
  // Freed only after the text above has been built from it.
  if (bDeleteMsg && szErrMess) sqlite3_free(const_cast<char*>(szErrMess));
}

// The finished text goes through "%s", so a percent sign in it is not taken for a format.
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& e)
    : mnErrCode(e.mnErrCode), mpszErrMess(sqlite3_mprintf("%s", e.errorMessage())) {}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& e) {
  if (this != &e) {
    // The copy is made before the old text is released.
    char* pszCopy = sqlite3_mprintf("%s", e.errorMessage());
    sqlite3_free(mpszErrMess);
    mpszErrMess = pszCopy;
    mnErrCode = e.mnErrCode;
  }
  return *this;
}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(mpszErrMess); }

const char* CppSQLite3Exception::errorCodeAsString(int nErrCode) {
  const int nNamed = static_cast<int>(sizeof kPrimaryNames / sizeof kPrimaryNames[0]);
  // The index equals the code, so the order of the table matters. Extended codes lie beyond it:
  // 261, a form of SQLITE_BUSY, ends as UNKNOWN_ERROR.
  if (nErrCode >= 0 && nErrCode < nNamed) return kPrimaryNames[nErrCode];
  switch (nErrCode) {
    case SQLITE_ROW:
      return "SQLITE_ROW";
    case SQLITE_DONE:
      return "SQLITE_DONE";
    case CPPSQLITE_ERROR:
      return "CPPSQLITE_ERROR";
    default:
      return "UNKNOWN_ERROR";
  }
}
