// P10cert: a PKCS #10 request for a new RSA-2048 pair on the key, signed on
// the key with SHA-256, as PEM text.

#include <cstring>

#include "DemoBlocks.h"
#include "DemoSupport.h"
#include "Pkcs10.h"

namespace {

constexpr size_t kMaxRequestText = 1023;
const char kOrganisation[] = "Marovia Test Authority";
// sha256WithRSAEncryption, 1.2.840.113549.1.1.11.
const unsigned char kSha256WithRsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};

std::vector<unsigned char> derItem(unsigned char tag, const std::vector<unsigned char>& body) {
  std::vector<unsigned char> out{tag};
  const std::vector<unsigned char> length = EncodeLength1(body.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A positive INTEGER of big-endian bytes: leading zeros dropped, one zero
// byte in front of a value whose top bit is set.
std::vector<unsigned char> derInteger(const unsigned char* value, size_t length) {
  while (length > 1 && value[0] == 0) {
    ++value;
    --length;
  }
  std::vector<unsigned char> body;
  if (length != 0 && (value[0] & 0x80) != 0) body.push_back(0);
  body.insert(body.end(), value, value + length);
  return derItem(0x02, body);
}

// RSAPublicKey { modulus, publicExponent } of a blob whose modulus is
// right-aligned (key-pair generation writes it so).
std::vector<unsigned char> rsaPublicKey(const RSAPUBLICKEYBLOB& blob) {
  const size_t length = blob.BitLen / 8;
  std::vector<unsigned char> body = derInteger(blob.Modulus + sizeof blob.Modulus - length, length);
  const std::vector<unsigned char> exponent = derInteger(blob.PublicExponent, sizeof blob.PublicExponent);
  body.insert(body.end(), exponent.begin(), exponent.end());
  return derItem(0x30, body);
}

// The request body for the key: version 0, C=CN, O and CN=certRequisition.
std::vector<unsigned char> requestInfo(const RSAPUBLICKEYBLOB& blob) {
  DistinguishName subject;
  subject.setConturyName("CN", DistinguishName::PrintableString);
  subject.setOrganizationName(kOrganisation, DistinguishName::PrintableString);
  subject.setCommonName("certRequisition", DistinguishName::PrintableString);
  AlgorithmIdentifier algorithm;
  algorithm.setAlgorithm(RSA_ENCRYPTION);
  const std::vector<unsigned char> key = rsaPublicKey(blob);
  Asn1BitString bits;
  bits.setValue(ByteArray(key.data(), static_cast<unsigned>(key.size())));
  SubjectPublicKeyInfo keyInfo;
  keyInfo.setAlgorithmIdentifier(algorithm);
  keyInfo.setPublicKey(bits);
  PKCS10::CertificationRequestInfo info;
  if (!info.setVersion(0) || !info.setSuject(subject) || !info.setPublicKeyInfo(keyInfo)) return {};
  return info.Encode();
}

// CertificationRequest { info, sha256WithRSAEncryption, signature }.
std::vector<unsigned char> request(const std::vector<unsigned char>& info, const BYTE* signature, ULONG length) {
  std::vector<unsigned char> algorithm(kSha256WithRsa, kSha256WithRsa + sizeof kSha256WithRsa);
  algorithm.push_back(0x05);
  algorithm.push_back(0x00);
  std::vector<unsigned char> bits{0x00};
  bits.insert(bits.end(), signature, signature + length);
  std::vector<unsigned char> body = info;
  const std::vector<unsigned char> algorithmItem = derItem(0x30, algorithm);
  const std::vector<unsigned char> bitsItem = derItem(0x03, bits);
  body.insert(body.end(), algorithmItem.begin(), algorithmItem.end());
  body.insert(body.end(), bitsItem.begin(), bitsItem.end());
  return derItem(0x30, body);
}

}  // namespace

// The PIN is asked through the pop-up. The text is copied only when it
// fits 1023 characters; a longer one answers FALSE.
extern "C" BOOL P10cert(char* out) {
  DEVHANDLE device = nullptr;
  HAPPLICATION application = nullptr;
  HCONTAINER container = nullptr;
  DEVINFO info = {};
  std::string applicationName;
  char noPin[] = "";
  ULONG retry = 0;
  std::vector<std::string> containers;
  std::string name = demo::RandomContainerName();
  RSAPUBLICKEYBLOB key = {};
  bool done = out != nullptr && ConnectKey(&device) == SAR_OK && SKF_GetDevInfo(device, &info) == SAR_OK &&
              ApplicationOpen(device, applicationName, &application) == SAR_OK &&
              SKF_VerifyPIN(application, USER_TYPE, noPin, &retry) == SAR_OK &&
              EnumContainer(application, containers) == SAR_OK && !name.empty() &&
              SKF_CreateContainer(application, &name[0], &container) == SAR_OK &&
              SKF_GenRSAKeyPair(container, 2048, &key) == SAR_OK;
  std::vector<unsigned char> body;
  if (done) {
    body = requestInfo(key);
    done = !body.empty();
  }
  HANDLE hash = nullptr;
  BYTE digest[64];
  ULONG digestLength = sizeof digest;
  BYTE signature[MAX_RSA_MODULUS_LEN];
  ULONG signatureLength = sizeof signature;
  done = done && SKF_DigestInit(device, SGD_SHA256, nullptr, nullptr, 0, &hash) == SAR_OK &&
         SKF_Digest(hash, body.data(), static_cast<ULONG>(body.size()), digest, &digestLength) == SAR_OK &&
         digestLength == 32 && SKF_RSASignData(container, digest, digestLength, signature, &signatureLength) == SAR_OK;
  if (done) {
    const std::string pem = DerToPem(request(body, signature, signatureLength), "CERTIFICATE REQUEST");
    done = !pem.empty() && pem.size() <= kMaxRequestText;
    if (done) std::memcpy(out, pem.c_str(), pem.size() + 1);
  }
  if (container != nullptr) SKF_CloseContainer(container);
  return done ? TRUE : FALSE;
}
