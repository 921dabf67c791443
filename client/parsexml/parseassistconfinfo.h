// cparseassistconfinfo: reads the encrypted bank list of the program folder
// into a CBank.
#ifndef CLIENT_PARSE_ASSIST_CONF_INFO_H
#define CLIENT_PARSE_ASSIST_CONF_INFO_H

#include <string>

#include "BankList.h"

class TiXmlElement;

class cparseassistconfinfo {
 public:
  cparseassistconfinfo() {}

  // Fills pBank (its lists are emptied first); true on success, and then
  // GetBankSite answers from pBank.
  bool LoadBankList(CBank* pBank);
  // The same for the bank list of strFolder (a renderer's program folder,
  // which is not its working folder).
  bool LoadBankList(CBank* pBank, const std::string& strFolder);
  // First entry of the Url list with this site id; null when none or
  // nothing has been loaded.
  CSite* GetBankSite(std::string strsiteid);
  bool GetXMLNodeValue(TiXmlElement* pElement, char* node, std::string& str);

  CBank* m_pBank = nullptr;

 private:
  bool LoadFromText(const char* xml, CBank* pBank);
};

#endif
