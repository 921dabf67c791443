#pragma once
// The daily console log of the pages: <program folder>/log/console_YYYYMMDD.log,
// one block per console message. Several web processes append to one file,
// so each block goes out in a single write.

#include <string>

typedef struct _WebKitWebExtension WebKitWebExtension;

// Blocks name the levels 1 DEBUG, 2 INFO, 3 WARNING, 4 ERROR (others UNKNOWN).
// WebKit's own console levels map to these by meaning.
int ConsoleLogLevel(int nWebKitLevel);

// Appends one block to today's file in strLogFolder, creating the folder
// (0755) when missing; false, with the reason on standard error, when
// nothing was written.
bool AppendConsoleLog(const std::string& strLogFolder, int nLevel, const std::string& strMessage,
                      const std::string& strSource, unsigned nLine);

// Logs the console messages of every page the extension sees.
void ConsoleLogAttach(WebKitWebExtension* pExtension);
