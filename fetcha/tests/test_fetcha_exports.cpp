// The shared library's dynamic symbol table holds DownloadFile under its plain
// name and the CFetcha methods, and nothing else of ours.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "DownloadTestSupport.h"

namespace fetchatest {
namespace {

std::vector<std::string> DefinedDynamicSymbols(bool demangle) {
  TempDir scratch;
  const std::string out = scratch.path() + "/nm.out";
  std::vector<std::string> argv = {"nm", "-D", "--defined-only"};
  if (demangle) argv.push_back("-C");
  argv.push_back(FETCHA_LIBRARY_PATH);
  EXPECT_EQ(tuvktest::RunProgram(argv, 60, out), 0);
  std::vector<std::string> symbols;
  std::istringstream lines(ReadFile(out));
  for (std::string line; std::getline(lines, line);) {
    // "<address> <type> <name>"; the name may hold blanks when demangled.
    const size_t first = line.find(' ');
    if (first == std::string::npos || line.size() < first + 3) continue;
    symbols.push_back(line.substr(first + 3));
  }
  return symbols;
}

TEST(Exports, OnlyDownloadFileAndTheClassMethods) {
  const std::vector<std::string> symbols = DefinedDynamicSymbols(true);
  std::set<std::string> methods;
  for (const std::string& s : symbols) {
    if (s == "DownloadFile") continue;
    ASSERT_EQ(s.compare(0, 9, "CFetcha::"), 0) << "unexpected export: " << s;
    methods.insert(s.substr(9, s.find('(') - 9));
  }
  const std::set<std::string> expected = {
      "CFetcha",         "~CFetcha",      "downloadthread", "GetCurrentDownloadInfo",
      "StopDownLoad",    "ProgressFunc",  "write_data",     "GetFileName",
      "RecursiveCreateDirectory", "IsDownloadBegin", "IsDownloadEnd", "getFileSize"};
  EXPECT_EQ(methods, expected);
}

TEST(Exports, DownloadFileIsUndecorated) {
  const std::vector<std::string> raw = DefinedDynamicSymbols(false);
  EXPECT_NE(std::find(raw.begin(), raw.end(), "DownloadFile"), raw.end());
}

}  // namespace
}  // namespace fetchatest
