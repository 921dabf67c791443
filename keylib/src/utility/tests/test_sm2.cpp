// SM2 signatures, Z and e values, key derivation and encryption on the
// elliptic-curve library, checked against the recommended-curve examples of
// GM/T 0003 and against libcrypto's SM2 as the peer.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <mbedtls/asn1.h>
#include <mbedtls/asn1write.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>

#include "Hex.h"
#include "Sm2.h"
#include "Sm2Group.h"
#include "sm3.h"

namespace {

using testsupport::Bytes;
using testsupport::FromHex;

// Each test loads the published example key or generates a fresh one, and peerKey carries the same
// key into an EVP_PKEY so that both libraries work on identical numbers. Signatures do not start
// from the message: zAndE first derives Z from the identity, curve and public key, then e from Z
// and the message, and only e reaches the sign and verify calls. Ciphertexts cross over through
// toPeerCiphertext and fromPeerCiphertext, because the two libraries order and encode the parts
// differently. Randomness enters through a callback, which is either the system generator or a
// script that forces one chosen k.
Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Recommended-curve example key and values of GM/T 0003 part 5.
const char* const kExampleD = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
// The public point that belongs to kExampleD. loadExampleKey copies it in rather than computing
// it, so changing one of the three constants breaks the pair.
const char* const kExampleX = "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
const char* const kExampleY = "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
// The per-operation secret k of the example. ScriptedRandom feeds it to both signing and
// encryption, which makes their otherwise random output comparable.
const char* const kExampleK = "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21";
// Z depends on the identity as well as the key, and this value holds for the 16-byte default
// identity only.
const char* const kExampleZ = "B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3";
// The digest of Z followed by the text "message digest". Tests that need no particular message use
// it directly as a ready-made e.
const char* const kExampleE = "F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640";
// r and s are fixed only by d, k and e together; another k gives another valid pair, which is why
// this pair is compared just where k is scripted.
const char* const kExampleR = "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3";
const char* const kExampleS = "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA";

// RAND_bytes reports success as 1, while an mbedTLS-style callback reports it as 0, so the result
// is translated. The context argument is ignored, which lets callers pass nullptr.
int peerRandom(void*, unsigned char* out, size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1 ? 0 : -1; }

// Hands out given bytes first (a chosen k), then a seeded stream.
struct ScriptedRandom {
  // Served only to a request of exactly this size: a 32-byte k waits for the first 32-byte draw,
  // and a draw of 8 bytes would come from the stream and leave k pending.
  Bytes first;
  bool used = false;
  // The fixed seed makes the bytes after k the same on each run, so a failure can be repeated.
  std::mt19937 stream{42};
  static int draw(void* self, unsigned char* out, size_t n) {
    ScriptedRandom* r = static_cast<ScriptedRandom*>(self);
    // Once k has been handed out, later draws of the same size fall through to the stream, so a
    // retry or a further random value does not receive k again.
    if (!r->used && r->first.size() == n) {
      std::memcpy(out, r->first.data(), n);
      r->used = true;
      return 0;
    }
    // Takes one generator step per byte and keeps its low eight bits.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(r->stream());
    return 0;
  }
};

// Ties a big number to a scope, so a test that leaves early through ASSERT still frees the limbs.
// Pass it on by reference or by the address of v, so that one destructor owns them.
struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  // Delegates to the default constructor first, because the read needs an initialised number to
  // grow. The input is big-endian.
  explicit Mpi(const Bytes& be) : Mpi() { mbedtls_mpi_read_binary(&v, be.data(), be.size()); }
  ~Mpi() { mbedtls_mpi_free(&v); }
  // Writes big-endian and pads on the left with zeros, so the value 1 becomes 31 zero bytes and
  // 0x01. Comparisons against 32-byte constants rely on this fixed width.
  Bytes bytes(size_t n = 32) const {
    Bytes b(n);
    mbedtls_mpi_write_binary(&v, b.data(), n);
    return b;
  }
};

// Scope owner for a key pair. After construction no curve is loaded yet; loadExampleKey or
// tuvk_sm2_genkey has to run before the group is used.
struct KeyPair {
  mbedtls_ecp_keypair k;
  KeyPair() { tuvk_sm2_init(&k); }
  ~KeyPair() { tuvk_sm2_free(&k); }
};

// The example key loaded on the SM2 group.
void loadExampleKey(KeyPair& key) {
  ASSERT_EQ(tuvk_ecp_group_load(&key.k.grp, TUVK_ECP_DP_GMSM2), 0);
  const Bytes d = FromHex(kExampleD), x = FromHex(kExampleX), y = FromHex(kExampleY);
  ASSERT_EQ(mbedtls_mpi_read_binary(&key.k.d, d.data(), d.size()), 0);
  ASSERT_EQ(mbedtls_mpi_read_binary(&key.k.Q.X, x.data(), x.size()), 0);
  ASSERT_EQ(mbedtls_mpi_read_binary(&key.k.Q.Y, y.data(), y.size()), 0);
  // The point must be in affine form. An initialised Z is 0, which the library reads as the point
  // at infinity, so X and Y alone would not be taken as a key.
  ASSERT_EQ(mbedtls_mpi_lset(&key.k.Q.Z, 1), 0);
}

// Uncompressed form: 0x04, then x and y at 32 bytes each, which makes 65. The group has to be
// loaded, since its field size sets the coordinate width.
Bytes publicOctets(const mbedtls_ecp_keypair& k) {
  Bytes out(65);
  size_t n = 0;
  EXPECT_EQ(mbedtls_ecp_point_write_binary(&k.grp, &k.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &n, out.data(), out.size()), 0);
  return out;
}

// Lets unique_ptr release the key with the library's own function, since an EVP_PKEY is reference
// counted and cannot be deleted.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
typedef std::unique_ptr<EVP_PKEY, PkeyFree> Pkey;

// The same key as a libcrypto SM2 key (with the private part when asked).
Pkey peerKey(const mbedtls_ecp_keypair& k, bool withPrivate) {
  // The public point travels as encoded octets, so libcrypto decodes it against its own curve
  // constants instead of ours.
  const Bytes pub = publicOctets(k);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
  BIGNUM* priv = nullptr;
  if (withPrivate) {
    Bytes d(32);
    mbedtls_mpi_write_binary(&k.d, d.data(), d.size());
    priv = BN_bin2bn(d.data(), 32, nullptr);
    // The builder keeps references to pub and priv until OSSL_PARAM_BLD_to_param copies them, so
    // neither may be released before that call.
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* pkey = nullptr;
  // A refused import leaves the result empty. Callers check the returned pointer with ASSERT_TRUE
  // before using it.
  if (EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &pkey, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1) {
    pkey = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // Frees nothing for a public-only key, where priv is still null.
  BN_free(priv);
  return Pkey(pkey);
}

// libcrypto's SM2 signature check (or signature) over message with user ID id.
bool peerVerify(EVP_PKEY* pkey, const Bytes& id, const Bytes& message, const Bytes& der) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pkey, nullptr);
  // The identity is set on the key context, and that context is attached to the digest context,
  // before the init call. libcrypto hashes Z from the identity ahead of the message, so a later
  // identity would come too late.
  EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
  EVP_MD_CTX_set_pkey_ctx(md, pctx);
  // A failed setup and a signature that does not match both end as false; only a result of 1 from
  // both calls counts as verified.
  const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, pkey) == 1 &&
                  EVP_DigestVerify(md, der.data(), der.size(), message.data(), message.size()) == 1;
  // Attaching a key context does not hand over its ownership, so both contexts are freed here.
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  return ok;
}

// Signs with the same context order as peerVerify and returns the DER signature, or an empty
// vector on failure, which the caller has to test for.
Bytes peerSign(EVP_PKEY* pkey, const Bytes& id, const Bytes& message) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
  EVP_MD_CTX_set_pkey_ctx(md, pctx);
  // Larger than needed: a DER signature on a 256-bit curve takes at most 72 bytes. n carries the
  // capacity in and the real length out.
  Bytes sig(128);
  size_t n = sig.size();
  if (EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, pkey) != 1 ||
      EVP_DigestSign(md, sig.data(), &n, message.data(), message.size()) != 1) {
    n = 0;
  }
  sig.resize(n);
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  return sig;
}

// Ours: C1 (04 x y) || C2 || C3. libcrypto's: SEQUENCE { x, y, C3, C2 }.
Bytes toPeerCiphertext(const Bytes& ours) {
  // 97 is the fixed part: 1 prefix byte, 64 for x and y, 32 for C3. A 116-byte ciphertext
  // therefore holds a 19-byte message. Input below 97 bytes would make this subtraction wrap.
  const size_t m = ours.size() - 97;
  Mpi x(Bytes(ours.begin() + 1, ours.begin() + 33)), y(Bytes(ours.begin() + 33, ours.begin() + 65));
  // The extra 64 bytes leave room for the tags, the lengths and a possible zero byte in front of
  // each coordinate.
  Bytes buf(ours.size() + 64);
  unsigned char* p = buf.data() + buf.size();
  size_t len = 0;
  // The ASN.1 writers fill the buffer from its end towards its start, so the parts are written in
  // reverse: C2, C3, y, x, and last the SEQUENCE header, whose length is known only then.
  len += mbedtls_asn1_write_octet_string(&p, buf.data(), ours.data() + 65, m);
  len += mbedtls_asn1_write_octet_string(&p, buf.data(), ours.data() + 65 + m, 32);
  // As a DER INTEGER the coordinate loses leading zero bytes and gains one when its top bit is
  // set, so its width varies, unlike in our form.
  len += mbedtls_asn1_write_mpi(&p, buf.data(), &y.v);
  len += mbedtls_asn1_write_mpi(&p, buf.data(), &x.v);
  len += mbedtls_asn1_write_len(&p, buf.data(), len);
  len += mbedtls_asn1_write_tag(&p, buf.data(), MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
  // p has moved down to the first byte of the encoding; what lies below it is unused room.
  return Bytes(p, p + len);
}

Bytes fromPeerCiphertext(const Bytes& der) {
  // The parser wants a non-const cursor but only reads through it, so der is not modified.
  unsigned char* p = const_cast<unsigned char*>(der.data());
  const unsigned char* end = der.data() + der.size();
  size_t len = 0;
  Mpi x, y;
  Bytes c3, c2;
  EXPECT_EQ(mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE), 0);
  EXPECT_EQ(mbedtls_asn1_get_mpi(&p, end, &x.v), 0);
  EXPECT_EQ(mbedtls_asn1_get_mpi(&p, end, &y.v), 0);
  EXPECT_EQ(mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OCTET_STRING), 0);
  // C3 comes first in libcrypto's order, so this 32-byte hash is kept aside until C2 has been
  // read. p then has to be moved on by hand, because get_tag stops at the start of the content.
  c3.assign(p, p + len);
  p += len;
  EXPECT_EQ(mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_OCTET_STRING), 0);
  c2.assign(p, p + len);
  Bytes ours = {0x04};
  // bytes() restores the full 32-byte width of x and y. Without the padding, a coordinate with a
  // leading zero byte would shift C2 and C3 and make the ciphertext unreadable.
  for (const Bytes& part : {x.bytes(), y.bytes(), c2, c3}) ours.insert(ours.end(), part.begin(), part.end());
  return ours;
}

// Encrypts to the key's public point, with output of exactly 97 bytes more than the message. A
// test that needs a repeatable result passes ScriptedRandom::draw and its object in place of the
// defaults.
Bytes ourEncrypt(KeyPair& key, const Bytes& message, tuvk_sm2_rng rng = peerRandom, void* ctx = nullptr) {
  Bytes out(message.size() + 97);
  size_t n = out.size();
  const unsigned char none = 0;  // an empty message still needs a pointer
  const unsigned char* in = message.empty() ? &none : message.data();
  EXPECT_EQ(tuvk_sm2_encrypt(&key.k.grp, in, message.size(), out.data(), &n, &key.k.Q, rng, ctx), 0);
  EXPECT_EQ(n, message.size() + 97);
  return out;
}

// Runs the two hash steps in their required order, since e takes z as input. The same message
// under another identity or key gives another e. zOut is filled only when given.
Bytes zAndE(KeyPair& key, const Bytes& id, const Bytes& message, Bytes* zOut = nullptr) {
  Bytes z(32), e(32);
  EXPECT_EQ(tuvk_sm2_get_z(&key.k.grp, z.data(), id.data(), id.size(), &key.k.Q), 0);
  EXPECT_EQ(tuvk_sm2_get_e(&key.k.grp, e.data(), message.data(), message.size(), z.data()), 0);
  if (zOut) *zOut = z;
  return e;
}

// The length is given explicitly as 16 bytes, matching the 0x0080 bit count that the Z test puts
// in front of it.
const Bytes kDefaultId(TUVK_SM2_DEFAULT_ID, TUVK_SM2_DEFAULT_ID + 16);

}  // namespace

// Follows the published example from identity to signature. Z and e are checked before signing, so
// a wrong hash input shows up there and not as an unexplained wrong r.
TEST(Sm2Example, ZeAndSignatureOfTheStandardExample) {
  KeyPair key;
  loadExampleKey(key);
  EXPECT_EQ(kDefaultId, textBytes("1234567812345678"));
  Bytes z;
  const Bytes e = zAndE(key, kDefaultId, textBytes("message digest"), &z);
  EXPECT_EQ(z, FromHex(kExampleZ));
  EXPECT_EQ(e, FromHex(kExampleE));

  // Signing has to take k as its first 32-byte draw. If it asked for another 32-byte value
  // earlier, that value would receive k, and r and s would no longer match.
  ScriptedRandom k{FromHex(kExampleK)};
  Mpi r, s;
  ASSERT_EQ(tuvk_sm2_sign(&key.k.grp, &r.v, &s.v, &key.k.d, e.data(), e.size(), ScriptedRandom::draw, &k), 0);
  EXPECT_EQ(r.bytes(), FromHex(kExampleR));
  EXPECT_EQ(s.bytes(), FromHex(kExampleS));

  // Verification gets the published numbers, not the ones just computed, so it is tested
  // independently of the signer.
  Mpi er(FromHex(kExampleR)), es(FromHex(kExampleS));
  EXPECT_EQ(tuvk_sm2_verify(&key.k.grp, e.data(), e.size(), &key.k.Q, &er.v, &es.v), 0);
}

TEST(Sm2Example, ZHashesTheTwoHundredTenByteBlockAndRefusesLongIdentities) {
  KeyPair key;
  loadExampleKey(key);
  // The block of the default ID, built here by hand and hashed by libcrypto.
  Bytes block = {0x00, 0x80};
  // The block starts with the identity's length in bits, 16 * 8 = 128 = 0x0080. With the 16
  // identity bytes and six 32-byte numbers it comes to 2 + 16 + 192 = 210 bytes.
  block.insert(block.end(), kDefaultId.begin(), kDefaultId.end());
  // The order is part of the hash input: a, b, the generator's x and y, then the public key's x
  // and y. Each is padded to 32 bytes.
  for (const mbedtls_mpi* part : {&key.k.grp.A, &key.k.grp.B, &key.k.grp.G.X, &key.k.grp.G.Y, &key.k.Q.X, &key.k.Q.Y}) {
    Bytes b(32);
    mbedtls_mpi_write_binary(part, b.data(), 32);
    block.insert(block.end(), b.begin(), b.end());
  }
  ASSERT_EQ(block.size(), 210u);
  Bytes expected(32), z(32);
  unsigned length = 0;
  ASSERT_EQ(EVP_Digest(block.data(), block.size(), expected.data(), &length, EVP_sm3(), nullptr), 1);
  ASSERT_EQ(tuvk_sm2_get_z(&key.k.grp, z.data(), kDefaultId.data(), kDefaultId.size(), &key.k.Q), 0);
  EXPECT_EQ(z, expected);

  // The longest accepted identity has 830 bytes, for which the block is 2 + 830 + 192 = 1024
  // bytes; one more is refused. At 8000 bytes the bit count, 64000, would still fit two bytes, so
  // the block size sets the limit.
  struct Case {
    size_t idLength;
    int result;
  } cases[] = {{0, 0}, {830, 0}, {831, MBEDTLS_ERR_ECP_BAD_INPUT_DATA}, {8000, MBEDTLS_ERR_ECP_BAD_INPUT_DATA}};
  for (const Case& c : cases) {
    const Bytes id(c.idLength, 'A');
    EXPECT_EQ(tuvk_sm2_get_z(&key.k.grp, z.data(), id.data(), id.size(), &key.k.Q), c.result) << c.idLength;
  }
  // A null identity with a non-zero length has its own result, ALLOC_FAILED, distinct from the
  // BAD_INPUT_DATA of a long one.
  EXPECT_EQ(tuvk_sm2_get_z(&key.k.grp, z.data(), nullptr, 16, &key.k.Q), MBEDTLS_ERR_ECP_ALLOC_FAILED);
}

TEST(Sm2Signature, InteroperatesWithLibcryptoBothWays) {
  KeyPair key;
  ASSERT_EQ(tuvk_sm2_genkey(&key.k, peerRandom, nullptr), 0);
  Pkey peer = peerKey(key.k, true);
  ASSERT_TRUE(peer);
  // Besides a short text, the loop covers an empty message, where e depends on Z alone, and one
  // long enough to span many hash blocks.
  for (const Bytes& message : {textBytes("message digest"), Bytes(), Bytes(1000, 0x5A)}) {
    const Bytes e = zAndE(key, kDefaultId, message);
    Bytes der(TUVK_SM2_MAX_SIGNATURE);
    // n is an output here, not a capacity, so the buffer has to hold TUVK_SM2_MAX_SIGNATURE bytes
    // beforehand.
    size_t n = 0;
    ASSERT_EQ(tuvk_sm2_write_signature(&key.k, TUVK_SM2_DIGEST_SM3, e.data(), e.size(), der.data(), &n, peerRandom,
                                       nullptr),
              0);
    der.resize(n);
    // The DER upper bound: 2 header bytes plus twice 2 + 33, where the 33rd byte is the zero that
    // keeps a number with its top bit set positive.
    EXPECT_LE(n, 72u);
    EXPECT_TRUE(peerVerify(peer.get(), kDefaultId, message, der));
    EXPECT_EQ(tuvk_sm2_read_signature(&key.k, e.data(), e.size(), der.data(), der.size()), 0);

    const Bytes theirs = peerSign(peer.get(), kDefaultId, message);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(tuvk_sm2_read_signature(&key.k, e.data(), e.size(), theirs.data(), theirs.size()), 0);
    Bytes otherE = e;
    // One flipped bit in e must turn the accepted signature into VERIFY_FAILED, which shows that
    // the success just above depends on the digest.
    otherE[5] ^= 1;
    EXPECT_EQ(tuvk_sm2_read_signature(&key.k, otherE.data(), otherE.size(), theirs.data(), theirs.size()),
              MBEDTLS_ERR_ECP_VERIFY_FAILED);
  }
  // The standard's example signature verifies with libcrypto too.
  KeyPair example;
  loadExampleKey(example);
  // The public half is enough, since this peer only verifies.
  Pkey examplePeer = peerKey(example.k, false);
  ASSERT_TRUE(examplePeer);
  Mpi r(FromHex(kExampleR)), s(FromHex(kExampleS));
  Bytes der(TUVK_SM2_MAX_SIGNATURE);
  // The DER is built backwards from the end of the buffer, so s is written before r and the
  // finished encoding starts at p.
  unsigned char* p = der.data() + der.size();
  size_t len = 0;
  len += mbedtls_asn1_write_mpi(&p, der.data(), &s.v);
  len += mbedtls_asn1_write_mpi(&p, der.data(), &r.v);
  len += mbedtls_asn1_write_len(&p, der.data(), len);
  len += mbedtls_asn1_write_tag(&p, der.data(), MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
  EXPECT_TRUE(peerVerify(examplePeer.get(), kDefaultId, textBytes("message digest"), Bytes(p, p + len)));
}

TEST(Sm2Signature, VerificationRefusals) {
  KeyPair key;
  loadExampleKey(key);
  const Bytes e = FromHex(kExampleE);
  Mpi r(FromHex(kExampleR)), s(FromHex(kExampleS)), nMinusR, zero, n;
  // With s = n - r the sum r + s is 0 modulo n. Both numbers are in range, yet SM2 requires this
  // case to be refused, because the public key would drop out of the check.
  mbedtls_mpi_sub_mpi(&nMinusR.v, &key.k.grp.N, &r.v);
  mbedtls_mpi_copy(&n.v, &key.k.grp.N);
  KeyPair offCurve;
  loadExampleKey(offCurve);
  // For a given x only y and p - y lie on the curve, so adding 1 to y moves the point off it while
  // x stays valid.
  mbedtls_mpi_add_int(&offCurve.k.Q.Y, &offCurve.k.Q.Y, 1);

  // The table separates two outcomes: numbers that are out of range or do not fit give
  // VERIFY_FAILED, while an unusable public key gives INVALID_KEY. Each bad row changes the good
  // one in r, s or Q only.
  struct Case {
    const char* name;
    const mbedtls_mpi* r;
    const mbedtls_mpi* s;
    const mbedtls_ecp_point* Q;
    int result;
  } cases[] = {
      {"good", &r.v, &s.v, &key.k.Q, 0},
      {"s = n - r", &r.v, &nMinusR.v, &key.k.Q, MBEDTLS_ERR_ECP_VERIFY_FAILED},
      {"r = 0", &zero.v, &s.v, &key.k.Q, MBEDTLS_ERR_ECP_VERIFY_FAILED},
      {"s = n", &r.v, &n.v, &key.k.Q, MBEDTLS_ERR_ECP_VERIFY_FAILED},
      {"r and s swapped", &s.v, &r.v, &key.k.Q, MBEDTLS_ERR_ECP_VERIFY_FAILED},
      {"Q off the curve", &r.v, &s.v, &offCurve.k.Q, MBEDTLS_ERR_ECP_INVALID_KEY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tuvk_sm2_verify(&key.k.grp, e.data(), e.size(), c.Q, c.r, c.s), c.result) << c.name;
  }
  // Initialised but never loaded, so it carries no curve. The call has to notice this and return
  // BAD_INPUT_DATA instead of calculating.
  mbedtls_ecp_group empty;
  mbedtls_ecp_group_init(&empty);
  EXPECT_EQ(tuvk_sm2_verify(&empty, e.data(), e.size(), &key.k.Q, &r.v, &s.v), MBEDTLS_ERR_ECP_BAD_INPUT_DATA);
}

TEST(Sm2Signature, EncodingChecks) {
  KeyPair key;
  loadExampleKey(key);
  const Bytes e = FromHex(kExampleE);
  Bytes der(TUVK_SM2_MAX_SIGNATURE);
  size_t n = 0;
  // Writing a signature insists on the SM3 identifier, even though SHA-256 digests have the same
  // 32 bytes. The next call keeps the identifier and shortens the digest to 20 bytes, which is
  // refused as well.
  EXPECT_EQ(tuvk_sm2_write_signature(&key.k, MBEDTLS_MD_SHA256, e.data(), 32, der.data(), &n, peerRandom, nullptr),
            MBEDTLS_ERR_ECP_BAD_INPUT_DATA);
  EXPECT_EQ(tuvk_sm2_write_signature(&key.k, TUVK_SM2_DIGEST_SM3, e.data(), 20, der.data(), &n, peerRandom, nullptr),
            MBEDTLS_ERR_ECP_BAD_INPUT_DATA);
  ASSERT_EQ(tuvk_sm2_write_signature(&key.k, TUVK_SM2_DIGEST_SM3, e.data(), 32, der.data(), &n, peerRandom, nullptr), 0);
  der.resize(n);

  Bytes trailing = der;  // a valid signature followed by bytes inside the SEQUENCE
  trailing.push_back(0x00);
  // Byte 1 is the whole SEQUENCE length, because the content stays below 128 bytes. Raising it by
  // 1, for example from 0x45 to 0x46, draws the added byte inside the SEQUENCE.
  trailing[1] = static_cast<unsigned char>(trailing[1] + 1);
  Bytes shortSequence = der;  // SEQUENCE length that stops before the input's end
  shortSequence.push_back(0x00);
  Bytes badTag = der;
  // 0x30 marks a SEQUENCE and 0x31 a SET; the contents stay intact, so only the outer tag can
  // cause the refusal.
  badTag[0] = 0x31;
  Bytes badInteger = der;
  // Index 2 is the tag of r, directly after the two header bytes. 0x04 makes it an OCTET STRING.
  badInteger[2] = 0x04;
  // Parse errors are the sum of the curve error and the ASN.1 error, so the low part tells which
  // step failed. Only bytes left over after a complete r and s give SIG_LEN_MISMATCH.
  struct Case {
    const char* name;
    Bytes sig;
    int result;
  } cases[] = {
      {"good", der, 0},
      {"bytes after r and s", trailing, MBEDTLS_ERR_ECP_SIG_LEN_MISMATCH},
      {"SEQUENCE shorter than the input", shortSequence, MBEDTLS_ERR_ECP_BAD_INPUT_DATA + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH},
      {"not a SEQUENCE", badTag, MBEDTLS_ERR_ECP_BAD_INPUT_DATA + MBEDTLS_ERR_ASN1_UNEXPECTED_TAG},
      {"r not an INTEGER", badInteger, MBEDTLS_ERR_ECP_BAD_INPUT_DATA + MBEDTLS_ERR_ASN1_UNEXPECTED_TAG},
      {"empty", Bytes(), MBEDTLS_ERR_ECP_BAD_INPUT_DATA + MBEDTLS_ERR_ASN1_OUT_OF_DATA},
  };
  const unsigned char none = 0;
  for (const Case& c : cases) {
    // An empty vector may return a null data pointer, so the empty case passes the address of a
    // real byte with length 0.
    const unsigned char* sig = c.sig.empty() ? &none : c.sig.data();
    EXPECT_EQ(tuvk_sm2_read_signature(&key.k, e.data(), e.size(), sig, c.sig.size()), c.result) << c.name;
  }
}

TEST(Sm2Signature, DeterministicSigningRepeatsAndVerifies) {
  KeyPair key;
  loadExampleKey(key);
  const Bytes e = FromHex(kExampleE);
  Mpi r1, s1, r2, s2;
  // This call takes no random callback; equal key, e and hash identifier must give equal r and s.
  // The result is an ordinary signature, so the normal verification accepts it.
  ASSERT_EQ(tuvk_sm2_sign_det(&key.k.grp, &r1.v, &s1.v, &key.k.d, e.data(), e.size(), MBEDTLS_MD_SHA256), 0);
  ASSERT_EQ(tuvk_sm2_sign_det(&key.k.grp, &r2.v, &s2.v, &key.k.d, e.data(), e.size(), MBEDTLS_MD_SHA256), 0);
  EXPECT_EQ(r1.bytes(), r2.bytes());
  EXPECT_EQ(s1.bytes(), s2.bytes());
  EXPECT_EQ(tuvk_sm2_verify(&key.k.grp, e.data(), e.size(), &key.k.Q, &r1.v, &s1.v), 0);
  // 99 stands for an unknown hash identifier and is refused as bad input.
  EXPECT_EQ(tuvk_sm2_sign_det(&key.k.grp, &r1.v, &s1.v, &key.k.d, e.data(), e.size(), 99),
            MBEDTLS_ERR_ECP_BAD_INPUT_DATA);
}

TEST(Sm2Kdf, EqualsLibcryptoX963KdfWithSm3) {
  const Bytes input = FromHex(kExampleX + std::string(kExampleY));
  // The sizes surround the 32-byte SM3 output: part of a block, exactly one block, one byte into
  // the second, and 100 = 3 * 32 + 4, so both the counter step and the cut of the last block are
  // exercised.
  for (size_t bytes : {1u, 19u, 32u, 33u, 100u}) {
    Bytes ours(bytes), theirs(bytes);
    // Our function takes the output length in bits, so 33 bytes are requested as 264.
    ASSERT_EQ(tuvk_sm2_kdf(input.data(), input.size(), bytes * 8, ours.data()), 0);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
    ASSERT_NE(kdf, nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // No shared info is passed. X9.63 then hashes just the input and the counter, which is the
    // form the SM2 derivation uses.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SM3"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(input.data()), input.size()),
        OSSL_PARAM_construct_end()};
    EXPECT_EQ(EVP_KDF_derive(ctx, theirs.data(), theirs.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    EXPECT_EQ(ours, theirs) << bytes;
  }
  Bytes seven(1, 0xEE);
  // 7 / 8 is 0, so the call succeeds without writing, and the 0xEE byte has to survive.
  EXPECT_EQ(tuvk_sm2_kdf(input.data(), input.size(), 7, seven.data()), 0);
  EXPECT_EQ(seven[0], 0xEE) << "bits / 8 bytes, rounded down";
}

TEST(Sm2Encryption, InteroperatesWithLibcryptoBothWays) {
  KeyPair key;
  ASSERT_EQ(tuvk_sm2_genkey(&key.k, peerRandom, nullptr), 0);
  Pkey peer = peerKey(key.k, true);
  ASSERT_TRUE(peer);
  // The lengths run from a single byte to 1000, where the DER lengths need their multi-byte form
  // and the key stream spans many SM3 blocks.
  for (size_t length : {1u, 16u, 100u, 1000u}) {
    Bytes message(length);
    RAND_bytes(message.data(), static_cast<int>(length));

    // Ours, re-ordered into libcrypto's form, deciphered by libcrypto.
    const Bytes ours = ourEncrypt(key, message);
    const Bytes der = toPeerCiphertext(ours);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(peer.get(), nullptr);
    Bytes plain(length + 64);
    // n enters as the room available and returns as the plaintext length, so it has to be set
    // again before the context is used to encrypt.
    size_t n = plain.size();
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_decrypt(ctx, plain.data(), &n, der.data(), der.size()), 1) << length;
    plain.resize(n);
    EXPECT_EQ(plain, message);

    // libcrypto's, re-ordered into ours, deciphered by us.
    Bytes theirs(length + 200);
    // 200 spare bytes cover the point, the hash and the DER headers that libcrypto adds to the
    // message.
    n = theirs.size();
    // The same context changes from decrypting to encrypting; the init call resets its operation.
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, theirs.data(), &n, message.data(), message.size()), 1);
    theirs.resize(n);
    EVP_PKEY_CTX_free(ctx);
    const Bytes reordered = fromPeerCiphertext(theirs);
    Bytes back(length);
    // The room offered is exactly the message length, so decryption has to manage without spare
    // space.
    size_t backLength = back.size();
    ASSERT_EQ(tuvk_sm2_decrypt(&key.k.grp, reordered.data(), reordered.size(), back.data(), &backLength, &key.k.d,
                               peerRandom, nullptr),
              0);
    EXPECT_EQ(backLength, length);
    EXPECT_EQ(back, message);
  }
}

TEST(Sm2Encryption, StandardExampleWithAChosenK) {
  KeyPair key;
  loadExampleKey(key);
  ScriptedRandom k{FromHex(kExampleK)};
  const Bytes message = textBytes("encryption standard");
  // With k fixed, the whole ciphertext is determined: 1 + 64 + 19 + 32 = 116 bytes, which are the
  // prefix, C1, C2 and C3 of the expected value.
  const Bytes cipher = ourEncrypt(key, message, ScriptedRandom::draw, &k);
  const Bytes expected = FromHex(
      "04"
      "04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
      "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0"
      "21886CA989CA9C7D58087307CA93092D651EFA"
      "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766");
  // Compared as hex text, so a mismatch prints readable strings.
  EXPECT_EQ(testsupport::ToHex(cipher), testsupport::ToHex(expected));
  Bytes back(message.size());
  size_t n = back.size();
  ASSERT_EQ(tuvk_sm2_decrypt(&key.k.grp, cipher.data(), cipher.size(), back.data(), &n, &key.k.d, peerRandom, nullptr),
            0);
  EXPECT_EQ(back, message);
}

TEST(Sm2Encryption, LengthsAndRefusals) {
  KeyPair key;
  ASSERT_EQ(tuvk_sm2_genkey(&key.k, peerRandom, nullptr), 0);
  const Bytes message(16, 0x42);
  Bytes out(200);

  // A 16-byte message needs 16 + 97 = 113 bytes. At 112 the call refuses and leaves the length at
  // the capacity passed in, so it does not report the size needed.
  struct EncryptCase {
    const char* name;
    size_t capacity;
    int result;
    size_t length;
  } encrypts[] = {{"exact room", 113, 0, 113}, {"one byte short", 112, MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL, 112}};
  for (const EncryptCase& c : encrypts) {
    size_t n = c.capacity;
    EXPECT_EQ(tuvk_sm2_encrypt(&key.k.grp, message.data(), message.size(), out.data(), &n, &key.k.Q, peerRandom, nullptr),
              c.result)
        << c.name;
    EXPECT_EQ(n, c.length) << c.name;
  }
  size_t n = out.size();
  // A null message with a non-zero length gives ALLOC_FAILED, the same result as a null identity
  // in the Z calculation.
  EXPECT_EQ(tuvk_sm2_encrypt(&key.k.grp, nullptr, 16, out.data(), &n, &key.k.Q, peerRandom, nullptr),
            MBEDTLS_ERR_ECP_ALLOC_FAILED);

  const Bytes good = ourEncrypt(key, message);
  const Bytes empty = ourEncrypt(key, Bytes(), peerRandom, nullptr);
  Bytes badC3 = good;
  // The last byte belongs to C3, so the message decrypts correctly and only the stored hash
  // disagrees.
  badC3.back() ^= 1;
  Bytes badC2 = good;
  // C2 occupies bytes 65 to 80 of this ciphertext, so index 70 changes the message and not the
  // point or the hash.
  badC2[70] ^= 1;
  Bytes compressed = good;
  // 0x02 announces a compressed point. Only the 0x04 form is accepted, so this is refused as bad
  // input and not as a failed check.
  compressed[0] = 0x02;
  Bytes offCurve = good;
  // Index 64 is the last byte of y in C1; one flipped bit takes the point off the curve, which is
  // reported before C2 or C3 matter.
  offCurve[64] ^= 1;
  struct DecryptCase {
    const char* name;
    Bytes cipher;
    size_t capacity;
    int result;
    size_t length;  // message length on success
  } decrypts[] = {
      {"good", good, 16, 0, 16},
      {"empty message", empty, 0, 0, 0},
      {"96 bytes", Bytes(good.begin(), good.begin() + 96), 16, MBEDTLS_ERR_ECP_BAD_INPUT_DATA, 0},
      {"output room too small", good, 15, MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL, 0},
      {"changed C3", badC3, 16, MBEDTLS_ERR_ECP_VERIFY_FAILED, 0},
      {"changed C2", badC2, 16, MBEDTLS_ERR_ECP_VERIFY_FAILED, 0},
      {"compressed C1", compressed, 16, MBEDTLS_ERR_ECP_BAD_INPUT_DATA, 0},
      {"C1 off the curve", offCurve, 16, MBEDTLS_ERR_ECP_INVALID_KEY, 0},
  };
  for (const DecryptCase& c : decrypts) {
    // Eight bytes of 0xEE follow the permitted room as a marker. They must be unchanged after each
    // case, whether it succeeds or fails.
    Bytes plain(c.capacity + 8, 0xEE);
    size_t length = c.capacity;
    EXPECT_EQ(tuvk_sm2_decrypt(&key.k.grp, c.cipher.data(), c.cipher.size(), plain.data(), &length, &key.k.d,
                               peerRandom, nullptr),
              c.result)
        << c.name;
    // The length is compared on success only; nothing is assumed about it after a refusal.
    if (c.result == 0) {
      EXPECT_EQ(length, c.length) << c.name;
    } else if (c.result == MBEDTLS_ERR_ECP_VERIFY_FAILED) {
      // The plaintext that failed its check is wiped, never handed out.
      EXPECT_EQ(Bytes(plain.begin(), plain.begin() + c.capacity), Bytes(c.capacity, 0)) << c.name;
    }
    EXPECT_EQ(Bytes(plain.begin() + c.capacity, plain.end()), Bytes(8, 0xEE)) << c.name << ": nothing past the room";
  }
}

TEST(Sm2Keys, GeneratedKeyMatchesLibcryptoAndCopiesKeepTheCurve) {
  KeyPair key, copy;
  ASSERT_EQ(tuvk_sm2_genkey(&key.k, peerRandom, nullptr), 0);
  EXPECT_EQ(key.k.grp.id, TUVK_ECP_DP_GMSM2);
  // Checks the range of d, from 1 to n - 1. Whether d fits the public point is a separate
  // question, answered by the peer below.
  EXPECT_EQ(mbedtls_ecp_check_privkey(&key.k.grp, &key.k.d), 0);
  // libcrypto accepts the pair only when Q = dG on its SM2 curve.
  Pkey peer = peerKey(key.k, true);
  ASSERT_TRUE(peer);
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(peer.get(), nullptr);
  EXPECT_EQ(EVP_PKEY_pairwise_check(check), 1);
  EVP_PKEY_CTX_free(check);

  // The copy must have its own group and numbers, since both KeyPair destructors free what they
  // hold.
  ASSERT_EQ(tuvk_sm2_from_keypair(&copy.k, &key.k), 0);
  EXPECT_EQ(mbedtls_mpi_cmp_mpi(&copy.k.grp.P, &key.k.grp.P), 0);
  EXPECT_EQ(mbedtls_mpi_cmp_mpi(&copy.k.d, &key.k.d), 0);
  EXPECT_EQ(mbedtls_ecp_point_cmp(&copy.k.Q, &key.k.Q), 0);
  // Q = dG on the copy's group (the library's own pair check copies the group
  // by its identifier and so cannot be used on SM2 keys).
  mbedtls_ecp_point dG;
  mbedtls_ecp_point_init(&dG);
  // Computes the public point afresh from the copied private number, which needs the copied group
  // to work and not merely compare equal.
  EXPECT_EQ(mbedtls_ecp_mul(&copy.k.grp, &dG, &copy.k.d, &copy.k.grp.G, peerRandom, nullptr), 0);
  EXPECT_EQ(mbedtls_ecp_point_cmp(&dG, &copy.k.Q), 0);
  mbedtls_ecp_point_free(&dG);
}

TEST(Sm2TwoParty, ArithmeticOfTheShares) {
  KeyPair key;
  ASSERT_EQ(tuvk_sm2_genkey(&key.k, peerRandom, nullptr), 0);
  mbedtls_ecp_group* grp = &key.k.grp;
  Mpi k1, k2, k3, k4, k5, k6;
  ASSERT_EQ(tuvk_sm2_expandkey(grp, &key.k.d, &k1.v, &k2.v, &k3.v, &k4.v, &k5.v, &k6.v, peerRandom, nullptr), 0);
  Mpi mInv, sum, expected;
  // Becomes (1 + d)^-1 modulo n, the factor by which an SM2 signature depends on the private key.
  mbedtls_mpi_add_int(&mInv.v, &key.k.d, 1);
  mbedtls_mpi_inv_mod(&mInv.v, &mInv.v, &grp->N);
  mbedtls_mpi_add_mpi(&sum.v, &k4.v, &k5.v);
  mbedtls_mpi_mod_mpi(&sum.v, &sum.v, &mInv.v);
  EXPECT_EQ(mbedtls_mpi_cmp_int(&sum.v, 0), 0) << "k4 + k5 = 0 mod (1 + d)^-1";
  // The reduction above overwrote the sum, so it is formed again before k6 is checked as (k4 + k5)
  // * k3 mod n.
  mbedtls_mpi_add_mpi(&sum.v, &k4.v, &k5.v);
  mbedtls_mpi_mul_mpi(&expected.v, &sum.v, &k3.v);
  mbedtls_mpi_mod_mpi(&expected.v, &expected.v, &grp->N);
  EXPECT_EQ(mbedtls_mpi_cmp_mpi(&k6.v, &expected.v), 0);

  const Bytes e = FromHex(kExampleE);
  Mpi r, s1, t;
  // The client step receives k1, k2 and k3 from the expansion together with e, and returns r, s1
  // and t. The test ties s1 to k3 and t, so the random part needs no fixed value.
  ASSERT_EQ(tuvk_sm2_sign_client(grp, &r.v, &s1.v, &t.v, &k1.v, &k2.v, &k3.v, e.data(), e.size(), peerRandom, nullptr), 0);
  EXPECT_NE(mbedtls_mpi_cmp_int(&r.v, 0), 0);
  mbedtls_mpi_mul_mpi(&expected.v, &k3.v, &t.v);
  mbedtls_mpi_mod_mpi(&expected.v, &expected.v, &grp->N);
  EXPECT_EQ(mbedtls_mpi_cmp_mpi(&s1.v, &expected.v), 0) << "s1 = u3 * t mod n";

  Mpi s, q1, q2, q3, q4, q5;
  // Random 256-bit inputs may be as large as n or larger. That is fine here, because both sides
  // are compared after reduction.
  for (Mpi* q : {&q1, &q2, &q3, &q4, &q5}) mbedtls_mpi_fill_random(&q->v, 32, peerRandom, nullptr);
  ASSERT_EQ(tuvk_sm2_sign_server(grp, &s.v, &q1.v, &q2.v, &q3.v, &q4.v, &q5.v), 0);
  Mpi a, b;
  mbedtls_mpi_mul_mpi(&a.v, &q4.v, &q3.v);
  mbedtls_mpi_add_mpi(&a.v, &a.v, &q2.v);
  mbedtls_mpi_mul_mpi(&b.v, &q1.v, &q5.v);
  // The expected value is q4 * q3 + q2 - q1 * q5. The difference can be negative, and the
  // library's modular reduction brings it into 0 to n - 1 before the comparison.
  mbedtls_mpi_sub_mpi(&a.v, &a.v, &b.v);
  mbedtls_mpi_mod_mpi(&a.v, &a.v, &grp->N);
  EXPECT_EQ(mbedtls_mpi_cmp_mpi(&s.v, &a.v), 0);
}
