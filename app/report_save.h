// "Save report...": the list in view written to a file the user names, as text, JSON, CSV or
// HTML. The monitor list's JSON and CSV are the reports of korvelin-trace --json and --csv; the
// other lists (hop, ping, message list) give their columns and cells as shown. Every format names
// the host, the run's start (ISO 8601) and the program's version. The HTML is the export's page
// (with the monitor's charts as inline SVG when there are any).
//
// The file is replaced safely (platform/safe_file.h): a temporary file beside it, then a rename;
// a link is followed only into the user's own files; a failed save leaves the old file as it was.
//
// Threading: pure functions apart from the file write; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/html_export.h"
#include "monitor/monitor_snapshot.h"
#include "report/monitor_report.h"

namespace korvelin {

enum class ReportFormat { kText, kJson, kCsv, kHtml };
inline constexpr ReportFormat kReportFormats[] = {ReportFormat::kText, ReportFormat::kJson,
                                                  ReportFormat::kCsv, ReportFormat::kHtml};

// The file name extension of a format, without the dot: "txt", "json", "csv", "html".
const char* ReportExtension(ReportFormat format);
// The format `path`'s extension names (letter case aside; ".htm" is HTML); `fallback` when it
// names none.
ReportFormat ReportFormatOfPath(const std::string& path, ReportFormat fallback);

// What is saved: the list as shown and, while the monitor list is shown, the monitor's snapshot.
struct ShownListReport {
  HopListPage page;             // columns, cells, host and the HTML page's other pieces
  int64_t started_unix_us = 0;  // the run's start (0: no run yet); a snapshot's start wins
  MonitorSnapshotPtr monitor;   // set while the monitor list is shown
  MonitorRunInfo monitor_info;  // its host, target and interval
};

// Puts the monitor's report table (the table columns of the registry, in the current language)
// into `page` in place of its columns and rows, with each hop's chart as inline SVG; a null
// snapshot leaves the header alone. With `hop_info` (the run had AS look-ups or a database) the
// table's columns are those with the AS, country and AS name (MonitorTableColumns(true)).
void PutMonitorTable(const MonitorSnapshot* snapshot, HopListPage* page, bool hop_info = false);

// The file's bytes in `format`: UTF-8 for text, JSON and CSV; the HTML page in UTF-16 with its
// byte-order mark, as the export writes it.
std::string ReportFileBytes(const ShownListReport& report, ReportFormat format);

// Writes the report to `path`. False with `error` set when it could not be written; any old file
// is then as it was.
bool SaveReport(const std::string& path, const ShownListReport& report, ReportFormat format,
                std::string* error);

}  // namespace korvelin
