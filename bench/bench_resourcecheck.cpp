// The resource manifest check every start of harbrow runs:
// CFileVerifyAndIntegrity::CheckResFileHash over 2,000 files of 50 MB in all,
// in a folder on disk (the second and later runs read from the page cache).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FileVerifyAndIntegrity.h"
#include "TestSupport.h"
#include "Utility.h"

namespace {

constexpr int kFiles = 2000;
// 50,000,000 / 2,000 gives 25,000 bytes for each file.
constexpr size_t kFileSize = 50 * 1000 * 1000 / kFiles;

// Writes the files and a matching manifest before the loop, so only the check itself is timed. The
// benchmark library may call this function several times; each call works in a new folder and
// removes it at the end.
void BM_CheckResFileHash(benchmark::State& state) {
  char szTemplate[] = "./resourcecheck-bench.XXXXXX";
  if (mkdtemp(szTemplate) == nullptr) {
    state.SkipWithError("no folder");
    return;
  }
  // The path is made absolute before the working folder changes below; a relative one would then
  // point to the wrong place.
  const std::string strFolder = std::filesystem::absolute(szTemplate).string();
  std::string strManifest;
  std::string strData(kFileSize, '\0');
  for (int i = 0; i < kFiles; ++i) {
    // The pattern depends on the file number: file 0 begins 0, 7, 14 and file 1 begins 131, 138,
    // 145.
    for (size_t j = 0; j < strData.size(); ++j) strData[j] = static_cast<char>((i * 131 + j * 7) & 0xff);
    const std::string strName = "res" + std::to_string(i) + ".js";
    // The files spread evenly over 20 subfolders, 100 in each. File 21, for example, becomes
    // web/1/res21.js.
    const std::string strSub = "web/" + std::to_string(i % 20);
    std::filesystem::create_directories(strFolder + "/" + strSub);
    testsupport::WriteAll(strFolder + "/" + strSub + "/" + strName, strData);
    // The digest is taken from the buffer just written to disk, so the manifest entry agrees with
    // the file. The last part of the URL repeats the file's name.
    strManifest += "<File><MiddlePath>" + strSub + "</MiddlePath><DownloadUrl>https://bank.example.cn/" + strName +
                   "</DownloadUrl><Digest>" +
                   CUtility::CalDigest(reinterpret_cast<unsigned char*>(&strData[0]), static_cast<int>(strData.size())) +
                   "</Digest><Silent>0</Silent></File>";
  }
  std::string strXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BankList><BankID>MRV</BankID><BankName>M</BankName>"
                       "<Resource><FileHash>" + strManifest + "</FileHash></Resource></BankList>";
  {
    // The manifest goes into the folder that is now the working folder. The enclosing block ends
    // the scope of cwd before remove_all deletes that folder.
    testsupport::ScopedCwd cwd(strFolder);
    std::string strList = strFolder + "/" + CUtility::GetBankListName();
    CUtility::WriteToFile(&strList[0], &strXml[0], static_cast<int>(strXml.size()));
    CFileVerifyAndIntegrity verifier;
    std::vector<CFileHash> entries;
    for (auto _ : state) {
      // Only 27 counts as success; with any other answer the run is reported as an error instead
      // of a time.
      if (verifier.CheckResFileHash(entries) != 27) state.SkipWithError("manifest not current");
    }
  }
  state.counters["files"] = kFiles;
  state.counters["MB"] = kFiles * kFileSize / 1e6;
  std::filesystem::remove_all(strFolder);
}

}  // namespace

// Wall-clock time is used so that waiting for file reads counts too, which CPU time would leave
// out.
BENCHMARK(BM_CheckResFileHash)->Unit(benchmark::kMillisecond)->UseRealTime();
