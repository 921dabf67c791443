/*
 * Returns -1 at once; the parameters are unnamed because none is read.
 */
#include "ZipArchive.h"

int Zip(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&, const char*) {
  return -1;
}
