#ifndef TUVK_PKCS12_H
#define TUVK_PKCS12_H

#include "Pkcs7.h"

// Readers of the outer layers of a PKCS#12 file. Structure only: no MAC is
// checked and nothing decrypted.
namespace PKCS12 {

extern const unsigned char OID_P12_KEYBAG_PREFIX[10];
extern const unsigned char OID_P12_keyBag[11];
extern const unsigned char OID_P12_pkcs8ShroudedKeyBag[11];
extern const unsigned char OID_P12_certBag[11];
extern const unsigned char OID_P12_crlBag[11];
extern const unsigned char OID_P12_secretBag[11];
extern const unsigned char OID_P12_safeContentsBag[11];

// ContentInfo of type data whose OCTET STRING holds a SEQUENCE OF ContentInfo.
class AuthSafe : public PKCS7::Data {
 public:
  AuthSafe();
  bool parse(const CAsn1ItemBase& item) override;
};

class MacData {
 public:
  MacData();
  bool parse(const ByteArray& der);

 private:
  PKCS7::DigestInfo mac_;
  Asn1OctetString salt_;
  Asn1Integer iterations_;
};

class Pfx {
 public:
  Pfx();
  int getVersion() const { return version_; }
  // A PFX without MAC data is refused.
  bool parse(const ByteArray& der);

 private:
  int version_;
  AuthSafe authSafe_;
  MacData macData_;
};

// One ContentInfo of the authenticated safe: encrypted contents are accepted
// unread, plain contents must hold well-formed safe bags.
class SafeContents {
 public:
  static bool parse(const CAsn1ItemBase& item);
};

// SafeBag ::= SEQUENCE { bagId OID, [0] bagValue, bagAttributes SET OPTIONAL }
class SafeBag {
 public:
  static bool parse(const CAsn1ItemBase& item);
};

}  // namespace PKCS12

#endif
