// SM3 digest texts and the client serial, checked against the openssl
// program; hexadecimal conversions.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

#include "TestSupport.h"
#include "Utility.h"

using testsupport::OpensslSm3Hex;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

// The buffer and file forms must give the same upper-case text as openssl, from empty input up to
// one of 100000 bytes.
TEST(Digest, BuffersAndFilesMatchOpenssl) {
    ScratchDir dir;
    std::string big;
    // Adding i / 251 shifts the pattern, which would otherwise repeat every 256 bytes.
    for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>(i * 7 + i / 251));
    // The 64 letters fill exactly one SM3 block, so the padding needs a second one. The three-byte
    // input starts with a zero, which must not end it.
    const std::string inputs[] = {"", "abc", std::string(64, 'a'), std::string("\0\1\2", 3),
                                  big};
    for (const std::string& in : inputs) {
        const std::string expected = OpensslSm3Hex(in);
        ASSERT_EQ(expected.size(), 64u);
        std::string copy = in;
        EXPECT_EQ(CUtility::CalDigest(reinterpret_cast<unsigned char*>(&copy[0]),
                                      static_cast<int>(copy.size())),
                  expected);
        WriteAll(dir.file("f"), in);
        EXPECT_EQ(CUtility::CalDigest(dir.file("f")), expected);
        EXPECT_TRUE(CUtility::CompareFileDigest(dir.file("f"), expected));
        std::string lower = expected;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // The comparison is case-sensitive. The check guards against a digest without letters,
        // whose lower-case form would be the same text.
        if (lower != expected) {
            EXPECT_FALSE(CUtility::CompareFileDigest(dir.file("f"), lower));
        }
    }
    // Known value: SM3("abc").
    EXPECT_EQ(OpensslSm3Hex("abc"),
              "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
}

TEST(Digest, MissingFile) {
    ScratchDir dir;
    EXPECT_EQ(CUtility::CalDigest(dir.file("none")), "");
    // The missing file's digest is the empty text, which equals the expected one here. An empty
    // file is different: it has a real digest, as the next line shows.
    EXPECT_TRUE(CUtility::CompareFileDigest(dir.file("none"), ""));
    EXPECT_FALSE(CUtility::CompareFileDigest(dir.file("none"), OpensslSm3Hex("")));
    // A folder (an address ending in "/" names one) has no digest either.
    EXPECT_EQ(CUtility::CalDigest(dir.path()), "");
}

TEST(ClientSerial, EmptyWithoutLocalinfo) {
    ScratchDir dir;
    // The serial is built from "localinfo" in the working directory, so the test has to move there
    // first.
    testsupport::ScopedCwd cwd(dir.path());
    EXPECT_EQ(CUtility::GetClientSNex(), "");
    ASSERT_EQ(mkdir("localinfo", 0755), 0);  // a folder is not a regular file
    EXPECT_EQ(CUtility::GetClientSNex(), "");
}

TEST(ClientSerial, DigestOfDigestWithNameAndBankNumber) {
    // Two folders stand for two machines. The blocks below end one working directory before the
    // next is entered.
    ScratchDir a, b;
    WriteAll(a.file("localinfo"), "machine A\n");
    WriteAll(b.file("localinfo"), "machine B\n");
    std::string serialA, serialB;
    {
        testsupport::ScopedCwd cwd(a.path());
        serialA = CUtility::GetClientSNex();
        EXPECT_EQ(CUtility::GetClientSNex(), serialA);
    }
    {
        testsupport::ScopedCwd cwd(b.path());
        serialB = CUtility::GetClientSNex();
    }
    // The inner digest goes in as its 64 hexadecimal characters, not as 32 raw bytes, followed by
    // the name and the bank number.
    const std::string expected = OpensslSm3Hex(OpensslSm3Hex("machine A\n") + "Marovia网银客户端" + "0022");
    EXPECT_EQ(serialA, expected);
    EXPECT_EQ(serialA.size(), 64u);
    EXPECT_NE(serialA, serialB);
}

TEST(Hex, BinToHexAndBack) {
    const unsigned char bytes[] = {0x00, 0x01, 0xab, 0xcd, 0xef, 0xff};
    // One byte more than the 12 digits: the "#" that survives shows that no terminator is written.
    unsigned char hex[13];
    memset(hex, '#', sizeof hex);
    CUtility::BinToHexStr(bytes, 6, hex);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(hex), 13), "0001ABCDEFFF#");

    const struct {
        const char* in;
        const char* expected;  // the 6 bytes as hex, '.' for untouched (0x2e)
    } cases[] = {
        {"0001abCDefFF", "0001ABCDEFFF"},
        {"0a1", "......"},          // odd length writes nothing
        {"12zz34", "12....."},      // stops at the first non-digit
        {"", "......"},
    };
    for (const auto& c : cases) {
        unsigned char out[6];
        memset(out, '.', sizeof out);
        // The result is false for a complete conversion as well, so the output bytes are what
        // tells the cases apart.
        EXPECT_FALSE(CUtility::HexStrToBin(reinterpret_cast<const unsigned char*>(c.in),
                                           static_cast<int>(strlen(c.in)), out));
        std::string expected;
        for (const char* p = c.expected; *p != '\0'; ++p) {
            // Turns the table's shorthand into the hex of the fill byte: "12....." becomes 12
            // followed by five times 2E.
            if (*p == '.') {
                expected += "2E";
            } else {
                expected += *p;
            }
        }
        EXPECT_EQ(testsupport::ToHex(out, sizeof out, testsupport::HexCase::Upper), expected)
            << c.in;
    }
}

}  // namespace
