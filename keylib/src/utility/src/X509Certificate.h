#ifndef TUVK_X509CERTIFICATE_H
#define TUVK_X509CERTIFICATE_H

#include "AlgorithmIdentifier.h"
#include "Asn1Item.h"
#include "DistinguishName.h"
#include "ErrorBase.h"
#include "ValidateTime.h"

// Error codes of the certificate reader.
const long OPEN_CERT_FILE_FAIL = 0x1001;
const long HOST_NO_MEMORY = 0x1002;
const long INVALID_PARAMETER = 0x1003;
const long INVALID_X509_CERT = 0x1004;
const long INVALID_DER_DATA = 0x1005;
const long INVALID_ALGO_INDE_DER = 0x1006;
const long INVALID_SIGNATURE_DER = 0x1007;
const long EMPTY_TBS_CERT_BODY = 0x1008;
const long INVALID_VALIDATE = 0x1009;

// A reader error with its description, GBK-encoded Chinese text.
class X509ParseError : public ErrorBase {
 public:
  X509ParseError();
  X509ParseError(const X509ParseError& other);
  X509ParseError& operator=(const X509ParseError& other);
  ~X509ParseError() override;

  void setError(long code) override;
  void setError(long code, const char* file, long line) override;
  const char* getErrorMsg() const override;

  static bool getErrorDesc(unsigned code, ByteArray& out);

 private:
  ByteArray text_;
};

// The to-be-signed part: version .. subject public key; later fields
// (unique identifiers, extensions) are not read.
class TBSCertificate {
 public:
  TBSCertificate();
  ~TBSCertificate();

  bool parse(const CAsn1ItemBase& item);
  bool parseVersion(const CAsn1ItemBase& item);

  int version;
  Asn1Integer serialNumber;
  AlgorithmIdentifier signatureAlgorithm;
  DistinguishName issuer;
  ValidateTime validity;
  DistinguishName subject;
  SubjectPublicKeyInfo publicKeyInfo;
  X509ParseError error;
};

// Reads one DER certificate. Structure only: no signature is verified, no
// extension read, no time compared with the clock. Version 1 certificates
// (without the explicit version field) are refused.
class CX509Certificate {
 public:
  CX509Certificate();
  ~CX509Certificate();

  bool loadFromData(const unsigned char* bytes, unsigned count);
  bool loadFromData(const ByteArray& bytes);
  bool loadFromFile(const char* path);
  bool parse();

  unsigned length() const { return length_; }
  int version() const { return body_.version; }
  const unsigned char* serialNumber() const { return body_.serialNumber.valueData(); }
  ByteArray serialNumberByteArray() const { return body_.serialNumber.getValue(); }
  Asn1Integer getSerialNumber() const { return body_.serialNumber; }
  DistinguishName issuer() const { return body_.issuer; }
  DistinguishName subject() const { return body_.subject; }
  ValidateTime validate() const { return body_.validity; }
  SubjectPublicKeyInfo publicKeyInfo() const { return body_.publicKeyInfo; }
  ByteArray signatureAlgorithm() const { return signatureAlgorithm_.getAlgorithmOID(); }
  ByteArray signatureValue() const { return signatureValue_.getValue(); }
  const char* errorMsg() const { return error_.getErrorMsg(); }
  long errorCode() const { return error_.getErrorCode(); }

 private:
  ByteArray raw_;
  unsigned length_;
  TBSCertificate body_;
  AlgorithmIdentifier signatureAlgorithm_;
  Asn1BitString signatureValue_;
  X509ParseError error_;
};

#endif
