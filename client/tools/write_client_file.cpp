// write_client_file <file> <text>: writes text in the client's encrypted
// file format under the client's file key. The build makes the installed
// "client_ec.cfg" (the bank list's address) with it.
#include <cstdio>
#include <cstring>
#include <string>

#include "Utility.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <file> <text>\n", argv[0]);
    return 2;
  }
  std::string strText = argv[2];
  if (CUtility::WriteToFile(argv[1], strText.data(), static_cast<int>(strText.size())) <= 0) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
