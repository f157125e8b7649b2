// The text pieces every report is made of: numbers with a fixed number of decimals, names from
// the network made safe to show, and the quoting of JSON strings and CSV fields.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvelin {

// `value` with `decimals` decimals and a decimal point whatever the C locale: a report is read by
// programs, which expect one.
std::string FixedText(double value, int decimals);

// A name from the network as one line of valid UTF-8 without control characters (C0, DEL, C1
// and the Unicode line and paragraph separators become '?'), so it cannot move a terminal's
// cursor or break a line.
std::string CleanName(const std::string& name);

// `utf8` as a JSON string literal, quotes included.
std::string JsonString(const std::string& utf8);

// The program's version ("1.33"), as every saved report names it.
std::string ProgramVersion();

// A wall-clock time (microseconds since 1970) as ISO 8601 local time with the offset from UTC,
// to the second: "2026-12-18T23:44:49+01:00". Empty for 0 (no time known).
std::string Iso8601LocalTime(int64_t unix_us);

// `rows` (the first usually the header) as lines of columns padded to line up, two spaces apart;
// a column is padded on the right when `align_left` says so, else on the left (numbers). Widths
// count code points; trailing spaces are dropped. Rows shorter than others get empty cells.
std::string AlignedTable(const std::vector<std::vector<std::string>>& rows,
                         const std::vector<bool>& align_left);

// `text` as one CSV field: quoted (inner quotes doubled) when it holds a comma, quote or line end.
// A field that begins with '=', '+', '-', '@', TAB or CR and is not a plain number ("-1.5") gets
// an apostrophe in front, so that a spreadsheet shows it as text instead of running a formula.
std::string CsvField(const std::string& text);

}  // namespace korvelin
