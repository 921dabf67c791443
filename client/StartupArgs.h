#pragma once
// The browser process's command line: user type, start URL, SSL flag.

#include <string>

struct StartupArgs {
  bool bWriteUserType = false;  // a user type other than "NULL" was given
  std::string strUserType;
  std::string strUrl;           // empty when none, or "NULL"
  bool bHasSslFlag = false;
  int nSslDs = 0;
};

// Values are read only for one, two or three arguments after the program
// path; "NULL" in any letter case counts as empty.
StartupArgs ReadStartupArgs(int argc, char** argv);

// Writes [UserType] type into the given INI file when the arguments ask so.
void ApplyUserType(const StartupArgs& args, const std::string& strConfigFile);
