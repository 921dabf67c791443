#ifndef TUVK_TESTS_RSA_OPENSSL_PEER_H
#define TUVK_TESTS_RSA_OPENSSL_PEER_H

// Test support: an RSA key pair in vectors and the openssl command line tool
// as the peer that checks it and computes with it.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "RsaCalc.h"
#include "TestSupport.h"

namespace rsapeer {

typedef std::vector<unsigned char> Bytes;

inline std::string hex(const Bytes& b) { return testsupport::ToHex(b, testsupport::HexCase::Upper); }

inline Bytes reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// A key pair held in vectors, with the records pointing into them.
struct KeyPair {
  unsigned bits;
  Bytes d, n, p, q, dP, dQ, qInv, e, pubN;
  RSAPrivateKey priv;
  RSAPublicKey pub;

  explicit KeyPair(unsigned keyBits)
      : bits(keyBits), d(bits / 8), n(bits / 8), p(bits / 16), q(bits / 16), dP(bits / 16), dQ(bits / 16),
        qInv(bits / 16), e(4), pubN(bits / 8) {
    priv = RSAPrivateKey{d.data(), n.data(), p.data(), q.data(), dP.data(), dQ.data(), qInv.data()};
    pub = RSAPublicKey{e.data(), pubN.data()};
  }
  KeyPair(const KeyPair&) = delete;
};

// Scratch folder for the openssl tool's files, removed afterwards.
class OpensslFolder {
 public:
  std::string path(const std::string& name) const { return dir_.file(name); }

  // Runs the openssl tool (bounded by a time-out) on a shell-quoted argument
  // line; its exit status, and its output and errors in *output.
  int run(const std::string& args, std::string* output = nullptr) const {
    std::string log;
    const int status = testsupport::RunProgram({"sh", "-c", "exec openssl " + args + " 2>&1"}, "", &log, 60);
    if (output) *output = log;
    return status;
  }
  void write(const std::string& name, const Bytes& b) const {
    testsupport::WriteAll(path(name), std::string(b.begin(), b.end()));
  }
  void writeText(const std::string& name, const std::string& text) const { testsupport::WriteAll(path(name), text); }
  Bytes read(const std::string& name) const {
    const std::string all = testsupport::ReadAll(path(name));
    return Bytes(all.begin(), all.end());
  }

 private:
  testsupport::ScratchDir dir_{"tuvk-rsa"};
};

// Writes the pair as a DER RSAPrivateKey through `openssl asn1parse -genconf`.
inline bool writeOpensslKey(const OpensslFolder& f, const KeyPair& k) {
  std::ostringstream conf;
  conf << "asn1=SEQUENCE:key\n[key]\nversion=INTEGER:0\n"
       << "modulus=INTEGER:0x" << hex(k.pubN) << "\npublicExponent=INTEGER:0x" << hex(k.e)
       << "\nprivateExponent=INTEGER:0x" << hex(k.d) << "\nprime1=INTEGER:0x" << hex(k.p)
       << "\nprime2=INTEGER:0x" << hex(k.q) << "\nexponent1=INTEGER:0x" << hex(k.dP)
       << "\nexponent2=INTEGER:0x" << hex(k.dQ) << "\ncoefficient=INTEGER:0x" << hex(k.qInv) << "\n";
  f.writeText("key.cnf", conf.str());
  return f.run("asn1parse -genconf '" + f.path("key.cnf") + "' -out '" + f.path("key.der") + "' -noout") == 0 &&
         f.run("rsa -inform DER -in '" + f.path("key.der") + "' -out '" + f.path("key.pem") + "'") == 0 &&
         f.run("rsa -in '" + f.path("key.pem") + "' -pubout -out '" + f.path("pub.pem") + "'") == 0;
}

// A fresh RSA-1024 PIN transport pair from the library.
inline void generatePinKey(KeyPair& k) {
  RSAPrivateKeyRef ref = k.priv;
  RSA_GenerateKey(&ref, &k.pub);
}

}  // namespace rsapeer

#endif
