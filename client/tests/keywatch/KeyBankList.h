#pragma once
// The bank list parts of the key-state tests: the USB-key model "MRVKey"
// (1677:7007) read through the test SKF library, a model whose product is
// longer than a plugged key's type (1677:7009), and a site of SSL kind 1.

#include <string>

namespace keytest {

constexpr const char* kDriverPackage = "tuvk-driver";
constexpr const char* kDriverVersion = "1.0";

// strDownloadUrl: where a repair would fetch the driver package.
inline std::string KeyModelsXml(const std::string& strSkfPath, const std::string& strDownloadUrl) {
  auto model = [&](const char* pszPid, const char* pszProduct) {
    return std::string("<USBKey><PID>") + pszPid + "</PID><VID>1677</VID><Product>" + pszProduct +
           "</Product><AppKeyId>" + kDriverPackage + "</AppKeyId><USBKeyDesc>k</USBKeyDesc><USBKeyDescEN>k</USBKeyDescEN><DriveVersion>" + kDriverVersion +
           "</DriveVersion><DownloadUrl>" + strDownloadUrl +
           "</DownloadUrl><Digest>2222222222222222222222222222222222222222222222222222222222222222</Digest>"
           "<SKFPath>" + strSkfPath + "</SKFPath><SKFSignType>3</SKFSignType></USBKey>";
  };
  return "<USBKeys>" + model("7007", "MRVKey") + model("7009", "TwelveChars1") + "</USBKeys>";
}

inline std::string KeySitesXml() {
  return "<Sites><Site><SiteId>S1</SiteId><SiteName>gm</SiteName><domain>gm.example.cn</domain><port>443</port>"
         "<ds>1</ds><dynamic>0</dynamic><ssl>1</ssl><store>MY</store><cert>c</cert><attribute>0</attribute></Site>"
         "<Site><SiteId>S2</SiteId><SiteName>rsa</SiteName><domain>rsa.example.cn</domain><port>443</port>"
         "<ds>1</ds><dynamic>0</dynamic><ssl>2</ssl><store>MY</store><cert>c</cert><attribute>0</attribute></Site>"
         "</Sites>";
}

}  // namespace keytest
