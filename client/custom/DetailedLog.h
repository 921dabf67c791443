// CDetailedLog: formats one flow-log line and hands it to the log writer.
#ifndef CLIENT_DETAILED_LOG_H
#define CLIENT_DETAILED_LOG_H

#include <string>

// Line types (the tag written in front of each line).
enum FlowLogType {
  LOG_START_RESULT = 0,
  LOG_CHECK = 2,
  LOG_REPAIR = 3,
  LOG_CLICK = 4,
  LOG_KEY_STATE = 5,
  LOG_ERROR = 6,
  LOG_EXIT = 7,
  LOG_UPDATE = 8,
  LOG_INIT = 9,
  LOG_DOWNLOAD = 10,
  LOG_CL_RESULT = 11,
  LOG_UP_RESULT = 12,
  LOG_RE_RESULT = 13,
  LOG_CH_RESULT = 14,
  LOG_INFO = 15,
  LOG_BLANK = 16,
};

class CDetailedLog {
 public:
  CDetailedLog() {}
  ~CDetailedLog() {}

  // printf-style message; always returns 1. The format must be the
  // caller's own literal, never outside text.
  static int WriteFlowLog(int iLine, const char* file, const char* funcname, int iType, const char* pszFormat, ...)
      __attribute__((format(printf, 5, 6)));

  // The pieces handed to the writer, exposed for their width rules.
  static const char* TagForType(int iType);
  static std::string FileColumn(const char* file);
  static std::string FunctionColumn(const char* funcname);
};

#define FLOW_LOG(type, ...) CDetailedLog::WriteFlowLog(__LINE__, __FILE__, __func__, (type), __VA_ARGS__)

#endif
