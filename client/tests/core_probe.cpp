// A program that links only harbrow_core, as the web-process extension
// does: its needed libraries show that the core pulls in no GTK.
#include <cstdio>

#include "Base64.h"
#include "BankList.h"
#include "DBusSignal.h"
#include "DetailedLog.h"
#include "Utility.h"
#include "parseassistconfinfo.h"

int main(int argc, char**) {
  if (argc > 1) SendMessageToDBus("Activate", "", "");
  cparseassistconfinfo parse;
  printf("%s %zu\n", CUtility::GetLocalSetupVersion("MRV").c_str(), sizeof(parse));
  return 0;
}
