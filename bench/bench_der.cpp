// Certificate reading: our DER reader against libcrypto's d2i_X509 on the
// same certificates, each followed by the reads a caller makes (common name,
// issuer DER, serial, validity, public key).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

#include "X509Certificate.h"

namespace {

// Builds a certificate signed with its own key and returns its DER bytes, or an empty vector when
// signing fails. The caller keeps ownership of the key: X509_set_pubkey takes its own reference,
// so the caller still has to free it.
std::vector<unsigned char> makeCertificate(EVP_PKEY* key) {
  std::vector<unsigned char> der;
  X509* cert = X509_new();
  // The version field counts from zero, so 2 marks an X.509 v3 certificate.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x1234567);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Marovia"), -1, -1, 0);
  // Two characters of three UTF-8 bytes each, so both readers have to handle a common name that is
  // not ASCII. The length -1 means the text ends at its terminator; the position -1 with set 0
  // appends the entry as a new RDN.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("\xe7\xbd\x91\xe9\x93\xb6"), -1, -1, 0);
  // The issuer is a copy of the subject, so this must follow the last name entry, or the issuer
  // would lack it.
  X509_set_issuer_name(cert, name);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
  X509_set_pubkey(cert, key);
  if (X509_sign(cert, key, EVP_sha256()) > 0) {
    // The first call only measures. The second writes and moves its pointer past the end, which is
    // why it gets the copy p.
    int n = i2d_X509(cert, nullptr);
    der.resize(n > 0 ? n : 0);
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
  }
  X509_free(cert);
  return der;
}

// Each key type is generated once and kept, so repeated runs of a benchmark and both readers parse
// the same bytes. An empty slot means "not made yet", so a failed build is tried again at the next
// call.
const std::vector<unsigned char>& certificate(bool rsa) {
  static std::vector<unsigned char> cache[2];
  std::vector<unsigned char>& der = cache[rsa ? 1 : 0];
  if (der.empty()) {
    EVP_PKEY* key = rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    der = makeCertificate(key);
    EVP_PKEY_free(key);
  }
  return der;
}

void oursRead(benchmark::State& state, bool rsa) {
  const std::vector<unsigned char>& der = certificate(rsa);
  for (auto _ : state) {
    // The object is created inside the loop, so its construction and destruction count as part of
    // each read, like d2i_X509 and X509_free in refRead.
    CX509Certificate cert;
    bool ok = cert.loadFromData(der.data(), static_cast<unsigned>(der.size()));
    ByteArray cn = cert.subject().getCommonName();
    ByteArray issuer = cert.issuer().make();
    ByteArray serial = cert.serialNumberByteArray();
    int year = cert.validate().getEndTime().year();
    ByteArray key = cert.publicKeyInfo().getPublicKey().getValue();
    benchmark::DoNotOptimize(ok);
    // Summing the lengths makes every read contribute to a value the compiler has to produce, so
    // none of them can be dropped.
    benchmark::DoNotOptimize(cn.length() + issuer.length() + serial.length() + key.length() + year);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * der.size());
}

void refRead(benchmark::State& state, bool rsa) {
  const std::vector<unsigned char>& der = certificate(rsa);
  for (auto _ : state) {
    // d2i_X509 advances the pointer past the parsed bytes, so each iteration starts again from the
    // beginning.
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    char cn[256];
    int cnLength = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    unsigned char* issuer = nullptr;
    // With a null output pointer, i2d_X509_NAME allocates the buffer itself; OPENSSL_free releases
    // it below.
    int issuerLength = i2d_X509_NAME(X509_get_issuer_name(cert), &issuer);
    // The get0 calls, here and below, return pointers into cert, so their last use must come
    // before X509_free.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    struct tm end;
    ASN1_TIME_to_tm(X509_get0_notAfter(cert), &end);
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(cert);
    benchmark::DoNotOptimize(cnLength + issuerLength + ASN1_STRING_length(serial) + ASN1_STRING_length(key) +
                             end.tm_year);
    OPENSSL_free(issuer);
    X509_free(cert);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * der.size());
}

void BM_X509ReadOursRsa(benchmark::State& state) { oursRead(state, true); }
void BM_X509ReadRefRsa(benchmark::State& state) { refRead(state, true); }
void BM_X509ReadOursEc(benchmark::State& state) { oursRead(state, false); }
void BM_X509ReadRefEc(benchmark::State& state) { refRead(state, false); }

}  // namespace

BENCHMARK(BM_X509ReadOursRsa)->Name("x509_read/ours/rsa2048");
BENCHMARK(BM_X509ReadRefRsa)->Name("x509_read/ref/rsa2048");
BENCHMARK(BM_X509ReadOursEc)->Name("x509_read/ours/p256");
BENCHMARK(BM_X509ReadRefEc)->Name("x509_read/ref/p256");
