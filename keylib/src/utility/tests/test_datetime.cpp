/*
 * Checks calendar arithmetic on two levels: the static CDateTime functions working on plain
 * numbers, then the CDateTime and C_CK_DATE objects that hold a date. Tables pin the edge cases,
 * and a day-by-day walk compares weekday and day of year with timegm. Setters answer 1 for
 * accepted and 0 for refused, and the object tests expect a refused call to leave the earlier
 * value in place. The helper at() builds comparison values through those setters, so it depends on
 * them working.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "CDateTime.h"

namespace {

std::string str(const ByteArray& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }

TEST(CDateTimeCalendar, LeapYearsAndValidity) {
  struct Leap {
    int year;
    bool leap;
  };
  // A century year is a leap year only when 400 divides it, so 2000 passes and 1900 does not.
  for (const Leap& c : {Leap{2000, true}, Leap{1900, false}, Leap{2024, true}, Leap{2023, false}}) {
    EXPECT_EQ(CDateTime::isLeapYear(c.year), c.leap) << c.year;
  }
  struct Date {
    int y, m, d;
    bool valid;
  };
  const Date dates[] = {{2023, 2, 29, false}, {2024, 2, 29, true}, {2024, 4, 31, false}, {0, 1, 1, false},
                        {2024, 13, 1, false}, {2024, 0, 1, false}, {2024, 1, 0, false},  {9999, 12, 31, true}};
  for (const Date& c : dates) {
    EXPECT_EQ(CDateTime::isValidDate(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
  }
  struct Time {
    int h, m, s;
    bool valid;
  };
  for (const Time& c : {Time{23, 59, 59, true}, Time{24, 0, 0, false}, Time{12, 60, 0, false},
                        Time{0, 0, 60, false}, Time{-1, 0, 0, false}}) {
    EXPECT_EQ(CDateTime::isValidTime(c.h, c.m, c.s), c.valid) << c.h << ":" << c.m << ":" << c.s;
  }
}

TEST(CDateTimeCalendar, DayOfYearAndWeekTable) {
  struct Case {
    int y, m, d, dayOfYear, dayOfWeek;
  };
  // Weekdays count from Sunday as 0, so 2024-01-07 gives 0. The invalid 2023-02-30 gives 0 as
  // well; only its day of year, also 0, tells the two apart. For 2024-03-01 the day is 31 + 29 + 1
  // = 61.
  const Case cases[] = {
      {2024, 3, 1, 61, 5}, {2023, 3, 1, 60, 3}, {2024, 12, 31, 366, 2}, {2024, 1, 1, 1, 1},
      {2000, 2, 29, 60, 2}, {2024, 1, 7, 7, 0}, {2023, 2, 30, 0, 0},    {1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(CDateTime::getDayOfYear(c.y, c.m, c.d), c.dayOfYear);
    EXPECT_EQ(CDateTime::getDayOfWeek(c.y, c.m, c.d), c.dayOfWeek);
  }
}

// The weekday formula must agree with the C library's calendar for every day
// of a range of years, including the century years around the January and
// February shift.
TEST(CDateTimeCalendar, WeekdayAgreesWithTimegm) {
  for (int year : {1900, 1970, 1999, 2000, 2001, 2023, 2024, 2100, 2400, 9999}) {
    for (int month = 1; month <= 12; ++month) {
      // The first invalid day ends the month, so February stops after 29 in 2024 and after 28 in
      // 2023.
      for (int day = 1; CDateTime::isValidDate(year, month, day); ++day) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = 12;
        // timegm works in UTC and fills in tm_wday and tm_yday, so the local time zone cannot
        // shift the day.
        timegm(&tm);
        ASSERT_EQ(CDateTime::getDayOfWeek(year, month, day), tm.tm_wday) << year << "-" << month << "-" << day;
        ASSERT_EQ(CDateTime::getDayOfYear(year, month, day), tm.tm_yday + 1);
      }
    }
  }
}

TEST(CDateTimeObject, DefaultAndRefusedChanges) {
  CDateTime t;
  EXPECT_EQ(t.year(), 1900);
  EXPECT_EQ(t.month(), 1);
  EXPECT_EQ(t.day(), 1);
  EXPECT_EQ(t.dayOfYear(), 1);
  EXPECT_EQ(t.dayOfWeek(), 1);
  EXPECT_EQ(t.setData(2023, 2, 29), 0);
  EXPECT_EQ(t.setTime(24, 0, 0), 0);
  EXPECT_EQ(t.year(), 1900);
  EXPECT_EQ(t.hour(), 0);
  EXPECT_EQ(t.setData(2024, 3, 5), 1);
  EXPECT_EQ(t.setTime(13, 14, 15), 1);
  EXPECT_EQ(t.dayOfYear(), 65);
  EXPECT_EQ(t.dayOfWeek(), 2);
  EXPECT_EQ(t.second(), 15);
}

// The setter results are dropped, so callers must pass a valid date and time; a refused part would
// keep its default.
CDateTime at(int y, int mo, int d, int h, int mi, int s) {
  CDateTime t;
  t.setData(y, mo, d);
  t.setTime(h, mi, s);
  return t;
}

TEST(CDateTimeObject, LaterThanTable) {
  struct Case {
    CDateTime a, b;
    bool later;
  };
  // The highest differing field decides: February 1 at midnight is later than January 31 at
  // 23:59:59 although its day and hour are smaller. Equal values are not later.
  const Case cases[] = {
      {at(2024, 1, 1, 0, 0, 1), at(2024, 1, 1, 0, 0, 0), true},
      {at(2024, 1, 1, 0, 0, 0), at(2024, 1, 1, 0, 0, 0), false},
      {at(2023, 12, 31, 23, 59, 59), at(2024, 1, 1, 0, 0, 0), false},
      {at(2024, 2, 1, 0, 0, 0), at(2024, 1, 31, 23, 59, 59), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a > c.b, c.later);
}

TEST(CKDate, SetDateAndData) {
  struct Case {
    int y, m, d, result;
    const char* data;
  };
  // The years 1900 and 9999 are refused here although CDateTime accepts both. The day is not held
  // to the month's length: February 31 is stored, while day 32 is refused.
  const Case cases[] = {{1900, 1, 1, 0, ""},          {9999, 1, 1, 0, ""},          {2024, 2, 31, 1, "20240231"},
                        {2024, 3, 5, 1, "20240305"},  {1901, 1, 1, 1, "19010101"},  {9998, 12, 31, 1, "99981231"},
                        {2024, 13, 1, 0, ""},         {2024, 1, 32, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    C_CK_DATE date;
    EXPECT_EQ(date.setDate(c.y, c.m, c.d), c.result);
    EXPECT_EQ(str(date.data()), c.data);
  }
  EXPECT_TRUE(C_CK_DATE().data().isEmpty());
  // A default CDateTime stands at 1900-01-01, a year setDate refuses, so the converted date stays
  // empty.
  EXPECT_TRUE(CDateTime().toCK_DATE().data().isEmpty());
  EXPECT_EQ(str(at(2024, 3, 5, 1, 2, 3).toCK_DATE().data()), "20240305");
}

}  // namespace
