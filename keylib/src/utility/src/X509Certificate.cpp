/*
 * Loads a DER certificate from memory or a file, splits its outer sequence into body, algorithm
 * and signature, and reads the body's fields in order up to the public key. A loader that has its
 * bytes puts them in raw_ and hands over to parse, which first resets the results of an earlier
 * load. Failures are kept as a code with a GBK description; the body has its own error object,
 * which parse copies into the certificate's.
 */
#include "X509Certificate.h"

#include <cstdio>
#include <vector>

namespace {

struct ErrorText {
  long code;
  const char* gbk;
};

// The descriptions are GBK-encoded, as the key tool and the libraries show them.
const ErrorText kErrorTexts[] = {
    // 打开证书文件失败
    {OPEN_CERT_FILE_FAIL, "\xb4\xf2\xbf\xaa\xd6\xa4\xca\xe9\xce\xc4\xbc\xfe\xca\xa7\xb0\xdc"},
    // 分配内存失败
    {HOST_NO_MEMORY, "\xb7\xd6\xc5\xe4\xc4\xda\xb4\xe6\xca\xa7\xb0\xdc"},
    // 不是有效的X509证书格式
    {INVALID_X509_CERT,
     "\xb2\xbb\xca\xc7\xd3\xd0\xd0\xa7\xb5\xc4\x58\x35\x30\x39\xd6\xa4\xca\xe9\xb8\xf1\xca\xbd"},
    // 无效的DER编码
    {INVALID_DER_DATA, "\xce\xde\xd0\xa7\xb5\xc4\x44\x45\x52\xb1\xe0\xc2\xeb"},
    // 无效的算法标识符DER编码
    {INVALID_ALGO_INDE_DER,
     "\xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xb1\xea\xca\xb6\xb7\xfb\x44\x45\x52\xb1\xe0\xc2\xeb"},
    // 无效的签名值DER编码
    {INVALID_SIGNATURE_DER, "\xce\xde\xd0\xa7\xb5\xc4\xc7\xa9\xc3\xfb\xd6\xb5\x44\x45\x52\xb1\xe0\xc2\xeb"},
    // 证书主体部分为空
    {EMPTY_TBS_CERT_BODY, "\xd6\xa4\xca\xe9\xd6\xf7\xcc\xe5\xb2\xbf\xb7\xd6\xce\xaa\xbf\xd5"},
    // 无效的证书有效期描述字符串
    {INVALID_VALIDATE,
     "\xce\xde\xd0\xa7\xb5\xc4\xd6\xa4\xca\xe9\xd3\xd0\xd0\xa7\xc6\xda\xc3\xe8\xca\xf6\xd7\xd6\xb7\xfb\xb4\xae"},
};

// 未知错误
const char kUnknownError[] = "\xce\xb4\xd6\xaa\xb4\xed\xce\xf3";

}  // namespace

// ---- X509ParseError ---------------------------------------------------------

X509ParseError::X509ParseError() = default;
X509ParseError::X509ParseError(const X509ParseError& other) = default;
X509ParseError& X509ParseError::operator=(const X509ParseError& other) = default;
X509ParseError::~X509ParseError() = default;

// The old text must be cleared first because getErrorDesc appends to its output.
void X509ParseError::setError(long code) {
  ErrorBase::setError(code);
  text_.clear();
  getErrorDesc(static_cast<unsigned>(code), text_);
}

// The source position is dropped; only the code is kept.
void X509ParseError::setError(long code, const char*, long) { setError(code); }

// The pointer leads into text_, so do not hold it across a later setError or assignment.
const char* X509ParseError::getErrorMsg() const { return reinterpret_cast<const char*>(text_.data()); }

// Appends the description to out without clearing it. A code that has no row, such as
// INVALID_PARAMETER, gets the unknown-error text and the answer false.
bool X509ParseError::getErrorDesc(unsigned code, ByteArray& out) {
  for (const ErrorText& row : kErrorTexts) {
    if (static_cast<unsigned>(row.code) == code) {
      out.append(row.gbk);
      return true;
    }
  }
  out.append(kUnknownError);
  return false;
}

// ---- TBSCertificate ---------------------------------------------------------

TBSCertificate::TBSCertificate() : version(0) {}
TBSCertificate::~TBSCertificate() = default;

// Expects the context tag 0 wrapper around a one-byte INTEGER: 02 01 and the value. The encoding
// counts from zero, so 02 01 02 gives version 3.
bool TBSCertificate::parseVersion(const CAsn1ItemBase& item) {
  const unsigned char* v = item.valueData();
  // The length is tested before v[0] and v[1], so they are read only when three bytes are present.
  if (item.getTag() != 0 || item.getLength() != 3 || v[0] != 0x02 || v[1] != 0x01) {
    error.setError(INVALID_X509_CERT);
    return false;
  }
  version = v[2] + 1;
  return true;
}

bool TBSCertificate::parse(const CAsn1ItemBase& item) {
  if (item.getLength() == 0) {
    error.setError(EMPTY_TBS_CERT_BODY);
    return false;
  }
  CAsn1ItemContainer fields;
  if (!fields.parse(item.getValue())) {
    error.setError(INVALID_DER_DATA);
    return false;
  }
  // Seven is the count up to the public key with the version present; further items are allowed
  // and ignored.
  if (fields.itemCount() < 7) {
    error.setError(INVALID_X509_CERT);
    return false;
  }
  std::vector<CAsn1ItemBase> f(7);
  for (unsigned i = 0; i < 7; ++i) fields.getItem(i, f[i]);

  // The fields are told apart by position alone, so their order here must match the certificate
  // layout. A missing version would shift all the others, and parseVersion catches that first.
  if (!parseVersion(f[0])) return false;
  if (!serialNumber.parse(f[1])) return false;
  if (!signatureAlgorithm.parse(f[2])) {
    error.setError(INVALID_ALGO_INDE_DER);
    return false;
  }
  if (!issuer.parse(f[3])) return false;
  if (!validity.parse(f[4])) {
    error.setError(INVALID_VALIDATE);
    return false;
  }
  if (!subject.parse(f[5])) return false;
  return publicKeyInfo.parse(f[6]) != 0;
}

// ---- CX509Certificate -------------------------------------------------------

CX509Certificate::CX509Certificate() : length_(0) {}
CX509Certificate::~CX509Certificate() = default;

bool CX509Certificate::loadFromData(const unsigned char* bytes, unsigned count) {
  if (bytes == nullptr || count == 0) {
    error_.setError(INVALID_PARAMETER);
    return false;
  }
  raw_ = ByteArray(bytes, count);
  return parse();
}

bool CX509Certificate::loadFromData(const ByteArray& bytes) {
  raw_ = bytes;
  return parse();
}

// A null path is reported like a file that cannot be opened. raw_ is replaced only after the
// reading loop has ended without a failed append.
bool CX509Certificate::loadFromFile(const char* path) {
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    error_.setError(OPEN_CERT_FILE_FAIL);
    return false;
  }
  ByteArray content;
  unsigned char chunk[4096];
  size_t n;
  bool grown = true;
  // Reads in pieces: a 10000-byte file typically arrives as 4096, 4096 and 1808 bytes.
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (!content.append(chunk, static_cast<unsigned>(n))) {
      grown = false;
      break;
    }
  }
  // The failed append leaves the loop by break rather than return, so the file is closed on both
  // paths.
  std::fclose(file);
  if (!grown) {
    error_.setError(HOST_NO_MEMORY);
    return false;
  }
  raw_ = content;
  return parse();
}

bool CX509Certificate::parse() {
  // A certificate object may be loaded again: nothing of an earlier
  // certificate (its names' unit lists in particular) carries over.
  length_ = 0;
  body_ = TBSCertificate();
  signatureAlgorithm_ = AlgorithmIdentifier();
  signatureValue_ = Asn1BitString();

  CAsn1ItemBase certificate;
  if (!CAsn1ItemBase::dump(raw_, certificate)) {
    error_.setError(INVALID_DER_DATA);
    return false;
  }
  CAsn1ItemContainer parts;
  // The outer sequence must hold exactly the body, the signature algorithm and the signature
  // value.
  if (!parts.parse(certificate.getValue()) || parts.itemCount() != 3) {
    error_.setError(INVALID_X509_CERT);
    return false;
  }
  CAsn1ItemBase tbs, algorithm, signature;
  parts.getItem(0, tbs);
  parts.getItem(1, algorithm);
  parts.getItem(2, signature);

  if (!body_.parse(tbs)) {
    // errorMsg and errorCode read only error_, so the body's error has to be copied up.
    error_ = body_.error;
    return false;
  }
  if (!signatureAlgorithm_.parse(algorithm)) {
    error_.setError(INVALID_ALGO_INDE_DER);
    return false;
  }
  if (!signatureValue_.parse(signature)) {
    error_.setError(INVALID_SIGNATURE_DER);
    return false;
  }
  // Set last, so length() stays 0 after a failed parse.
  length_ = certificate.getEncodingDataSize();
  return true;
}
