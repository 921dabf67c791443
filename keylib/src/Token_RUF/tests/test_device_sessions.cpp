// Software hash and cipher sessions of the device model base on a key
// connected through the emulator, with libcrypto as the independent peer:
// the six digests and the 3DES and AES ciphers in ECB and CBC with PKCS#5
// padding, fed in random splits, and the session and cipher rules.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ConnectedKey.h"
#include "CryptoPeer.h"
#include "TestDevice.h"

namespace {

using Bytes = testsupport::Bytes;

// The size is narrowed to unsigned for ByteArray's constructor, so the helper suits inputs below 4
// GiB; the longest here is about 6000 bytes.
ByteArray ba(const Bytes& b) { return ByteArray(b.data(), static_cast<unsigned>(b.size())); }
// Turning the result back into a vector lets the tests compare output with libcrypto's by value
// and cut it up with iterators.
Bytes bytes(const ByteArray& a) { return Bytes(a.data(), a.data() + a.length()); }

// Cuts data into random pieces (empty ones included).
std::vector<Bytes> splits(std::mt19937& rng, const Bytes& data) {
  // For 100 bytes and draws of 40, 0, 40 and 33, the pieces are 40, 0, 40 and 20 bytes, then the
  // closing empty one. Joined in order, they give back the data.
  std::vector<Bytes> parts;
  std::size_t at = 0;
  while (at < data.size()) {
    // The draw lies between 0 and 40, so pieces range from nothing to more than two AES blocks and
    // often end inside a block. A zero leaves the position where it was and adds an empty piece;
    // the minimum keeps the last piece within the data.
    const std::size_t n = std::min<std::size_t>(rng() % 41, data.size() - at);
    parts.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    at += n;
  }
  // Added even for empty data, so a session over zero bytes still sees one update, with nothing in
  // it.
  parts.emplace_back();
  return parts;
}

// GoogleTest builds a new fixture for each test, so sessions opened by one test do not exist on
// the device of the next.
class DeviceSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp and makes GoogleTest skip the test body, so no test runs
    // on a key that did not connect.
    ASSERT_TRUE(emulator_.started());
    // Held by pointer because the key can be built only after the emulator is known to have
    // started.
    key_.reset(new ConnectedKey(emulator_, "sg0", "blank"));
    ASSERT_TRUE(key_->ok());
    device_.attach(key_->handle());
  }

  // A whole cipher session: init, the parts as updates, final. Returns the
  // first failing step's code (0 when all passed) and the output so far.
  int runCipher(int code, bool encrypt, int mode, int padding, const Bytes& key, const Bytes& iv,
                const std::vector<Bytes>& parts, Bytes& out) {
    // Emptied first because the loops of the tests below compare the whole vector, and a failing
    // init must not leave an earlier result in it.
    out.clear();
    Handle session;
    UKeyError rc = device_.symmCalcInit(encrypt, code, mode, padding, 0, ba(key), ba(iv), session);
    if (rc != UKEY_OK) return rc.code();
    for (const Bytes& part : parts) {
      // Each update gets its own output array, so what is appended below comes from this call
      // alone.
      ByteArray piece;
      rc = device_.symmCalcUpdate(session, ba(part), piece);
      if (rc != UKEY_OK) return rc.code();
      // Kept in a named vector because both iterators passed to insert must belong to the same
      // object; two separate calls of bytes() would give iterators into two different temporaries.
      const Bytes got = bytes(piece);
      out.insert(out.end(), got.begin(), got.end());
    }
    ByteArray last;
    rc = device_.symmCalcFinal(session, last);
    // The final output is appended before the code is returned, so on a failing final the caller
    // still sees whatever was handed over.
    const Bytes got = bytes(last);
    out.insert(out.end(), got.begin(), got.end());
    return rc.code();
  }

  // The order of these members matters: they are destroyed in reverse, so the device goes before
  // the key whose handle it uses, and the key before the emulator it is connected to.
  KeyEmulator emulator_;
  std::unique_ptr<ConnectedKey> key_;
  TestDevice device_;
};

TEST_F(DeviceSessions, DigestsMatchLibcryptoInRandomSplits) {
  const struct {
    int code;
    const char* peer;
  } digests[] = {{0x30, "MD5"}, {0x31, "SHA1"}, {0x32, "SHA256"}, {0x33, "SHA384"}, {0x34, "SHA512"}, {0x36, "SM3"}};
  // A fixed seed gives the same data and the same splits on each run, so a failure can be
  // repeated.
  std::mt19937 rng(1602);
  for (const auto& d : digests) {
    // The lengths sit on padding edges. With 64-byte blocks, 55 bytes plus the 0x80 byte and an
    // 8-byte length fill one block exactly; with the 128-byte blocks of SHA-384 and SHA-512, 111 +
    // 1 + 16 does the same. 64 and 128 are whole blocks, and 0 hashes nothing.
    for (std::size_t length : {0u, 1u, 55u, 64u, 111u, 128u, 1000u, 6000u}) {
      SCOPED_TRACE(std::string(d.peer) + " length " + std::to_string(length));
      const Bytes data = peer::randomBytes(rng, length);
      Handle session;
      ASSERT_EQ(device_.hashCalcInit(session, d.code).code(), UKEY_OK);
      // A software session's id is 0x1000 plus its code, so SHA256 (0x32) gets 0x1032. The later
      // lengths therefore reuse the session of the first one, and a state left over from it would
      // show up as a wrong digest.
      EXPECT_EQ(session.getId(), 0x1000 + d.code);
      for (const Bytes& part : splits(rng, data)) ASSERT_EQ(device_.hashCalcUpdate(session, ba(part)).code(), UKEY_OK);
      ByteArray out;
      ASSERT_EQ(device_.hashCalcFinal(session, out).code(), UKEY_OK);
      EXPECT_EQ(bytes(out), peer::digest(d.peer, data));
    }
  }
}

struct CipherCase {
  const char* name;
  int code;
  // Both lengths are in bytes. The block size serves as the length of the IV in CBC mode.
  std::size_t keyLength;
  std::size_t block;
  const char* peerEcb;
  const char* peerCbc;
};

// The peer names are libcrypto's own. Two-key 3DES takes 16 bytes and uses the first 8 again as
// its third key, hence EDE rather than EDE3.
const CipherCase kCiphers[] = {
    {"3DES two keys", 0x21, 16, 8, "DES-EDE-ECB", "DES-EDE-CBC"},
    {"3DES three keys", 0x22, 24, 8, "DES-EDE3-ECB", "DES-EDE3-CBC"},
    {"AES-128", 0x23, 16, 16, "AES-128-ECB", "AES-128-CBC"},
    {"AES-192", 0x24, 24, 16, "AES-192-ECB", "AES-192-CBC"},
    {"AES-256", 0x25, 32, 16, "AES-256-ECB", "AES-256-CBC"},
};

TEST_F(DeviceSessions, CiphersMatchLibcryptoBothWaysInRandomSplits) {
  std::mt19937 rng(1603);
  for (const CipherCase& c : kCiphers) {
    // Mode 1 is ECB and mode 2 is CBC, for the device as well as for the choice of peer below.
    for (int mode : {1, 2}) {
      const char* peerName = mode == 1 ? c.peerEcb : c.peerCbc;
      // A length that is a multiple of the block gains a whole block of padding: for AES, 0 bytes
      // become 16 and 16 become 32, while 5 become 16.
      for (std::size_t length : {0u, 5u, 8u, 16u, 37u, 64u, 333u, 6000u}) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode) + " length " + std::to_string(length));
        const Bytes key = peer::randomBytes(rng, c.keyLength);
        // ECB has no chaining and gets an empty IV; CBC needs one of exactly a block, 8 bytes for
        // 3DES and 16 for AES.
        const Bytes iv = mode == 2 ? peer::randomBytes(rng, c.block) : Bytes();
        const Bytes plain = peer::randomBytes(rng, length);
        const Bytes expected = peer::cipher(peerName, true, key, iv, plain, true);

        Bytes cipher;
        ASSERT_EQ(runCipher(c.code, true, mode, 1, key, iv, splits(rng, plain), cipher), 0);
        EXPECT_EQ(cipher, expected);
        Bytes back;
        // Decryption is fed libcrypto's cipher text, not the device's own, so an error made alike
        // in both directions cannot cancel out. The new splits differ from those used for
        // encryption.
        ASSERT_EQ(runCipher(c.code, false, mode, 1, key, iv, splits(rng, expected), back), 0);
        EXPECT_EQ(back, plain);
        // Without padding, decryption hands back every block as it is.
        Bytes raw;
        ASSERT_EQ(runCipher(c.code, false, mode, 0, key, iv, splits(rng, expected), raw), 0);
        // The padding stays in this output: 5 bytes under AES come back as 16, the last eleven
        // being 0x0B.
        EXPECT_EQ(raw, peer::cipher(peerName, false, key, iv, expected, false));
      }
    }
  }
}

// The keys held on the key: slot A7 (the emulator computes with AES-128 in
// place of the bank's own 128-bit cipher) and slot A9 (SM4).
TEST_F(DeviceSessions, OnKeySessionsMatchLibcryptoBothWays) {
  const struct {
    int code;
    const char* peerEcb;
    const char* peerCbc;
  } slots[] = {{0x26, "AES-128-ECB", "AES-128-CBC"}, {0x28, "SM4-ECB", "SM4-CBC"}};
  std::mt19937 rng(1604);
  for (const auto& slot : slots) {
    for (int mode : {1, 2}) {
      const char* peerName = mode == 1 ? slot.peerEcb : slot.peerCbc;
      for (std::size_t length : {0u, 5u, 16u, 37u, 500u}) {
        SCOPED_TRACE(std::string(peerName) + " length " + std::to_string(length));
        // Both slots take a 16-byte key and work on 16-byte blocks, so key and IV lengths need no
        // column in the table.
        const Bytes key = peer::randomBytes(rng, 16);
        const Bytes iv = mode == 2 ? peer::randomBytes(rng, 16) : Bytes();
        const Bytes plain = peer::randomBytes(rng, length);
        const Bytes expected = peer::cipher(peerName, true, key, iv, plain, true);
        Bytes cipher;
        ASSERT_EQ(runCipher(slot.code, true, mode, 1, key, iv, splits(rng, plain), cipher), 0);
        EXPECT_EQ(cipher, expected);
        Bytes back;
        ASSERT_EQ(runCipher(slot.code, false, mode, 1, key, iv, splits(rng, expected), back), 0);
        EXPECT_EQ(back, plain);
      }
    }
  }
}

TEST_F(DeviceSessions, CipherRules) {
  const Bytes key16(16, 0x2B), key24(24, 0x3C), iv16(16, 0x01), iv8(8, 0x02);
  const Bytes twenty(20, 0x41);
  // One AES-128 block whose plain text ends in 0x11: no valid PKCS#5 padding.
  Bytes badPadding(16, 0x00);
  // 0x11 is 17, one more than the block size, while a padding byte for AES must lie between 1 and
  // 16.
  badPadding[15] = 0x11;
  const Bytes badPaddingCipher = peer::cipher("AES-128-ECB", true, key16, {}, badPadding);
  // 20 bytes are padded with 12 more, which gives two blocks of cipher text.
  const Bytes thirtyTwoCipher = peer::cipher("AES-128-CBC", true, key16, iv16, Bytes(20, 0x41), true);

  // One row is a whole session with its expected course. The sizes list holds successful updates
  // alone, so an empty list beside a non-empty parts list means the refusal came before any update
  // succeeded.
  struct Rule {
    const char* name;
    int code;
    bool encrypt;
    int mode, padding;
    Bytes key, iv;
    std::vector<Bytes> parts;
    int result;                            // of the first failing step
    std::vector<std::size_t> updateSizes;  // output size of each update
    std::size_t finalSize;                 // on success
  };
  // In decryption with padding, the last whole block is held back until final, since it may
  // contain the padding: 32 bytes in give 16 from the update and 20 - 16 = 4 from final.
  // Encryption holds back just the incomplete rest, so 20 bytes give 16 at once and a padded 16 at
  // the end. Bad padding and a broken rest therefore show up in final, after an update that
  // returned nothing.
  const std::vector<Rule> rules = {
      {"encryption final without padding", 0x23, true, 1, 0, key16, {}, {Bytes(32, 7)}, 0x8003, {32}, 0},
      {"encryption with an unknown padding", 0x23, true, 1, 2, key16, {}, {Bytes(16, 7)}, 0x8004, {16}, 0},
      {"bad padding", 0x23, false, 1, 1, key16, {}, {badPaddingCipher}, 0x8003, {0}, 0},
      {"decryption rest not whole blocks", 0x23, false, 1, 1, key16, {}, {Bytes(20, 7)}, 0x8003, {0}, 0},
      {"5 bytes of 3DES wait", 0x21, true, 1, 1, key16, {}, {Bytes(5, 9)}, 0, {0}, 8},
      {"AES-128 CBC, 20 bytes", 0x23, true, 2, 1, key16, iv16, {twenty}, 0, {16}, 16},
      {"decryption keeps the last block", 0x23, false, 2, 1, key16, iv16, {thirtyTwoCipher}, 0, {16}, 4},
      {"AES-128 with a 24-byte key", 0x23, true, 1, 1, key24, {}, {}, 0x8001, {}, 0},
      {"two-key 3DES with a 24-byte key", 0x21, true, 1, 1, key24, {}, {}, 0x8001, {}, 0},
      {"three-key 3DES with a 16-byte key", 0x22, true, 1, 1, key16, {}, {}, 0x8001, {}, 0},
      {"AES-128 CBC with an 8-byte IV", 0x23, true, 2, 1, key16, iv8, {}, 0x8001, {}, 0},
      {"3DES CBC without IV", 0x21, true, 2, 1, key16, {}, {}, 0x8001, {}, 0},
      {"single DES", 0x20, true, 1, 1, Bytes(8, 1), {}, {}, 0x8004, {}, 0},
      {"unknown mode", 0x23, true, 3, 1, key16, iv16, {Bytes(16, 7)}, 0x8004, {}, 0},
  };
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.name);
    Handle session;
    UKeyError rc =
        device_.symmCalcInit(rule.encrypt, rule.code, rule.mode, rule.padding, 0, ba(rule.key), ba(rule.iv), session);
    std::vector<std::size_t> sizes;
    for (const Bytes& part : rule.parts) {
      // Stops at the first failure, including one from init, so the code compared below belongs to
      // that step and is not overwritten by a later one.
      if (rc != UKEY_OK) break;
      ByteArray out;
      rc = device_.symmCalcUpdate(session, ba(part), out);
      if (rc == UKEY_OK) sizes.push_back(out.length());
    }
    ByteArray last;
    if (rc == UKEY_OK) rc = device_.symmCalcFinal(session, last);
    EXPECT_EQ(rc.code(), rule.result);
    EXPECT_EQ(sizes, rule.updateSizes);
    // The size is compared on success only; the zeros in the failing rows are placeholders.
    if (rule.result == 0) EXPECT_EQ(last.length(), rule.finalSize);
  }
}

TEST_F(DeviceSessions, FinalGivesTheUnpaddedRestAndEndsTheOperation) {
  const Bytes key(16, 0x2B), iv(16, 0x01), plain(20, 0x41);
  const Bytes cipher = peer::cipher("AES-128-CBC", true, key, iv, plain, true);
  Handle session;
  ASSERT_EQ(device_.symmCalcInit(false, 0x23, 2, 1, 0, ba(key), ba(iv), session).code(), UKEY_OK);
  ByteArray out;
  ASSERT_EQ(device_.symmCalcUpdate(session, ba(cipher), out).code(), UKEY_OK);
  // 32 bytes of cipher text went in, but the second block waits for final because it carries the
  // 12 padding bytes.
  EXPECT_EQ(bytes(out), Bytes(plain.begin(), plain.begin() + 16));
  ASSERT_EQ(device_.symmCalcFinal(session, out).code(), UKEY_OK);
  // The same array is used for both calls, so this also shows that final replaces its contents
  // rather than appending to them.
  EXPECT_EQ(bytes(out), Bytes(plain.begin() + 16, plain.end()));

  // Cleared: nothing runs until the next init.
  EXPECT_EQ(device_.symmCalcUpdate(session, ba(cipher), out).code(), UKEY_NOT_SUPPORTED);
  // The handle still names an existing session, which is why the answer is UKEY_NOT_SUPPORTED and
  // not UKEY_BAD_HANDLE.
  EXPECT_EQ(device_.symmCalcFinal(session, out).code(), UKEY_NOT_SUPPORTED);
  // A failed init leaves it cleared too.
  ASSERT_EQ(device_.symmCalcInit(false, 0x23, 2, 1, 0, ba(key), ba(iv), session).code(), UKEY_OK);
  // The successful init just before gives this one a running operation to clear; without it the
  // check below would pass on the state left by final.
  ASSERT_EQ(device_.symmCalcInit(false, 0x23, 2, 1, 0, ba(Bytes(24, 1)), ba(iv), session).code(), UKEY_BAD_ARGUMENT);
  EXPECT_EQ(device_.symmCalcUpdate(session, ba(cipher), out).code(), UKEY_NOT_SUPPORTED);
}

TEST_F(DeviceSessions, InitAcceptsItsCodesOnly) {
  struct Row {
    int code;
    int deviceKind;
    int result;
    int sessionId;  // on success
  };
  const Row symmetric[] = {
      {0x1F, 1, 0x8004, 0},
      {0x20, 1, 0x8004, 0},  // single DES: the object is made, its init refuses
      {0x21, 1, 0, 0x1021},
      {0x22, 1, 0, 0x1022},
      {0x23, 1, 0, 0x1023},
      {0x25, 1, 0, 0x1025},
      {0x27, 1, 0x8004, 0},
      {0x2A, 1, 0x8004, 0},
      {0x30, 1, 0x8004, 0},
      // Keys held on the key: refused by a device of kind 0, else run in
      // their slots.
      {0x26, 0, 0x8004, 0},
      {0x28, 0, 0x8004, 0},
      {0x26, 1, 0, 0xA7},
      {0x28, 1, 0, 0xA9},
      // SM4 shares the on-key algorithm id of 0x28, but its session is no slot.
      {0x29, 1, 0x8004, 0},
      {0x29, 0, 0x8004, 0},
  };
  for (const Row& row : symmetric) {
    SCOPED_TRACE("code " + std::to_string(row.code) + " kind " + std::to_string(row.deviceKind));
    // A new device for each row keeps sessions of earlier rows out of the result, while all of
    // them share the fixture's one connection.
    TestDevice device(row.deviceKind);
    device.attach(key_->handle());
    // The key has the length its code asks for, 24 bytes for 0x22 and 0x24, 32 for 0x25 and
    // otherwise 16, so a refusal is due to the code or the device kind and not to a bad key
    // length.
    const Bytes key(row.code == 0x22 || row.code == 0x24 ? 24 : row.code == 0x25 ? 32 : 16, 0x11);
    Handle session;
    EXPECT_EQ(device.symmCalcInit(true, row.code, 1, 1, 0, ba(key), ByteArray(), session).code(), row.result);
    // A refused init must leave the caller's handle invalid, so it cannot be taken for a usable
    // session.
    EXPECT_EQ(session.isValid(), row.result == 0);
    if (row.result == 0) EXPECT_EQ(session.getId(), row.sessionId);
  }
  // These lie around the accepted digest codes: just below 0x30, in the gap between 0x34 and 0x36,
  // and above 0x36. 0x21 is a valid code, but for a cipher.
  for (int code : {0x2F, 0x35, 0x37, 0x38, 0x21}) {
    Handle session;
    EXPECT_EQ(device_.hashCalcInit(session, code).code(), UKEY_NOT_SUPPORTED) << code;
    EXPECT_FALSE(session.isValid());
  }
}

TEST_F(DeviceSessions, ASecondInitOfACodeRestartsTheSameSession) {
  Handle first, second;
  ASSERT_EQ(device_.hashCalcInit(first, 0x32).code(), UKEY_OK);
  ASSERT_EQ(device_.hashCalcUpdate(first, ByteArray("abc")).code(), UKEY_OK);
  ASSERT_EQ(device_.hashCalcInit(second, 0x32).code(), UKEY_OK);
  EXPECT_TRUE(first == second);
  // The "abc" fed before the second init is dropped: the digest expected below is that of "x"
  // alone, although it is fed through one handle and finished through the other.
  ASSERT_EQ(device_.hashCalcUpdate(first, ByteArray("x")).code(), UKEY_OK);
  ByteArray out;
  ASSERT_EQ(device_.hashCalcFinal(second, out).code(), UKEY_OK);
  EXPECT_EQ(bytes(out), peer::digest("SHA256", Bytes{'x'}));
  EXPECT_EQ(device_.objectCount(), 1u);

  // Cipher sessions: the earlier handle now drives the new operation.
  const Bytes key(16, 5);
  Handle a, b;
  ASSERT_EQ(device_.symmCalcInit(true, 0x23, 1, 1, 0, ba(key), ByteArray(), a).code(), UKEY_OK);
  ByteArray ignored;
  // Seven bytes are too few for a block and stay buffered. If the next init kept them, they would
  // shift the block decrypted below.
  ASSERT_EQ(device_.symmCalcUpdate(a, ba(Bytes(7, 1)), ignored).code(), UKEY_OK);
  ASSERT_EQ(device_.symmCalcInit(false, 0x23, 1, 0, 0, ba(key), ByteArray(), b).code(), UKEY_OK);
  EXPECT_TRUE(a == b);
  const Bytes block = peer::cipher("AES-128-ECB", true, key, {}, Bytes(16, 3));
  ByteArray plain;
  // Even without padding, decryption holds the last block until final. Final overwrites this
  // array, so the 16 bytes compared below are its output.
  ASSERT_EQ(device_.symmCalcUpdate(a, ba(block), plain).code(), UKEY_OK);
  ASSERT_EQ(device_.symmCalcFinal(a, plain).code(), UKEY_OK);
  EXPECT_EQ(bytes(plain), Bytes(16, 3));
  // One hash session and one cipher session, after two inits of each.
  EXPECT_EQ(device_.objectCount(), 2u);
}

TEST_F(DeviceSessions, StepsCheckConnectionHandleAndKind) {
  Handle hash, cipher;
  ASSERT_EQ(device_.hashCalcInit(hash, 0x31).code(), UKEY_OK);
  ASSERT_EQ(device_.symmCalcInit(true, 0x21, 1, 1, 0, ba(Bytes(16, 1)), ByteArray(), cipher).code(), UKEY_OK);
  ByteArray out;
  // A session of the other kind.
  EXPECT_EQ(device_.hashCalcUpdate(cipher, ByteArray("x")).code(), UKEY_NOT_SUPPORTED);
  EXPECT_EQ(device_.hashCalcFinal(cipher, out).code(), UKEY_NOT_SUPPORTED);
  EXPECT_EQ(device_.symmCalcUpdate(hash, ByteArray("x"), out).code(), UKEY_NOT_SUPPORTED);
  EXPECT_EQ(device_.symmCalcFinal(hash, out).code(), UKEY_NOT_SUPPORTED);
  // No session or no object.
  EXPECT_EQ(device_.hashCalcUpdate(Handle(), ByteArray("x")).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(device_.symmCalcUpdate(Handle(), ByteArray("x"), out).code(), UKEY_BAD_HANDLE);
  // This handle is well formed, but 0x1030 is the session of code 0x30, which was not opened on
  // this device; the hash session above is 0x1031.
  EXPECT_EQ(device_.hashCalcFinal(Handle::createHandle(Handle::kSecureObject, 0x1030), out).code(), UKEY_BAD_HANDLE);

  // A device without a connection runs no session step.
  TestDevice unconnected;
  // Init works without a connection. It also refills the handle with a session of this device, so
  // the errors below come from the missing connection and not from an unknown session.
  ASSERT_EQ(unconnected.hashCalcInit(hash, 0x31).code(), UKEY_OK);
  EXPECT_EQ(unconnected.hashCalcUpdate(hash, ByteArray("x")).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(unconnected.hashCalcFinal(hash, out).code(), UKEY_BAD_HANDLE);
  ASSERT_EQ(unconnected.symmCalcInit(true, 0x21, 1, 1, 0, ba(Bytes(16, 1)), ByteArray(), cipher).code(), UKEY_OK);
  EXPECT_EQ(unconnected.symmCalcUpdate(cipher, ByteArray("x"), out).code(), UKEY_BAD_HANDLE);
  EXPECT_EQ(unconnected.symmCalcFinal(cipher, out).code(), UKEY_BAD_HANDLE);
}

}  // namespace
