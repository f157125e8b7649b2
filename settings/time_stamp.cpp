#include "settings/time_stamp.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/utf.h"

namespace korvelin {
namespace {

struct TimeStampFormats {
  locale_t locale = static_cast<locale_t>(0);
  std::string date_picture;
  std::string time_picture;
};

TimeStampFormats g_formats;

// Part buffers hold 256 units with the terminator.
constexpr size_t kMaxPartLength = 255;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool ValidDate(const LocalTime& t) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12) return false;
  int days = kDays[t.month - 1] + (t.month == 2 && IsLeapYear(t.year) ? 1 : 0);
  return t.day >= 1 && t.day <= days;
}

bool ValidTimeOfDay(const LocalTime& t) {
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59 && t.milliseconds >= 0 && t.milliseconds <= 999;
}

// True when every "%" of the picture starts a directive strftime knows: optional flags, an
// optional width, an optional E or O modifier, then a conversion letter.
bool ValidPicture(std::string_view picture) {
  static constexpr std::string_view kConversions = "aAbBcCdDeFgGhHIjklmMnpPrRsStTuUVwWxXyYzZ%";
  for (size_t i = 0; i < picture.size(); ++i) {
    if (picture[i] != '%') continue;
    ++i;
    while (i < picture.size() && std::strchr("_-0^#", picture[i]) != nullptr) ++i;
    while (i < picture.size() && picture[i] >= '0' && picture[i] <= '9') ++i;
    if (i < picture.size() && (picture[i] == 'E' || picture[i] == 'O')) ++i;
    if (i >= picture.size() || kConversions.find(picture[i]) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

int DayOfYear(const LocalTime& t) {
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return kBefore[t.month - 1] + t.day - 1 + (t.month > 2 && IsLeapYear(t.year) ? 1 : 0);
}

// Renders one part; empty when the picture cannot be applied or the result does not fit.
std::u16string RenderPart(const std::string& picture, const LocalTime& t, bool valid) {
  if (!valid || picture.empty() || !ValidPicture(picture)) return std::u16string();
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_wday = t.day_of_week;
  tm.tm_isdst = -1;
  if (ValidDate(t)) tm.tm_yday = DayOfYear(t);
  char buffer[1024];
  const locale_t locale =
      g_formats.locale != static_cast<locale_t>(0) ? g_formats.locale : LC_GLOBAL_LOCALE;
  size_t n = strftime_l(buffer, sizeof buffer, picture.c_str(), &tm, locale);
  std::u16string part = FromUtf8(std::string_view(buffer, n));
  if (part.size() > kMaxPartLength) return std::u16string();
  return part;
}

// The locale name the C library takes for LC_TIME: the first of LC_ALL, LC_TIME and LANG that is
// set and not empty, else "C".
std::string TimeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

}  // namespace

LocalTime NowLocalTime() {
  const auto now = std::chrono::system_clock::now();
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  struct tm tm {};
  localtime_r(&seconds, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day_of_week = tm.tm_wday;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  t.milliseconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return t;
}

void InitTimeStampFormats() {
  // The LC_TIME locale, with the character set of that same locale. Named, not "": with ""
  // a category the rendering does not use (LC_CTYPE=UTF-8, as many ssh clients send, is not an
  // installed locale) would make the whole call fail.
  const std::string name = TimeLocaleName();
  locale_t locale = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) {
    // The user's locale is not installed: fall back to the C library's own.
    locale = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }
  if (g_formats.locale != static_cast<locale_t>(0)) freelocale(g_formats.locale);
  g_formats.locale = locale;
  if (locale == static_cast<locale_t>(0)) {
    g_formats.date_picture.clear();
    g_formats.time_picture.clear();
    return;
  }
  const char* date = nl_langinfo_l(D_FMT, locale);
  const char* time = nl_langinfo_l(T_FMT, locale);
  g_formats.date_picture = date != nullptr ? date : "";
  g_formats.time_picture = time != nullptr ? time : "";
}

std::u16string FormatTimeStamp(const LocalTime& time) {
  std::u16string text = RenderPart(g_formats.date_picture, time, ValidDate(time));
  text += u' ';
  text += RenderPart(g_formats.time_picture, time, ValidTimeOfDay(time));
  return text;
}

std::string DatePicture() { return g_formats.date_picture; }
std::string TimePicture() { return g_formats.time_picture; }

void SetTimeStampPicturesForTest(std::string date_picture, std::string time_picture) {
  g_formats.date_picture = std::move(date_picture);
  g_formats.time_picture = std::move(time_picture);
}

}  // namespace korvelin
