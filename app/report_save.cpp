#include "app/report_save.h"

#include <algorithm>
#include <cctype>

#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/safe_file.h"
#include "platform/utf.h"
#include "report/latency_chart.h"
#include "report/monitor_columns.h"
#include "report/report_text.h"

namespace korvelin {
namespace {

constexpr int kStrRecent = 152;
constexpr int kStrChartOfHop = 163;
// A hop's chart in the HTML page, in CSS pixels.
constexpr int kSvgChartWidth = 360;
constexpr int kSvgChartHeight = 90;

// A cell as the window shows it: without its line feeds (the IP cell ends in one), and made safe.
std::string Clean(std::u16string text) {
  std::erase_if(text, [](char16_t c) { return c == u'\n' || c == u'\r' || c == u'\u2028'; });
  return CleanName(ToUtf8(text));
}

int64_t StartOf(const ShownListReport& report) {
  return report.monitor && report.monitor->start_unix_us != 0 ? report.monitor->start_unix_us
                                                              : report.started_unix_us;
}

std::string JsonOrNull(const std::string& text) {
  return text.empty() ? std::string("null") : JsonString(text);
}

std::string TextReport(const ShownListReport& report) {
  const std::string started = Iso8601LocalTime(StartOf(report));
  std::string out = Clean(report.page.host_name_label) + ": " + Clean(report.page.host) + "\n";
  if (!started.empty()) out += started + "\n";
  out += Clean(report.page.product_name) + " " + ProgramVersion() + "\n\n";
  if (report.monitor) return out + MonitorTableReport(*report.monitor);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header;
  for (const std::u16string& column : report.page.columns) header.push_back(Clean(column));
  rows.push_back(std::move(header));
  for (const auto& cells : report.page.rows) {
    std::vector<std::string> row;
    for (const std::u16string& cell : cells) row.push_back(Clean(cell));
    rows.push_back(std::move(row));
  }
  return out + AlignedTable(rows, std::vector<bool>(report.page.columns.size(), true));
}

// The lists other than the monitor's: their columns and cells as shown, one line each.
std::string ListJson(const ShownListReport& report) {
  std::string out = "{\"host\":" + JsonString(Clean(report.page.host)) +
                    ",\"started\":" + JsonOrNull(Iso8601LocalTime(StartOf(report))) +
                    ",\"version\":" + JsonString(ProgramVersion()) + ",\"columns\":[";
  for (size_t c = 0; c < report.page.columns.size(); ++c) {
    out += (c > 0 ? "," : "") + JsonString(Clean(report.page.columns[c]));
  }
  out += "],\"rows\":[";
  for (size_t r = 0; r < report.page.rows.size(); ++r) {
    out += r > 0 ? ",[" : "[";
    for (size_t c = 0; c < report.page.rows[r].size(); ++c) {
      out += (c > 0 ? "," : "") + JsonString(Clean(report.page.rows[r][c]));
    }
    out += "]";
  }
  return out + "]}\n";
}

std::string ListCsv(const ShownListReport& report) {
  const std::string run = "," + CsvField(Clean(report.page.host)) + "," +
                          Iso8601LocalTime(StartOf(report)) + "," + ProgramVersion();
  std::string out;
  for (const std::u16string& column : report.page.columns) out += CsvField(Clean(column)) + ",";
  out += "host,started,version\n";
  for (const auto& cells : report.page.rows) {
    std::string line;
    for (size_t c = 0; c < cells.size(); ++c)
      line += (c > 0 ? "," : "") + CsvField(Clean(cells[c]));
    out += line + run + "\n";
  }
  return out;
}

}  // namespace

void PutMonitorTable(const MonitorSnapshot* snapshot, HopListPage* page, bool hop_info) {
  const std::vector<const MonitorColumn*>& columns = MonitorTableColumns(hop_info);
  page->columns.clear();
  for (const MonitorColumn* column : columns) page->columns.push_back(MonitorColumnHeader(*column));
  page->rows.clear();
  page->row_charts.clear();
  if (snapshot == nullptr) return;
  page->chart_column = GetLngString(kStrRecent);
  for (const MonitorHop& hop : snapshot->hops) {
    std::vector<std::u16string> cells;
    for (const MonitorColumn* column : columns) {
      cells.push_back(FromUtf8(MonitorCellText(*column, *snapshot, hop)));
    }
    page->rows.push_back(std::move(cells));
    const std::string title = ToUtf8(FormatText(GetLngString(kStrChartOfHop), {hop.hop}));
    page->row_charts.push_back(FromUtf8(
        LatencyChartSvg(hop, snapshot->interval_ms, kSvgChartWidth, kSvgChartHeight, title)));
  }
}

const char* ReportExtension(ReportFormat format) {
  switch (format) {
    case ReportFormat::kText:
      return "txt";
    case ReportFormat::kJson:
      return "json";
    case ReportFormat::kCsv:
      return "csv";
    case ReportFormat::kHtml:
      return "html";
  }
  return "txt";
}

ReportFormat ReportFormatOfPath(const std::string& path, ReportFormat fallback) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return fallback;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "htm") return ReportFormat::kHtml;
  for (ReportFormat format : kReportFormats) {
    if (extension == ReportExtension(format)) return format;
  }
  return fallback;
}

std::string ReportFileBytes(const ShownListReport& report, ReportFormat format) {
  switch (format) {
    case ReportFormat::kText:
      return TextReport(report);
    case ReportFormat::kJson:
      if (report.monitor) return MonitorJsonReport(report.monitor_info, *report.monitor);
      return ListJson(report);
    case ReportFormat::kCsv:
      if (report.monitor) return MonitorCsvReport(report.monitor_info, *report.monitor);
      return ListCsv(report);
    case ReportFormat::kHtml:
      return Utf16FileBytes(BuildHopListHtml(report.page));
  }
  return std::string();
}

bool SaveReport(const std::string& path, const ShownListReport& report, ReportFormat format,
                std::string* error) {
  return SaveFileReplacing(path, ReportFileBytes(report, format), error);
}

}  // namespace korvelin
