/*
 * Pairs a full date and time with the narrower date form used for attribute values. CDateTime is
 * filled by setData and setTime, independently of each other, and toCK_DATE copies only its date
 * part.
 */
#ifndef TUVK_CDATETIME_H
#define TUVK_CDATETIME_H

#include "ByteArray.h"

// The PKCS#11 CK_DATE form of a date: eight ASCII digits YYYYMMDD.
class C_CK_DATE {
 public:
  int setDate(int year, int month, int day);
  ByteArray data() const;

  long long year() const { return year_; }
  unsigned short month() const { return month_; }
  unsigned short day() const { return day_; }

 private:
  // Zeros mean no date was accepted yet; data() then returns an empty array.
  long long year_ = 0;
  unsigned short month_ = 0;
  unsigned short day_ = 0;
};

// Calendar date and time of day of a certificate's validity (UTC, proleptic
// Gregorian, no time zones).
class CDateTime {
 public:
  static bool isLeapYear(int year);
  static bool isValidDate(int year, int month, int day);
  static bool isValidTime(int hour, int minute, int second);
  static int getDayOfYear(int year, int month, int day);
  static int getDayOfWeek(int year, int month, int day);

  int setData(int year, int month, int day);
  int setTime(int hour, int minute, int second);

  int year() const { return year_; }
  int month() const { return month_; }
  int day() const { return day_; }
  int hour() const { return hour_; }
  int minute() const { return minute_; }
  int second() const { return second_; }
  int dayOfWeek() const { return dayOfWeek_; }
  int dayOfYear() const { return dayOfYear_; }

  C_CK_DATE toCK_DATE() const;
  bool operator>(const CDateTime& other) const;

 private:
  // The initial date, 1 January 1900, was a Monday, so the derived fields agree with it. Its year
  // is below the 1901 that C_CK_DATE accepts, so a CDateTime never set converts to an empty date.
  int year_ = 1900;
  int month_ = 1;
  int day_ = 1;
  int dayOfYear_ = 1;
  int dayOfWeek_ = 1;
  int hour_ = 0;
  int minute_ = 0;
  int second_ = 0;
};

#endif
