// Certificates made by the openssl program for the key-service tests: an RSA
// or SM2 key, a subject, an issuer (self-signed when empty), a serial and
// exact validity dates, written as DER.
#ifndef CLIENT_TESTS_CERT_FACTORY_H
#define CLIENT_TESTS_CERT_FACTORY_H

#include <string>
#include <vector>

struct CertSpec {
    std::string keyType = "rsa";  // "rsa" (2048 bits) or "sm2" (signed with SM3)
    std::string subject = "/C=CN/O=Marovia Test/CN=Test User";
    std::string issuer;                                          // "" for self-signed
    std::string serialHex = "0102030405060708";                  // positive, even number of digits
    std::string notBefore = "20240101000000Z";                   // YYMMDD... or YYYYMMDD...Z
    std::string notAfter = "20300101000000Z";
};

// Makes the certificate inside `dir` under `name`; returns the path of its
// DER file, "" (with a test failure) when the openssl program refused.
std::string MakeCert(const std::string& dir, const std::string& name, const CertSpec& spec);

// Date text for openssl's -startdate/-enddate, `days` (or `seconds`) from now
// (UTCTime).
std::string DaysFromNow(long days);
std::string SecondsFromNow(long seconds);

// What `openssl x509 -noout <option> -nameopt utf8 -dateopt iso_8601` prints
// after its "name=" prefix, for one option such as "-subject".
std::string OpensslField(const std::string& derPath, const std::string& option);

#endif
