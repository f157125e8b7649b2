#include "report/monitor_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "lang/string_lookup.h"
#include "platform/resolver.h"
#include "platform/utf.h"

namespace korvelin {
namespace {

// Header ids: Nr., Loss %, Sent, Last, Avg, Best, Worst, StDev, Jitter; then "IP" and string 20.
constexpr int kHeaderIds[] = {110, 111, 112, 113, 114, 115, 116, 117, 118};

// Independent of the C locale: a report is read by programs, which expect a decimal point.
std::string Fixed(double value, int decimals) {
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, result.ptr);
}

std::string Ms(double microseconds) { return Fixed(microseconds / 1000.0, 2); }

// A name from the network as one line of valid UTF-8 without control characters.
std::string CleanName(const std::string& name) {
  std::u16string text = FromUtf8(name);
  for (char16_t& c : text) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) c = u'?';
  }
  return ToUtf8(text);
}

std::string Address(const MonitorHop& hop) { return IpAddressText(hop.stats.last_address()); }

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The display width of a UTF-8 text, counted in code points (good enough for padding).
size_t Width(const std::string& text) {
  size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

}  // namespace

std::vector<std::u16string> MonitorColumnHeaders() {
  std::vector<std::u16string> headers;
  for (int id : kHeaderIds) headers.push_back(GetLngString(id));
  headers.push_back(u"IP");
  headers.push_back(GetLngString(20));
  return headers;
}

std::vector<std::u16string> MonitorCells(const MonitorHop& hop) {
  const MonitorHopStats& s = hop.stats;
  std::vector<std::string> cells = {std::to_string(hop.hop), Fixed(s.LossPercent(), 1),
                                    std::to_string(s.sent())};
  if (s.answered()) {
    for (double us :
         {static_cast<double>(s.last_us()), s.mean_us(), static_cast<double>(s.best_us()),
          static_cast<double>(s.worst_us()), s.stdev_us(), s.jitter_us()}) {
      cells.push_back(Ms(us));
    }
    cells.push_back(Address(hop));
  } else {
    cells.insert(cells.end(), 7, "*");
  }
  cells.push_back(CleanName(hop.name));
  std::vector<std::u16string> texts;
  for (const std::string& cell : cells) texts.push_back(FromUtf8(cell));
  return texts;
}

std::string MonitorTableReport(const MonitorReport& report) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header;
  for (const std::u16string& text : MonitorColumnHeaders())
    header.push_back(CleanName(ToUtf8(text)));
  rows.push_back(header);
  for (const MonitorHop& hop : report.hops) {
    std::vector<std::string> row;
    for (const std::u16string& cell : MonitorCells(hop)) row.push_back(ToUtf8(cell));
    rows.push_back(std::move(row));
  }
  std::vector<size_t> widths(kMonitorColumns, 0);
  for (const auto& row : rows) {
    for (int c = 0; c < kMonitorColumns; ++c) widths[c] = std::max(widths[c], Width(row[c]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (int c = 0; c < kMonitorColumns; ++c) {
      const std::string pad(widths[c] - Width(row[c]), ' ');
      if (c > 0) line += "  ";
      // Numbers line up on the right, the address and the name on the left.
      line += c < kMonitorIpColumn ? pad + row[c] : row[c] + pad;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string MonitorJsonReport(const MonitorRunInfo& info, const MonitorReport& report) {
  std::string out = "{\"host\":" + JsonString(CleanName(info.host)) +
                    ",\"target\":" + JsonString(CleanName(info.target)) +
                    ",\"rounds\":" + std::to_string(report.rounds) +
                    ",\"interval_ms\":" + std::to_string(info.interval_ms) + ",\"hops\":[";
  for (size_t i = 0; i < report.hops.size(); ++i) {
    const MonitorHop& hop = report.hops[i];
    const MonitorHopStats& s = hop.stats;
    const bool answered = s.answered();
    auto time = [&](double us) { return answered ? Ms(us) : std::string("null"); };
    if (i > 0) out += ",";
    out += "{\"hop\":" + std::to_string(hop.hop);
    out += ",\"address\":" + (answered ? JsonString(Address(hop)) : std::string("null"));
    out +=
        ",\"name\":" + (hop.name.empty() ? std::string("null") : JsonString(CleanName(hop.name)));
    out += ",\"sent\":" + std::to_string(s.sent());
    out += ",\"received\":" + std::to_string(s.received());
    out += ",\"loss_percent\":" + Fixed(s.LossPercent(), 1);
    out += ",\"last_ms\":" + time(static_cast<double>(s.last_us()));
    out += ",\"avg_ms\":" + time(s.mean_us());
    out += ",\"best_ms\":" + time(static_cast<double>(s.best_us()));
    out += ",\"worst_ms\":" + time(static_cast<double>(s.worst_us()));
    out += ",\"stdev_ms\":" + time(s.stdev_us());
    out += ",\"jitter_ms\":" + time(s.jitter_us());
    out += "}";
  }
  return out + "]}\n";
}

std::string MonitorCsvReport(const MonitorReport& report) {
  std::string out =
      "hop,address,name,sent,received,loss_percent,last_ms,avg_ms,best_ms,worst_ms,stdev_ms,"
      "jitter_ms\n";
  for (const MonitorHop& hop : report.hops) {
    const MonitorHopStats& s = hop.stats;
    const bool answered = s.answered();
    auto time = [&](double us) { return answered ? Ms(us) : std::string(); };
    out += std::to_string(hop.hop) + "," + (answered ? Address(hop) : std::string()) + "," +
           CsvField(CleanName(hop.name)) + "," + std::to_string(s.sent()) + "," +
           std::to_string(s.received()) + "," + Fixed(s.LossPercent(), 1) + "," +
           time(static_cast<double>(s.last_us())) + "," + time(s.mean_us()) + "," +
           time(static_cast<double>(s.best_us())) + "," + time(static_cast<double>(s.worst_us())) +
           "," + time(s.stdev_us()) + "," + time(s.jitter_us()) + "\n";
  }
  return out;
}

}  // namespace korvelin
