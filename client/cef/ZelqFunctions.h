#pragma once
// The 43 native functions of the page object "zelq": names and declared
// parameters, in the order the handler compares them. The page object's
// script and the handler's dispatch are both built from this list.

#include <cstddef>

struct ZelqFunction {
  const char* pszName;
  const char* pszParams;  // comma-separated, no blanks; empty for none
  std::size_t nParams;
};

extern const ZelqFunction kZelqFunctions[];
extern const std::size_t kZelqFunctionCount;
