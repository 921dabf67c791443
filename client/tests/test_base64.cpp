// Base64 coder: encoding checked against the openssl program, decoding of
// texts with skipped characters, and the sizes the callers allocate by.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Base64.h"
#include "TestSupport.h"
#include "Utility.h"

namespace {

// The buffer is filled with 0x7f, so a zero in its last byte must come from the coder. This checks
// that the computed size is exact: the text plus one terminator, with nothing left over.
std::string Encode(const std::string& bytes) {
    CBase64 coder;
    std::string out(coder.CalculateRecquiredEncodeOutputBufferSize(bytes.size()), '\x7f');
    coder.EncodeBuffer(const_cast<char*>(bytes.data()), bytes.size(), &out[0]);
    EXPECT_EQ(out.back(), '\0') << "terminating zero inside the computed size";
    return std::string(out.c_str());
}

// Decodes into a heap buffer of exactly the computed size, so that the
// sanitizer build catches any write past it.
std::string Decode(const std::string& text) {
    CBase64 coder;
    char* buffer = nullptr;
    // This call is used for its size alone. Its buffer is released with free below, unlike the
    // CUtility results, which need delete[].
    const unsigned int size =
        coder.CreateMatchingDecodingBuffer(const_cast<char*>(text.c_str()), &buffer);
    // malloc(0) may return null, so an empty result still gets one byte.
    char* exact = static_cast<char*>(malloc(size == 0 ? 1 : size));
    const unsigned int written = coder.DecodeBuffer(const_cast<char*>(text.c_str()), exact);
    EXPECT_EQ(written, size) << "size function and decoder disagree for \"" << text << "\"";
    // Built from the count, because decoded bytes may contain zeros.
    std::string out(exact, written);
    free(exact);
    free(buffer);
    return out;
}

struct EncodeCase {
    std::string bytes;
    const char* text;
};

TEST(Base64, EncodesKnownVectors) {
    // The last two cases reach the end of the alphabet. The bytes 00 FF FE split into the 6-bit
    // values 0, 15, 63 and 62, which are A, P, / and +. Their lengths are given because a zero
    // byte would otherwise end the string.
    const EncodeCase cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
        {std::string("\xfb\xff", 2), "+/8="},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Encode(c.bytes), c.text);
        EXPECT_EQ(Decode(c.text), c.bytes);
    }
}

TEST(Base64, EncodeBufferSizes) {
    CBase64 coder;
    // Four characters for each started group of three bytes, plus the terminator: 4 bytes need 2 *
    // 4 + 1 = 9, and 57 need 19 * 4 + 1 = 77. No room is counted for line breaks.
    const unsigned int sizes[][2] = {{0, 1}, {1, 5}, {2, 5}, {3, 5}, {4, 9}, {57, 77}};
    for (const auto& s : sizes)
        EXPECT_EQ(coder.CalculateRecquiredEncodeOutputBufferSize(s[0]), s[1]) << s[0];
}

TEST(Base64, DecodeSizesOfWellFormedTexts) {
    // Padding lowers the size: "Zm9vYg==" has two groups, so 6 - 2 = 4 bytes.
    CBase64 coder;
    const std::pair<const char*, unsigned int> cases[] = {
        {"", 0}, {"Zg==", 1}, {"Zm8=", 2}, {"Zm9v", 3}, {"Zm9vYmFy", 6}, {"Zm9vYg==", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(coder.CalculateRecquiredDecodeOutputBufferSize(const_cast<char*>(c.first)),
                  c.second)
            << c.first;
}

// Every length from 0 to 200 over all byte values, against the openssl
// program as an independent encoder.
TEST(Base64, MatchesOpensslForEveryLengthUpTo200) {
    std::string bytes;
    // 73 is odd, so no value repeats within the 200 bytes.
    for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<char>((i * 73 + 11) & 0xFF));
    for (size_t n = 0; n <= bytes.size(); ++n) {
        const std::string input = bytes.substr(0, n);
        std::string peer;
        // The -A option keeps openssl's output on one line, as this coder writes it.
        ASSERT_EQ(testsupport::RunProgram({"openssl", "base64", "-A"}, input, &peer), 0);
        while (!peer.empty() && peer.back() == '\n') peer.pop_back();
        ASSERT_EQ(Encode(input), peer) << "length " << n;
        ASSERT_EQ(Decode(peer), input) << "length " << n;
    }
}

TEST(Base64, SkipsCharactersOutsideTheAlphabet) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7));
    const std::string plain = Encode(bytes);
    std::string wrapped;
    // The 300 bytes make 400 characters, so the text gets five full lines and a short one. Decode
    // also compares the sizes, so the size function must skip the line ends too.
    for (size_t i = 0; i < plain.size(); i += 76) wrapped += plain.substr(i, 76) + "\r\n";
    EXPECT_EQ(Decode(wrapped), bytes);
    EXPECT_EQ(Decode(" Zm9v\tYmFy!\n"), "foobar");
}

// An incomplete last group (1 to 3 characters) is dropped, in the decoder
// and in the size function alike.
TEST(Base64, IncompleteLastGroupIsDropped) {
    // Padding after a complete group must not shorten the result: "Zm9v" followed by a line break
    // and "=" still counts 3 bytes.
    const std::pair<const char*, std::string> cases[] = {
        {"Q", ""},           {"QQ", ""},          {"QUI", ""},
        {"Zm9vQQ", "foo"},   {"Zm9vQUI", "foo"},  {"Zm9v\nQ\n", "foo"},
        {"Zm9v\n=", "foo"},  {"Zm9v\n==", "foo"}, {"Zm9v =\n", "foo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Decode(c.first), c.second);
    }
}

TEST(Base64, EmptyTextDecodesToNothing) {
    CBase64 coder;
    // The preset values show that an empty text writes nothing, not even a terminator.
    char out[4] = {1, 2, 3, 4};
    EXPECT_EQ(coder.DecodeBuffer(const_cast<char*>(""), out), 0u);
    EXPECT_EQ(out[0], 1);
}

TEST(Base64, QuartetAndTriple) {
    CBase64 coder;
    // Has no room for a terminator, so the texts are built by length. For "M" (0x4D) the 6-bit
    // values are 19 and 16, giving T and Q, then two padding signs.
    char out[4];
    coder.EncodeByteTriple(const_cast<char*>("M"), 1, out);
    EXPECT_EQ(std::string(out, 4), "TQ==");
    coder.EncodeByteTriple(const_cast<char*>("Ma"), 2, out);
    EXPECT_EQ(std::string(out, 4), "TWE=");
    char bytes[3] = {0, 0, 0};
    EXPECT_EQ(coder.DecodeByteQuartet(const_cast<char*>("TWFu"), bytes), 3u);
    EXPECT_EQ(std::string(bytes, 3), "Man");
    EXPECT_EQ(coder.DecodeByteQuartet(const_cast<char*>("TWE="), bytes), 2u);
    EXPECT_EQ(coder.DecodeByteQuartet(const_cast<char*>("TQ=="), bytes), 1u);
    EXPECT_EQ(coder.EncodeFile(nullptr, nullptr), 0u);
    EXPECT_EQ(coder.DecodeFile(nullptr, nullptr), 0u);
}

TEST(Base64, UtilityWrappersRoundTrip) {
    std::string bytes("\x01\x02zelq\x00\xff", 8);
    // The wrappers return new[] memory that the caller must release, even for the empty text
    // below.
    char* text = CUtility::Base64Encode(&bytes[0], static_cast<int>(bytes.size()));
    EXPECT_STREQ(text, "AQJ6ZWxxAP8=");
    char* back = nullptr;
    const int n = CUtility::Base64Decode(text, &back);
    ASSERT_EQ(n, 8);
    EXPECT_EQ(std::string(back, n), bytes);
    // The zero after the data is not counted in n.
    EXPECT_EQ(back[n], '\0');
    delete[] text;
    delete[] back;

    char* empty = CUtility::Base64Encode(nullptr, 0);
    EXPECT_STREQ(empty, "");
    delete[] empty;
}

}  // namespace
