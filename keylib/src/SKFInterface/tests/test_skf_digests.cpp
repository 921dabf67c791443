// Digests through the loaded library, on a connected emulated key: the
// algorithms against libcrypto over split updates, SM3 with the SM2 Z value
// against a Z computed here and an openssl signature check, and the rules of
// the running digest.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CryptoPeer.h"
#include "Hex.h"
#include "SkfKeyFixture.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;

// Runs the library's digest calls on an emulated key and compares each result with one that
// libcrypto computes from the same bytes. The fixture binds the four calls and connects the
// device. Each digest starts with an init that yields a handle, then is either fed by updates and
// closed by final, or done whole by the one-call function. A device carries one running digest at
// a time, so the tests reuse it in sequence, and the state one step leaves matters to the next.
constexpr ULONG kOk = SAR_OK;

// Widens through uintptr_t, so a value with the top bit set, such as 0x80F00000, is zero-extended
// on a 64-bit build and not sign-extended.
HANDLE handleOf(uint32_t value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }
const char kDefaultId[] = "1234567812345678";

class SkfDigests : public SkfKeys {
 protected:
  // The base set-up comes first because the bindings dereference skf_. A fatal assertion in SetUp
  // makes gtest skip the test body, so the tests can use the device unchecked.
  void SetUp() override {
    SkfKeys::SetUp();
    digestInit = SKF_BIND(*skf_, SKF_DigestInit);
    digestOnce = SKF_BIND(*skf_, SKF_Digest);
    digestUpdate = SKF_BIND(*skf_, SKF_DigestUpdate);
    digestFinal = SKF_BIND(*skf_, SKF_DigestFinal);
    device = plugAndConnect("sg1");
    ASSERT_NE(device, nullptr);
  }

  // Init, the data in the given pieces, final; the digest, empty on failure.
  Bytes splitDigest(ULONG alg, const Bytes& data, const std::vector<size_t>& cuts, ECCPUBLICKEYBLOB* key = nullptr,
                    const char* id = nullptr) {
    // The cuts are ascending offsets into the data, none beyond its size; the bytes after the last
    // cut go in a final update. A failure gives an empty result, which equals no real digest and
    // so fails the caller's comparison.
    HANDLE hash = nullptr;
    BYTE* idBytes = reinterpret_cast<BYTE*>(const_cast<char*>(id));
    const ULONG idLength = id == nullptr ? 0 : static_cast<ULONG>(std::strlen(id));
    if (digestInit(device, alg, key, idBytes, idLength, &hash) != kOk) return {};
    size_t from = 0;
    for (size_t cut : cuts) {
      // A repeated cut, or a cut at 0, must send nothing, since an update of length 0 is refused
      // with SAR_INVALIDPARAMERR.
      if (cut > from && digestUpdate(hash, const_cast<BYTE*>(data.data() + from), static_cast<ULONG>(cut - from)) != kOk)
        return {};
      from = cut;
    }
    if (from < data.size() &&
        digestUpdate(hash, const_cast<BYTE*>(data.data() + from), static_cast<ULONG>(data.size() - from)) != kOk)
      return {};
    // 64 bytes hold the longest digest used here, SHA-512. The length goes in as the capacity and
    // comes back as the digest's size, to which the buffer is then cut.
    Bytes out(64);
    ULONG length = static_cast<ULONG>(out.size());
    if (digestFinal(hash, out.data(), &length) != kOk) return {};
    out.resize(length);
    return out;
  }

  decltype(&SKF_DigestInit) digestInit = nullptr;
  decltype(&SKF_Digest) digestOnce = nullptr;
  decltype(&SKF_DigestUpdate) digestUpdate = nullptr;
  decltype(&SKF_DigestFinal) digestFinal = nullptr;
  DEVHANDLE device = nullptr;
};

// An SM2 key pair made by libcrypto, with its public key as the interface's blob.
struct Sm2Pair {
  // The pair owns this key and frees it once, so hand the pair on by reference and not as a copy.
  EVP_PKEY* key = nullptr;
  ECCPUBLICKEYBLOB blob{};
  Bytes x, y;
  Sm2Pair() {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    // An uncompressed point is one format byte, then 32 bytes of X and 32 of Y, hence the slices 1
    // to 33 and 33 to 65.
    unsigned char point[65];
    size_t length = 0;
    EVP_PKEY_get_octet_string_param(key, "pub", point, sizeof point, &length);
    x.assign(point + 1, point + 33);
    y.assign(point + 33, point + 65);
    blob.BitLen = 256;
    // The coordinates sit right-aligned in the blob's wider fields; the 32 bytes before them stay
    // zero from the blob's initialiser.
    std::memcpy(blob.XCoordinate + 32, x.data(), 32);
    std::memcpy(blob.YCoordinate + 32, y.data(), 32);
  }
  ~Sm2Pair() { EVP_PKEY_free(key); }
};

// Z = SM3(ENTL || ID || a || b || Gx || Gy || x || y), computed with libcrypto.
Bytes zValue(const std::string& id, const Bytes& x, const Bytes& y) {
  const Bytes curve = testsupport::FromHex(
      "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
      "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
      "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
      "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
  // ENTL is the ID's length in bits as two big-endian bytes: the 16-character default ID gives
  // 128, written 00 80.
  const unsigned bits = static_cast<unsigned>(id.size() * 8);
  Bytes input = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  input.insert(input.end(), id.begin(), id.end());
  input.insert(input.end(), curve.begin(), curve.end());
  input.insert(input.end(), x.begin(), x.end());
  input.insert(input.end(), y.begin(), y.end());
  return peer::digest("SM3", input);
}

TEST_F(SkfDigests, AlgorithmsEqualLibcryptoOverSplitUpdates) {
  struct Case {
    ULONG alg;
    const char* name;
  };
  const Case cases[] = {{SGD_SM3, "SM3"},  {SGD_SHA1, "SHA1"},     {SGD_SHA256, "SHA256"},
                        {SGD_SHA384, "SHA384"}, {SGD_SHA512, "SHA512"}, {SGD_MD5, "MD5"}};
  // The fixed seed repeats the same data on each run, so a failure can be reproduced.
  std::mt19937 rng(22);
  for (const Case& c : cases) {
    // 55 bytes is the most that fits one 64-byte block together with its padding, 64 fills a block
    // exactly, and 70000 is more than a 16-bit length can count.
    for (size_t size : {1u, 55u, 64u, 1000u, 70000u}) {
      const Bytes data = peer::randomBytes(rng, size);
      // Size 1000 is cut at 333, 334 and 750, giving pieces of 333, 1, 416 and 250 bytes. Size 1
      // gives cuts 0, 1 and 1, so a single update of one byte is sent.
      const std::vector<size_t> cuts = {size / 3, size / 3 + 1, size - size / 4};
      EXPECT_EQ(testsupport::ToHex(splitDigest(c.alg, data, cuts)), testsupport::ToHex(peer::digest(c.name, data)))
          << c.name << " over " << size;
    }
    // The one-call digest gives the same value.
    const Bytes data = peer::randomBytes(rng, 333);
    HANDLE hash = nullptr;
    ASSERT_EQ(digestInit(device, c.alg, nullptr, nullptr, 0, &hash), kOk);
    Bytes out(64);
    ULONG length = static_cast<ULONG>(out.size());
    ASSERT_EQ(digestOnce(hash, const_cast<BYTE*>(data.data()), static_cast<ULONG>(data.size()), out.data(), &length),
              kOk);
    out.resize(length);
    EXPECT_EQ(testsupport::ToHex(out), testsupport::ToHex(peer::digest(c.name, data))) << c.name;
  }
}

TEST_F(SkfDigests, Sm3WithKeyAndIdIsTheSm2SigningInput) {
  Sm2Pair pair;
  ASSERT_NE(pair.key, nullptr);
  std::mt19937 rng(7);
  const Bytes message = peer::randomBytes(rng, 500);

  // The 32 bytes of Z come before the 500 of the message, so libcrypto hashes 532 bytes in one go.
  Bytes expectedInput = zValue(kDefaultId, pair.x, pair.y);
  expectedInput.insert(expectedInput.end(), message.begin(), message.end());
  const Bytes e = splitDigest(SGD_SM3, message, {100, 101}, &pair.blob, kDefaultId);
  EXPECT_EQ(testsupport::ToHex(e), testsupport::ToHex(peer::digest("SM3", expectedInput)));

  // Signed by the openssl program as a ready digest, the value verifies over
  // the message with the default ID.
  testsupport::ScratchDir dir("skfdigest");
  BIO* out = BIO_new_file(dir.file("key.pem").c_str(), "w");
  ASSERT_NE(out, nullptr);
  PEM_write_bio_PrivateKey(out, pair.key, nullptr, nullptr, 0, nullptr, nullptr);
  // Freeing the BIO flushes and closes the file, which must happen before the openssl program
  // reads the key.
  BIO_free(out);
  testsupport::WriteAll(dir.file("e.bin"), e);
  testsupport::WriteAll(dir.file("message.bin"), message);
  std::string output;
  // Without -rawin, pkeyutl signs the input as a finished digest. The verification below uses
  // -rawin and hashes the message itself with the ID, so the two agree only if e already covers Z.
  ASSERT_EQ(testsupport::RunProgram({"openssl", "pkeyutl", "-sign", "-inkey", dir.file("key.pem"), "-in",
                                     dir.file("e.bin"), "-out", dir.file("sig.bin")},
                                    "", &output),
            0)
      << output;
  EXPECT_EQ(testsupport::RunProgram({"openssl", "pkeyutl", "-verify", "-inkey", dir.file("key.pem"), "-rawin",
                                     "-digest", "sm3", "-pkeyopt", std::string("distid:") + kDefaultId, "-in",
                                     dir.file("message.bin"), "-sigfile", dir.file("sig.bin")},
                                    "", &output),
            0)
      << output;

  // Another ID gives another value; an ID of length 0 gives plain SM3.
  EXPECT_NE(testsupport::ToHex(splitDigest(SGD_SM3, message, {}, &pair.blob, "ALICE123@YAHOO.COM")),
            testsupport::ToHex(e));
  // The key and the ID pointer are both given here; the length of 0 alone turns the Z value off.
  HANDLE hash = nullptr;
  ASSERT_EQ(digestInit(device, SGD_SM3, &pair.blob, reinterpret_cast<BYTE*>(const_cast<char*>(kDefaultId)), 0, &hash),
            kOk);
  Bytes plain(32);
  ULONG length = 32;
  ASSERT_EQ(digestOnce(hash, const_cast<BYTE*>(message.data()), static_cast<ULONG>(message.size()), plain.data(),
                       &length),
            kOk);
  EXPECT_EQ(testsupport::ToHex(plain), testsupport::ToHex(peer::digest("SM3", message)));
}

TEST_F(SkfDigests, RunningDigestRules) {
  // The array holds four bytes with its terminator, so the calls below pass a length of 3.
  BYTE data[] = "abc";
  const std::string abcSm3 = testsupport::ToHex(peer::digest("SM3", Bytes(data, data + 3)));
  HANDLE hash = nullptr;
  BYTE out[64];
  ULONG length = 0;

  // An unknown algorithm leaves no handle and no digest.
  EXPECT_EQ(digestInit(device, 3, nullptr, nullptr, 0, &hash), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(hash, nullptr);

  // A 31-byte buffer for SM3 ends the digest.
  ASSERT_EQ(digestInit(device, SGD_SM3, nullptr, nullptr, 0, &hash), kOk);
  // One byte less than SM3's 32. The length is left at 31, and the handle is dead afterwards for
  // both final and update.
  length = 31;
  EXPECT_EQ(digestOnce(hash, data, 3, out, &length), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(length, 31u);
  length = sizeof out;
  EXPECT_EQ(digestFinal(hash, out, &length), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  EXPECT_EQ(digestUpdate(hash, data, 3), static_cast<ULONG>(SAR_INVALIDHANDLEERR));

  // Final without a buffer answers the length and the digest keeps running.
  ASSERT_EQ(digestInit(device, SGD_SM3, nullptr, nullptr, 0, &hash), kOk);
  ASSERT_EQ(digestUpdate(hash, data, 3), kOk);
  // Only the length is asked for here; the second final must still return the digest of the bytes
  // fed before the query.
  length = 0;
  EXPECT_EQ(digestFinal(hash, nullptr, &length), kOk);
  EXPECT_EQ(length, 32u);
  length = sizeof out;
  ASSERT_EQ(digestFinal(hash, out, &length), kOk);
  EXPECT_EQ(testsupport::ToHex(out, length), abcSm3);

  // Two inits give the same handle; the second digest replaces the first.
  HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(digestInit(device, SGD_SHA1, nullptr, nullptr, 0, &first), kOk);
  // This byte goes into the SHA-1 digest that the next init discards. Were it kept, the result
  // below would not be the SM3 of "abc".
  ASSERT_EQ(digestUpdate(first, data, 1), kOk);
  ASSERT_EQ(digestInit(device, SGD_SM3, nullptr, nullptr, 0, &second), kOk);
  EXPECT_EQ(first, second);
  // The handle is the device's value with fixed low bits: a device at 0x80100000 gives 0x8010F112.
  EXPECT_EQ(valueOf(second), valueOf(device) | 0xF112u);
  length = sizeof out;
  ASSERT_EQ(digestOnce(second, data, 3, out, &length), kOk);
  EXPECT_EQ(testsupport::ToHex(out, length), abcSm3);

  // An ID whose bit length does not fit the Z value's 16 bits is refused.
  Sm2Pair pair;
  // 8192 bytes are 65536 bits, one more than 16 bits can hold; 8191 bytes are 65528 bits and pass.
  std::vector<BYTE> id(8192, 'i');
  hash = nullptr;
  EXPECT_EQ(digestInit(device, SGD_SM3, &pair.blob, id.data(), 8192, &hash), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(hash, nullptr);
  EXPECT_EQ(digestInit(device, SGD_SM3, &pair.blob, id.data(), 8191, &hash), kOk);

  // Arguments and handles.
  EXPECT_EQ(digestInit(nullptr, SGD_SM3, nullptr, nullptr, 0, &hash), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(digestInit(device, SGD_SM3, nullptr, nullptr, 0, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(digestInit(handleOf(0x80F00000u), SGD_SM3, nullptr, nullptr, 0, &hash),
            static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  ASSERT_EQ(digestInit(device, SGD_SM3, nullptr, nullptr, 0, &hash), kOk);
  length = sizeof out;
  // These refusals, unlike the short buffer above, leave the digest running: the one-call digest
  // at the end still succeeds on the same handle and gives the plain SM3 of "abc".
  EXPECT_EQ(digestOnce(hash, data, 0, out, &length), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(digestOnce(hash, nullptr, 3, out, &length), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(digestUpdate(hash, data, 0), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(digestFinal(hash, out, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  // Another value with the device's bits is not the running digest.
  EXPECT_EQ(digestUpdate(handleOf(valueOf(device) | 0xF113u), data, 3),
            static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  length = sizeof out;
  ASSERT_EQ(digestOnce(hash, data, 3, out, &length), kOk);
  EXPECT_EQ(testsupport::ToHex(out, length), abcSm3);
}

}  // namespace
