// Version comparison and the small text helpers.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "Utility.h"

namespace {

// The answers are 1 when the first version is newer, -1 when it is older and 0 when they are
// equal; 2 says that the number of parts differs, even where the values would match, as in 1.2 and
// 1.2.0.
TEST(CompareVersion, Table) {
    const struct {
        const char* current;
        const char* package;
        int expected;
    } cases[] = {
        {"1.2.10", "1.2.9", 1},          // numeric, not text order
        {"1.2.9", "1.2.10", -1},
        {"1.2", "1.2.0", 2},             // different number of parts
        {"1.0.0.5", "1.0.0.5", 0},
        {"1.10.0", "1.9.9", 1},
        {"2.0.0.0", "10.0.0.0", -1},
        {"01.002", "1.2", 0},            // leading zeros
        {"", "", 0},
        {"1..2", "1.0.2", 0},            // an empty part reads as 0
        {"1.2a", "1.2", 0},              // only the leading number counts
        {"1.x", "1.0", 0},               // no number reads as 0
        {"1.99999999999999999999999", "1.99999999999999999999998", 1},  // beyond int range
        {"1.2147483648", "1.2147483647", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUtility::CompareVersionEx(c.current, c.package), c.expected)
            << c.current << " vs " << c.package;
}

TEST(SplitText, SplitStringKeepsEmptyPieces) {
    using V = std::vector<std::string>;
    // The result has one piece more than there are separators, so empty text still gives one empty
    // piece and "a..b." gives four.
    EXPECT_EQ(CUtility::splitString("", '.'), V({""}));
    EXPECT_EQ(CUtility::splitString("a.b", '.'), V({"a", "b"}));
    EXPECT_EQ(CUtility::splitString("a..b.", '.'), V({"a", "", "b", ""}));
    EXPECT_EQ(CUtility::splitString(".", '.'), V({"", ""}));
}

TEST(SplitText, SplitStrAppends) {
    using V = std::vector<std::string>;
    V out{"keep"};
    // Unlike splitString, empty text adds nothing here, and what the vector already held stays in
    // front. The separator is matched as a whole string, so "<>" is one cut.
    CUtility::split_str("", ",", out);
    EXPECT_EQ(out, V({"keep"}));
    CUtility::split_str("a,,b", ",", out);
    EXPECT_EQ(out, V({"keep", "a", "", "b"}));
    V multi;
    CUtility::split_str("x<>y<>", "<>", multi);
    EXPECT_EQ(multi, V({"x", "y", ""}));
}

TEST(TextHelpers, UpperCaseDomainAndLevel) {
    EXPECT_EQ(CUtility::toUpperCase("abc-Z9\xe4"), "ABC-Z9\xe4");
    const std::pair<const char*, const char*> domains[] = {
        {"https://ebank.example.cn:8443/login?x=1", "ebank.example.cn:8443"},
        {"http://host", "host"},
        {"host/path", "host"},
        {"file:///tmp/a", ""},
        {"", ""},
    };
    for (const auto& d : domains) EXPECT_EQ(CUtility::GetDomainFromUrl(d.first), d.second);
    const char* levels[] = {"UNKNOWN", "DEBUG", "INFO", "WARNING", "ERROR", "UNKNOWN"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(CUtility::LevelToString(i), levels[i]);
    EXPECT_EQ(CUtility::LevelToString(-1), "UNKNOWN");
}

TEST(TextHelpers, CookieParam) {
    const std::string cookie = "a=1; SESSION=x9; b=2";
    // The name includes its equals sign and is matched without regard to case; the value runs to
    // the next semicolon or to the end of the cookie.
    EXPECT_EQ(CUtility::GetCookieParam(cookie, "session="), "x9");
    EXPECT_EQ(CUtility::GetCookieParam(cookie, "b="), "2");
    EXPECT_EQ(CUtility::GetCookieParam(cookie, "missing="), "");
    EXPECT_EQ(CUtility::GetCookieParam("", "a="), "");
}

TEST(TextHelpers, WideTextConversions) {
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::wstring wide;
    CUtility::ConvertUTF8ToUnicode("网银 ok", wide);
    EXPECT_EQ(wide, L"网银 ok");
    char* utf8 = nullptr;
    // Nine bytes are two characters of three bytes, a blank and two letters; the terminator is not
    // counted. The buffer belongs to the caller, who frees it with delete[].
    EXPECT_EQ(CUtility::ConvertUnicodeToUTF8(L"网银 ok", utf8), 9);
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "网银 ok");
    delete[] utf8;

    // Invalid input: the wide text stays, the narrow result is -1 and null.
    std::wstring kept = L"kept";
    CUtility::ConvertUTF8ToUnicode("\xff\xfe", kept);
    EXPECT_EQ(kept, L"kept");
    // Starting from a non-null pointer proves that the failing call itself sets it to null.
    utf8 = reinterpret_cast<char*>(1);
    // 0xD800 is half of a surrogate pair and has no UTF-8 form.
    EXPECT_EQ(CUtility::ConvertUnicodeToUTF8(std::wstring(1, static_cast<wchar_t>(0xD800)), utf8),
              -1);
    EXPECT_EQ(utf8, nullptr);
    setlocale(LC_CTYPE, "C");
}

}  // namespace
