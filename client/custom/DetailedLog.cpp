/*
 * Turns one printf-style call into a log line with fixed-width columns and passes it to
 * xlog_writelog. WriteFlowLog measures the text, formats it into a stack or heap buffer, then adds
 * the type's tag and the padded file and function names. Nothing is kept between calls.
 */
#include "DetailedLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xlog.h"

namespace {

const int kFixedBuffer = 5120;
const size_t kFileColumn = 31;
const size_t kFunctionColumn = 36;

// resize both pads and cuts: at width 31, "a.cpp" gains 26 spaces and a 40-character name keeps
// its first 31.
std::string FitColumn(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

}  // namespace

const char* CDetailedLog::TagForType(int iType) {
  static const char* const kTags[] = {
      "START_RESULT", "",
      "    CHECK   ", "    REPAIR  ",
      "    CLICK   ", "  KEY_STATE ",
      "    ERROR   ", "    EXIT    ",
      "    UPDATE  ", "    INIT    ",
      "  DOWNLOAD  ", "  CL_RESULT ",
      "  UP_RESULT ", "  RE_RESULT ",
      "  CH_RESULT ", "    INFO    ",
      "    BLANK   ",
  };
  // The table has 17 entries, so 16 is the last valid type; anything outside gets an empty tag.
  if (iType < 0 || iType >= static_cast<int>(sizeof kTags / sizeof kTags[0])) return "";
  return kTags[iType];
}

std::string CDetailedLog::FileColumn(const char* file) {
  std::string path = file ? file : "";
  const size_t slash = path.rfind('/');
  return FitColumn(slash == std::string::npos ? path : path.substr(slash + 1), kFileColumn);
}

std::string CDetailedLog::FunctionColumn(const char* funcname) {
  std::string name = funcname ? funcname : "";
  const size_t colons = name.find("::");
  return FitColumn(colons == std::string::npos ? name : name.substr(colons + 2), kFunctionColumn);
}

int CDetailedLog::WriteFlowLog(int iLine, const char* file, const char* funcname, int iType, const char* pszFormat,
                               ...) {
  if (pszFormat == nullptr) return 1;
  va_list args;
  va_start(args, pszFormat);
  va_list measure;
  // A va_list can be walked only once, so measuring uses a copy and args stays fresh for the real
  // formatting.
  va_copy(measure, args);
  const int length = vsnprintf(nullptr, 0, pszFormat, measure);
  va_end(measure);

  char fixed[kFixedBuffer];
  char* message = fixed;
  char* allocated = nullptr;
  // A formatting error still writes the line, with an empty message.
  if (length < 0) {
    fixed[0] = '\0';
  } else if (length < kFixedBuffer) {
    // length leaves out the terminator: 5119 characters still fit here, 5120 go to the heap.
    vsnprintf(fixed, sizeof fixed, pszFormat, args);
  } else {
    allocated = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (allocated == nullptr) {
      va_end(args);
      return 1;
    }
    vsnprintf(allocated, static_cast<size_t>(length) + 1, pszFormat, args);
    message = allocated;
  }
  va_end(args);

  const std::string fileColumn = FileColumn(file);
  const std::string functionColumn = FunctionColumn(funcname);
  xlog_writelog(TagForType(iType), fileColumn.c_str(), functionColumn.c_str(), iLine, message);
  free(allocated);
  return 1;
}
