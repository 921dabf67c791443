// Shared fixtures of the SM2 tests: hex helpers, curves and keys from
// hexadecimal text, and a scoped fixed nonce.
#ifndef OVISA_TESTS_TEST_SM2_SUPPORT_H
#define OVISA_TESTS_TEST_SM2_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "Hex.h"
#include "sm2/sm2_test_hooks.h"

namespace sm2test {

// Supplies owning pointers for OpenSSL's EC objects and helpers that turn spaced hexadecimal text
// into numbers, curves and key pairs, and numbers back into fixed-width hex for comparison. Text
// passes through strip and bn on its way into make_curve and make_key, which return null when
// OpenSSL refuses a step. FixedNonces hooks the library's nonce source for as long as it lives,
// which makes signatures and ciphertexts repeatable.
struct EcKeyFree {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
struct EcGroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct EcPointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using KeyPtr = std::unique_ptr<EC_KEY, EcKeyFree>;
using GroupPtr = std::unique_ptr<EC_GROUP, EcGroupFree>;
using PointPtr = std::unique_ptr<EC_POINT, EcPointFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

using testsupport::FromHex;
using testsupport::HexCase;
using testsupport::ToHex;

inline std::string strip(const std::string& text) {
  std::string s;
  for (char c : text) {
    // BN_hex2bn stops at the first character that is no hex digit, so a parameter such as
    // "8542D69E 4C04..." would otherwise be cut to its first eight digits.
    if (c != ' ') s += c;
  }
  return s;
}

inline BnPtr bn(const std::string& text) {
  // Null makes BN_hex2bn allocate the number. If nothing can be parsed, it stays null and so does
  // the returned pointer.
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, strip(text).c_str());
  return BnPtr(b);
}

inline std::string bn_hex(const BIGNUM* b, int bytes = 32) {
  std::vector<unsigned char> buf(bytes);
  // Pads with zeros on the left, so equal values give equal strings: 5 in 2 bytes becomes "0005".
  BN_bn2binpad(b, buf.data(), bytes);
  return ToHex(buf, HexCase::Upper);
}

struct CurveParams {
  const char* p;
  const char* a;
  const char* b;
  const char* gx;
  const char* gy;
  const char* n;
};

// The 256-bit test curve of GM/T 0003's annexes.
inline const CurveParams kTestCurve = {
    "8542D69E 4C044F18 E8B92435 BF6FF7DE 45728391 5C45517D 722EDB8B 08F1DFC3",
    "787968B4 FA32C3FD 2417842E 73BBFEFF 2F3C848B 6831D7E0 EC65228B 3937E498",
    "63E4C6D3 B23B0C84 9CF84241 484BFE48 F61D59A5 B16BA06E 6E12D1DA 27C5249A",
    "421DEBD6 1B62EAB6 746434EB C3CC315E 32220B3B ADD50BDC 4C4E6C14 7FEDD43D",
    "0680512B CBB42C07 D47349D2 153B70C4 E5D7FDFC BFA36EA1 A85841B9 E46E09A2",
    "8542D69E 4C044F18 E8B92435 BF6FF7DD 29772063 0485628D 5AE74EE7 C32E79B7",
};

inline GroupPtr make_curve(const CurveParams& c) {
  BnPtr p = bn(c.p), a = bn(c.a), b = bn(c.b), gx = bn(c.gx), gy = bn(c.gy), n = bn(c.n);
  GroupPtr group(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr));
  if (!group) return nullptr;
  PointPtr g(EC_POINT_new(group.get()));
  if (!EC_POINT_set_affine_coordinates(group.get(), g.get(), gx.get(), gy.get(), nullptr) ||
      !EC_GROUP_set_generator(group.get(), g.get(), n.get(), BN_value_one())) {
    return nullptr;
  }
  return group;
}

// A key pair on the group from its private scalar (public = d * G).
inline KeyPtr make_key(const EC_GROUP* group, const std::string& d_hex) {
  KeyPtr key(EC_KEY_new());
  BnPtr d = bn(d_hex);
  PointPtr pub(EC_POINT_new(group));
  // The scalar goes in as the factor of the generator, with no second point. The group must
  // therefore have its generator set, as make_curve does.
  if (!key || !EC_KEY_set_group(key.get(), group) || !EC_KEY_set_private_key(key.get(), d.get()) ||
      !EC_POINT_mul(group, pub.get(), d.get(), nullptr, nullptr, nullptr) ||
      !EC_KEY_set_public_key(key.get(), pub.get())) {
    return nullptr;
  }
  return key;
}

inline std::string public_x(const EC_KEY* key) {
  BnPtr x(BN_new()), y(BN_new());
  EC_POINT_get_affine_coordinates(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), x.get(),
                                  y.get(), nullptr);
  return bn_hex(x.get());
}
inline std::string public_y(const EC_KEY* key) {
  BnPtr x(BN_new()), y(BN_new());
  EC_POINT_get_affine_coordinates(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), x.get(),
                                  y.get(), nullptr);
  return bn_hex(y.get());
}

// While alive, signing and encryption on this thread use the given nonces in turn.
class FixedNonces {
 public:
  explicit FixedNonces(std::vector<std::string> nonces) : nonces_(std::move(nonces)) {
    // The hook keeps the address of this object, so the object must stay where it is. The deleted
    // copy operations also rule out moves.
    ovisa_sm2_set_test_nonce_source(&FixedNonces::next, this);
  }
  // Clears the source and does not bring back an earlier one, so the lifetimes of two such objects
  // must not overlap.
  ~FixedNonces() { ovisa_sm2_set_test_nonce_source(nullptr, nullptr); }
  FixedNonces(const FixedNonces&) = delete;
  FixedNonces& operator=(const FixedNonces&) = delete;
  size_t used() const { return used_; }

 private:
  static int next(BIGNUM* k, const BIGNUM*, void* arg) {
    auto* self = static_cast<FixedNonces*>(arg);
    // Once the list is used up the source reports failure and does not start over: with two nonces
    // the third request gets 0 and used() stays at 2.
    if (self->used_ >= self->nonces_.size()) return 0;
    BIGNUM* out = k;
    // As out is not null, BN_hex2bn writes into the caller's k and allocates no new number.
    return BN_hex2bn(&out, strip(self->nonces_[self->used_++]).c_str()) > 0 ? 1 : 0;
  }
  std::vector<std::string> nonces_;
  size_t used_ = 0;
};

}  // namespace sm2test

#endif  // OVISA_TESTS_TEST_SM2_SUPPORT_H
