/*
 * Runs the openssl program as a small certificate authority in a scratch folder. The constructor
 * writes the database, serial and configuration files and makes the self-signed issuer; each
 * Issue() then makes a key and a request, signs it and returns the certificate as DER bytes. The
 * calls share the folder, so serial numbers go on from one certificate to the next.
 */
#include "TestCertificates.h"

namespace keytooltest {

TestCa::TestCa(const std::string& issuerSubject)
    : dir_(std::make_unique<testsupport::ScratchDir>("keytoolca")) {
  const std::string d = dir_->path();
  // The ca command needs both files beforehand: an empty database and the next serial number in
  // hex, so the first certificate gets 0x1000 and the second 0x1001. With unique_subject off,
  // several certificates may carry the same subject.
  testsupport::WriteAll(d + "/index.txt", std::string());
  testsupport::WriteAll(d + "/serial", std::string("1000\n"));
  testsupport::WriteAll(d + "/ca.cnf",
                        "[ca]\ndefault_ca = test_ca\n"
                        "[test_ca]\n"
                        "database = " + d + "/index.txt\n"
                        "new_certs_dir = " + d + "\n"
                        "serial = " + d + "/serial\n"
                        "certificate = " + d + "/ca.pem\n"
                        "private_key = " + d + "/ca.key\n"
                        "default_md = sha256\n"
                        "policy = any_name\n"
                        "unique_subject = no\n"
                        // PrintableString, or BMPString for names outside it.
                        "string_mask = MASK:0x802\n"
                        "[any_name]\norganizationName = optional\ncommonName = optional\n"
                        "[req]\ndistinguished_name = req_name\nstring_mask = MASK:0x802\n[req_name]\n"
                        "[leaf]\nbasicConstraints = CA:FALSE\n");
  ok_ = Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 d + "/ca.key", "-out", d + "/ca.pem", "-subj", issuerSubject, "-days", "3650"});
}

bool TestCa::Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  return testsupport::RunProgram(argv, "", &output, 60) == 0;
}

std::vector<unsigned char> TestCa::Issue(const CertRequest& request) {
  // The counter rises even when a step fails, so file names are not reused: the first call works
  // on leaf1.key, leaf1.csr, leaf1.pem and leaf1.der.
  const std::string base = dir_->path() + "/leaf" + std::to_string(++issued_);
  if (!Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-utf8",
                "-config", dir_->path() + "/ca.cnf", "-keyout", base + ".key", "-out", base + ".csr", "-subj", request.subject})) {
    return {};
  }
  std::vector<std::string> sign{"ca", "-batch", "-notext", "-utf8", "-config", dir_->path() + "/ca.cnf",
                                "-in", base + ".csr", "-out", base + ".pem",
                                "-startdate", request.startDate, "-enddate", request.endDate};
  // Extensions exist only in version 3 certificates, so their section is named just for such
  // requests.
  if (request.version3) {
    sign.push_back("-extensions");
    sign.push_back("leaf");
  }
  // A failed step gives an empty result, which callers can tell from a certificate.
  if (!Openssl(sign)) return {};
  if (!Openssl({"x509", "-in", base + ".pem", "-outform", "DER", "-out", base + ".der"})) return {};
  return testsupport::ReadAllBytes(base + ".der");
}

}  // namespace keytooltest
