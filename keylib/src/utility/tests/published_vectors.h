/*
 * Holds fixed test data as hex text and no executable code: single cipher cases, one longer AES
 * message with its results in two modes, and digests of one short message. Two hex digits stand
 * for one byte, so the text must be converted before it is fed to a cipher or compared with raw
 * output. The arrays and pointers are const at namespace scope and so have internal linkage, which
 * lets several test sources include the header without clashing definitions.
 */
#ifndef TUVK_TESTS_PUBLISHED_VECTORS_H
#define TUVK_TESTS_PUBLISHED_VECTORS_H

// Published known answers shared by the software cipher and digest tests.
namespace vectors {

// One encryption case. The plain text is whole blocks without padding, so cipher has the same
// number of digits as plain: 16 for a DES case, 48 for the three-block TDEA case and 32 for AES.
struct BlockVector {
  const char* name;
  // The length tells the key size: among the AES cases, 32, 48 and 64 digits are keys of 16, 24
  // and 32 bytes.
  const char* key;
  const char* plain;
  const char* cipher;
};

// DES: the classic example and NIST SP 800-17 known answers (variable
// plaintext, variable key, permutation and substitution tables).
const BlockVector kDes[] = {
    {"classic", "0123456789abcdef", "0123456789abcdef", "56cc09e7cfdc4cef"},
    {"varying plaintext 1", "0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"varying plaintext 2", "0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"varying plaintext 3", "0101010101010101", "2000000000000000", "2e8653104f3834ea"},
    {"varying key 1", "8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"varying key 2", "4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    {"varying key 3", "2001010101010101", "0000000000000000", "7ad16ffb79c45926"},
    {"permutation", "1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
    {"substitution", "7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
};

// Three-key TDEA example of NIST SP 800-67 (ECB).
const BlockVector kTdea3 = {"sp800-67", "0123456789abcdef23456789abcdef01456789abcdef0123",
                            "54686520717566636b2062726f776e20666f78206a756d70",
                            "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"};

// FIPS 197 appendix C.
const BlockVector kAesFips197[] = {
    {"aes-128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"aes-192", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"aes-256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

// NIST SP 800-38A F.1.1 (ECB-AES128) and F.2.1 (CBC-AES128).
const char* const kSp80038aKey = "2b7e151628aed2a6abf7158809cf4f3c";
// Needed only for the CBC result; the ECB result depends on the key and plain text alone.
const char* const kSp80038aIv = "000102030405060708090a0b0c0d0e0f";
// The adjacent literals join into 128 digits, which is 64 bytes or four AES blocks.
const char* const kSp80038aPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const kSp80038aEcb =
    "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
    "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4";
// Already the first block differs from the ECB result, because the iv is mixed into the plain text
// before encryption.
const char* const kSp80038aCbc =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

// Digests of "abc": RFC 1321, FIPS 180-4, GB/T 32905.
struct DigestVector {
  const char* name;
  // The digest of the three bytes 61 62 63, without a terminating zero.
  const char* abc;
};
// The text length follows the algorithm: 32 digits for MD5, 40 for SHA1, 64 for SHA256 and SM3, 96
// for SHA384 and 128 for SHA512.
const DigestVector kAbcDigests[] = {
    {"MD5", "900150983cd24fb0d6963f7d28e17f72"},
    {"SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA384",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"SHA512",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {"SM3", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
};

}  // namespace vectors

#endif
