// Bytes kept in a text column: the encoding's alphabet, round trips of
// random blocks within allocBuffer's size, decoding errors and sizes that an
// int cannot hold.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CppSQLite3.h"
#include "TestSupport.h"

namespace {

// Any exception other than CppSQLite3Exception passes through and fails the test. The "nothing
// thrown" text makes a comparison with an expected message fail readably when `body` simply
// returns.
std::string ThrownText(const std::function<void()>& body) {
    try {
        body();
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.errorCode(), 1000);
        return e.errorMessage();
    }
    return "nothing thrown";
}

// The encoded text of `raw`, checked for zero bytes and quotes.
std::string EncodedOf(const std::vector<unsigned char>& raw) {
    CppSQLite3Binary binary;
    binary.setBinary(raw.data(), static_cast<int>(raw.size()));
    const std::string text = reinterpret_cast<const char*>(binary.getEncoded());
    EXPECT_EQ(text.find('\''), std::string::npos);
    // The + 1 counts the terminating zero, which has to fit in the computed size as well.
    EXPECT_LE(static_cast<long long>(text.size()) + 1, CppSQLite3Binary::BufferSizeFor(raw.size()));
    return text;
}

// A text that cannot be decoded makes one of these calls throw, and the exception passes through
// to the caller; BadTextsAndSizesThrow depends on that.
std::vector<unsigned char> DecodedOf(const std::string& text) {
    CppSQLite3Binary binary;
    binary.setEncoded(reinterpret_cast<const unsigned char*>(text.c_str()));
    const int nLen = binary.getBinaryLength();
    const unsigned char* p = binary.getBinary();
    return std::vector<unsigned char>(p, p + nLen);
}

}  // namespace

TEST(SqliteBinary, EscapedBytesRoundTrip) {
    const std::vector<unsigned char> raw = {0x00, 0x01, 0x27};
    const std::string text = EncodedOf(raw);
    EXPECT_EQ(text.size(), strlen(text.c_str()));  // no zero byte inside
    // Base 2 is the first whose escaped values (2, 3, 41) do not occur.
    EXPECT_EQ(testsupport::ToHex(text), "02feff25");
    // The first byte of the text is the base, and each later byte is the raw one minus that base
    // modulo 256: 0x00 gives fe, 0x01 gives ff and 0x27 gives 25. The values to avoid follow from
    // the same sum: 0 + 2, 1 + 2 and 39 + 2.
    EXPECT_EQ(DecodedOf(text), raw);
}

// An empty block still needs a text of its own, because the empty text is refused as undecodable
// in BadTextsAndSizesThrow.
TEST(SqliteBinary, NothingEncodesToX) {
    EXPECT_EQ(EncodedOf({}), "x");
    EXPECT_TRUE(DecodedOf("x").empty());
    CppSQLite3Binary fresh;  // holding nothing at all
    EXPECT_STREQ(reinterpret_cast<const char*>(fresh.getEncoded()), "x");
    EXPECT_EQ(fresh.getBinaryLength(), 0);
}

TEST(SqliteBinary, RandomBlocksRoundTripWithinTheBlockSize) {
    // The fixed seed gives the same blocks on every run, so a failing round can be repeated.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 300; ++round) {
        // The first ten rounds take the lengths 0 to 9 in order, so the smallest blocks are sure
        // to be covered; later ones range from 0 to 4096.
        const size_t nLen = round < 10 ? round : rng() % 4097;
        std::vector<unsigned char> raw(nLen);
        // Half the blocks from few values, so the escapes are frequent.
        const unsigned nSpread = round % 2 ? 256 : 4;
        // With a spread of 4 the bytes are 0, 13, 26 and 39, which include the zero byte and the
        // quote (39 is 0x27).
        for (auto& b : raw) b = static_cast<unsigned char>(rng() % nSpread * (nSpread == 4 ? 13 : 1));
        CppSQLite3Binary binary;
        // The caller writes the raw bytes straight into this block and getEncoded() later turns
        // them into text in the same place, so the block must have room for the longer text from
        // the start.
        unsigned char* pBlock = binary.allocBuffer(static_cast<int>(nLen));
        if (nLen) memcpy(pBlock, raw.data(), nLen);
        const unsigned char* pText = binary.getEncoded();
        ASSERT_EQ(pText, pBlock) << "encoded in place";
        ASSERT_LE(strlen(reinterpret_cast<const char*>(pText)) + 1, CppSQLite3Binary::BufferSizeFor(nLen));
        ASSERT_EQ(strchr(reinterpret_cast<const char*>(pText), '\''), nullptr);
        // The object now holds text, yet the length must be that of the raw bytes, and getBinary()
        // must bring those bytes back.
        ASSERT_EQ(binary.getBinaryLength(), static_cast<int>(nLen));
        ASSERT_EQ(std::vector<unsigned char>(binary.getBinary(), binary.getBinary() + nLen), raw) << nLen;
    }
}

TEST(SqliteBinary, BlocksBeyondEightMillionBytes) {
    // Where 257 * length no longer fits an int.
    const int nLen = 9'000'000;
    std::vector<unsigned char> raw(nLen);
    std::mt19937 rng(7);
    for (auto& b : raw) b = static_cast<unsigned char>(rng());
    CppSQLite3Binary binary;
    binary.setBinary(raw.data(), nLen);
    const size_t nText = strlen(reinterpret_cast<const char*>(binary.getEncoded()));
    EXPECT_GT(nText, static_cast<size_t>(nLen));
    // The LL suffix keeps the product in 64 bits; the limit here comes to 9,106,302 bytes.
    EXPECT_LE(static_cast<long long>(nText) + 1, 3 + 257LL * nLen / 254);
    // Must stop the test on a mismatch, since memcmp below reads nLen bytes from the decoded
    // block.
    ASSERT_EQ(binary.getBinaryLength(), nLen);
    EXPECT_EQ(memcmp(binary.getBinary(), raw.data(), nLen), 0);
}

TEST(SqliteBinary, BadTextsAndSizesThrow) {
    // In the first text the escape byte 0x01 comes last; in the second and fourth it is followed
    // by 0x04 and 0x7f; the third ends in three of them, leaving the last without a partner. The
    // final text lacks even a base byte.
    const char* const bad[] = {"a\x01", "a\x01\x04", "ab\x01\x01\x01", "\x10z\x01\x7f", ""};
    for (const char* text : bad) {
        EXPECT_EQ(ThrownText([&] { DecodedOf(text); }), "CPPSQLITE_ERROR[1000]: Cannot decode binary")
            << testsupport::ToHex(std::string(text));
    }
    const std::string noMemory = "CPPSQLITE_ERROR[1000]: Cannot allocate memory";
    // 2,130,000,000 fits an int by itself, but grown by 257/254 it is about 2,155,157,480 and does
    // not.
    for (int nLen : {INT_MAX, 2'130'000'000, -1}) {
        CppSQLite3Binary binary;
        EXPECT_EQ(ThrownText([&] { binary.allocBuffer(nLen); }), noMemory) << nLen;
        // A refused allocation leaves the object empty and still usable.
        EXPECT_EQ(binary.getBinaryLength(), 0);
    }
}

TEST(SqliteBinary, TextColumnKeepsTheBytes) {
    testsupport::ScratchDir dir{"sqlite-binary"};
    CppSQLite3DB db;
    db.open(dir.file("b.db").c_str());
    db.execDML("create table b(v TEXT)");
    const std::vector<unsigned char> raw = {0x27, 0x00, 0x27, 0x01, 0xff, 0x28};
    CppSQLite3Binary binary;
    binary.setBinary(raw.data(), static_cast<int>(raw.size()));
    CppSQLite3Buffer sql;
    // Plain %s adds no escaping, so this statement holds together only because the encoded text
    // contains neither a quote nor a zero byte.
    db.execDML(sql.format("insert into b values('%s')", binary.getEncoded()));
    CppSQLite3Query q = db.execQuery("select v from b");
    CppSQLite3Binary back;
    back.setEncoded(reinterpret_cast<const unsigned char*>(q.getStringField(0)));
    // Checked with ASSERT because the next line reads raw.size() bytes from the decoded block.
    ASSERT_EQ(back.getBinaryLength(), static_cast<int>(raw.size()));
    EXPECT_EQ(std::vector<unsigned char>(back.getBinary(), back.getBinary() + raw.size()), raw);
}
