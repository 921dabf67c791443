// The client's only way to SQLite: a connection, a forward cursor, a prepared
// statement, a result table held in memory, a formatted text and bytes kept in
// a text column. Every failure is thrown as CppSQLite3Exception.
//
// Ownership: copying or assigning a query, statement or table hands its
// statement or result over; the source loses it, so exactly one object
// releases it. A connection is neither copied nor assigned. No object is
// shared between threads; each user opens its own connection.
#ifndef CLIENT_CPP_SQLITE3_H
#define CLIENT_CPP_SQLITE3_H

#include <sqlite3.h>

// Code of the errors the wrapper finds itself.
#define CPPSQLITE_ERROR 1000

class CppSQLite3Exception {
 public:
  // With bDeleteMsg the message was allocated by SQLite and is freed here.
  CppSQLite3Exception(int nErrCode, const char* szErrMess, bool bDeleteMsg = false);
  CppSQLite3Exception(const CppSQLite3Exception& e);
  CppSQLite3Exception& operator=(const CppSQLite3Exception& e);
  virtual ~CppSQLite3Exception();

  int errorCode() const { return mnErrCode; }
  // "<code name>[<code>]: <message>".
  const char* errorMessage() const { return mpszErrMess ? mpszErrMess : ""; }

  static const char* errorCodeAsString(int nErrCode);

 private:
  int mnErrCode;
  char* mpszErrMess;
};

class CppSQLite3Buffer {
 public:
  CppSQLite3Buffer() : mpBuf(nullptr) {}
  ~CppSQLite3Buffer() { clear(); }
  CppSQLite3Buffer(const CppSQLite3Buffer&) = delete;
  CppSQLite3Buffer& operator=(const CppSQLite3Buffer&) = delete;

  // SQLite's formatting (with %q, %Q and %w); replaces the held text.
  const char* format(const char* szFormat, ...);
  operator const char*() const { return mpBuf; }
  void clear();

 private:
  char* mpBuf;
};

class CppSQLite3Binary {
 public:
  CppSQLite3Binary();
  ~CppSQLite3Binary() { clear(); }
  CppSQLite3Binary(const CppSQLite3Binary&) = delete;
  CppSQLite3Binary& operator=(const CppSQLite3Binary&) = delete;

  void setBinary(const unsigned char* pBuf, int nLen);
  void setEncoded(const unsigned char* pBuf);
  const unsigned char* getEncoded();
  const unsigned char* getBinary();
  int getBinaryLength();
  // Drops what is held; room for nLen raw bytes and for their encoding.
  unsigned char* allocBuffer(int nLen);
  void clear();

  // The encoding itself: pOut needs room for BufferSizeFor(nLen) bytes.
  // Decoding may work in place; it answers -1 for a text that does not decode.
  static long long BufferSizeFor(long long nLen) { return 3 + (257 * nLen) / 254; }
  static int Encode(const unsigned char* pIn, int nLen, unsigned char* pOut);
  static int Decode(const unsigned char* pIn, unsigned char* pOut);

 private:
  unsigned char* mpBuf;
  int mnBinaryLen;
  int mnBufferLen;
  int mnEncodedLen;
  bool mbEncoded;
};

class CppSQLite3Query {
 public:
  CppSQLite3Query();
  CppSQLite3Query(const CppSQLite3Query& rQuery);
  CppSQLite3Query(sqlite3* pDB, sqlite3_stmt* pVM, bool bEof, bool bOwnVM = true);
  CppSQLite3Query& operator=(const CppSQLite3Query& rQuery);
  virtual ~CppSQLite3Query();

  int numFields();
  int fieldIndex(const char* szField);
  const char* fieldName(int nCol);
  const char* fieldDeclType(int nCol);
  int fieldDataType(int nCol);

  const char* fieldValue(int nField);
  const char* fieldValue(const char* szField);
  int getIntField(int nField, int nNullValue = 0);
  int getIntField(const char* szField, int nNullValue = 0);
  sqlite_int64 getInt64Field(int nField, sqlite_int64 nNullValue = 0);
  sqlite_int64 getInt64Field(const char* szField, sqlite_int64 nNullValue = 0);
  double getFloatField(int nField, double fNullValue = 0.0);
  double getFloatField(const char* szField, double fNullValue = 0.0);
  const char* getStringField(int nField, const char* szNullValue = "");
  const char* getStringField(const char* szField, const char* szNullValue = "");
  const unsigned char* getBlobField(int nField, int& nLen);
  const unsigned char* getBlobField(const char* szField, int& nLen);
  bool fieldIsNull(int nField);
  bool fieldIsNull(const char* szField);

  bool eof();
  void nextRow();
  void finalize();

 private:
  void checkVM() const;
  void checkIndex(int nField) const;
  void takeOver(const CppSQLite3Query& rQuery);

  // Mutable: a copy takes them from its source.
  mutable sqlite3* mpDB;
  mutable sqlite3_stmt* mpVM;
  bool mbEof;
  int mnCols;
  bool mbOwnVM;
};

class CppSQLite3Table {
 public:
  CppSQLite3Table();
  CppSQLite3Table(const CppSQLite3Table& rTable);
  CppSQLite3Table(char** paszResults, int nRows, int nCols);
  CppSQLite3Table& operator=(const CppSQLite3Table& rTable);
  virtual ~CppSQLite3Table();

  int numFields();
  int numRows();
  const char* fieldName(int nCol);
  const char* fieldValue(int nField);
  const char* fieldValue(const char* szField);
  int getIntField(int nField, int nNullValue = 0);
  int getIntField(const char* szField, int nNullValue = 0);
  double getFloatField(int nField, double fNullValue = 0.0);
  double getFloatField(const char* szField, double fNullValue = 0.0);
  const char* getStringField(int nField, const char* szNullValue = "");
  const char* getStringField(const char* szField, const char* szNullValue = "");
  bool fieldIsNull(int nField);
  bool fieldIsNull(const char* szField);
  void setRow(int nRow);
  void finalize();

 private:
  void checkResults() const;
  int columnOf(const char* szField) const;

  int mnCols;
  int mnRows;
  int mnCurrentRow;
  mutable char** mpaszResults;
};

class CppSQLite3Statement {
 public:
  CppSQLite3Statement();
  CppSQLite3Statement(const CppSQLite3Statement& rStatement);
  CppSQLite3Statement(sqlite3* pDB, sqlite3_stmt* pVM);
  CppSQLite3Statement& operator=(const CppSQLite3Statement& rStatement);
  virtual ~CppSQLite3Statement();

  // Steps to the end, resets, and answers the number of changed rows.
  int execDML();
  // Steps once; the query does not own the statement.
  CppSQLite3Query execQuery();

  void bind(int nParam, const char* szValue);
  void bind(int nParam, int nValue);
  void bind(int nParam, double dValue);
  void bind(int nParam, const unsigned char* blobValue, int nLen);
  void bindNull(int nParam);
  int bindParameterIndex(const char* szParam);
  void bind(const char* szParam, const char* szValue);
  void bind(const char* szParam, int nValue);
  void bind(const char* szParam, double dValue);
  void bind(const char* szParam, const unsigned char* blobValue, int nLen);
  void bindNull(const char* szParam);

  void reset();
  void finalize();

 private:
  void checkDB() const;
  void checkVM() const;

  mutable sqlite3* mpDB;
  mutable sqlite3_stmt* mpVM;
};

class CppSQLite3DB {
 public:
  CppSQLite3DB();
  virtual ~CppSQLite3DB();
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

  void open(const char* szFile);
  void close();

  bool tableExists(const char* szTable);
  int execDML(const char* szSQL);
  CppSQLite3Query execQuery(const char* szSQL);
  int execScalar(const char* szSQL, int nNullValue = 0);
  CppSQLite3Table getTable(const char* szSQL);
  CppSQLite3Statement compileStatement(const char* szSQL);

  sqlite_int64 lastRowId();
  void setBusyTimeout(int nMillisecs);
  bool IsAutoCommitOn();

 private:
  void checkDB() const;
  sqlite3_stmt* compile(const char* szSQL);

  sqlite3* mpDB;
  int mnBusyTimeoutMs;
};

#endif
