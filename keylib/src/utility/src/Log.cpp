/*
 * Routes the log text of three layers to one process-wide sink, which is null until setLogSink
 * installs one. The variadic functions made by the macro pass their arguments through logLayer to
 * Log, which formats them into a stack buffer, while the LogData family builds a hex line. Both
 * paths return before doing any formatting when no sink is set.
 */
#include "Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The release store pairs with the acquire loads, so a thread that sees a new sink also sees what
// the installer wrote before it.
std::atomic<LogSink> g_sink{nullptr};

void logLayer(const char* layer, const char* format, va_list args) { Log(layer, format, args); }

}  // namespace

void setLogSink(LogSink sink) { g_sink.store(sink, std::memory_order_release); }

void Log(const char* layer, const char* format, va_list args) {
  // A single load serves both the test and the call, so a sink cleared meanwhile by another thread
  // cannot make this a null call.
  LogSink sink = g_sink.load(std::memory_order_acquire);
  if (sink == nullptr || format == nullptr) return;
  char line[1024];
  // Longer text is cut to 1023 characters plus the terminating zero.
  std::vsnprintf(line, sizeof line, format, args);
  sink(layer, line);
}

void LogData(const char* layer, const char* label, unsigned char* bytes, int count) {
  LogSink sink = g_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  std::string line = label ? label : "";
  line += ":";
  static const char kHex[] = "0123456789ABCDEF";
  // Null bytes or a count below 1 leave just the label and colon; the byte 0x3A adds " 3A".
  for (int i = 0; bytes != nullptr && i < count; ++i) {
    line += ' ';
    line += kHex[bytes[i] >> 4];
    line += kHex[bytes[i] & 0x0F];
  }
  sink(layer, line.c_str());
}

#define TUVK_DEFINE_LAYER_LOG(fn, layer)     \
  void fn(const char* format, ...) {         \
    va_list args;                            \
    va_start(args, format);                  \
    logLayer(layer, format, args);           \
    va_end(args);                            \
  }

TUVK_DEFINE_LAYER_LOG(LogSKF, "SKF")
TUVK_DEFINE_LAYER_LOG(LogToken, "Token")
TUVK_DEFINE_LAYER_LOG(LogDevIO, "DevIO")
#undef TUVK_DEFINE_LAYER_LOG

void LogDataSKF(const char* label, unsigned char* bytes, int count) { LogData("SKF", label, bytes, count); }
void LogDataToken(const char* label, unsigned char* bytes, int count) { LogData("Token", label, bytes, count); }
void LogDataDevIO(const char* label, unsigned char* bytes, int count) { LogData("DevIO", label, bytes, count); }

LogObj::LogObj(const char* name, const int* result) : result_(result) {
  std::memset(name_, 0, sizeof name_);
  // The last byte stays zero from the memset, so a name of 128 or more characters is cut to 127
  // and still terminated.
  if (name != nullptr) std::strncpy(name_, name, sizeof name_ - 1);
  LogSKF("Enter func %s", name_);
}

LogObj::~LogObj() {
  // The result is read only now, through the pointer, so the watched variable must outlive this
  // object: declare it first.
  if (result_ != nullptr && *result_ != 0) LogSKF("%s failed rv = 0x%x", name_, static_cast<unsigned>(*result_));
}

long getpID() { return static_cast<long>(getpid()); }
long gettID() { return static_cast<long>(syscall(SYS_gettid)); }
