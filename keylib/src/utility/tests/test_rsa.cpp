// The key library's RSA: generated pairs are checked by the openssl command
// line tool, and the raw operations are compared with
// `openssl pkeyutl -pkeyopt rsa_padding_mode:none` on the same key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BigNumOp.h"
#include "RSA.h"
#include "RsaCalc.h"
#include "rsa_openssl_peer.h"

using rsapeer::Bytes;
using rsapeer::KeyPair;
using rsapeer::generatePinKey;
using rsapeer::OpensslFolder;
using rsapeer::reversed;
using rsapeer::writeOpensslKey;

namespace {

// A big-endian block below the modulus: a random block with its top byte cleared.
Bytes blockBelow(const Bytes& modulus, std::mt19937& rng) {
  // The bytes are big-endian, so b[0] is the most significant one. Clearing it puts the block
  // below any modulus of the same length whose first byte is not zero, which the key generation
  // test pins as at least 0x80 for the PIN key. The raw operations need this, as they refuse an
  // input that is not below n.
  Bytes b(modulus.size());
  for (unsigned char& c : b) c = static_cast<unsigned char>(rng());
  b[0] = 0;
  return b;
}


}  // namespace

TEST(RsaKeyGeneration, PinKeyPairPassesOpensslCheckAndHasItsShape) {
  KeyPair k(1024);
  generatePinKey(k);
  // The top bit must be set: the product of the primes then fills the full 1024 bits, and a block
  // with a zero first byte is sure to be smaller.
  EXPECT_GE(k.pubN[0], 0x80);
  EXPECT_EQ(k.e, (Bytes{0x00, 0x01, 0x00, 0x01}));
  // Both primes are big-endian and equally long, so comparing byte by byte from the front is
  // comparing the numbers. The call yields true when q sorts before p, and equal primes would
  // fail.
  EXPECT_GT(std::lexicographical_compare(k.q.begin(), k.q.end(), k.p.begin(), k.p.end()), 0) << "p > q";
  EXPECT_EQ(k.n, Bytes(128, 0)) << "the private record's modulus stays unwritten";

  // d * 65537 = 1 (mod (p - 1)(q - 1)), with the arithmetic checked against
  // libcrypto in the big-number tests.
  BigNumOp op;
  // Numbers are held as 32 words of 32 bits, least significant word first, which is why e[0] and
  // one[0] below carry the whole value. Each prime has 64 bytes and so fills 16 words, leaving the
  // upper 16 zero.
  std::vector<uint32_t> p(32), q(32), d(32), phi(32), e(32), product(32);
  op.char2long(64, k.p.data(), 32, p.data());
  op.char2long(64, k.q.data(), 32, q.data());
  op.char2long(128, k.d.data(), 32, d.data());
  op.DEC(p.data(), 32);
  op.DEC(q.data(), 32);
  // The product of two 32-word numbers needs room for 64 words. As p - 1 and q - 1 are each below
  // 2^512, their product is below 2^1024, so copying the lower 32 words into phi loses nothing.
  std::vector<uint32_t> wide(64);
  op.MulBigNum(wide.data(), p.data(), q.data(), 32);
  std::copy(wide.begin(), wide.begin() + 32, phi.begin());
  e[0] = 65537;
  op.ModMul(product.data(), d.data(), e.data(), phi.data(), 32);
  std::vector<uint32_t> one(32, 0);
  one[0] = 1;
  EXPECT_EQ(product, one);

  OpensslFolder f;
  ASSERT_TRUE(writeOpensslKey(f, k));
  std::string out;
  EXPECT_EQ(f.run("rsa -in '" + f.path("key.pem") + "' -check -noout", &out), 0) << out;
  // The verdict is looked for in the text as well, so an exit status of 0 alone does not pass the
  // key.
  EXPECT_NE(out.find("RSA key ok"), std::string::npos) << out;
}

TEST(RsaKeyGeneration, CompleteKeyRebuildsTheRestFromThePrimes) {
  KeyPair k(1024);
  generatePinKey(k);
  KeyPair rebuilt(1024);
  // Only the two primes are handed over; the values compared below have to come out of
  // CompleteKey.
  rebuilt.p = k.q;  // given in the wrong order: CompleteKey sorts them
  rebuilt.q = k.p;
  R_RSA_PROTO_KEY proto{1024, 1};
  RSA().CompleteKey(proto, &rebuilt.priv, &rebuilt.pub);
  EXPECT_EQ(rebuilt.p, k.p);
  EXPECT_EQ(rebuilt.q, k.q);
  EXPECT_EQ(rebuilt.d, k.d);
  // These three depend on which prime is called p: with the primes left swapped, dP and dQ would
  // change places and qInv would be the inverse for the other prime. Their equality shows that the
  // sorting came before the derivation.
  EXPECT_EQ(rebuilt.dP, k.dP);
  EXPECT_EQ(rebuilt.dQ, k.dQ);
  EXPECT_EQ(rebuilt.qInv, k.qInv);
  EXPECT_EQ(rebuilt.pubN, k.pubN);
  EXPECT_EQ(rebuilt.e, k.e);
}

TEST(RsaRawOperations, PublicAndPrivateEqualOpensslWithoutPadding) {
  // A fixed seed repeats the same random bytes in each run, so the message blocks do not vary from
  // run to run.
  std::mt19937 rng(7);
  for (unsigned bits : {1024u, 2048u}) {
    KeyPair k(bits);
    if (bits == 1024) {
      generatePinKey(k);
    } else {
      R_RSA_PROTO_KEY proto{static_cast<unsigned short>(bits), 1};
      RSA().GenerateKey(proto, k.priv, k.pub);
    }
    OpensslFolder f;
    ASSERT_TRUE(writeOpensslKey(f, k));
    const unsigned size = bits / 8;
    // RSA_PublicKeyCalc takes key and data little-endian, while the key pair, the RSA class and
    // openssl use big-endian. Whatever crosses between the two sides goes through reversed().
    // pubRef holds plain pointers into these two vectors, so they must outlive it.
    Bytes modulusLe = reversed(k.pubN), exponentLe = reversed(k.e);
    RSAPublicKeyRef pubRef{bits, modulusLe.data(), exponentLe.data()};

    for (int round = 0; round < 3; ++round) {
      const Bytes message = blockBelow(k.pubN, rng);
      Bytes inLe = reversed(message), outLe(size);
      // The length goes in as the room in the output buffer and comes back as the number of bytes
      // produced: 128 for 1024 bits, 256 for 2048.
      unsigned outLength = size;
      ASSERT_EQ(RSA_PublicKeyCalc(&pubRef, inLe.data(), static_cast<int>(size), outLe.data(), &outLength), 0);
      EXPECT_EQ(outLength, size);

      // Without padding, openssl wants a block exactly as long as the modulus, so the leading zero
      // byte is written too. No randomness enters the operation either, which is what allows the
      // ciphertexts to be compared byte for byte.
      f.write("msg.bin", message);
      ASSERT_EQ(f.run("pkeyutl -encrypt -pubin -inkey '" + f.path("pub.pem") + "' -pkeyopt rsa_padding_mode:none -in '" +
                      f.path("msg.bin") + "' -out '" + f.path("enc.bin") + "'"),
                0);
      const Bytes opensslCipher = f.read("enc.bin");
      EXPECT_EQ(reversed(outLe), opensslCipher);

      if (bits == 1024) {
        // The private record is passed as it was generated, unlike the public key; just the data
        // blocks are turned round.
        RSAPrivateKeyRef privRef = k.priv;
        Bytes cipherLe = reversed(opensslCipher), plainLe(size);
        unsigned plainLength = size;
        ASSERT_EQ(RSA_PrivateKeyCalcForPin(&privRef, cipherLe.data(), static_cast<int>(size), plainLe.data(),
                                           &plainLength),
                  0);
        EXPECT_EQ(reversed(plainLe), message);
      } else {
        Bytes plain(size);
        R_RSA_PROTO_KEY proto{static_cast<unsigned short>(bits), 1};
        // Decrypt takes a non-const pointer, so it gets a copy and the const original stays as
        // openssl wrote it. No reversal is needed here, because the class works on big-endian
        // blocks.
        Bytes cipher = opensslCipher;
        ASSERT_EQ(RSA().Decrypt(proto, k.priv, reinterpret_cast<char*>(cipher.data()), size,
                                reinterpret_cast<char*>(plain.data()), size),
                  0);
        EXPECT_EQ(plain, message);
      }

      // The private operation on any block below n, compared with openssl's.
      const Bytes block = blockBelow(k.pubN, rng);
      f.write("blk.bin", block);
      ASSERT_EQ(f.run("pkeyutl -decrypt -inkey '" + f.path("key.pem") + "' -pkeyopt rsa_padding_mode:none -in '" +
                      f.path("blk.bin") + "' -out '" + f.path("dec.bin") + "'"),
                0);
      Bytes ours(size);
      Bytes in = block;
      R_RSA_PROTO_KEY proto{static_cast<unsigned short>(bits), 1};
      ASSERT_EQ(RSA().Decrypt(proto, k.priv, reinterpret_cast<char*>(in.data()), size,
                              reinterpret_cast<char*>(ours.data()), size),
                0);
      EXPECT_EQ(ours, f.read("dec.bin"));
    }
  }
}

TEST(RsaRawOperations, PublicCalcAnswersItsResultCodes) {
  KeyPair k(1024);
  generatePinKey(k);
  Bytes modulusLe = reversed(k.pubN);
  unsigned exponent = 65537;  // a native little-endian integer serves as is
  // Four bytes stand behind this pointer, not a buffer as long as the modulus, so the calculation
  // must read no more of the exponent than that.
  unsigned char* exponentLe = reinterpret_cast<unsigned char*>(&exponent);
  // A block of 0x11 bytes reads the same in either byte order and is below n, whose top byte is at
  // least 0x80. The buffers hold 128 bytes, so the 4096-bit case, which claims 512, has to be
  // refused before any data is touched.
  Bytes input(128, 0x11), output(128);
  Bytes tooBigLe = modulusLe;  // the modulus itself is not below the modulus

  struct Case {
    const char* name;
    unsigned bits;
    bool nullKey, nullModulus, nullExponent, nullInput, nullOutput, nullLength, inputIsModulus;
    int inputLength;
    unsigned outputLength;
    int code;
    // A 7 here means that the length must be left alone. It tells apart the two cases answering
    // 1030: a wrong input length leaves 7 in place, while too small an output changes 64 into the
    // 128 bytes needed. The size query, with a null output, reports the same 128 with code 0.
    unsigned lengthAfter;
  } cases[] = {
      {"size query", 1024, false, false, false, false, true, false, false, 128, 0, 0, 128},
      {"ok", 1024, false, false, false, false, false, false, false, 128, 128, 0, 128},
      {"input 127 bytes", 1024, false, false, false, false, false, false, false, 127, 128, 1030, 7},
      {"4096 bits", 4096, false, false, false, false, false, false, false, 512, 512, 1031, 7},
      {"0 bits", 0, false, false, false, false, false, false, false, 0, 0, 1031, 7},
      {"null exponent", 1024, false, false, true, false, false, false, false, 128, 128, 1028, 7},
      {"null modulus", 1024, false, true, false, false, false, false, false, 128, 128, 1028, 7},
      {"null key", 1024, true, false, false, false, false, false, false, 128, 128, 1038, 7},
      {"null input", 1024, false, false, false, true, false, false, false, 128, 128, 1038, 7},
      {"null length", 1024, false, false, false, false, false, true, false, 128, 128, 1038, 7},
      {"input not below n", 1024, false, false, false, false, false, false, true, 128, 128, 1029, 7},
      {"output too small", 1024, false, false, false, false, false, false, false, 128, 64, 1030, 128},
  };
  for (const Case& c : cases) {
    RSAPublicKeyRef key{c.bits, c.nullModulus ? nullptr : modulusLe.data(), c.nullExponent ? nullptr : exponentLe};
    unsigned length = c.outputLength;
    // The marker also acts as an output size of 7, far too small. The case with an input not below
    // n still expects 1029 rather than 1030, so that answer must win over the one for a short
    // output.
    if (c.code != 0 && c.lengthAfter == 7) length = 7;
    const int code = RSA_PublicKeyCalc(c.nullKey ? nullptr : &key,
                                       c.nullInput ? nullptr : (c.inputIsModulus ? tooBigLe.data() : input.data()),
                                       c.inputLength, c.nullOutput ? nullptr : output.data(),
                                       c.nullLength ? nullptr : &length);
    EXPECT_EQ(code, c.code) << c.name;
    if (!c.nullLength) {
      EXPECT_EQ(length, c.lengthAfter) << c.name;
    }
  }
}

TEST(RsaRawOperations, PrivateCalcAnswersItsResultCodesAndUndoesThePublicOne) {
  KeyPair k(1024);
  generatePinKey(k);
  Bytes modulusLe = reversed(k.pubN);
  unsigned exponent = 65537;
  RSAPublicKeyRef pubRef{1024, modulusLe.data(), reinterpret_cast<unsigned char*>(&exponent)};

  std::mt19937 rng(11);
  for (int round = 0; round < 5; ++round) {
    Bytes plainLe = reversed(blockBelow(k.pubN, rng)), cipherLe(128), back(128);
    unsigned length = 128;
    // After this call length holds 128 again, and the private call below takes it over as the size
    // of its own output buffer.
    ASSERT_EQ(RSA_PublicKeyCalc(&pubRef, plainLe.data(), 128, cipherLe.data(), &length), 0);
    RSAPrivateKeyRef ref = k.priv;
    ASSERT_EQ(RSA_PrivateKeyCalcForPin(&ref, cipherLe.data(), 128, back.data(), &length), 0);
    EXPECT_EQ(back, plainLe);
  }

  Bytes input(128, 0x22), output(128), tooBigLe = modulusLe;
  struct Case {
    const char* name;
    int nullField;  // -1 none, else index of the key pointer to clear
    bool nullInput, nullOutput, inputIsModulus;
    int inputLength;
    unsigned outputLength;
    int code;
    unsigned lengthAfter;
  } cases[] = {
      {"size query", -1, false, true, false, 128, 0, 0, 128},
      {"output 64 bytes", -1, false, false, false, 128, 64, 1030, 128},
      {"input 127 bytes", -1, false, false, false, 127, 128, 1030, 9},
      {"null prime2", 3, false, false, false, 128, 128, 1028, 9},
      {"null coefficient", 6, false, false, false, 128, 128, 1028, 9},
      {"null input", -1, true, false, false, 128, 128, 1038, 9},
      {"input not below n", -1, false, false, true, 128, 128, 1029, 9},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case: clearing a pointer in it leaves k.priv whole for the cases that
    // follow.
    RSAPrivateKeyRef ref = k.priv;
    // The order of this array gives nullField its meaning: 3 clears prime2 and 6 clears
    // coefficient. Reordering it would silently make the table test other fields.
    unsigned char** fields[] = {&ref.privateExponent, &ref.modulus,        &ref.prime1,     &ref.prime2,
                                &ref.primeExponent1,  &ref.primeExponent2, &ref.coefficient};
    if (c.nullField >= 0) *fields[c.nullField] = nullptr;
    // Here 9 is the mark for an untouched length. The 127-byte input starts with 9 and must end
    // with 9, while the 64-byte output starts with 64 and must end with 128.
    unsigned length = c.lengthAfter == 9 ? 9 : c.outputLength;
    const int code = RSA_PrivateKeyCalcForPin(
        &ref, c.nullInput ? nullptr : (c.inputIsModulus ? tooBigLe.data() : input.data()), c.inputLength,
        c.nullOutput ? nullptr : output.data(), &length);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(length, c.lengthAfter) << c.name;
  }
  // The table always passes the address of a real record, so the null record is tried separately.
  unsigned length = 128;
  EXPECT_EQ(RSA_PrivateKeyCalcForPin(nullptr, input.data(), 128, output.data(), &length), 1038);
}

TEST(RsaRawOperations, ClassOperationsRefuseInputLongerThanTheModulus) {
  KeyPair k(1024);
  generatePinKey(k);
  R_RSA_PROTO_KEY proto{1024, 1};
  // Length decides, not value: 129 bytes holding the number 5 are refused although 5 is below n,
  // and 127 bytes, one short of the modulus, are accepted.
  struct Case {
    unsigned short inputLength;
    int code;
  } cases[] = {{129, -1}, {200, -1}, {127, 0}, {128, 0}};
  for (const Case& c : cases) {
    Bytes input(c.inputLength, 0);
    // The last byte is the least significant one in a big-endian block, so the input is the number
    // 5 at any length.
    input.back() = 5;  // small value, so always below n
    // The fill pattern makes a write visible: after a refusal the buffer must still be 0xAB
    // throughout. Decrypt below gets a different pattern and must give the same code for the same
    // length.
    Bytes output(128, 0xAB);
    EXPECT_EQ(RSA().Encrypt(proto, k.pub, reinterpret_cast<char*>(input.data()), c.inputLength,
                            reinterpret_cast<char*>(output.data()), 128),
              c.code)
        << c.inputLength;
    if (c.code != 0) {
      EXPECT_EQ(output, Bytes(128, 0xAB)) << "output unwritten";
    }
    Bytes plain(128, 0xCD);
    EXPECT_EQ(RSA().Decrypt(proto, k.priv, reinterpret_cast<char*>(input.data()), c.inputLength,
                            reinterpret_cast<char*>(plain.data()), 128),
              c.code)
        << c.inputLength;
    if (c.code != 0) {
      EXPECT_EQ(plain, Bytes(128, 0xCD));
    }
  }
}
