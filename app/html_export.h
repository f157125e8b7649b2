// The HTML page of the hop list and the UTF-16 file it is written to. Standard library only: the
// window gathers the inputs (ExportHopListHtml in main_dialog) and hands them here.
//
// Threading: no shared state; any thread.
#pragma once

#include <string>
#include <vector>

namespace korvelin {

// The fixed file name of the export in the private temporary folder.
inline constexpr char kHtmlExportFileName[] = "tmp_export_velkarin_.html";

// What the page shows, read from the window at the moment of the export.
struct HopListPage {
  std::u16string time_stamp;                      // FormatTimeStamp of the local time
  std::u16string host_name_label;                 // string 20 of the current language
  std::u16string host;                            // the host field's text (cut at 1023 units)
  std::vector<std::u16string> columns;            // header texts (each cut at 511 units)
  std::vector<std::vector<std::u16string>> rows;  // cell texts, one per column (cut at 1023)
  std::u16string product_name;
  std::u16string web_address;  // base string 20 or 21
  // The monitor's charts: with `row_charts` not empty, a last column titled `chart_column` holds
  // row_charts[r] in row r, written as it stands (inline SVG this program drew: no outside text).
  std::u16string chart_column;
  std::vector<std::u16string> row_charts;
};

// `text` as HTML text: &, <, > and " become character references; everything else, line feeds
// included, is copied unchanged.
std::u16string EscapeHtmlText(std::u16string_view text);

// The whole page, piece after piece: time stamp, "<br>", the head, the bold title line, the table
// with the header row and one row per hop, the closing line with the link. The host name label,
// the host, the column texts and the cell texts are escaped with EscapeHtmlText.
std::u16string BuildHopListHtml(const HopListPage& page);

// The bytes of a UTF-16 file: the mark FF FE and the code units of `text`, low byte first.
std::string Utf16FileBytes(std::u16string_view text);

// Creates or truncates `path` and writes the mark FF FE and the code units of `text`, low byte
// first, with no terminator. Never writes through a symbolic link. Returns false when the file
// cannot be opened or written.
bool WriteUtf16File(const std::string& path, std::u16string_view text);

// The export's path: the private temporary folder followed by kHtmlExportFileName. False when
// the folder is not available.
bool HtmlExportPath(std::string* path);

}  // namespace korvelin
