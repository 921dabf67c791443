/*
 * Checks and derives calendar values and turns a date into its eight-digit text. A date passes
 * isValidDate before anything is computed from it, so setData either stores the date with its day
 * of year and weekday or changes nothing. Output goes through C_CK_DATE, which has a narrower year
 * range of its own and yields an empty array for a date outside it.
 */
#include "CDateTime.h"

#include <cstdio>

namespace {

int monthLength(int year, int month) {
  static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && CDateTime::isLeapYear(year)) return 29;
  return kLengths[month - 1];
}

}  // namespace

bool CDateTime::isLeapYear(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

bool CDateTime::isValidDate(int year, int month, int day) {
  return year > 0 && month >= 1 && month <= 12 && day >= 1 && day <= monthLength(year, month);
}

bool CDateTime::isValidTime(int hour, int minute, int second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

int CDateTime::getDayOfYear(int year, int month, int day) {
  if (!isValidDate(year, month, day)) return 0;
  // For 1 March 2024 the sum is 1 + 31 + 29 = 61.
  int total = day;
  for (int m = 1; m < month; ++m) total += monthLength(year, m);
  return total;
}

int CDateTime::getDayOfWeek(int year, int month, int day) {
  if (!isValidDate(year, month, day)) return 0;
  int c = year / 100;
  int y = year % 100;
  int m = month;
  // January and February count as months 13 and 14 of the year before, so January 2000 becomes y =
  // 99, c = 19, m = 13.
  if (m < 3) {
    m += 12;
    if (y == 0) {
      y = 99;
      c -= 1;
    } else {
      y -= 1;
    }
  }
  // Zeller's congruence, shifted so that 0 is Sunday. 15 March 2024 gives 5 + 24 + 6 + 10 + 15 -
  // 40 - 1 = 19, and 19 % 7 = 5, a Friday. The -2 * c term can make the sum negative, and % would
  // then give a negative remainder, hence the loop.
  int w = c / 4 + y + y / 4 + 26 * (m + 1) / 10 + day - 2 * c - 1;
  while (w < 0) w += 7;
  return w % 7;
}

int CDateTime::setData(int year, int month, int day) {
  if (!isValidDate(year, month, day)) return 0;
  year_ = year;
  month_ = month;
  day_ = day;
  dayOfYear_ = getDayOfYear(year, month, day);
  dayOfWeek_ = getDayOfWeek(year, month, day);
  return 1;
}

int CDateTime::setTime(int hour, int minute, int second) {
  if (!isValidTime(hour, minute, second)) return 0;
  hour_ = hour;
  minute_ = minute;
  second_ = second;
  return 1;
}

C_CK_DATE CDateTime::toCK_DATE() const {
  C_CK_DATE date;
  date.setDate(year_, month_, day_);
  return date;
}

bool CDateTime::operator>(const CDateTime& other) const {
  // Most significant field first: the first difference decides, and equal values are not greater.
  const int mine[6] = {year_, month_, day_, hour_, minute_, second_};
  const int theirs[6] = {other.year_, other.month_, other.day_, other.hour_, other.minute_, other.second_};
  for (int i = 0; i < 6; ++i)
    if (mine[i] != theirs[i]) return mine[i] > theirs[i];
  return false;
}

int C_CK_DATE::setDate(int year, int month, int day) {
  if (year < 1901 || year > 9998 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  year_ = year;
  month_ = static_cast<unsigned short>(month);
  day_ = static_cast<unsigned short>(day);
  return 1;
}

ByteArray C_CK_DATE::data() const {
  if (year_ < 1901 || year_ > 9998 || month_ < 1 || month_ > 12 || day_ < 1 || day_ > 31) return ByteArray();
  // Eight digits and the terminating zero; only the digits are returned.
  char text[9];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(year_), static_cast<unsigned>(month_),
                static_cast<unsigned>(day_));
  return ByteArray(reinterpret_cast<const unsigned char*>(text), 8);
}
