/*
 * Gives access to a whole query result held in memory as one flat array of strings, column names
 * first and then row after row. setRow picks the row that the field getters read, starting at row
 * 0, and getters taking a name look up its index and go on by index. The object owns the array
 * until finalize(), and copying moves it.
 */
#include <cstdlib>
#include <cstring>

#include "CppSQLite3.h"

CppSQLite3Table::CppSQLite3Table() : mnCols(0), mnRows(0), mnCurrentRow(0), mpaszResults(nullptr) {}

// The source loses the array, so it is freed once; the source's getters then throw from
// checkResults.
CppSQLite3Table::CppSQLite3Table(const CppSQLite3Table& rTable)
    : mnCols(rTable.mnCols), mnRows(rTable.mnRows), mnCurrentRow(rTable.mnCurrentRow),
      mpaszResults(rTable.mpaszResults) {
  rTable.mpaszResults = nullptr;
}

CppSQLite3Table::CppSQLite3Table(char** paszResults, int nRows, int nCols)
    : mnCols(nCols), mnRows(nRows), mnCurrentRow(0), mpaszResults(paszResults) {}

CppSQLite3Table& CppSQLite3Table::operator=(const CppSQLite3Table& rTable) {
  if (this != &rTable) {
    // Frees the array held so far before taking the new one. Without the self-assignment test
    // above, this would free the very array being assigned.
    finalize();
    mpaszResults = rTable.mpaszResults;
    rTable.mpaszResults = nullptr;
    mnCols = rTable.mnCols;
    mnRows = rTable.mnRows;
    mnCurrentRow = rTable.mnCurrentRow;
  }
  return *this;
}

CppSQLite3Table::~CppSQLite3Table() { finalize(); }

// Pointers returned earlier by fieldName, fieldValue and getStringField point into this array and
// end with it. The counts stay, but checkResults tests the pointer, so they are not used
// afterwards.
void CppSQLite3Table::finalize() {
  if (mpaszResults != nullptr) {
    sqlite3_free_table(mpaszResults);
    mpaszResults = nullptr;
  }
}

void CppSQLite3Table::checkResults() const {
  if (mpaszResults == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Results pointer");
}

int CppSQLite3Table::columnOf(const char* szField) const {
  checkResults();
  if (szField != nullptr) {
    for (int nField = 0; nField < mnCols; ++nField) {
      // The comparison is case-sensitive, and of several columns with the same name the first is
      // found.
      if (mpaszResults[nField] != nullptr && strcmp(szField, mpaszResults[nField]) == 0) return nField;
    }
  }
  throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field name requested");
}

int CppSQLite3Table::numFields() {
  checkResults();
  return mnCols;
}

int CppSQLite3Table::numRows() {
  checkResults();
  return mnRows;
}

// Works on a result without rows too, as the names lie at indexes 0 to mnCols - 1.
const char* CppSQLite3Table::fieldName(int nCol) {
  checkResults();
  if (nCol < 0 || nCol > mnCols - 1)
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
  return mpaszResults[nCol];
}

// With 3 columns, current row 1 and field 2 the index is 1 * 3 + 3 + 2 = 8: names fill 0 to 2, row
// 0 fills 3 to 5, row 1 fills 6 to 8. An SQL NULL comes back as a null pointer.
const char* CppSQLite3Table::fieldValue(int nField) {
  checkResults();
  if (nField < 0 || nField > mnCols - 1)
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
  // No row to read (a result without rows may still carry column names).
  if (mnRows == 0) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid row index requested");
  // The first row of the array holds the column names.
  return mpaszResults[(mnCurrentRow * mnCols) + mnCols + nField];
}

const char* CppSQLite3Table::fieldValue(const char* szField) { return fieldValue(columnOf(szField)); }

int CppSQLite3Table::getIntField(int nField, int nNullValue) {
  const char* szValue = fieldValue(nField);
  // nNullValue stands in for SQL NULL only. Text goes through atoi, so "12abc" gives 12 and "abc"
  // gives 0.
  return szValue == nullptr ? nNullValue : atoi(szValue);
}

int CppSQLite3Table::getIntField(const char* szField, int nNullValue) {
  return getIntField(columnOf(szField), nNullValue);
}

double CppSQLite3Table::getFloatField(int nField, double fNullValue) {
  const char* szValue = fieldValue(nField);
  return szValue == nullptr ? fNullValue : atof(szValue);
}

double CppSQLite3Table::getFloatField(const char* szField, double fNullValue) {
  return getFloatField(columnOf(szField), fNullValue);
}

const char* CppSQLite3Table::getStringField(int nField, const char* szNullValue) {
  const char* szValue = fieldValue(nField);
  return szValue == nullptr ? szNullValue : szValue;
}

const char* CppSQLite3Table::getStringField(const char* szField, const char* szNullValue) {
  return getStringField(columnOf(szField), szNullValue);
}

// An empty string is not NULL: only a null pointer in the array counts.
bool CppSQLite3Table::fieldIsNull(int nField) { return fieldValue(nField) == nullptr; }

bool CppSQLite3Table::fieldIsNull(const char* szField) { return fieldIsNull(columnOf(szField)); }

void CppSQLite3Table::setRow(int nRow) {
  checkResults();
  // With 5 rows, 0 to 4 are accepted; with none, every index is refused. A refused index leaves
  // the current row as it was.
  if (nRow < 0 || nRow > mnRows - 1)
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid row index requested");
  mnCurrentRow = nRow;
}
