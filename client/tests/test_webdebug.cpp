// Debug switch: on only inside its date window, for this machine's client
// serial, and never after the clock went back behind the last-use stamp.
// Files are enciphered by the openssl program; the clock is never touched:
// stamps are written ahead of or behind the real time instead.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "ClientDefine.h"
#include "TestSupport.h"
#include "Utility.h"
#include "Webdebugable.h"

using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

const char kStampName[] = "2a061644-08c6-4bd7-bf74-ef9f13a8ea71";

// Local calendar date `offset` days from today, "%Y-%m-%d".
std::string Day(int offset) {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // mktime carries a day outside the month into the neighbouring one: on 3 March of a common
    // year, offset -7 gives day -4, which becomes 24 February.
    local.tm_mday += offset;
    local.tm_hour = 12;  // noon keeps daylight-saving changes out of the way
    // The flag copied from today would be wrong for a date across a daylight-saving change; -1 has
    // mktime work it out for the target day.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    localtime_r(&when, &local);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so a char with its high bit set has
    // to go through unsigned char first.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

class DebugSwitch : public testing::Test {
protected:
    void SetUp() override {
        // The stamp's folder has to be there beforehand: the switch does not create it, as
        // StampFolderThatDoesNotExist shows.
        ASSERT_EQ(mkdir(config_.c_str(), 0700), 0);
        WriteAll(dir_.file("localinfo"), "machine under test\n");
        // The expected serial is built by openssl, independently of the client code: SM3 over the
        // file's bytes, newline included, then SM3 over that hex text with the fixed suffix.
        // Changing the localinfo text means changing it in both places.
        serial_ = testsupport::OpensslSm3Hex(testsupport::OpensslSm3Hex("machine under test\n") +
                                             "Marovia网银客户端0022");
        // SM3 yields 256 bits, so 64 hex digits. A failed openssl run stops the test here rather
        // than letting the "off" cases pass with a useless serial.
        ASSERT_EQ(serial_.size(), 64u);
    }

    void WriteDebugFile(const std::string& body, const std::string& key = CLIENT_FILE_KEY) {
        const std::string cipher =
            testsupport::OpensslSm4Encrypt("<?xml version=\"1.0\"?><debug>" + body + "</debug>", key);
        // A fatal assertion in a helper returns from the helper alone; the calling test is marked
        // failed but runs on.
        ASSERT_FALSE(cipher.empty());
        WriteAll(dir_.file("webdebug.xml"), cipher);
    }
    void WriteWindow(const std::string& start, const std::string& end, const std::string& finger) {
        WriteDebugFile("<StartTime>" + start + "</StartTime><EndTime>" + end +
                       "</EndTime><FingerMark>" + finger + "</FingerMark>");
    }
    std::string Stamp() const { return config_ + "/" + kStampName; }
    // The -1 default lies below any current time, so a missing key fails the callers' lower-bound
    // checks. std::stoll throws on text that is no number, so call this where a numeric stamp is
    // expected.
    long long StampValue() const {
        return std::stoll(CUtility::GetPrivateProfileString("Webdebug", "LastUseTime", "-1", Stamp()));
    }
    void SetStamp(long long value) {
        WriteAll(Stamp(), "[Webdebug]\nLastUseTime=" + std::to_string(value) + "\n");
    }

    // Declaration order matters: the members below take their paths from dir_, so it must be built
    // first, and it is destroyed after them.
    testsupport::ScratchDir dir_;
    testsupport::ScopedCwd cwd_{dir_.path()};
    std::string config_ = dir_.file("config");
    testsupport::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.c_str()};
    std::string serial_;
};

// Both ends of the window are inclusive, so Day(0) as start and end is on for the whole of today.
// The fingerprint is compared with case, and the two unreadable dates behave differently: a bad
// start is ignored, a bad end turns the switch off.
TEST_F(DebugSwitch, DateWindowAndFingerprint) {
    const struct {
        const char* name;
        std::string start, end, finger;
        bool on;
    } cases[] = {
        {"yesterday to today", Day(-1), Day(0), serial_, true},
        {"today only", Day(0), Day(0), serial_, true},
        {"today to next week", Day(0), Day(7), serial_, true},
        {"ended yesterday", Day(-7), Day(-1), serial_, false},
        {"starts tomorrow", Day(1), Day(7), serial_, false},
        {"another machine", Day(-1), Day(1), std::string(64, 'A'), false},
        {"serial in lower case", Day(-1), Day(1), Lower(serial_), false},
        {"unreadable start bounds nothing", "soon", Day(1), serial_, true},
        {"unreadable end closes the window", Day(-1), "later", serial_, false},
        {"empty fingerprint", Day(-1), Day(1), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a stamp, so window and fingerprint alone decide. The result is
        // ignored because the first case has no file to remove.
        unlink(Stamp().c_str());
        WriteWindow(c.start, c.end, c.finger);
        EXPECT_EQ(CWebdebugable().IsDebugable(), c.on);
    }
}

TEST_F(DebugSwitch, MissingElementsTurnItOff) {
    const std::string window = "<StartTime>" + Day(-1) + "</StartTime><EndTime>" + Day(1) + "</EndTime>";
    WriteDebugFile(window);
    EXPECT_FALSE(CWebdebugable().IsDebugable());
    // An absent StartTime turns the switch off, unlike the unreadable one in the table above,
    // which is let through.
    WriteDebugFile("<EndTime>" + Day(1) + "</EndTime><FingerMark>" + serial_ + "</FingerMark>");
    EXPECT_FALSE(CWebdebugable().IsDebugable());
    // The same elements, now complete, turn it on, which shows that the refusals above came from
    // the missing ones.
    WriteDebugFile(window + "<FingerMark>" + serial_ + "</FingerMark>");
    EXPECT_TRUE(CWebdebugable().IsDebugable());
}

TEST_F(DebugSwitch, NoFileOrForeignKeyLeavesTheStampAlone) {
    EXPECT_FALSE(CWebdebugable().IsDebugable());
    EXPECT_FALSE(CUtility::IsFileExist(Stamp().c_str()));
    // Window and serial are both valid here, so the key is the one thing that can cause the
    // refusal.
    WriteDebugFile("<StartTime>" + Day(-1) + "</StartTime><EndTime>" + Day(1) +
                       "</EndTime><FingerMark>" + serial_ + "</FingerMark>",
                   "00112233445566778899AABBCCDDEEFF");
    EXPECT_FALSE(CWebdebugable().IsDebugable());
    EXPECT_FALSE(CUtility::IsFileExist(Stamp().c_str()));
}

TEST_F(DebugSwitch, NoLocalinfoMeansNoSerialAndOff) {
    WriteWindow(Day(-1), Day(1), serial_);
    ASSERT_EQ(unlink(dir_.file("localinfo").c_str()), 0);
    EXPECT_FALSE(CWebdebugable().IsDebugable());
}

TEST_F(DebugSwitch, StampAheadOfNowKeepsItOffUntilTheClockCatchesUp) {
    WriteWindow(Day(-1), Day(1), serial_);
    // Taken before the check, so a stamp written by it must lie between this value and a later
    // time() call.
    const long long now = time(nullptr);
    // A successful check moves the stamp to now.
    ASSERT_TRUE(CWebdebugable().IsDebugable());
    EXPECT_GE(StampValue(), now);
    EXPECT_LE(StampValue(), static_cast<long long>(time(nullptr)));

    // As if the clock had been set back an hour behind the last use.
    SetStamp(now + 3600);
    EXPECT_FALSE(CWebdebugable().IsDebugable());
    // Window and serial still match, so this direct call pins the refusal on the stamp.
    EXPECT_FALSE(CWebdebugable().TimeRight());
    EXPECT_EQ(StampValue(), now + 3600);  // a failed check leaves the stamp

    // Clock forward again (the stamp behind now): on, stamp moved.
    SetStamp(now - 10);
    EXPECT_TRUE(CWebdebugable().IsDebugable());
    EXPECT_GE(StampValue(), now);
}

// The stamp is absent at the start, so a value of at least now proves that a check refused for its
// dates still wrote it. A missing or undecipherable debug file, by contrast, writes none.
TEST_F(DebugSwitch, StampIsWrittenEvenWhenTheWindowFails) {
    WriteWindow(Day(-7), Day(-1), serial_);
    const long long now = time(nullptr);
    EXPECT_FALSE(CWebdebugable().IsDebugable());
    EXPECT_GE(StampValue(), now);
    EXPECT_LE(StampValue(), static_cast<long long>(time(nullptr)));
}

// A stamp file that exists but gives no usable number keeps the switch off and is left byte for
// byte as it was; an absent file counts as a first use. The 23-digit value exceeds what 64 bits
// can hold.
TEST_F(DebugSwitch, BrokenStampFiles) {
    WriteWindow(Day(-1), Day(1), serial_);
    const struct {
        const char* name;
        const char* contents;
    } cases[] = {
        {"no LastUseTime", "[Webdebug]\nOther=1\n"},
        {"empty value", "[Webdebug]\nLastUseTime=\n"},
        {"not a number", "[Webdebug]\nLastUseTime=yesterday\n"},
        {"out of range", "[Webdebug]\nLastUseTime=99999999999999999999999\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(Stamp(), c.contents);
        EXPECT_FALSE(CWebdebugable().IsDebugable());
        EXPECT_EQ(ReadAll(Stamp()), c.contents);
    }
    // A removed stamp file is made again by the next check.
    ASSERT_EQ(unlink(Stamp().c_str()), 0);
    EXPECT_TRUE(CWebdebugable().IsDebugable());
    EXPECT_TRUE(CUtility::IsFileExist(Stamp().c_str()));
}

TEST_F(DebugSwitch, StampFolderThatDoesNotExist) {
    WriteWindow(Day(-1), Day(1), serial_);
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", dir_.file("absent").c_str());
    EXPECT_TRUE(CWebdebugable().IsDebugable());
    // The second check shows that a stamp which could not be written does not count against later
    // ones.
    EXPECT_TRUE(CWebdebugable().IsDebugable());
    EXPECT_FALSE(CUtility::IsFileExist(dir_.file("absent/" + std::string(kStampName)).c_str()));
}

TEST_F(DebugSwitch, StampPathFallsBackToHomeThenProgramFolder) {
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    const std::string home = dir_.file("home");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    {
        // The inner scope ends this HOME setting before the next one removes the variable.
        testsupport::ScopedEnv homeEnv("HOME", home.c_str());
        EXPECT_EQ(CWebdebugable::StampFilePath(), home + "/.config/" + kStampName);
        // No debug file exists in this test: TimeRight by itself creates the stamp.
        EXPECT_TRUE(CWebdebugable().TimeRight());
        EXPECT_TRUE(CUtility::IsFileExist((home + "/.config/" + kStampName).c_str()));
    }
    testsupport::ScopedEnv noHome("HOME", nullptr);
    // With neither variable set the path is the bare file name, which resolves against the current
    // directory.
    EXPECT_EQ(CWebdebugable::StampFilePath(), kStampName);
}

TEST(CompareTime, ByCalendarDateOnly) {
    auto make = [](int y, int m, int d, int hour) {
        struct tm t = {};
        // struct tm counts years from 1900 and months from 0, so 1 May 2024 is stored as 124, 4,
        // 1.
        t.tm_year = y - 1900;
        t.tm_mon = m - 1;
        t.tm_mday = d;
        t.tm_hour = hour;
        return t;
    };
    CWebdebugable w;
    EXPECT_EQ(w.CompareTime(make(2024, 5, 1, 0), make(2024, 5, 1, 23)), 0);
    EXPECT_EQ(w.CompareTime(make(2024, 5, 1, 23), make(2024, 5, 2, 0)), -1);
    // The month outranks the day: 1 June is later than 31 May although 1 is less than 31. The next
    // line checks the same for year over month.
    EXPECT_EQ(w.CompareTime(make(2024, 6, 1, 0), make(2024, 5, 31, 0)), 1);
    EXPECT_EQ(w.CompareTime(make(2023, 12, 31, 0), make(2024, 1, 1, 0)), -1);
    struct tm zero = {};
    EXPECT_EQ(w.CompareTime(zero, make(1900, 1, 1, 0)), -1);  // day 0 of month 0
}

}  // namespace
