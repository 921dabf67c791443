#ifndef TUVK_TEST_SKFTESTMATERIAL_H
#define TUVK_TEST_SKFTESTMATERIAL_H

// What the key-pair tests make outside the library: certificates from a test
// CA run by the openssl program for any public key, and SM2 exchange pairs
// sealed to a signing key by libcrypto, with the public key they must give.
// Header only: its users link tuvk_test_key and OpenSSL::Crypto.

#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>
#include <vector>

#include "KeyCryptoPeer.h"
#include "TestSupport.h"
#include "skf.h"

namespace skftest {

class TestCa {
 public:
  TestCa() {
    ok_ = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", dir_.file("ca.key"), "-subj", "/CN=SKF Test CA", "-days", "30", "-out", dir_.file("ca.pem")});
  }
  bool ok() const { return ok_; }

  // A DER certificate for the public key with the given subject (UTF-8); a
  // comment of commentBytes characters makes it larger. Empty on failure.
  testsupport::Bytes issue(EVP_PKEY* publicKey, const std::string& subject, size_t commentBytes = 0) {
    BIO* out = BIO_new_file(dir_.file("subject.pem").c_str(), "w");
    if (out == nullptr) return {};
    PEM_write_bio_PUBKEY(out, publicKey);
    BIO_free(out);
    std::vector<std::string> sign = {"openssl", "x509", "-req", "-in", dir_.file("req.csr"), "-CA", dir_.file("ca.pem"),
                                     "-CAkey", dir_.file("ca.key"), "-set_serial", "7", "-force_pubkey",
                                     dir_.file("subject.pem"), "-days", "30", "-outform", "DER", "-out",
                                     dir_.file("cert.der")};
    // Extensions make a version 3 certificate, the kind banks issue.
    std::string extensions = "basicConstraints=CA:FALSE\n";
    if (commentBytes > 0) extensions += "nsComment=" + std::string(commentBytes, 'c') + "\n";
    testsupport::WriteAll(dir_.file("ext.cnf"), extensions);
    sign.push_back("-extfile");
    sign.push_back(dir_.file("ext.cnf"));
    if (!run({"openssl", "req", "-new", "-utf8", "-key", dir_.file("ca.key"), "-subj", subject, "-out",
              dir_.file("req.csr")}) ||
        !run(sign))
      return {};
    return testsupport::ReadAllBytes(dir_.file("cert.der"));
  }

 private:
  static bool run(const std::vector<std::string>& argv) {
    std::string output;
    return testsupport::RunProgram(argv, "", &output) == 0;
  }
  testsupport::ScratchDir dir_{"skfca"};
  bool ok_ = false;
};

inline ByteArray xyOf(const ECCPUBLICKEYBLOB& blob) {
  return ByteArray(blob.XCoordinate + 32, 32) + ByteArray(blob.YCoordinate + 32, 32);
}

// An ENVELOPEDKEYBLOB with its cipher tail: the private value d SM2-encrypted
// under the signing public key, x1, y1, C3 and C2 in the cipher blob's fields.
// Empty when libcrypto fails.
inline std::vector<unsigned char> sealedEnvelope(const ECCPUBLICKEYBLOB& signing, const ByteArray& d) {
  keypeer::Pkey sealer = keypeer::sm2Key(xyOf(signing));
  const ByteArray sealed = keypeer::fromDer(keypeer::encryptFor(sealer.get(), d));
  if (sealed.length() != 96 + d.length()) return {};
  std::vector<unsigned char> storage(sizeof(ENVELOPEDKEYBLOB) + d.length(), 0);
  ECCCIPHERBLOB& cipher = reinterpret_cast<ENVELOPEDKEYBLOB*>(storage.data())->ECCCipherBlob;
  std::memcpy(cipher.XCoordinate + 32, sealed.data(), 32);
  std::memcpy(cipher.YCoordinate + 32, sealed.data() + 32, 32);
  std::memcpy(cipher.HASH, sealed.data() + 64, 32);
  cipher.CipherLen = d.length();
  std::memcpy(cipher.Cipher, sealed.data() + 96, d.length());
  return storage;
}

// d * G on the SM2 curve as X || Y; empty on failure.
inline ByteArray sm2PublicOf(const ByteArray& d) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  EC_POINT* point = EC_POINT_new(group);
  BIGNUM* scalar = BN_bin2bn(d.data(), static_cast<int>(d.length()), nullptr);
  unsigned char encoded[65] = {};
  const bool ok = EC_POINT_mul(group, point, scalar, nullptr, nullptr, nullptr) == 1 &&
                  EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof encoded, nullptr) == 65;
  BN_free(scalar);
  EC_POINT_free(point);
  EC_GROUP_free(group);
  return ok ? ByteArray(encoded + 1, 64) : ByteArray();
}

}  // namespace skftest

#endif
