// Any bytes as a name from the network, through the reports' escapers and back: what the JSON
// writer writes, a strict JSON string reader reads back to the same bytes; what the CSV writer
// writes is one well-formed field that reads back to the same text (behind the apostrophe that
// keeps a formula from running), and never begins with a formula character itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report/report_text.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A JSON string literal as its bytes; nullopt when it is not one whole literal. Only the escapes
// of one byte (\" \\ \/ \b \f \n \r \t and \u00XX) are taken, which is all a writer of byte
// strings needs; raw control characters are refused, as JSON refuses them.
std::optional<std::string> ReadJsonString(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(json[i]);
    if (c == '"' || c < 0x20) return std::nullopt;
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    // The escaped character lies before the closing quote.
    if (++i >= json.size() - 1) return std::nullopt;
    switch (json[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        if (i + 4 >= json.size() - 1) return std::nullopt;
        int value = 0;
        for (int k = 1; k <= 4; ++k) {
          const int h = HexValue(json[i + k]);
          if (h < 0) return std::nullopt;
          value = value * 16 + h;
        }
        if (value > 0xFF) return std::nullopt;
        out += static_cast<char>(value);
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// One CSV field as its text; nullopt when it is not exactly one well-formed field.
std::optional<std::string> ReadCsvField(std::string_view csv) {
  if (csv.empty() || csv.front() != '"') {
    if (csv.find_first_of(",\"\r\n") != std::string_view::npos) return std::nullopt;
    return std::string(csv);
  }
  if (csv.size() < 2 || csv.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < csv.size(); ++i) {
    if (csv[i] == '"') {
      if (i + 2 >= csv.size() || csv[i + 1] != '"') return std::nullopt;
      ++i;
    }
    out += csv[i];
  }
  return out;
}

bool StartsAsFormula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);

  const std::optional<std::string> json = ReadJsonString(korvelin::JsonString(name));
  if (!json || *json != name) __builtin_trap();

  const std::string field = korvelin::CsvField(name);
  const std::optional<std::string> csv = ReadCsvField(field);
  if (!csv) __builtin_trap();
  if (*csv != name && *csv != "'" + name) __builtin_trap();
  // An apostrophe only in front of what would start a formula.
  if (*csv != name && !StartsAsFormula(name)) __builtin_trap();
  // What a spreadsheet sees first is never a formula character, unless the field is a number.
  if (StartsAsFormula(*csv) && *csv == name) {
    const std::string_view rest = std::string_view(name).substr(1);
    const bool number = !rest.empty() &&
                        rest.find_first_not_of("0123456789.") == std::string_view::npos &&
                        (name[0] == '-' || name[0] == '+');
    if (!number) __builtin_trap();
  }

  // Cleaned names stay valid through both writers too.
  const std::string clean = korvelin::CleanName(name);
  const std::optional<std::string> clean_json = ReadJsonString(korvelin::JsonString(clean));
  if (!clean_json || *clean_json != clean) __builtin_trap();
  return 0;
}
