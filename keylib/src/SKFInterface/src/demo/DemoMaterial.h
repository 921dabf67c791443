#ifndef TUVK_DEMOMATERIAL_H
#define TUVK_DEMOMATERIAL_H

// The self-test's built-in material as hexadecimal text (DemoMaterial.cpp,
// made by make-demo-material.sh): three DER certificates of one test CA
// whose subject keys the self-test overwrites, an SM2 key pair (uncompressed
// point, 32-byte private value) and the SM4 key that wraps its private value.
namespace demo {

extern const char kRsaCertificateHex[];
extern const char kSm2SignCertificateHex[];
extern const char kSm2ExchangeCertificateHex[];
extern const char kSm2PublicKeyHex[];
extern const char kSm2PrivateKeyHex[];
extern const char kSm4KeyHex[];

}  // namespace demo

#endif
