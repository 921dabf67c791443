#ifndef TUVK_LOG_H
#define TUVK_LOG_H

#include <cstdarg>

// Log entry points of the SKF, token and device I/O layers. The calls stand
// at every entry point with their texts, but the delivered build has no sink:
// nothing is formatted, written or read from the dumped bytes. A logging build
// (or a test) installs a sink.
using LogSink = void (*)(const char* layer, const char* line);
void setLogSink(LogSink sink);

void Log(const char* layer, const char* format, va_list args);
void LogData(const char* layer, const char* label, unsigned char* bytes, int count);

void LogSKF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogToken(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogDevIO(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogDataSKF(const char* label, unsigned char* bytes, int count);
void LogDataToken(const char* label, unsigned char* bytes, int count);
void LogDataDevIO(const char* label, unsigned char* bytes, int count);

// Scope logger: logs the entry of a function and, when the watched result is
// not 0 at scope end, its failure.
class LogObj {
 public:
  LogObj(const char* name, const int* result);
  ~LogObj();
  LogObj(const LogObj&) = delete;
  LogObj& operator=(const LogObj&) = delete;

 private:
  char name_[128];
  const int* result_;
};

long getpID();
long gettID();

#endif
