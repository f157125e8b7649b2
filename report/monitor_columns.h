// The monitor's columns: one registry that the table report, the JSON and CSV reports and the
// window's monitor list all read, so a column is added in one place (one entry of the table in
// monitor_columns.cpp) and shows up in every format.
//
// A column gives a typed value per hop; each format renders it its own way: the table and the
// window show numbers with their decimals and an absent value as the column's `table_absent`
// ("*" for the address and the times), JSON writes numbers, strings and null, CSV writes the
// number, the quoted text or an empty field. A list of addresses with their answer counts is a
// JSON array of {"address", "received"} objects and elsewhere "address:count" items, space
// apart. Texts are UTF-8 and may come from the network: every format cleans them (CleanName)
// before it quotes them.
//
// Threading: the registry is constant; the functions are pure apart from GetLngString for the
// headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitor_snapshot.h"

namespace korvelin {

struct MonitorValue {
  enum class Kind { kAbsent, kInteger, kFixed, kText, kAddresses };
  struct AddressAnswers {
    std::string address;  // its standard text
    uint64_t received = 0;
  };
  Kind kind = Kind::kAbsent;
  int64_t integer = 0;  // kInteger
  double number = 0;    // kFixed, shown with `decimals` decimals
  int decimals = 0;
  std::string text;                       // kText
  std::vector<AddressAnswers> addresses;  // kAddresses

  static MonitorValue Absent() { return {}; }
  static MonitorValue Integer(int64_t value);
  static MonitorValue Fixed(double value, int decimals);
  // An empty text is absent.
  static MonitorValue Text(std::string value);
  // An empty list is a list still (JSON []): a hop nobody answered has no addresses.
  static MonitorValue Addresses(std::vector<AddressAnswers> list);
};

struct MonitorColumn {
  const char* id;  // stable name for code and tests, e.g. "loss"
  // The header: the language text `header_text_id`, or `header_text` (UTF-8) when that is 0.
  int header_text_id;
  const char* header_text;
  // Place in the table and the window, ascending; 0 keeps the column out of both.
  int table_rank;
  bool align_left;           // texts on the left; numbers on the right so decimals line up
  int width_px;              // the window's default width of the column
  const char* table_absent;  // an absent value in the table and the window
  const char* json_key;      // null: not in the JSON report
  const char* csv_key;       // null: not in the CSV report
  MonitorValue (*value)(const MonitorSnapshot& snapshot, const MonitorHop& hop);
  // Place in the window's monitor list, ascending; 0 keeps the column out of it. The window
  // shows the address and the name in one column, so every hop's host is in view.
  int window_rank = 0;
  // In the table only while hop information (AS numbers, places) is on, so that the table
  // without it stays as it was.
  bool table_with_hop_info = false;
};

// Every column, in the order of the JSON and CSV fields (new columns go at the end, so existing
// readers keep their positions).
const std::vector<MonitorColumn>& MonitorColumns();
// The columns of the table report, by rank; `with_hop_info` adds those that need hop
// information (AS, Country, AS name).
const std::vector<const MonitorColumn*>& MonitorTableColumns(bool with_hop_info = false);
// The columns of the window's monitor list, by window rank.
const std::vector<const MonitorColumn*>& MonitorWindowColumns();
// The column named `id`; null when there is none.
const MonitorColumn* FindMonitorColumn(std::string_view id);

// The header in the current language.
std::u16string MonitorColumnHeader(const MonitorColumn& column);
// The cell as the table and the window show it (cleaned).
std::string MonitorCellText(const MonitorColumn& column, const MonitorSnapshot& snapshot,
                            const MonitorHop& hop);
// The value as a JSON value (number, string, array or null) and as a CSV field.
std::string MonitorJsonValue(const MonitorColumn& column, const MonitorSnapshot& snapshot,
                             const MonitorHop& hop);
std::string MonitorCsvValue(const MonitorColumn& column, const MonitorSnapshot& snapshot,
                            const MonitorHop& hop);

}  // namespace korvelin
