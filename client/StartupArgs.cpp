/*
 * Parses the command line into a StartupArgs and converts its user type and the process's start
 * time to and from the string arguments of "Activate". Each writer and its reader must agree on
 * the text form, since the two ends run in different processes. No state is kept between calls.
 */
#include "StartupArgs.h"

#include <string.h>
#include <strings.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Utility.h"

namespace {

constexpr char kTypePrefix[] = "type=";
constexpr size_t kTypePrefixLength = sizeof(kTypePrefix) - 1;

bool IsNullWord(const char* psz) { return strcasecmp(psz, "NULL") == 0; }

}  // namespace

StartupArgs ReadStartupArgs(int argc, char** argv) {
  StartupArgs args;
  const int nGiven = argc - 1;
  if (nGiven < 1 || nGiven > 3) return args;

  // An empty argument is not "NULL", so it still counts as a type to write.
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

std::string ActivateTypeArgument(const StartupArgs& args) {
  return args.bWriteUserType ? kTypePrefix + args.strUserType : std::string();
}

bool ReadActivateTypeArgument(const char* pszArgument, std::string& strType) {
  if (pszArgument == nullptr || strncmp(pszArgument, kTypePrefix, kTypePrefixLength) != 0) return false;
  strType = pszArgument + kTypePrefixLength;
  return true;
}

std::string StartStampArgument() {
  // The process's start (field 22 of /proc/self/stat, in clock ticks since
  // boot): starts come in the order the user made them, however long each
  // took to get here.
  std::ifstream in("/proc/self/stat");
  const std::string strStat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name in parentheses may itself hold spaces or ")", so fields are counted only
  // after the last ")".
  const size_t nClose = strStat.rfind(')');
  unsigned long long nTicks = 0;
  if (nClose != std::string::npos) {
    std::istringstream fields(strStat.substr(nClose + 1));
    std::string strField;
    // The first field after the name is number 3; skipping 3 to 21 leaves field 22 next.
    for (int i = 3; i < 22 && (fields >> strField); ++i) {
    }
    fields >> nTicks;
  }
  const long nPerSecond = sysconf(_SC_CLK_TCK);
  if (nTicks == 0 || nPerSecond <= 0) return "0";
  // At 100 ticks per second a tick is 10000000 ns, so 250 ticks give "2500000000".
  return std::to_string(nTicks * (1000000000ULL / static_cast<unsigned long long>(nPerSecond)));
}

unsigned long long ReadStartStampArgument(const char* pszArgument) {
  // strtoull would accept leading blanks and a sign, turning "-1" into a huge stamp, hence the
  // digit check.
  if (pszArgument == nullptr || pszArgument[0] < '0' || pszArgument[0] > '9') return 0;
  char* pszEnd = nullptr;
  const unsigned long long nStamp = strtoull(pszArgument, &pszEnd, 10);
  return *pszEnd == '\0' ? nStamp : 0;
}
