#include "report/monitor_columns.h"

#include <algorithm>

#include "lang/string_lookup.h"
#include "platform/resolver.h"
#include "platform/utf.h"
#include "report/report_text.h"

namespace korvelin {
namespace {

using Snapshot = MonitorSnapshot;

// A time in milliseconds with two decimals; absent for a hop nobody answered.
template <double (*Us)(const MonitorHopStats&)>
MonitorValue TimeMs(const Snapshot&, const MonitorHop& hop) {
  if (!hop.stats.answered()) return MonitorValue::Absent();
  return MonitorValue::Fixed(Us(hop.stats) / 1000.0, 2);
}
double LastUs(const MonitorHopStats& s) { return static_cast<double>(s.last_us()); }
double MeanUs(const MonitorHopStats& s) { return s.mean_us(); }
double BestUs(const MonitorHopStats& s) { return static_cast<double>(s.best_us()); }
double WorstUs(const MonitorHopStats& s) { return static_cast<double>(s.worst_us()); }
double StdevUs(const MonitorHopStats& s) { return s.stdev_us(); }
double JitterUs(const MonitorHopStats& s) { return s.jitter_us(); }

MonitorValue HopNumber(const Snapshot&, const MonitorHop& hop) {
  return MonitorValue::Integer(hop.hop);
}
MonitorValue Address(const Snapshot&, const MonitorHop& hop) {
  if (!hop.stats.answered()) return MonitorValue::Absent();
  return MonitorValue::Text(IpAddressText(hop.stats.last_address()));
}
MonitorValue Name(const Snapshot&, const MonitorHop& hop) { return MonitorValue::Text(hop.name); }
// Every address the hop answered from, in the snapshot's order (first answered first).
MonitorValue AddressList(const Snapshot&, const MonitorHop& hop) {
  std::vector<MonitorValue::AddressAnswers> list;
  for (const MonitorHopStats::AddressCount& a : hop.stats.addresses())
    list.push_back({IpAddressText(a.address), a.count});
  return MonitorValue::Addresses(std::move(list));
}
// The name, or the address while there is none.
MonitorValue Host(const Snapshot& snapshot, const MonitorHop& hop) {
  if (!hop.name.empty()) return MonitorValue::Text(hop.name);
  return Address(snapshot, hop);
}
// The window draws this column (a chart of the recent probes); it has no text.
MonitorValue NoValue(const Snapshot&, const MonitorHop&) { return MonitorValue::Absent(); }
MonitorValue Sent(const Snapshot&, const MonitorHop& hop) {
  return MonitorValue::Integer(static_cast<int64_t>(hop.stats.sent()));
}
MonitorValue Received(const Snapshot&, const MonitorHop& hop) {
  return MonitorValue::Integer(static_cast<int64_t>(hop.stats.received()));
}
MonitorValue Loss(const Snapshot&, const MonitorHop& hop) {
  return MonitorValue::Fixed(hop.stats.LossPercent(), 1);
}
// An unreachable answer that ends the path: the classic marker for the table ("!N"), the kind's
// name for JSON and CSV ("net").
MonitorValue UnreachableMarkerValue(const Snapshot&, const MonitorHop& hop) {
  return MonitorValue::Text(UnreachableMarker(hop.unreachable));
}
MonitorValue UnreachableKindValue(const Snapshot&, const MonitorHop& hop) {
  return MonitorValue::Text(std::string(UnreachableKindName(hop.unreachable.kind)));
}

MonitorValue AsNumber(const Snapshot&, const MonitorHop& hop) {
  if (hop.as_info.as_number == 0) return MonitorValue::Absent();
  return MonitorValue::Integer(hop.as_info.as_number);
}
MonitorValue AsName(const Snapshot&, const MonitorHop& hop) {
  return MonitorValue::Text(hop.as_info.as_name);
}
MonitorValue Prefix(const Snapshot&, const MonitorHop& hop) {
  return MonitorValue::Text(hop.as_info.prefix);
}
MonitorValue Country(const Snapshot&, const MonitorHop& hop) {
  return MonitorValue::Text(hop.as_info.country);
}
MonitorValue City(const Snapshot&, const MonitorHop& hop) {
  return MonitorValue::Text(hop.as_info.city);
}
MonitorValue LossKindValue(const Snapshot&, const MonitorHop& hop) {
  const char* key = LossKindKey(hop.loss.kind);
  return key != nullptr ? MonitorValue::Text(key) : MonitorValue::Absent();
}

// Header ids 110-118: Nr., Loss %, Sent, Last, Avg, Best, Worst, StDev, Jitter; 20: Host-Name.
const std::vector<MonitorColumn> kColumns = {
    // id, header id, header, rank, left, width, absent, JSON key, CSV key, value
    // then the window's rank
    {"hop", 110, "", 10, false, 30, "*", "hop", "hop", HopNumber, 10},
    {"address", 0, "IP", 100, true, 100, "*", "address", "address", Address},
    {"name", 20, "", 110, true, 160, "", "name", "name", Name},
    {"sent", 112, "", 30, false, 40, "*", "sent", "sent", Sent, 40},
    {"received", 0, "", 0, false, 0, "*", "received", "received", Received},
    {"loss", 111, "", 20, false, 52, "*", "loss_percent", "loss_percent", Loss, 30},
    {"last", 113, "", 40, false, 44, "*", "last_ms", "last_ms", TimeMs<LastUs>, 50},
    {"avg", 114, "", 50, false, 44, "*", "avg_ms", "avg_ms", TimeMs<MeanUs>, 60},
    {"best", 115, "", 60, false, 44, "*", "best_ms", "best_ms", TimeMs<BestUs>, 70},
    {"worst", 116, "", 70, false, 44, "*", "worst_ms", "worst_ms", TimeMs<WorstUs>, 80},
    {"stdev", 117, "", 80, false, 44, "*", "stdev_ms", "stdev_ms", TimeMs<StdevUs>, 100},
    {"jitter", 118, "", 90, false, 44, "*", "jitter_ms", "jitter_ms", TimeMs<JitterUs>, 110},
    {"host", 151, "", 0, true, 150, "*", nullptr, nullptr, Host, 20},
    {"recent", 152, "", 0, true, 90, "", nullptr, nullptr, NoValue, 35},
    {"unreachable_marker", 0, "!", 105, true, 30, "", nullptr, nullptr, UnreachableMarkerValue,
     120},
    {"unreachable", 0, "", 0, true, 0, "", "unreachable", "unreachable", UnreachableKindValue},
    // Who holds the address and where (hopinfo/): 173 AS, 174 Country, 178 AS name, 179 City;
    // null while unknown. The table has AS and Country beside the address and the AS name
    // after the host name, the longest text last; the window all four at its end.
    {"asn", 173, "", 106, false, 60, "", "asn", "asn", AsNumber, 130, true},
    {"as_name", 178, "", 120, true, 140, "", "as_name", "as_name", AsName, 150, true},
    {"prefix", 0, "", 0, true, 0, "", "prefix", "prefix", Prefix},
    {"country", 174, "", 107, true, 50, "", "country", "country", Country, 140, true},
    {"city", 179, "", 0, true, 90, "", "city", "city", City, 160},
    // The path analysis (monitor/loss_kind.h): none, limited or real.
    {"loss_kind", 0, "", 0, true, 0, "", "loss_kind", "loss_kind", LossKindValue},
    // Every address with its answers; "address" above stays the latest one.
    {"addresses", 0, "", 0, true, 0, "", "addresses", "addresses", AddressList},
};

std::string Rendered(const MonitorValue& value) {
  switch (value.kind) {
    case MonitorValue::Kind::kInteger:
      return std::to_string(value.integer);
    case MonitorValue::Kind::kFixed:
      return FixedText(value.number, value.decimals);
    case MonitorValue::Kind::kText:
      return CleanName(value.text);
    case MonitorValue::Kind::kAddresses: {
      // IPv6 text holds colons too: the count follows the last one.
      std::string out;
      for (const MonitorValue::AddressAnswers& a : value.addresses) {
        if (!out.empty()) out += ' ';
        out += CleanName(a.address) + ':' + std::to_string(a.received);
      }
      return out;
    }
    case MonitorValue::Kind::kAbsent:
      break;
  }
  return std::string();
}

std::string JsonAddresses(const std::vector<MonitorValue::AddressAnswers>& list) {
  std::string out = "[";
  for (const MonitorValue::AddressAnswers& a : list) {
    if (out.size() > 1) out += ',';
    out += "{\"address\":" + JsonString(CleanName(a.address)) +
           ",\"received\":" + std::to_string(a.received) + "}";
  }
  return out + "]";
}

}  // namespace

MonitorValue MonitorValue::Integer(int64_t value) {
  MonitorValue v;
  v.kind = Kind::kInteger;
  v.integer = value;
  return v;
}

MonitorValue MonitorValue::Fixed(double value, int decimals) {
  MonitorValue v;
  v.kind = Kind::kFixed;
  v.number = value;
  v.decimals = decimals;
  return v;
}

MonitorValue MonitorValue::Text(std::string value) {
  MonitorValue v;
  if (value.empty()) return v;
  v.kind = Kind::kText;
  v.text = std::move(value);
  return v;
}

MonitorValue MonitorValue::Addresses(std::vector<AddressAnswers> list) {
  MonitorValue v;
  v.kind = Kind::kAddresses;
  v.addresses = std::move(list);
  return v;
}

const std::vector<MonitorColumn>& MonitorColumns() { return kColumns; }

// The columns with a rank above 0 in `rank`, by that rank; those that need hop information
// only `with_hop_info`.
std::vector<const MonitorColumn*> ColumnsByRank(int MonitorColumn::*rank, bool with_hop_info) {
  std::vector<const MonitorColumn*> shown;
  for (const MonitorColumn& column : kColumns) {
    if (column.*rank > 0 && (with_hop_info || !column.table_with_hop_info))
      shown.push_back(&column);
  }
  std::stable_sort(
      shown.begin(), shown.end(),
      [rank](const MonitorColumn* a, const MonitorColumn* b) { return a->*rank < b->*rank; });
  return shown;
}

const std::vector<const MonitorColumn*>& MonitorTableColumns(bool with_hop_info) {
  static const std::vector<const MonitorColumn*> plain =
      ColumnsByRank(&MonitorColumn::table_rank, false);
  static const std::vector<const MonitorColumn*> with_info =
      ColumnsByRank(&MonitorColumn::table_rank, true);
  return with_hop_info ? with_info : plain;
}

// The window shows every column it ranks: hop information or not, its columns stay in place.
const std::vector<const MonitorColumn*>& MonitorWindowColumns() {
  static const std::vector<const MonitorColumn*> columns =
      ColumnsByRank(&MonitorColumn::window_rank, true);
  return columns;
}

const MonitorColumn* FindMonitorColumn(std::string_view id) {
  for (const MonitorColumn& column : kColumns) {
    if (id == column.id) return &column;
  }
  return nullptr;
}

std::u16string MonitorColumnHeader(const MonitorColumn& column) {
  return column.header_text_id != 0 ? GetLngString(column.header_text_id)
                                    : FromUtf8(column.header_text);
}

std::string MonitorCellText(const MonitorColumn& column, const MonitorSnapshot& snapshot,
                            const MonitorHop& hop) {
  const MonitorValue value = column.value(snapshot, hop);
  return value.kind == MonitorValue::Kind::kAbsent ? column.table_absent : Rendered(value);
}

std::string MonitorJsonValue(const MonitorColumn& column, const MonitorSnapshot& snapshot,
                             const MonitorHop& hop) {
  const MonitorValue value = column.value(snapshot, hop);
  switch (value.kind) {
    case MonitorValue::Kind::kAbsent:
      return "null";
    case MonitorValue::Kind::kText:
      return JsonString(Rendered(value));
    case MonitorValue::Kind::kAddresses:
      return JsonAddresses(value.addresses);
    default:
      return Rendered(value);
  }
}

std::string MonitorCsvValue(const MonitorColumn& column, const MonitorSnapshot& snapshot,
                            const MonitorHop& hop) {
  return CsvField(Rendered(column.value(snapshot, hop)));
}

}  // namespace korvelin
