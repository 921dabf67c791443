#ifndef TUVK_PKCS10_H
#define TUVK_PKCS10_H

#include "AlgorithmIdentifier.h"
#include "Asn1Item.h"
#include "DistinguishName.h"

// PKCS#10 certification requests. The builder does not sign: the caller
// encodes the body, has those bytes signed and hands the signature to
// CertificationRequest::make.
namespace PKCS10 {

ByteVector EncodeLength3(unsigned long length);

class CertificationRequestInfo {
 public:
  CertificationRequestInfo();
  ~CertificationRequestInfo();

  bool setVersion(unsigned version);
  int getVersion() const;
  bool setSuject(const DistinguishName& subject);
  DistinguishName getSubject() const;
  bool setPublicKeyInfo(const SubjectPublicKeyInfo& info);
  SubjectPublicKeyInfo getPublicKeyInfo() const;
  bool addAttributes(const CAsn1ItemBase& attribute);
  CAsn1ItemBase getAttributes() const;

  // Encode() also makes the subject's encoding its stored one, so make()
  // afterwards gives the same bytes for a body without added attributes.
  ByteVector Encode() const;
  ByteArray make() const;
  bool parse(const CAsn1ItemBase& item);

 private:
  Asn1Integer version_;
  DistinguishName subject_;
  SubjectPublicKeyInfo publicKeyInfo_;
  CAsn1ItemBase attributes_;
};

class CertificationRequest {
 public:
  CertificationRequest();
  ~CertificationRequest();

  ByteVector Encode() const;
  ByteArray make() const;
  static ByteArray make(const CertificationRequestInfo& body, SignatureAlgo algorithm, const ByteArray& signature);
  bool parse(const CAsn1ItemBase& item);

 private:
  CertificationRequestInfo body_;
  AlgorithmIdentifier signatureAlgorithm_;
  Asn1BitString signature_;
};

}  // namespace PKCS10

#endif
