#ifndef TUVK_ALGORITHMIDENTIFIER_H
#define TUVK_ALGORITHMIDENTIFIER_H

#include "Asn1Item.h"

// Algorithms the middleware names when it builds requests.
enum SignatureAlgo {
  RSA_ENCRYPTION = 0,
  SHA1_WITH_RSA = 1,
  MD2_WITH_RSA = 2,
  MD4_WITH_RSA = 3,
  MD5_WITH_RSA = 4,
  SM2_ELLIPTIC_CURVE = 5,
};

// SEQUENCE { algorithm OID, parameters OPTIONAL }.
//
// The OID field holds either the complete OBJECT IDENTIFIER element (what a
// caller sets for writing) or its content octets (what parse() delivers and
// what callers compare against known OIDs). The writers put the 0x06 header
// in front of content octets, so a parsed identifier writes back unchanged.
class AlgorithmIdentifier {
 public:
  AlgorithmIdentifier();

  void setAlgorithmOID(const ByteArray& oid);
  ByteArray getAlgorithmOID() const;
  ByteArray getAlgorithmOIDString() const;
  int setAlgorithm(SignatureAlgo algo);
  static ByteArray getSignatureOID(SignatureAlgo algo);

  void setParameters(const ByteArray& parameters) { parameters_ = parameters; }
  ByteArray getParameters() const { return parameters_; }

  // Accepts the OID alone (parameters then stay empty) or OID + parameters.
  int parse(const CAsn1ItemBase& item);
  ByteArray make() const;
  ByteVector Encode() const;

 private:
  ByteArray oidElement() const;

  ByteArray oid_;
  ByteArray parameters_;
};

class SubjectPublicKeyInfo {
 public:
  SubjectPublicKeyInfo();

  void setAlgorithmIdentifier(const AlgorithmIdentifier& algorithm);
  AlgorithmIdentifier getAlgorithmIdentifier() const;
  void setPublicKey(const Asn1BitString& key);
  Asn1BitString getPublicKey() const;
  // RSA public key of `modulus` and exponent 65537 as the bit string's value.
  void setPublicKey(const ByteArray& modulus);

  int parse(const CAsn1ItemBase& item);
  ByteArray make() const;
  ByteVector Encode() const;

 private:
  AlgorithmIdentifier algorithm_;
  Asn1BitString publicKey_;
};

#endif
