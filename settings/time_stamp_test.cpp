#include "settings/time_stamp.h"

#include <locale.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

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

// The environment as a user's session sets it: only the named variables set.
void UseEnvironment(const std::vector<std::pair<const char*, const char*>>& variables) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE",
                           "LC_MONETARY", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    unsetenv(name);
  }
  for (const auto& [name, value] : variables) setenv(name, value, 1);
  InitTimeStampFormats();
}

TEST(TimeStampTest, TheTimeLocaleCountsWhateverTheOtherCategoriesName) {
  for (const char* needed : {"de_DE.UTF-8", "en_US.UTF-8", "en_GB.UTF-8", "fr_FR.UTF-8"}) {
    if (!LocaleInstalled(needed)) GTEST_SKIP() << needed << " missing; scripts/setup.sh makes it";
  }
  const struct {
    std::vector<std::pair<const char*, const char*>> variables;
    const char16_t* expected;
  } cases[] = {
      // A character type that names no installed locale, as many ssh clients send it.
      {{{"LANG", "de_DE.UTF-8"}, {"LC_CTYPE", "UTF-8"}}, u"18.12.2026 14:05:09"},
      {{{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "xx_YY.UTF-8"}, {"LC_NUMERIC", "bogus"}},
       u"18/12/2026 14:05:09"},
      {{{"LC_TIME", "de_DE.UTF-8"}, {"LANG", "xx_YY.UTF-8"}}, u"18.12.2026 14:05:09"},
      // LC_ALL before LC_TIME before LANG; empty ones do not count.
      {{{"LANG", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, u"18.12.2026 14:05:09"},
      {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, u"18/12/26 14:05:09"},
      {{{"LC_ALL", ""}, {"LC_TIME", ""}, {"LANG", "de_DE.UTF-8"}}, u"18.12.2026 14:05:09"},
      {{{"LC_ALL", ""}, {"LC_TIME", "en_US.UTF-8"}}, u"12/18/2026 02:05:09 PM"},
      // An uninstalled time locale is "C", as the C library has it, and so is none at all.
      {{{"LC_TIME", "xx_YY.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, u"12/18/26 14:05:09"},
      {{}, u"12/18/26 14:05:09"},
  };
  for (const auto& c : cases) {
    std::string names;
    for (const auto& [name, value] : c.variables) names += std::string(" ") + name + "=" + value;
    SCOPED_TRACE(names);
    UseEnvironment(c.variables);
    EXPECT_EQ(FormatTimeStamp(SampleTime()), c.expected);
  }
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
