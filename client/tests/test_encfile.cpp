// The client's encrypted local files, checked against the openssl program
// (SM4-ECB with PKCS#7 padding under the client file key).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ClientDefine.h"
#include "TestSupport.h"
#include "Utility.h"

using testsupport::ReadAll;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

// The program under test has this key built in, so passing it to the openssl helpers makes both
// sides work with the same key.
const std::string kKey = CLIENT_FILE_KEY;
const std::string kOtherKey = "00112233445566778899AABBCCDDEEFF";

// Turns the returned buffer into a string so that tests can compare it directly. A null result
// becomes "<null>", which keeps a failed read distinct from an empty text. The caller owns the
// buffer and releases it with free(), not delete.
std::string ReadPlain(const std::string& path, int* lengthOut = nullptr) {
    // Starts at -1, so a later 0 proves that the call itself set the length on failure.
    int length = -1;
    char* plain = CUtility::ReadFromFile(const_cast<char*>(path.c_str()), length);
    if (lengthOut) *lengthOut = length;
    if (plain == nullptr) return "<null>";
    EXPECT_EQ(plain[length], '\0');
    // Built from the length, not from the terminator, because the plain text may itself contain
    // zero bytes.
    std::string out(plain, length);
    free(plain);
    return out;
}

TEST(EncryptedFile, WrittenFileOpensWithOpensslAndSizesFollowPadding) {
    ScratchDir dir;
    const std::string path = dir.file("localinfo.conf");
    // The sizes lie around block borders. Padding adds 1 to 16 bytes, so 15 bytes give 16, but 16
    // bytes already give 32, and 1000 bytes give 16 * (62 + 1) = 1008.
    for (size_t n : {1u, 15u, 16u, 17u, 31u, 32u, 1000u}) {
        std::string plain;
        // Since 13 is odd, the 1000-byte text runs through all 256 byte values, zero included.
        for (size_t i = 0; i < n; ++i) plain.push_back(static_cast<char>(i * 13 + n));
        EXPECT_EQ(CUtility::WriteToFile(const_cast<char*>(path.c_str()), &plain[0],
                                        static_cast<int>(n)),
                  static_cast<int>(16 * (n / 16 + 1)))
            << n;
        const std::string cipher = ReadAll(path);
        EXPECT_EQ(cipher.size(), 16 * (n / 16 + 1)) << n;
        std::string peer;
        ASSERT_TRUE(testsupport::OpensslSm4Decrypt(cipher, kKey, peer)) << n;
        EXPECT_EQ(peer, plain) << n;
        int length = 0;
        EXPECT_EQ(ReadPlain(path, &length), plain) << n;
        EXPECT_EQ(length, static_cast<int>(n));
    }
}

TEST(EncryptedFile, ReadsFileMadeByOpenssl) {
    ScratchDir dir;
    const std::string plain = "<root><BankID>0022</BankID></root>";
    WriteAll(dir.file("f"), testsupport::OpensslSm4Encrypt(plain, kKey));
    EXPECT_EQ(ReadPlain(dir.file("f")), plain);
}

// Writing no bytes counts as success (1) and truncates the old file without adding a padding
// block. Reading that file back is still a failure with length 0.
TEST(EncryptedFile, EmptyPlaintextGivesEmptyFileThatDoesNotRead) {
    ScratchDir dir;
    const std::string path = dir.file("f");
    WriteAll(path, "old contents");
    char nothing[] = "";
    EXPECT_EQ(CUtility::WriteToFile(const_cast<char*>(path.c_str()), nothing, 0), 1);
    EXPECT_EQ(ReadAll(path), "");
    int length = -1;
    EXPECT_EQ(ReadPlain(path, &length), "<null>");
    EXPECT_EQ(length, 0);
}

TEST(EncryptedFile, UnreadableFilesFail) {
    ScratchDir dir;
    const std::string plain = "secret settings of this machine, three blocks";
    struct Case {
        const char* name;
        std::string contents;
    };
    std::string good = testsupport::OpensslSm4Encrypt(plain, kKey);
    // The text has 45 bytes, so its cipher has three blocks. The 16-byte cases pass a check on
    // size and can only fail at the padding: the first block alone decrypts to a text ending in a
    // blank (32), which is no valid padding count.
    const Case cases[] = {
        {"other key", testsupport::OpensslSm4Encrypt(plain, kOtherKey)},
        {"not a multiple of 16", good.substr(0, 20)},
        {"first block only", good.substr(0, 16)},
        {"last byte changed", good.substr(0, good.size() - 1) + '\x5a'},
        {"plain text", "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir.file("f"), c.contents);
        int length = -1;
        EXPECT_EQ(ReadPlain(dir.file("f"), &length), "<null>");
        EXPECT_EQ(length, 0);
    }
    int length = -1;
    EXPECT_EQ(ReadPlain(dir.file("missing"), &length), "<null>");
    EXPECT_EQ(length, 0);
}

TEST(EncryptedFile, WriteFailures) {
    ScratchDir dir;
    char data[] = "abc";
    // Three causes, one result: a missing parent folder, a negative length and a path that is a
    // folder all return 0. The temporary path strings live until the end of the full expression,
    // so the pointers stay valid during each call.
    EXPECT_EQ(CUtility::WriteToFile(const_cast<char*>(dir.file("no/f").c_str()), data, 3), 0);
    EXPECT_EQ(CUtility::WriteToFile(const_cast<char*>(dir.file("f").c_str()), data, -1), 0);
    EXPECT_EQ(CUtility::WriteToFile(const_cast<char*>(dir.path().c_str()), data, 3), 0);
}

}  // namespace
