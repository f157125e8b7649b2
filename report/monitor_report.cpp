#include "report/monitor_report.h"

#include <algorithm>
#include <string_view>

#include "platform/ip_address.h"
#include "platform/utf.h"
#include "report/monitor_columns.h"
#include "report/report_text.h"

namespace korvelin {

std::vector<std::u16string> MonitorColumnHeaders(bool with_hop_info) {
  std::vector<std::u16string> headers;
  for (const MonitorColumn* column : MonitorTableColumns(with_hop_info))
    headers.push_back(MonitorColumnHeader(*column));
  return headers;
}

std::string MonitorTableReport(const MonitorSnapshot& snapshot, bool with_hop_info) {
  const std::vector<const MonitorColumn*>& columns = MonitorTableColumns(with_hop_info);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header;
  for (const MonitorColumn* column : columns)
    header.push_back(CleanName(ToUtf8(MonitorColumnHeader(*column))));
  rows.push_back(header);
  for (const MonitorHop& hop : snapshot.hops) {
    std::vector<std::string> row;
    for (const MonitorColumn* column : columns)
      row.push_back(MonitorCellText(*column, snapshot, hop));
    rows.push_back(std::move(row));
    // A hop that answered from more than one address (a balanced path): each other address,
    // with its name, on a line of its own below the hop's, under the hop's address and name.
    const auto& addresses = hop.stats.addresses();
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (addresses[i].address.SameHost(hop.stats.last_address())) continue;
      std::vector<std::string> more(columns.size());
      for (size_t c = 0; c < columns.size(); ++c) {
        const std::string_view id = columns[c]->id;
        if (id == "address") more[c] = IpAddressText(addresses[i].address);
        if (id == "name" && i < hop.address_names.size()) more[c] = CleanName(hop.address_names[i]);
      }
      rows.push_back(std::move(more));
    }
  }
  std::vector<bool> align_left;
  for (const MonitorColumn* column : columns) align_left.push_back(column->align_left);
  return AlignedTable(rows, align_left);
}

std::string MonitorProbeLine(const MonitorRunInfo& info) {
  if (info.protocol == "icmp" || info.protocol.empty()) return {};
  std::string name = info.protocol;
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return "Probes: " + name + " to port " + std::to_string(info.port) + "\n";
}

std::string MonitorJsonReport(const MonitorRunInfo& info, const MonitorSnapshot& snapshot) {
  std::string out = "{\"host\":" + JsonString(CleanName(info.host)) +
                    ",\"target\":" + JsonString(CleanName(info.target)) +
                    ",\"rounds\":" + std::to_string(snapshot.rounds) +
                    ",\"interval_ms\":" + std::to_string(info.interval_ms);
  const std::string started = Iso8601LocalTime(snapshot.start_unix_us);
  out += ",\"started\":" + (started.empty() ? std::string("null") : JsonString(started));
  out += ",\"version\":" + JsonString(ProgramVersion());
  out += ",\"protocol\":" + JsonString(info.protocol) +
         ",\"port\":" + (info.port > 0 ? std::to_string(info.port) : std::string("null"));
  out += ",\"hops\":[";
  for (size_t i = 0; i < snapshot.hops.size(); ++i) {
    if (i > 0) out += ",";
    char separator = '{';
    for (const MonitorColumn& column : MonitorColumns()) {
      if (column.json_key == nullptr) continue;
      out += separator;
      out +=
          JsonString(column.json_key) + ":" + MonitorJsonValue(column, snapshot, snapshot.hops[i]);
      separator = ',';
    }
    out += "}";
  }
  return out + "]}\n";
}

std::string MonitorCsvReport(const MonitorRunInfo& info, const MonitorSnapshot& snapshot) {
  std::string out;
  const std::string run_fields = "," + CsvField(CleanName(info.host)) + "," +
                                 Iso8601LocalTime(snapshot.start_unix_us) + "," +
                                 CsvField(ProgramVersion()) + "," + CsvField(info.protocol) + "," +
                                 (info.port > 0 ? std::to_string(info.port) : "");
  // The run's fields follow the hop's columns up to this one; columns added later come after
  // them, at the end of the line, so that a reader finds every older field where it was.
  constexpr std::string_view kLastColumnBeforeRun = "loss_kind";
  auto line = [&](auto field, const std::string& run) {
    bool first = true;
    bool run_written = false;
    for (const MonitorColumn& column : MonitorColumns()) {
      if (column.csv_key == nullptr) continue;
      if (!first) out += ",";
      out += field(column);
      first = false;
      if (column.id == kLastColumnBeforeRun) {
        out += run;
        run_written = true;
      }
    }
    if (!run_written) out += run;
    out += "\n";
  };
  line([](const MonitorColumn& column) { return CsvField(column.csv_key); },
       ",host,started,version,protocol,port");
  for (const MonitorHop& hop : snapshot.hops) {
    line([&](const MonitorColumn& column) { return MonitorCsvValue(column, snapshot, hop); },
         run_fields);
  }
  return out;
}

}  // namespace korvelin
