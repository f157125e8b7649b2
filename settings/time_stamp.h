// The local date and time in the user's LC_TIME locale, for the head of the HTML export.
#pragma once

#include <cstdint>
#include <string>

namespace korvelin {

// A local date and time as the clock gives it.
struct LocalTime {
  int year = 1970;
  int month = 1;        // 1-12
  int day_of_week = 4;  // 0 Sunday - 6 Saturday
  int day = 1;          // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

// The current local time.
LocalTime NowLocalTime();

// Picks the short-date picture (D_FMT) and the time picture (T_FMT) of the user's LC_TIME locale
// (the first of LC_ALL, LC_TIME, LANG that is set and not empty, as the C library takes them;
// "C" when that locale is not installed). What the other categories name does not matter.
// Call once at start-up, before any other thread formats; read-only afterwards.
void InitTimeStampFormats();

// The date rendered with the date picture, one space, the time rendered with the time picture,
// both in the chosen locale. A part that cannot be rendered (an invalid date or time of day, a
// picture with an unknown directive, a result longer than 255 units) stays empty, so the text may
// start or end with the space.
std::u16string FormatTimeStamp(const LocalTime& time);

// The pictures in force (UTF-8, strftime form), and a test hook to set them; the locale stays.
std::string DatePicture();
std::string TimePicture();
void SetTimeStampPicturesForTest(std::string date_picture, std::string time_picture);

}  // namespace korvelin
