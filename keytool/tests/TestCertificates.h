// Certificates made for a test by the openssl command-line tool: a CA of its
// own and "openssl ca" signing requests with chosen names and validity.
#ifndef TUVK_KEYTOOL_TESTS_TEST_CERTIFICATES_H
#define TUVK_KEYTOOL_TESTS_TEST_CERTIFICATES_H

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace keytooltest {

struct CertRequest {
  std::string subject;           // "/O=.../CN=..." as openssl req takes it
  std::string startDate;         // "20240305000000Z"
  std::string endDate;
  bool version3 = true;          // false: no extension section, a v1 certificate
};

class TestCa {
public:
  // issuerSubject: the CA's own name, "/O=.../CN=...".
  explicit TestCa(const std::string& issuerSubject);
  bool ok() const { return ok_; }
  // The DER certificate; empty when openssl failed.
  std::vector<unsigned char> Issue(const CertRequest& request);

private:
  bool Openssl(const std::vector<std::string>& args);

  std::unique_ptr<testsupport::ScratchDir> dir_;
  int issued_ = 0;
  bool ok_ = false;
};

}  // namespace keytooltest

#endif
