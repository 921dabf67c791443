#include "StartupArgs.h"

#include <strings.h>

#include <cstdlib>

#include "Utility.h"

namespace {

bool IsNullWord(const char* psz) { return strcasecmp(psz, "NULL") == 0; }

}  // namespace

StartupArgs ReadStartupArgs(int argc, char** argv) {
  StartupArgs args;
  const int nGiven = argc - 1;
  if (nGiven < 1 || nGiven > 3) return args;

  args.bWriteUserType = !IsNullWord(argv[1]);
  if (args.bWriteUserType) args.strUserType = argv[1];
  if (nGiven >= 2 && !IsNullWord(argv[2])) args.strUrl = argv[2];
  if (nGiven == 3) {
    args.bHasSslFlag = true;
    args.nSslDs = atoi(argv[3]);
  }
  return args;
}

void ApplyUserType(const StartupArgs& args, const std::string& strConfigFile) {
  if (!args.bWriteUserType) return;
  CUtility::WritePrivateProfileString("UserType", "type", args.strUserType,
                                      strConfigFile);
}
