// libFuzzer target: the DER reader and every structure reader over it. The
// input is split as far as it splits (bounded depth) and each element is
// handed to each reader, whose results are then written back.

#include <cstddef>
#include <cstdint>

#include "AlgorithmIdentifier.h"
#include "Asn1Item.h"
#include "DistinguishName.h"
#include "Pkcs10.h"
#include "Pkcs12.h"
#include "Pkcs7.h"
#include "ValidateTime.h"

namespace {

// Levels 0 to 6 are read, which bounds the recursion on deeply nested input.
const int kMaxDepth = 6;

// Every reader gets the element whatever its tag, since each must cope with input of the wrong
// kind. Results are dropped: the target looks for crashes, not wrong values. Each reader is a new
// object, so no state passes from one element to the next, and writing back follows only a
// successful parse.
void readAs(const CAsn1ItemBase& item) {
  AlgorithmIdentifier algorithm;
  if (algorithm.parse(item)) {
    (void)algorithm.make();
    (void)algorithm.Encode();
    (void)algorithm.getAlgorithmOIDString();
  }
  SubjectPublicKeyInfo info;
  if (info.parse(item)) {
    (void)info.make();
    (void)info.Encode();
  }
  DistinguishName name;
  if (name.parse(item)) {
    (void)name.make();
    // Changing a name that came from the input makes the writer mix parsed and newly set parts.
    name.setLocalityName("x", DistinguishName::BMPString);
    (void)name.make();
    (void)name.Encode();
  }
  ValidateTime validity;
  validity.parse(item);
  CDateTime time;
  ValidateTime::parseTime(item, time);

  Asn1BitString bits;
  if (bits.parse(item)) {
    (void)bits.make();
    (void)bits.Encode();
  }
  Asn1Integer integer;
  if (integer.parse(item)) (void)integer.Encode();
  Asn1Attribute field;
  if (field.parse(item)) (void)field.make();

  PKCS7::SignedData signedData;
  if (signedData.parse(item)) {
    // The counts come from the parsed input, so these loops also check that each reported index
    // can be fetched.
    for (unsigned i = 0; i < signedData.getSignerInfoCount(); ++i) (void)signedData.getSignerInfo(i).make();
    for (unsigned i = 0; i < signedData.getDigestAlgorithmIdentifierCount(); ++i)
      (void)signedData.getDigestAlgorithmIdentifier(i);
    for (unsigned i = 0; i < signedData.getCertificatesCount(); ++i) (void)signedData.getCertificates(i);
  }
  PKCS7::SignerInfo signer;
  if (signer.parse(item)) (void)signer.make();
  PKCS7::EncryptedData encrypted;
  encrypted.parse(item);
  PKCS7::DigestInfo digest;
  digest.parse(item);
  PKCS7::ContentInfo content;
  if (content.parse(item)) (void)content.make();

  PKCS10::CertificationRequest request;
  if (request.parse(item)) {
    (void)request.make();
    (void)request.Encode();
  }
  PKCS12::AuthSafe authSafe;
  authSafe.parse(item);
  PKCS12::SafeContents::parse(item);
  PKCS12::SafeBag::parse(item);
}

// The element is read before the depth test, so those at the limit are still tried. No tag is
// checked here before splitting the value, so DER wrapped inside another element can be reached
// too; a value that does not split ends the branch.
void walk(const CAsn1ItemBase& item, int depth) {
  readAs(item);
  if (depth >= kMaxDepth) return;
  CAsn1ItemContainer children;
  if (!children.parse(item.getValue())) return;
  for (unsigned i = 0; i < children.itemCount(); ++i) {
    CAsn1ItemBase child;
    children.getItem(i, child);
    walk(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteArray bytes(data, static_cast<unsigned>(size));
  // These two readers take raw bytes rather than an item, so they run on the whole input even when
  // it is not a DER element.
  PKCS12::Pfx().parse(bytes);
  PKCS12::MacData().parse(bytes);
  CAsn1ItemBase item;
  if (CAsn1ItemBase::dump(bytes, item)) walk(item, 0);
  return 0;
}
