// Symmetric helpers: CalcDes3, CalcAES, CalcSM4, CalcPadSM4 and the SM4
// padding functions, against published vectors and libcrypto.
#include <gtest/gtest.h>

#include <string>

#include "published_vectors.h"
#include "CryptoPeer.h"
#include "softAlgorithm.h"

namespace {

using peer::Bytes;

// Casts the length to unsigned, which suits the short test inputs used here.
ByteArray ba(const Bytes& b) { return ByteArray(b.data(), static_cast<unsigned>(b.size())); }
ByteArray bh(const char* hexText) { return ba(testsupport::FromHex(hexText)); }
Bytes bytes(const ByteArray& a) { return Bytes(a.data(), a.data() + a.length()); }
// Overload for the growable buffer type that the SM4 functions fill, so both result types can be
// compared with the peer's Bytes.
Bytes bytes(const ByteArrayBuffer& a) { return Bytes(a.data(), a.data() + a.length()); }

// The loops below run over these four operations; the refusal tests use numbers outside the set,
// such as 0, 5, 7 and 9.
const SYMM_OP_TYPE kOps[] = {SYMM_ECB_ENCRYPT, SYMM_ECB_DECRYPT, SYMM_CBC_ENCRYPT, SYMM_CBC_DECRYPT};

// Picks libcrypto's cipher name from the key size. Any length other than 16 is taken as a
// three-key cipher, so callers must pass 16 or 24.
const char* desPeerName(std::size_t keyLength, bool cbc) {
  if (keyLength == 16) return cbc ? "DES-EDE-CBC" : "DES-EDE-ECB";
  return cbc ? "DES-EDE3-CBC" : "DES-EDE3-ECB";
}

const char* aesPeerName(std::size_t keyLength, bool cbc) {
  switch (keyLength) {
    case 16: return cbc ? "AES-128-CBC" : "AES-128-ECB";
    case 24: return cbc ? "AES-192-CBC" : "AES-192-ECB";
    // Reached for 32-byte keys; another length would also be named AES-256, so callers keep to 16,
    // 24 and 32.
    default: return cbc ? "AES-256-CBC" : "AES-256-ECB";
  }
}

// Together with chains this splits an operation into the two facts the peer needs, direction and
// mode. An unknown value counts as ECB decryption, so pass only members of kOps.
bool encrypts(SYMM_OP_TYPE op) { return op == SYMM_ECB_ENCRYPT || op == SYMM_CBC_ENCRYPT; }
bool chains(SYMM_OP_TYPE op) { return op == SYMM_CBC_ENCRYPT || op == SYMM_CBC_DECRYPT; }

// ---- 3DES ------------------------------------------------------------------------------

TEST(CalcDes3, PublishedThreeKeyVectorAndSingleDesDegenerateKeys) {
  ByteArray out;
  // The explicit length of 24 covers three 8-byte blocks; ECB takes no iv, so an empty one will
  // do.
  ASSERT_EQ(CalcDes3(out, SYMM_ECB_ENCRYPT, bh(vectors::kTdea3.plain), 24, bh(vectors::kTdea3.key), ByteArray()), 0);
  EXPECT_EQ(testsupport::ToHex(out), vectors::kTdea3.cipher);
  ASSERT_EQ(CalcDes3(out, SYMM_ECB_DECRYPT, bh(vectors::kTdea3.cipher), 24, bh(vectors::kTdea3.key), ByteArray()), 0);
  EXPECT_EQ(testsupport::ToHex(out), vectors::kTdea3.plain);

  // K1 = K2 (= K3) collapses 3DES to single DES: the DES known answers hold.
  for (const auto& v : vectors::kDes) {
    SCOPED_TRACE(v.name);
    // 3DES encrypts with K1, decrypts with K2 and encrypts with K3. With equal keys the first two
    // steps cancel and one DES encryption remains. Writing the 8-byte key twice gives the 16-byte
    // form, three times the 24-byte form.
    const std::string k = v.key;
    ASSERT_EQ(CalcDes3(out, SYMM_ECB_ENCRYPT, bh(v.plain), 8, bh((k + k).c_str()), ByteArray()), 0);
    EXPECT_EQ(testsupport::ToHex(out), v.cipher);
    ASSERT_EQ(CalcDes3(out, SYMM_ECB_ENCRYPT, bh(v.plain), 8, bh((k + k + k).c_str()), ByteArray()), 0);
    EXPECT_EQ(testsupport::ToHex(out), v.cipher);
  }
}

TEST(CalcDes3, MatchesLibcryptoForEveryOpAndKeyLength) {
  std::mt19937 rng(11);
  for (std::size_t keyLength : {16u, 24u}) {
    for (SYMM_OP_TYPE op : kOps) {
      SCOPED_TRACE("key " + std::to_string(keyLength) + " op " + std::to_string(op));
      const Bytes key = peer::randomBytes(rng, keyLength);
      const Bytes iv = peer::randomBytes(rng, 8);
      // Nine blocks make the CBC cases chain well past the first block, where a mistake in
      // carrying the chain value would show.
      const Bytes data = peer::randomBytes(rng, 8 * 9);
      ByteArray out;
      ASSERT_EQ(CalcDes3(out, op, ba(data), static_cast<unsigned>(data.size()), ba(key), ba(iv)), 0);
      // The peer gets no iv for ECB while CalcDes3 was handed a random one, so equality also shows
      // that the iv has no influence there.
      EXPECT_EQ(bytes(out),
                peer::cipher(desPeerName(keyLength, chains(op)), encrypts(op), key, chains(op) ? iv : Bytes(), data));
    }
  }
}

TEST(CalcDes3, TwoKeyEqualsThreeKeyK1K2K1AndOnlyTheGivenLengthIsUsed) {
  std::mt19937 rng(12);
  const Bytes key = peer::randomBytes(rng, 16);
  Bytes key3 = key;
  // A two-key cipher uses K1 again as its third key, so appending the first 8 bytes gives the
  // equivalent 24-byte key.
  key3.insert(key3.end(), key.begin(), key.begin() + 8);
  const Bytes iv = peer::randomBytes(rng, 8);
  // 36 is not a multiple of 8, so going by the size of the array instead of the length argument
  // would also leave a partial block.
  const Bytes data = peer::randomBytes(rng, 36);  // only the first 32 bytes are used
  for (SYMM_OP_TYPE op : kOps) {
    ByteArray two, three;
    ASSERT_EQ(CalcDes3(two, op, ba(data), 32, ba(key), ba(iv)), 0);
    ASSERT_EQ(CalcDes3(three, op, ba(data), 32, ba(key3), ba(iv)), 0);
    EXPECT_EQ(two.length(), 32u);
    EXPECT_TRUE(two == three) << "op " << op;
  }
}

TEST(CalcDes3, RefusesBadArgumentsAndLeavesOutputUntouched) {
  // The constructor takes the fill value first and the count second: data is 16 bytes of 0x11.
  const ByteArray data(0x11, 16), key16(0x22, 16), iv8(0x33, 8);
  struct Case {
    const char* name;
    // Held as int so that the table can carry numbers that are not operations; the cast happens at
    // the call.
    int op;
    unsigned length;
    ByteArray key;
    ByteArray iv;
  };
  // Each row breaks one condition of an otherwise valid call, so a -1 can be traced to the check
  // it names. The iv length counts only in the CBC rows.
  const Case cases[] = {
      {"length not a multiple of 8", SYMM_ECB_ENCRYPT, 12, key16, iv8},
      {"input shorter than length", SYMM_ECB_ENCRYPT, 24, key16, iv8},
      {"key of 8 bytes", SYMM_ECB_ENCRYPT, 16, ByteArray(0x22, 8), iv8},
      {"key of 32 bytes", SYMM_ECB_ENCRYPT, 16, ByteArray(0x22, 32), iv8},
      {"cbc without iv", SYMM_CBC_ENCRYPT, 16, key16, ByteArray()},
      {"cbc with 16-byte iv", SYMM_CBC_DECRYPT, 16, key16, ByteArray(0x33, 16)},
      {"op 0", 0, 16, key16, iv8},
      {"op 5", 5, 16, key16, iv8},
  };
  for (const auto& c : cases) {
    // The preset content shows whether a refused call touched its output: the arguments must be
    // checked before anything is written.
    ByteArray out("keep");
    EXPECT_EQ(CalcDes3(out, static_cast<SYMM_OP_TYPE>(c.op), data, c.length, c.key, c.iv), -1) << c.name;
    EXPECT_TRUE(out == "keep") << c.name;
  }
  // ECB ignores the iv, whatever it holds; the caller's iv is never changed.
  ByteArray withIv, withoutIv;
  EXPECT_EQ(CalcDes3(withIv, SYMM_ECB_ENCRYPT, data, 16, key16, iv8), 0);
  EXPECT_EQ(CalcDes3(withoutIv, SYMM_ECB_ENCRYPT, data, 16, key16, ByteArray()), 0);
  EXPECT_TRUE(withIv == withoutIv);
  ByteArray cbc;
  EXPECT_EQ(CalcDes3(cbc, SYMM_CBC_ENCRYPT, data, 16, key16, iv8), 0);
  // CBC needs a chain value that changes from block to block, so it has to be kept apart from the
  // caller's array, which still holds its eight 0x33 bytes.
  EXPECT_TRUE(iv8 == ByteArray(0x33, 8));
}

// ---- AES -------------------------------------------------------------------------------

TEST(CalcAES, PublishedVectors) {
  // Each entry is run in both directions with its own key, so encryption and decryption are
  // checked separately against the published text and not just against each other.
  for (const auto& v : vectors::kAesFips197) {
    SCOPED_TRACE(v.name);
    ByteArray out;
    ASSERT_EQ(CalcAES(out, SYMM_ECB_ENCRYPT, bh(v.plain), bh(v.key), ByteArray()), 0);
    EXPECT_EQ(testsupport::ToHex(out), v.cipher);
    ASSERT_EQ(CalcAES(out, SYMM_ECB_DECRYPT, bh(v.cipher), bh(v.key), ByteArray()), 0);
    EXPECT_EQ(testsupport::ToHex(out), v.plain);
  }
  const ByteArray key = bh(vectors::kSp80038aKey), iv = bh(vectors::kSp80038aIv);
  struct Case {
    SYMM_OP_TYPE op;
    const char* in;
    const char* out;
  };
  // The same plaintext and the two ciphertexts appear as input and as expected output, which
  // covers four operations with three texts. The ECB rows receive the iv as well, and it must not
  // change their result.
  const Case cases[] = {{SYMM_ECB_ENCRYPT, vectors::kSp80038aPlain, vectors::kSp80038aEcb},
                        {SYMM_ECB_DECRYPT, vectors::kSp80038aEcb, vectors::kSp80038aPlain},
                        {SYMM_CBC_ENCRYPT, vectors::kSp80038aPlain, vectors::kSp80038aCbc},
                        {SYMM_CBC_DECRYPT, vectors::kSp80038aCbc, vectors::kSp80038aPlain}};
  for (const auto& c : cases) {
    ByteArray out;
    ASSERT_EQ(CalcAES(out, c.op, bh(c.in), key, iv), 0);
    EXPECT_EQ(testsupport::ToHex(out), c.out) << "op " << c.op;
  }
  EXPECT_EQ(testsupport::ToHex(iv), vectors::kSp80038aIv);  // the caller's iv is not changed
}

TEST(CalcAES, MatchesLibcryptoForEveryOpAndKeyLength) {
  std::mt19937 rng(13);
  for (std::size_t keyLength : {16u, 24u, 32u}) {
    for (SYMM_OP_TYPE op : kOps) {
      SCOPED_TRACE("key " + std::to_string(keyLength) + " op " + std::to_string(op));
      const Bytes key = peer::randomBytes(rng, keyLength);
      const Bytes iv = peer::randomBytes(rng, 16);
      // CalcAES has no length argument and processes the whole array, here 80 bytes or five
      // blocks.
      const Bytes data = peer::randomBytes(rng, 16 * 5);
      ByteArray out;
      ASSERT_EQ(CalcAES(out, op, ba(data), ba(key), ba(iv)), 0);
      EXPECT_EQ(bytes(out),
                peer::cipher(aesPeerName(keyLength, chains(op)), encrypts(op), key, chains(op) ? iv : Bytes(), data));
    }
  }
}

TEST(CalcAES, RefusesBadArgumentsAndLeavesOutputUntouched) {
  const ByteArray key16(0x22, 16), iv16(0x33, 16);
  struct Case {
    const char* name;
    int op;
    ByteArray in;
    ByteArray key;
    ByteArray iv;
  };
  // One fault per row. The 20-byte key lies between the valid sizes 16 and 24, so a check of a
  // range alone would let it through. The 8-byte iv would suit 3DES but not the 16-byte AES block.
  const Case cases[] = {
      {"input not a multiple of 16", SYMM_ECB_ENCRYPT, ByteArray(0x11, 20), key16, iv16},
      {"key of 20 bytes", SYMM_ECB_ENCRYPT, ByteArray(0x11, 16), ByteArray(0x22, 20), iv16},
      {"cbc with 8-byte iv", SYMM_CBC_ENCRYPT, ByteArray(0x11, 16), key16, ByteArray(0x33, 8)},
      {"op 9", 9, ByteArray(0x11, 16), key16, iv16},
  };
  for (const auto& c : cases) {
    ByteArray out("keep");
    EXPECT_EQ(CalcAES(out, static_cast<SYMM_OP_TYPE>(c.op), c.in, c.key, c.iv), -1) << c.name;
    EXPECT_TRUE(out == "keep") << c.name;
  }
}

// ---- SM4 -------------------------------------------------------------------------------

TEST(CalcSM4, PublishedVectorAndLibcryptoForEveryOp) {
  ByteArrayBuffer out;
  // The standard's example uses the same 16 bytes as key and as plaintext, so block is passed for
  // both.
  const ByteArray block = bh("0123456789abcdeffedcba9876543210");
  ASSERT_EQ(CalcSM4(out, SYMM_ECB_ENCRYPT, block, block, ByteArray()), 0);
  EXPECT_EQ(testsupport::ToHex(out), "681edf34d206965e86b3e94f536e4246");

  std::mt19937 rng(14);
  for (SYMM_OP_TYPE op : kOps) {
    SCOPED_TRACE(op);
    const Bytes key = peer::randomBytes(rng, 16);
    const Bytes iv = peer::randomBytes(rng, 16);
    const Bytes data = peer::randomBytes(rng, 16 * 6);
    // out still holds the result of the previous round, yet the comparison expects only the new
    // bytes: CalcSM4 replaces the buffer's content, whereas CalcPadSM4 appends when it decrypts.
    ASSERT_EQ(CalcSM4(out, op, ba(data), ba(key), ba(iv)), 0);
    EXPECT_EQ(bytes(out), peer::cipher(chains(op) ? "SM4-CBC" : "SM4-ECB", encrypts(op), key,
                                       chains(op) ? iv : Bytes(), data));
  }
}

TEST(CalcSM4, CbcOfOneBlockIsEcbOfTheBlockXoredWithTheIv) {
  std::mt19937 rng(15);
  const Bytes key = peer::randomBytes(rng, 16), iv = peer::randomBytes(rng, 16), data = peer::randomBytes(rng, 16);
  Bytes mixed(16);
  // CBC xors the first plaintext block with the iv before encrypting it, so doing that step by
  // hand and using ECB must give the same ciphertext.
  for (int i = 0; i < 16; ++i) mixed[i] = data[i] ^ iv[i];
  ByteArrayBuffer cbc, ecb, back;
  ASSERT_EQ(CalcSM4(cbc, SYMM_CBC_ENCRYPT, ba(data), ba(key), ba(iv)), 0);
  ASSERT_EQ(CalcSM4(ecb, SYMM_ECB_ENCRYPT, ba(mixed), ba(key), ByteArray()), 0);
  EXPECT_EQ(bytes(cbc), bytes(ecb));
  // The input parameter is a ByteArray, so the buffer has to be converted before it can be fed
  // back in.
  ASSERT_EQ(CalcSM4(back, SYMM_CBC_DECRYPT, cbc.toByteArray(), ba(key), ba(iv)), 0);
  EXPECT_EQ(bytes(back), data);
}

TEST(CalcSM4, RefusesBadArgumentsAndResultsThatDoNotFit) {
  const ByteArray key16(0x22, 16), iv16(0x33, 16), block(0x11, 16);
  struct Case {
    const char* name;
    int op;
    ByteArray in;
    ByteArray key;
    ByteArray iv;
    // Size limit given to the output buffer. It matters only in the last row, where 32 bytes of
    // result meet a capacity of 16; the other rows fail on their arguments with ample space.
    unsigned capacity;
  };
  const Case cases[] = {
      {"input not a multiple of 16", SYMM_ECB_ENCRYPT, ByteArray(0x11, 15), key16, iv16, 64},
      {"key of 24 bytes", SYMM_ECB_ENCRYPT, block, ByteArray(0x22, 24), iv16, 64},
      {"cbc with empty iv", SYMM_CBC_ENCRYPT, block, key16, ByteArray(), 64},
      {"op 0", 0, block, key16, iv16, 64},
      {"output buffer too small", SYMM_ECB_ENCRYPT, ByteArray(0x11, 32), key16, iv16, 16},
  };
  for (const auto& c : cases) {
    ByteArrayBuffer out(c.capacity);
    out.append(ByteArray("keep"));
    EXPECT_EQ(CalcSM4(out, static_cast<SYMM_OP_TYPE>(c.op), c.in, c.key, c.iv), -1) << c.name;
    // A refused call keeps the earlier content, also when the only trouble is that the result does
    // not fit.
    EXPECT_EQ(testsupport::ToHex(out), testsupport::ToHex(ByteArray("keep"))) << c.name;
  }
}

// ---- SM4 with PKCS#7 padding -----------------------------------------------------------

TEST(CalcPadSM4, PaddingMatchesLibcryptoPkcs7ForLengthsAroundTheBlock) {
  std::mt19937 rng(16);
  // The lengths lie around block edges, where the padding changes most. 5103 is the longest input
  // shown to be accepted: it pads to 5104 bytes, or 319 blocks, while 5104 would grow to 5120 and
  // is refused in a later test.
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u, 5103u}) {
    for (SYMM_OP_TYPE op : {SYMM_ECB_ENCRYPT, SYMM_CBC_ENCRYPT}) {
      SCOPED_TRACE("length " + std::to_string(length) + " op " + std::to_string(op));
      const Bytes key = peer::randomBytes(rng, 16), iv = peer::randomBytes(rng, 16);
      const Bytes data = peer::randomBytes(rng, length);
      const bool cbc = op == SYMM_CBC_ENCRYPT;
      ByteArrayBuffer cipher;
      ASSERT_EQ(CalcPadSM4(cipher, op, ba(data), ba(key), ba(iv)), 0);
      // Padding adds between 1 and 16 bytes: 15 bytes become 16, but 16 become 32, because a full
      // block still needs a pad to remove later.
      EXPECT_EQ(cipher.length(), (length / 16 + 1) * 16);
      // The final true asks the peer to apply its own padding; the unpadded comparisons elsewhere
      // leave that argument out.
      EXPECT_EQ(bytes(cipher), peer::cipher(cbc ? "SM4-CBC" : "SM4-ECB", true, key, cbc ? iv : Bytes(), data, true));

      ByteArrayBuffer plain;
      const SYMM_OP_TYPE back = cbc ? SYMM_CBC_DECRYPT : SYMM_ECB_DECRYPT;
      ASSERT_EQ(CalcPadSM4(plain, back, cipher.toByteArray(), ba(key), ba(iv)), 0);
      EXPECT_EQ(bytes(plain), data);
    }
  }
}

TEST(CalcPadSM4, DecryptionAppendsAndTrustsTheLastByte) {
  const ByteArray key(0x42, 16);
  ByteArrayBuffer cipher;
  ASSERT_EQ(CalcPadSM4(cipher, SYMM_ECB_ENCRYPT, ByteArray("PIN1"), key, ByteArray()), 0);
  ByteArrayBuffer out;
  // The existing "x:" must still be in front after decryption, so a caller who wants only the
  // plaintext has to start with an empty buffer.
  out.append(ByteArray("x:"));
  ASSERT_EQ(CalcPadSM4(out, SYMM_ECB_DECRYPT, cipher.toByteArray(), key, ByteArray()), 0);
  EXPECT_EQ(out.toByteArray(), ByteArray("x:PIN1"));

  // Decrypted blocks whose last byte is a pad count of 0..16 are accepted
  // without comparing the pad bytes; above 16 is refused.
  struct Case {
    unsigned char last;
    int result;
    unsigned kept;
  };
  // kept is 16 minus the last byte for accepted blocks: 1 leaves 15 and 16 leaves none. A last
  // byte of 0 removes nothing and keeps all 16.
  const Case cases[] = {{0, 0, 16}, {1, 0, 15}, {16, 0, 0}, {17, -1, 0}, {0xFF, -1, 0}};
  for (const auto& c : cases) {
    Bytes plain(16, 0x41);
    plain[15] = c.last;
    ByteArrayBuffer enc, dec;
    // The block is encrypted with the unpadded function, so its last byte stays exactly as chosen
    // instead of being followed by a regular pad block.
    ASSERT_EQ(CalcSM4(enc, SYMM_ECB_ENCRYPT, ba(plain), key, ByteArray()), 0);
    EXPECT_EQ(CalcPadSM4(dec, SYMM_ECB_DECRYPT, enc.toByteArray(), key, ByteArray()), c.result) << int(c.last);
    EXPECT_EQ(dec.length(), c.kept) << int(c.last);
  }
}

TEST(CalcPadSM4, RefusesWhatTheBuffersCannotHold) {
  const ByteArray key(0x42, 16);
  ByteArrayBuffer out;
  EXPECT_EQ(CalcPadSM4(out, SYMM_ECB_ENCRYPT, ByteArray(0x41, 5104), key, ByteArray()), -1);
  EXPECT_EQ(out.length(), 0u);
  // Even an empty message encrypts to 16 bytes, so an empty ciphertext cannot come from the
  // padding encryption and is refused.
  EXPECT_EQ(CalcPadSM4(out, SYMM_ECB_DECRYPT, ByteArray(), key, ByteArray()), -1);
  EXPECT_EQ(CalcPadSM4(out, static_cast<SYMM_OP_TYPE>(7), ByteArray("abc"), key, ByteArray()), -1);

  ByteArrayBuffer cipher;
  ASSERT_EQ(CalcPadSM4(cipher, SYMM_ECB_ENCRYPT, ByteArray(0x41, 40), key, ByteArray()), 0);
  ByteArrayBuffer small(32);
  small.append(ByteArray("keep"));
  // The 40 bytes were padded to 48 for encryption. Neither that nor the 40 left after removing the
  // pad fits the limit of 32, so the call fails and adds nothing after "keep".
  EXPECT_EQ(CalcPadSM4(small, SYMM_ECB_DECRYPT, cipher.toByteArray(), key, ByteArray()), -1);
  EXPECT_EQ(small.toByteArray(), ByteArray("keep"));
}

TEST(Sm4Padding, AddAndDeleteTable) {
  struct Case {
    unsigned length;
    unsigned char pad;
  };
  // pad is 16 minus length modulo 16, so it is never 0: length 17 gets 15 bytes and length 16 gets
  // a whole block of 16.
  const Case cases[] = {{0, 16}, {1, 15}, {15, 1}, {16, 16}, {17, 15}};
  for (const auto& c : cases) {
    const ByteArray in(0x61, c.length);
    ByteArrayBuffer padded;
    AddSM4Padding(in, padded);
    ASSERT_EQ(padded.length(), c.length + c.pad);
    // Each added byte holds the pad count, not just the last one.
    for (unsigned i = c.length; i < padded.length(); ++i) EXPECT_EQ(padded[i], c.pad);
    ByteArrayBuffer back;
    EXPECT_EQ(DelteSM4Padding(padded.toByteArray(), back), 0);
    EXPECT_EQ(back.toByteArray(), in);
  }
  ByteArrayBuffer out;
  EXPECT_EQ(DelteSM4Padding(ByteArray(), out), -1);
  // The last byte is 0x11, or 17, which is more than one block of padding and is refused although
  // the 20 bytes would be enough to remove it from.
  EXPECT_EQ(DelteSM4Padding(ByteArray(0x11, 20), out), -1);
  EXPECT_EQ(out.length(), 0u);
  // Five bytes are accepted, so this function does not ask for whole blocks; the caller has to
  // ensure that if it matters.
  EXPECT_EQ(DelteSM4Padding(ByteArray(0x05, 5), out), 0);  // the pad count takes everything
  EXPECT_EQ(out.length(), 0u);
}

}  // namespace
