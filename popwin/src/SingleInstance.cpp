#include "SingleInstance.h"

#include <cctype>
#include <string>

#include "Pidof.h"

bool isProcessExistTool(const char* programName) {
  const std::string line = PidofFirstLine(programName);
  // Two numbers: a digit after a blank or line break that follows a digit.
  for (size_t i = 2; i < line.size(); ++i) {
    const bool separator = line[i - 1] == ' ' || line[i - 1] == '\n';
    if (separator && std::isdigit(static_cast<unsigned char>(line[i])) &&
        std::isdigit(static_cast<unsigned char>(line[i - 2])))
      return true;
  }
  return false;
}
