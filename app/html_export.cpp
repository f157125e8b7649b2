#include "app/html_export.h"

#include "platform/temp_folder.h"

namespace korvelin {
namespace {

constexpr size_t kMaxColumnText = 511;
constexpr size_t kMaxCellText = 1023;
constexpr size_t kMaxHostText = 1023;

std::u16string_view Cut(std::u16string_view text, size_t limit) {
  return text.size() > limit ? text.substr(0, limit) : text;
}

}  // namespace

std::u16string EscapeHtmlText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      case u'"':
        out += u"&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::u16string BuildHopListHtml(const HopListPage& page) {
  std::u16string html;
  html += page.time_stamp;
  html += u"<br>";
  html +=
      u"<html><head><style>\r\n"
      u"<!-- \r\n"
      u"body,td,a,p,.h{font-family:courier,arial,sans-serif; font-size: 11px; }\r\n"
      u".h{font-size: 20px;}\r\n"
      u".q{color:#0000cc;}\r\n"
      u"//-->\r\n"
      u"</style></head><body><b>";
  // String 20 may come from a loaded language file: outside text, escaped like the others.
  html += EscapeHtmlText(page.host_name_label);
  html += u": ";
  html += EscapeHtmlText(Cut(page.host, kMaxHostText));
  html += u"</b><br><table border=1>";
  html += u"<tr>";
  for (const auto& column : page.columns) {
    html += u"<td>";
    html += EscapeHtmlText(Cut(column, kMaxColumnText));
    html += u"</td>";
  }
  const bool charts = !page.row_charts.empty();
  if (charts) html += u"<td>" + EscapeHtmlText(page.chart_column) + u"</td>";
  html += u"</tr>";
  for (size_t r = 0; r < page.rows.size(); ++r) {
    html += u"<tr>";
    for (const auto& cell : page.rows[r]) {
      html += u"<td>";
      html += EscapeHtmlText(Cut(cell, kMaxCellText));
      html += u"</td>";
    }
    if (charts)
      html += u"<td>" + (r < page.row_charts.size() ? page.row_charts[r] : u"") + u"</td>";
    html += u"</tr>";
  }
  html += u"</table>";
  html += u"<br><br><br>";
  html += page.product_name;
  html += u":)<br><a href=";
  html += page.web_address;
  html += u"?page=apps/";
  html += page.product_name;
  html += u">";
  html += page.web_address;
  html += u"</a>";
  html += u"<br></body></html>";
  return html;
}

std::string Utf16FileBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(2 + text.size() * 2);
  bytes += static_cast<char>(0xFF);
  bytes += static_cast<char>(0xFE);
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>((c >> 8) & 0xFF);
  }
  return bytes;
}

bool WriteUtf16File(const std::string& path, std::u16string_view text) {
  std::string error;
  return WriteFileNoFollow(path, Utf16FileBytes(text), &error);
}

bool HtmlExportPath(std::string* path) {
  std::string folder, error;
  if (!PrivateTempFolder(&folder, &error)) return false;
  *path = folder + "/" + kHtmlExportFileName;
  return true;
}

}  // namespace korvelin
