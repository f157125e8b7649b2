// Any UTF-16 text as the cells of an exported hop list. Checks: the escaped text holds no markup
// character and unescapes to the original, and no cell text can add a row or a cell to the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/html_export.h"

namespace {

size_t Count(const std::u16string& text, std::u16string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The inverse of EscapeHtmlText; aborts on an "&" that starts none of its four references.
std::u16string Unescape(const std::u16string& text) {
  static const std::pair<std::u16string_view, char16_t> kReferences[] = {
      {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}};
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != u'&') {
      out.push_back(text[i++]);
      continue;
    }
    bool known = false;
    for (const auto& [reference, c] : kReferences) {
      if (std::u16string_view(text).substr(i, reference.size()) == reference) {
        out.push_back(c);
        i += reference.size();
        known = true;
        break;
      }
    }
    if (!known) abort();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvelin;
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  const std::u16string escaped = EscapeHtmlText(text);
  if (escaped.find_first_of(u"<>\"") != std::u16string::npos) abort();
  if (Unescape(escaped) != text) abort();

  // The text's lines become the host, the column headers and the cells of three-column rows.
  std::vector<std::u16string> pieces;
  for (size_t start = 0;;) {
    const size_t end = text.find(u'\n', start);
    pieces.push_back(text.substr(start, end == std::u16string::npos ? end : end - start));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  HopListPage page;
  page.time_stamp = u"18.12.2026 20:00:00";
  page.host_name_label = u"Host name";
  page.host = pieces[0];
  page.product_name = u"Korvelin";
  page.web_address = u"https://www.korvelin.example";
  for (size_t i = 1; i < pieces.size() && i <= 3; ++i) page.columns.push_back(pieces[i]);
  size_t cells = 0;
  for (size_t i = 4; i < pieces.size(); i += 3) {
    std::vector<std::u16string> row;
    for (size_t j = i; j < i + 3 && j < pieces.size(); ++j) row.push_back(pieces[j]);
    cells += row.size();
    page.rows.push_back(std::move(row));
  }
  const std::u16string html = BuildHopListHtml(page);
  if (Count(html, u"<tr>") != page.rows.size() + 1) abort();
  if (Count(html, u"<td>") != page.columns.size() + cells) abort();
  if (Count(html, u"</table>") != 1 || Count(html, u"<a href=") != 1) abort();
  return 0;
}
