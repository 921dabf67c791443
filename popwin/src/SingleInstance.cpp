#include "SingleInstance.h"

#include <cctype>
#include <cstdio>
#include <string>

bool isProcessExistTool(const char* programName) {
  const std::string command = std::string("pidof ") + programName;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char line[512] = {};
  const bool got = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  if (!got) return false;
  // Two numbers: a digit after a blank or line break that follows a digit.
  for (int i = 2; line[i] != '\0'; ++i) {
    const bool separator = line[i - 1] == ' ' || line[i - 1] == '\n';
    if (separator && std::isdigit(static_cast<unsigned char>(line[i])) &&
        std::isdigit(static_cast<unsigned char>(line[i - 2])))
      return true;
  }
  return false;
}
