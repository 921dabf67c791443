// Random numbers from the key and the operations with the caller's own keys,
// through the loaded library; the openssl program is the peer of every
// result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "Hex.h"
#include "SkfKeyFixture.h"
#include "TestSupport.h"

namespace {

using testsupport::Bytes;
using testsupport::FromHex;
using testsupport::ToHex;

// Checks the library's answers against a second implementation, with one emulated key connected
// per test. SetUp binds the entry points and connects the device, and the tests then pass key
// material one way or the other. Pairs the library generates go through writeKey into a DER file
// for openssl, while keys and signatures made by openssl are packed into blobs for the library.
// Alignment matters on that path: the raw RSA operations want the modulus at the end of its
// 256-byte field, rsaVerify gets it at the start. The last test pins answers that need no peer.
constexpr ULONG kOk = SAR_OK;

// The lambda takes unsigned char because tolower is undefined for a negative char value.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Runs the openssl program; its standard output, and a failed expectation
// when it fails.
std::string openssl(const std::vector<std::string>& arguments, const std::string& input = "") {
  // The program name comes first, as argv[0]; the input reaches the program on its standard input.
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string output;
  // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
  // value. After a failure the caller still gets whatever was printed, perhaps nothing, so callers
  // that index into it check its size themselves.
  EXPECT_EQ(testsupport::RunProgram(argv, input, &output), 0) << arguments[0];
  return output;
}

// Goes through uintptr_t so that the 32-bit value is zero-extended to pointer width.
DEVHANDLE handleOf(uint32_t value) { return reinterpret_cast<DEVHANDLE>(static_cast<uintptr_t>(value)); }

// Built from a range, so zero bytes survive; the raw RSA input starts with one and would be cut to
// nothing as a C string.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A field of a blob as the number it holds, in hex without leading zeros.
std::string number(const BYTE* field, size_t size) {
  // Stops one byte before the end, so a field of zeros gives "00" and not an empty string, which
  // the INTEGER lines of writeKey could not use. Only whole bytes are dropped: 00 01 00 01 becomes
  // "010001".
  size_t i = 0;
  while (i + 1 < size && field[i] == 0) ++i;
  return ToHex(field + i, size - i, testsupport::HexCase::Upper);
}

class SkfExternalKeys : public SkfKeys {
 protected:
  void SetUp() override {
    // googletest does not chain SetUp, so the base's is called by hand, before the binds
    // dereference skf_.
    SkfKeys::SetUp();
    genRandom = SKF_BIND(*skf_, SKF_GenRandom);
    genExtRSAKey = SKF_BIND(*skf_, SKF_GenExtRSAKey);
    rsaVerify = SKF_BIND(*skf_, SKF_RSAVerify);
    extPublic = SKF_BIND(*skf_, SKF_ExtRSAPubKeyOperation);
    extPrivate = SKF_BIND(*skf_, SKF_ExtRSAPriKeyOperation);
    eccVerify = SKF_BIND(*skf_, SKF_ECCVerify);
    device = plugAndConnect("sg1");
    // A fatal failure here keeps the test body from running, so the tests can use device
    // unchecked.
    ASSERT_NE(device, nullptr);
  }

  // The blob written out as a DER RSAPrivateKey by openssl's own encoder.
  std::string writeKey(const RSAPRIVATEKEYBLOB& blob) {
    // DER fields carry no names, so the lines under [key] must stay in RSAPrivateKey order:
    // version, n, e, d, p, q, dp, dq, qp. Whole fixed-size fields are passed for either key size
    // because number strips the padding. The file names are fixed, so a second call replaces the
    // first key; use the returned path before calling again.
    const std::string conf = folder_.file("key.conf");
    testsupport::WriteAll(conf, "asn1=SEQUENCE:key\n[key]\nversion=INTEGER:0\n"
                                "n=INTEGER:0x" + number(blob.Modulus, sizeof blob.Modulus) +
                                "\ne=INTEGER:0x" + number(blob.PublicExponent, sizeof blob.PublicExponent) +
                                "\nd=INTEGER:0x" + number(blob.PrivateExponent, sizeof blob.PrivateExponent) +
                                "\np=INTEGER:0x" + number(blob.Prime1, sizeof blob.Prime1) +
                                "\nq=INTEGER:0x" + number(blob.Prime2, sizeof blob.Prime2) +
                                "\ndp=INTEGER:0x" + number(blob.Prime1Exponent, sizeof blob.Prime1Exponent) +
                                "\ndq=INTEGER:0x" + number(blob.Prime2Exponent, sizeof blob.Prime2Exponent) +
                                "\nqp=INTEGER:0x" + number(blob.Coefficient, sizeof blob.Coefficient) + "\n");
    const std::string der = folder_.file("key.der");
    openssl({"asn1parse", "-genconf", conf, "-out", der, "-noout"});
    return der;
  }

  testsupport::ScratchDir folder_;
  DEVHANDLE device = nullptr;
  // decltype only takes the type from the header's declaration, so these members need no link to
  // the functions; the addresses come from the loaded library in SetUp.
  decltype(&SKF_GenRandom) genRandom = nullptr;
  decltype(&SKF_GenExtRSAKey) genExtRSAKey = nullptr;
  decltype(&SKF_RSAVerify) rsaVerify = nullptr;
  decltype(&SKF_ExtRSAPubKeyOperation) extPublic = nullptr;
  decltype(&SKF_ExtRSAPriKeyOperation) extPrivate = nullptr;
  decltype(&SKF_ECCVerify) eccVerify = nullptr;
};

// Shows that the library hands on the key's random bytes unaltered and in order, by rebuilding the
// 48 bytes from the emulator's log.
TEST_F(SkfExternalKeys, RandomBytesAreTheKeys) {
  BYTE random[48];
  std::memset(random, 0, sizeof random);
  // Drops what connecting the device logged, so the log read below starts with this request.
  emulator_.clearLog();
  ASSERT_EQ(genRandom(device, random, sizeof random), kOk);
  // The key's answers to its random commands, as the emulator logged them
  // (the device asks in pieces).
  const std::vector<std::string> commands = emulator_.log("sg1", "cmd");
  const std::vector<std::string> answers = emulator_.log("sg1", "answer");
  // Commands and answers are paired by index below, which holds only if the two lists are equally
  // long.
  ASSERT_EQ(commands.size(), answers.size());
  std::string answered;
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string answer = lower(answers[i]);
    // Other commands may stand between the pieces; only those that begin with 0084 count.
    if (lower(commands[i]).rfind("0084", 0) != 0) continue;
    ASSERT_EQ(answer.substr(answer.size() - 4), "9000");
    // The last four hex digits are the status word 9000, not random data, and are cut off before
    // the pieces are joined.
    answered += answer.substr(0, answer.size() - 4);
  }
  EXPECT_EQ(answered, ToHex(random, sizeof random));

  // A length out of range, 0 or 5120 here, answers SAR_FAIL; a null buffer or a null device
  // answers SAR_INVALIDPARAMERR.
  EXPECT_EQ(genRandom(device, random, 0), static_cast<ULONG>(SAR_FAIL));
  std::vector<BYTE> tooMany(5120);
  EXPECT_EQ(genRandom(device, tooMany.data(), 5120), static_cast<ULONG>(SAR_FAIL));
  EXPECT_EQ(genRandom(device, nullptr, 8), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(genRandom(nullptr, random, 8), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  // Device handles lie 0x00100000 apart, so adding 1 << 20 gives the handle of the next device,
  // well formed but never connected.
  EXPECT_EQ(genRandom(handleOf(valueOf(device) + (1u << 20)), random, 8),
            static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

TEST_F(SkfExternalKeys, GeneratedPairsPassOpensslsCheck) {
  for (ULONG bits : {1024u, 2048u}) {
    RSAPRIVATEKEYBLOB blob;
    // Filled with a non-zero byte so that padding the library forgot to write could not pass for
    // zeros in the counts below.
    std::memset(&blob, 0xEE, sizeof blob);
    ASSERT_EQ(genExtRSAKey(device, bits, &blob), kOk);
    EXPECT_EQ(blob.AlgID, 0x00010000u);
    EXPECT_EQ(blob.BitLen, bits);
    // Right-aligned: zeros in front of a modulus of bits/8 bytes, whose top bit is set.
    const size_t k = bits / 8;
    // For 1024 bits k is 128 and the first 128 bytes must be zero; for 2048 bits k is 256, the
    // range is empty and 0 equals 0.
    EXPECT_EQ(std::count(blob.Modulus, blob.Modulus + 256 - k, 0), static_cast<long>(256 - k));
    EXPECT_GE(blob.Modulus[256 - k], 0x80);
    // A prime has half the modulus's length: 64 bytes at the end of the 128-byte field for 1024
    // bits, the whole field for 2048.
    EXPECT_EQ(std::count(blob.Prime1, blob.Prime1 + 128 - k / 2, 0), static_cast<long>(128 - k / 2));
    // The coefficient may have zeros anywhere, so the check is only that not all 128 bytes are
    // zero.
    EXPECT_NE(std::count(blob.Coefficient, blob.Coefficient + 128, 0), 128);
    // 65537, big-endian in four bytes.
    EXPECT_EQ(ToHex(blob.PublicExponent, 4), "00010001");
    const std::string der = writeKey(blob);
    // The check tests the parts against each other, so a swapped or misaligned field fails here
    // even where the padding counts pass.
    EXPECT_NE(openssl({"rsa", "-inform", "DER", "-in", der, "-check", "-noout"}).find("RSA key ok"),
              std::string::npos)
        << bits;
  }
  RSAPRIVATEKEYBLOB blob;
  // 1536 is a usable RSA size elsewhere, yet only a refusal is accepted here; a null blob gets the
  // same code.
  EXPECT_EQ(genExtRSAKey(device, 1536, &blob), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(genExtRSAKey(device, 1024, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

// Runs the private operation, then the public one on its result, comparing both with openssl, and
// then goes through the refusals.
TEST_F(SkfExternalKeys, RawOperationsMatchOpenssl) {
  RSAPRIVATEKEYBLOB privateBlob;
  ASSERT_EQ(genExtRSAKey(device, 1024, &privateBlob), kOk);
  RSAPUBLICKEYBLOB publicBlob;
  // Copied field by field from the private blob, so the modulus keeps its right alignment, which
  // the raw operations require.
  publicBlob.AlgID = privateBlob.AlgID;
  publicBlob.BitLen = privateBlob.BitLen;
  std::memcpy(publicBlob.Modulus, privateBlob.Modulus, sizeof publicBlob.Modulus);
  std::memcpy(publicBlob.PublicExponent, privateBlob.PublicExponent, sizeof publicBlob.PublicExponent);
  const std::string der = writeKey(privateBlob);

  Bytes input(128);
  // 7 is odd, so the 128 values written here all differ and a shifted or reversed block would
  // show.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<BYTE>(i * 7 + 1);
  input[0] = 0x00;  // below any modulus

  BYTE signedBlock[128];
  // On entry the length is the buffer's capacity, after the call the number of bytes written; it
  // is therefore set again before calls that depend on it.
  ULONG length = sizeof signedBlock;
  ASSERT_EQ(extPrivate(device, &privateBlob, input.data(), 128, signedBlock, &length), kOk);
  EXPECT_EQ(length, 128u);
  // The raw private operation is OpenSSL's unpadded decryption.
  const std::string peerSigned = openssl({"pkeyutl", "-decrypt", "-keyform", "DER", "-inkey", der, "-pkeyopt",
                                          "rsa_padding_mode:none"},
                                         text(input));
  EXPECT_EQ(ToHex(signedBlock, length), ToHex(peerSigned));

  BYTE opened[128];
  length = sizeof opened;
  ASSERT_EQ(extPublic(device, &publicBlob, signedBlock, 128, opened, &length), kOk);
  // The public operation undoes the private one. The leading zero byte of the input must come back
  // too, so the result is the full 128 bytes and not a shortened number.
  EXPECT_EQ(ToHex(opened, length), ToHex(input));
  // Unpadded encryption is the raw public operation; openssl takes the public half from the same
  // private key file.
  const std::string peerOpened = openssl({"pkeyutl", "-encrypt", "-keyform", "DER", "-inkey", der, "-pkeyopt",
                                          "rsa_padding_mode:none"},
                                         std::string(reinterpret_cast<char*>(signedBlock), 128));
  EXPECT_EQ(ToHex(peerOpened), ToHex(input));

  // Length rules: a query, a short buffer, an input that is not the key's length.
  length = 0;
  // With a null buffer the call succeeds even at length 0 and reports the size needed.
  EXPECT_EQ(extPublic(device, &publicBlob, signedBlock, 128, nullptr, &length), kOk);
  EXPECT_EQ(length, 128u);
  length = 127;
  // A marker in the buffer: the first byte must still be 0x5A after the refusal.
  std::memset(opened, 0x5A, sizeof opened);
  EXPECT_EQ(extPublic(device, &publicBlob, signedBlock, 128, opened, &length),
            static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(opened[0], 0x5A);
  // Back to full capacity, so that the refusals below come from the 127-byte input and not from
  // the short buffer.
  length = sizeof opened;
  EXPECT_EQ(extPublic(device, &publicBlob, signedBlock, 127, opened, &length), static_cast<ULONG>(SAR_INVALIDPARAMERR));
  EXPECT_EQ(extPrivate(device, &privateBlob, input.data(), 127, opened, &length),
            static_cast<ULONG>(SAR_INVALIDPARAMERR));

  // Blobs the operations refuse: another algorithm, and a modulus left-aligned
  // (the export's form), which as a 256-byte number is no 1024-bit key.
  RSAPUBLICKEYBLOB other = publicBlob;
  // A wrong blob answers SAR_INDATAERR, unlike a wrong input length, which answers
  // SAR_INVALIDPARAMERR.
  other.AlgID = 0x00020100;
  EXPECT_EQ(extPublic(device, &other, signedBlock, 128, opened, &length), static_cast<ULONG>(SAR_INDATAERR));
  RSAPUBLICKEYBLOB leftAligned = publicBlob;
  std::memset(leftAligned.Modulus, 0, sizeof leftAligned.Modulus);
  // Takes the 128 modulus bytes from the end of the field to its start. With zeros behind them,
  // the field read as one number is 2^1024 times the modulus, at odds with a BitLen of 1024.
  std::memcpy(leftAligned.Modulus, publicBlob.Modulus + 128, 128);
  EXPECT_EQ(extPublic(device, &leftAligned, signedBlock, 128, opened, &length), static_cast<ULONG>(SAR_INDATAERR));
  // An input not below the modulus.
  Bytes tooLarge(128, 0xFF);
  // 128 bytes of 0xFF are 2^1024 - 1, the largest number of that length. The length is right and
  // only the value is out of range, which has a code of its own.
  EXPECT_EQ(extPublic(device, &publicBlob, tooLarge.data(), 128, opened, &length), static_cast<ULONG>(SAR_RSADECERR));
}

// Lets openssl sign and the library verify, for two key sizes and five digests, then spoils one
// thing at a time.
TEST_F(SkfExternalKeys, RsaVerificationTable) {
  const std::string data = "transfer 1500.00 to 0012";
  const std::string dataFile = folder_.file("data");
  testsupport::WriteAll(dataFile, data);
  for (int bits : {1024, 2048}) {
    const std::string key = folder_.file("rsa" + std::to_string(bits) + ".pem");
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits), "-out", key});
    std::string modulus = openssl({"rsa", "-in", key, "-noout", "-modulus"});
    // openssl prints Modulus= and then the hex digits; the size check below confirms that just
    // bits / 8 bytes were read from the rest.
    modulus = modulus.substr(modulus.find('=') + 1);
    const Bytes n = FromHex(modulus);
    ASSERT_EQ(n.size(), static_cast<size_t>(bits / 8));
    // The export's form: the modulus in the first BitLen/8 bytes.
    RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof blob);
    blob.AlgID = 0x00010000;
    blob.BitLen = static_cast<ULONG>(bits);
    std::memcpy(blob.Modulus, n.data(), n.size());
    // 65537, the exponent openssl's genpkey uses unless told otherwise.
    const BYTE exponent[4] = {0x00, 0x01, 0x00, 0x01};
    std::memcpy(blob.PublicExponent, exponent, 4);

    // rsaVerify has no digest argument, so the same call has to accept a signature made with any
    // of these.
    for (const char* digest : {"-sha256", "-sha1", "-md5", "-sha384", "-sha512"}) {
      std::string signature = openssl({"dgst", digest, "-sign", key, dataFile});
      ASSERT_EQ(signature.size(), static_cast<size_t>(bits / 8));
      std::string message = data;
      EXPECT_EQ(rsaVerify(device, &blob, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()),
                          reinterpret_cast<BYTE*>(&signature[0]), static_cast<ULONG>(signature.size())),
                kOk)
          << bits << digest;
      // One flipped bit in the data must turn the same signature into SAR_FAIL.
      message[3] ^= 1;
      EXPECT_EQ(rsaVerify(device, &blob, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()),
                          reinterpret_cast<BYTE*>(&signature[0]), static_cast<ULONG>(signature.size())),
                static_cast<ULONG>(SAR_FAIL))
          << bits << digest;
    }
    std::string message = data;
    std::string signature = openssl({"dgst", "-sha256", "-sign", key, dataFile});
    // Captures the message and signature by reference, so the flips made between calls are seen.
    // The length is separate so that a short signature can be claimed without cutting the string.
    auto verify = [&](RSAPUBLICKEYBLOB* b, ULONG signatureLength) {
      return rsaVerify(device, b, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()),
                       reinterpret_cast<BYTE*>(&signature[0]), signatureLength);
    };
    signature[10] ^= 1;
    EXPECT_EQ(verify(&blob, static_cast<ULONG>(signature.size())), static_cast<ULONG>(SAR_FAIL));
    // The same XOR again restores the byte, so the next refusal is due to the length alone.
    signature[10] ^= 1;
    EXPECT_EQ(verify(&blob, static_cast<ULONG>(signature.size() - 1)), static_cast<ULONG>(SAR_FAIL));
    RSAPUBLICKEYBLOB other = blob;
    other.AlgID = 0x00020100;
    EXPECT_EQ(verify(&other, static_cast<ULONG>(signature.size())), static_cast<ULONG>(SAR_INDATAERR));
    // Starts again from the good blob, so that only BitLen is wrong this time.
    other = blob;
    other.BitLen = 1536;
    EXPECT_EQ(verify(&other, static_cast<ULONG>(signature.size())), static_cast<ULONG>(SAR_INDATAERR));
    // Succeeds only if the changes above were all undone, which ties each refusal to its own
    // change.
    EXPECT_EQ(verify(&blob, static_cast<ULONG>(signature.size())), kOk);
  }
}

// Converts an SM2 public key and signature from openssl's DER into the blobs by hand, then
// verifies them.
TEST_F(SkfExternalKeys, Sm2VerificationOfAnOpensslSignature) {
  const std::string key = folder_.file("sm2.pem");
  openssl({"genpkey", "-algorithm", "SM2", "-out", key});
  const std::string publicDer = openssl({"pkey", "-in", key, "-pubout", "-outform", "DER"});
  // Guards the pointer arithmetic below, which reaches 64 bytes back from the end.
  ASSERT_GT(publicDer.size(), 64u);
  ECCPUBLICKEYBLOB blob;
  std::memset(&blob, 0, sizeof blob);
  blob.BitLen = 256;
  // The DER public key ends with the uncompressed point, X then Y, 32 bytes each. The blob's
  // fields are 64 bytes with the value at the end, hence the offset of 32.
  std::memcpy(blob.XCoordinate + 32, publicDer.data() + publicDer.size() - 64, 32);
  std::memcpy(blob.YCoordinate + 32, publicDer.data() + publicDer.size() - 32, 32);

  std::string message = "<?xml version=\"1.0\"?><SignData/>";
  const std::string messageFile = folder_.file("message");
  testsupport::WriteAll(messageFile, message);
  // The signer's ID enters the SM3 digest. eccVerify has no parameter for it, so the signature
  // must be made with the ID the library assumes.
  const std::string der = openssl({"pkeyutl", "-sign", "-rawin", "-digest", "sm3", "-inkey", key, "-pkeyopt",
                                   "distid:1234567812345678", "-in", messageFile});
  // SEQUENCE { INTEGER r, INTEGER s } into the blob's right-aligned fields.
  ECCSIGNATUREBLOB signature;
  std::memset(&signature, 0, sizeof signature);
  // Skips the SEQUENCE tag and its length byte. One length byte is enough, as two INTEGERs of at
  // most 35 bytes each come to 70, below 128.
  size_t at = 2;
  for (BYTE* field : {signature.r, signature.s}) {
    ASSERT_EQ(der[at], 0x02);
    size_t length = static_cast<unsigned char>(der[at + 1]);
    const char* value = der.data() + at + 2;
    // Moves to the next INTEGER before length is reduced below. DER puts a zero byte before a
    // value whose top bit is set, making 33 bytes; the loop drops it.
    at += 2 + length;
    while (length > 32) ++value, --length;
    // A value shorter than 32 bytes stays right-aligned: 31 bytes go to offset 33, and the zeros
    // from memset fill the front.
    std::memcpy(field + 64 - length, value, length);
  }
  EXPECT_EQ(eccVerify(device, &blob, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()),
                      &signature),
            kOk);
  message[5] ^= 1;
  EXPECT_EQ(eccVerify(device, &blob, reinterpret_cast<BYTE*>(&message[0]), static_cast<ULONG>(message.size()),
                      &signature),
            static_cast<ULONG>(SAR_FAIL));
  message[5] ^= 1;
  ECCPUBLICKEYBLOB notOnCurve = blob;
  // For a given X the curve has only two Y values, so changing the last bit of Y takes the point
  // off it. The answer is SAR_FAIL, the same as for a bad signature.
  notOnCurve.YCoordinate[63] ^= 1;
  EXPECT_EQ(eccVerify(device, &notOnCurve, reinterpret_cast<BYTE*>(&message[0]),
                      static_cast<ULONG>(message.size()), &signature),
            static_cast<ULONG>(SAR_FAIL));
  EXPECT_EQ(eccVerify(device, &blob, reinterpret_cast<BYTE*>(&message[0]), 0, &signature),
            static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

// Pins the codes of entry points that do no work here, and which checks come before those codes.
TEST_F(SkfExternalKeys, FixedAnswers) {
  BYTE data[32] = {1};
  ECCPUBLICKEYBLOB publicBlob{};
  ECCPRIVATEKEYBLOB privateBlob{};
  // Room for the blob's header and 32 bytes of ciphertext behind it.
  std::vector<BYTE> cipher(sizeof(ECCCIPHERBLOB) + 32);
  auto* cipherBlob = reinterpret_cast<PECCCIPHERBLOB>(cipher.data());
  ECCSIGNATUREBLOB signature{};
  ULONG length = sizeof data;
  EXPECT_EQ(SKF_BIND(*skf_, SKF_ExtECCEncrypt)(device, &publicBlob, data, sizeof data, cipherBlob),
            static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  EXPECT_EQ(SKF_BIND(*skf_, SKF_ExtECCDecrypt)(device, &privateBlob, cipherBlob, data, &length),
            static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  // The external signature answers SAR_FAIL where its three neighbours answer
  // SAR_NOTSUPPORTYETERR.
  EXPECT_EQ(SKF_BIND(*skf_, SKF_ExtECCSign)(device, &privateBlob, data, sizeof data, &signature),
            static_cast<ULONG>(SAR_FAIL));
  EXPECT_EQ(SKF_BIND(*skf_, SKF_ExtECCVerify)(device, &publicBlob, data, sizeof data, &signature),
            static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
  // An unknown device comes first.
  DEVHANDLE unknown = handleOf(valueOf(device) + (1u << 20));
  EXPECT_EQ(SKF_BIND(*skf_, SKF_ExtECCSign)(unknown, &privateBlob, data, sizeof data, &signature),
            static_cast<ULONG>(SAR_INVALIDHANDLEERR));
  // A null blob is noticed before the fixed answer is given.
  EXPECT_EQ(SKF_BIND(*skf_, SKF_ExtECCEncrypt)(device, nullptr, data, sizeof data, cipherBlob),
            static_cast<ULONG>(SAR_INVALIDPARAMERR));
  // These three report success even with null for every pointer, so their SAR_OK does not show
  // that any output was written.
  EXPECT_EQ(SKF_BIND(*skf_, SKF_ECCGetZ)(nullptr, nullptr, nullptr, 0, nullptr, nullptr), kOk);
  EXPECT_EQ(SKF_BIND(*skf_, SKF_PrvKeyDecrypt)(nullptr, nullptr, 0, nullptr, nullptr), kOk);
  EXPECT_EQ(SKF_BIND(*skf_, SKF_GetUkeyInfo)(nullptr, nullptr), kOk);
}

}  // namespace
