#include "settings/time_stamp.h"

#include <locale.h>
#include <stdlib.h>

#include "gtest/gtest.h"

namespace korvelin {
namespace {

bool LocaleInstalled(const char* name) {
  locale_t l = newlocale(LC_TIME_MASK, name, static_cast<locale_t>(0));
  if (l == static_cast<locale_t>(0)) return false;
  freelocale(l);
  return true;
}

// Each test runs in its own process (CTest), so the environment may be changed here.
void UseLocale(const char* name) {
  unsetenv("LC_TIME");
  unsetenv("LANG");
  setenv("LC_ALL", name, 1);
  InitTimeStampFormats();
}

// Friday 2026-12-18 14:05:09.250
LocalTime SampleTime() {
  LocalTime t;
  t.year = 2026;
  t.month = 12;
  t.day_of_week = 5;
  t.day = 18;
  t.hour = 14;
  t.minute = 5;
  t.second = 9;
  t.milliseconds = 250;
  return t;
}

TEST(TimeStampTest, DateOneSpaceTimeInTheUsersLocale) {
  struct Case {
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "18.12.2026 14:05:09"},
      {"en_GB.UTF-8", "18/12/26 14:05:09"},  // its short date has a two-digit year
      {"en_US.UTF-8", "12/18/2026 02:05:09 PM"},
      {"C", "12/18/26 14:05:09"},
  };
  int ran = 0;
  for (const Case& c : cases) {
    if (!LocaleInstalled(c.locale)) continue;
    SCOPED_TRACE(c.locale);
    UseLocale(c.locale);
    std::u16string expected(c.expected, c.expected + strlen(c.expected));
    EXPECT_EQ(FormatTimeStamp(SampleTime()), expected);
    ++ran;
  }
  if (ran < 2) GTEST_SKIP() << "locales missing; scripts/setup.sh generates them";
}

TEST(TimeStampTest, AnUninstalledLocaleFallsBackToC) {
  UseLocale("xx_YY.UTF-8");
  EXPECT_EQ(DatePicture(), "%m/%d/%y");
  EXPECT_EQ(FormatTimeStamp(SampleTime()), u"12/18/26 14:05:09");
}

TEST(TimeStampTest, APartThatCannotBeRenderedStaysEmpty) {
  UseLocale("C");
  struct Case {
    const char* date_picture;
    const char* time_picture;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"%Q.%m", "%H:%M", u" 14:05"},    // an unknown directive
      {"%d.%m.%", "%H:%M", u" 14:05"},  // a picture ending in "%"
      {"", "%H", u" 14"},
      {"%d", "", u"18 "},
      {"%%%d", "%-H|%_M|%02S|%EY", u"%18 14| 5|09|2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date_picture);
    SetTimeStampPicturesForTest(c.date_picture, c.time_picture);
    EXPECT_EQ(FormatTimeStamp(SampleTime()), c.expected);
  }
  // A rendering longer than the 255 units of a part.
  SetTimeStampPicturesForTest(std::string(300, 'x') + "%d", "%H");
  EXPECT_EQ(FormatTimeStamp(SampleTime()), u" 14");
}

TEST(TimeStampTest, InvalidDatesAndTimesGiveEmptyParts) {
  UseLocale("C");
  SetTimeStampPicturesForTest("%Y-%m-%d", "%H:%M:%S");
  LocalTime t = SampleTime();
  t.month = 13;
  EXPECT_EQ(FormatTimeStamp(t), u" 14:05:09");
  t = SampleTime();
  t.month = 2;
  t.day = 29;
  EXPECT_EQ(FormatTimeStamp(t), u" 14:05:09") << "2026 is no leap year";
  t.year = 2028;
  EXPECT_EQ(FormatTimeStamp(t), u"2028-02-29 14:05:09");
  t.hour = 24;
  EXPECT_EQ(FormatTimeStamp(t), u"2028-02-29 ");
}

TEST(TimeStampTest, NowIsAPlausibleLocalTime) {
  const LocalTime now = NowLocalTime();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.milliseconds, 999);
}

}  // namespace
}  // namespace korvelin
