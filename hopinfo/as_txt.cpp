#include "hopinfo/as_txt.h"

#include <algorithm>
#include <cstdio>

namespace korvelin {
namespace {

constexpr std::string_view kSpace = " \t\r\n";

std::string_view Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

// White space and one pair of surrounding double quotes off, then white space again.
std::string_view Unquote(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = Trim(text.substr(1, text.size() - 2));
  }
  return text;
}

std::vector<std::string_view> SplitFields(std::string_view text, size_t max_fields) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < max_fields) {
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos) break;
    fields.push_back(Unquote(text.substr(0, bar)));
    text.remove_prefix(bar + 1);
  }
  fields.push_back(Unquote(text));
  return fields;
}

// A decimal AS number of 1..4294967295, optionally written "AS<number>".
bool ParseAsNumber(std::string_view text, uint32_t* number) {
  if (text.size() > 2 && (text[0] == 'A' || text[0] == 'a') && (text[1] == 'S' || text[1] == 's')) {
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0 || value > 0xFFFFFFFFull) return false;
  *number = static_cast<uint32_t>(value);
  return true;
}

bool ParseAsNumberList(std::string_view text, std::vector<uint32_t>* numbers) {
  numbers->clear();
  while (!(text = Trim(text)).empty()) {
    const size_t end = std::min(text.find_first_of(kSpace), text.size());
    uint32_t number = 0;
    if (!ParseAsNumber(text.substr(0, end), &number)) return false;
    if (std::find(numbers->begin(), numbers->end(), number) == numbers->end()) {
      if (numbers->size() == kMaxAsNumbersPerOrigin) return false;
      numbers->push_back(number);
    }
    text.remove_prefix(end);
  }
  return !numbers->empty();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "a.b.c.d/n" or an IPv6 text "/n": checked by character classes and lengths only; the address
// part is shown, never used to reach anything.
std::string PrefixOrEmpty(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return {};
  const std::string_view bits = text.substr(slash + 1);
  if (bits.size() > 3 || !std::all_of(bits.begin(), bits.end(), IsDigit)) return {};
  const int length = std::stoi(std::string(bits));
  const std::string_view address = text.substr(0, slash);
  const bool v6 = address.find(':') != std::string_view::npos;
  if (address.size() > kMaxIpv6TextLength || length > (v6 ? 128 : 32)) return {};
  for (char c : address) {
    if (!(v6 ? (IsHex(c) || c == ':' || c == '.') : (IsDigit(c) || c == '.'))) return {};
  }
  return std::string(text);
}

std::string CountryOrEmpty(std::string_view text) {
  if (text.size() != 2) return {};
  std::string country;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return {};
    country += c;
  }
  return country;
}

std::string WordOrEmpty(std::string_view text) {
  if (text.empty() || text.size() > 16) return {};
  std::string word;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c < 'a' || c > 'z') return {};
    word += c;
  }
  return word;
}

// Printable ASCII only (others dropped, quotes too), runs of white space as one space, cut.
std::string CleanName(std::string_view text) {
  std::string name;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') continue;
    if (byte == ' ' || byte == '\t') {
      if (!name.empty() && name.back() != ' ') name += ' ';
      continue;
    }
    if (byte < 0x21 || byte > 0x7E) continue;
    if (name.size() >= kMaxAsNameLength) break;
    name += c;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

int PrefixLength(const std::string& prefix) {
  const size_t slash = prefix.find('/');
  return slash == std::string::npos ? -1 : std::stoi(prefix.substr(slash + 1));
}

}  // namespace

bool ValidDnsZone(std::string_view zone) {
  if (!zone.empty() && zone.back() == '.') zone.remove_suffix(1);
  if (zone.empty() || zone.size() > 253) return false;
  size_t label = 0;
  for (char c : zone) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

std::string AsnOriginQueryName(const IpAddress& address, std::string_view zone4,
                               std::string_view zone6) {
  const std::string_view zone = address.IsV4() ? zone4 : zone6;
  if (address.family == IpFamily::kNone || !ValidDnsZone(zone)) return {};
  std::string name;
  char part[8];
  if (address.IsV4()) {
    for (int i = 3; i >= 0; --i) {
      std::snprintf(part, sizeof part, "%u.", address.bytes[static_cast<size_t>(i)]);
      name += part;
    }
  } else {
    static constexpr char kNibble[] = "0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
      const uint8_t byte = address.bytes[static_cast<size_t>(i)];
      name += kNibble[byte & 0x0F];
      name += '.';
      name += kNibble[byte >> 4];
      name += '.';
    }
  }
  name += zone;
  if (name.back() == '.') name.pop_back();
  return name;
}

std::string AsnNamesQueryName(uint32_t as_number, std::string_view zone) {
  if (!ValidDnsZone(zone)) return {};
  std::string name = "AS" + std::to_string(as_number) + "." + std::string(zone);
  if (name.back() == '.') name.pop_back();
  return name;
}

bool ParseAsOriginTxt(std::string_view txt, AsOrigin* origin) {
  const std::vector<std::string_view> fields = SplitFields(Unquote(txt), 5);
  AsOrigin parsed;
  if (!ParseAsNumberList(fields[0], &parsed.as_numbers)) return false;
  if (fields.size() > 1) parsed.prefix = PrefixOrEmpty(fields[1]);
  if (fields.size() > 2) parsed.country = CountryOrEmpty(fields[2]);
  if (fields.size() > 3) parsed.registry = WordOrEmpty(fields[3]);
  *origin = std::move(parsed);
  return true;
}

bool ParseAsOriginAnswer(const std::vector<std::string>& records, AsOrigin* origin) {
  bool found = false;
  AsOrigin best;
  for (const std::string& record : records) {
    AsOrigin candidate;
    if (!ParseAsOriginTxt(record, &candidate)) continue;
    if (!found || PrefixLength(candidate.prefix) > PrefixLength(best.prefix)) {
      best = std::move(candidate);
      found = true;
    }
  }
  if (found) *origin = std::move(best);
  return found;
}

bool ParseAsNameTxt(std::string_view txt, uint32_t as_number, AsName* name) {
  const std::vector<std::string_view> fields = SplitFields(Unquote(txt), 5);
  uint32_t number = 0;
  if (!ParseAsNumber(fields[0], &number) || number != as_number) return false;
  AsName parsed;
  parsed.as_number = number;
  if (fields.size() > 1) parsed.country = CountryOrEmpty(fields[1]);
  if (fields.size() > 4) parsed.name = CleanName(fields[4]);
  *name = std::move(parsed);
  return true;
}

bool IsPublicAddress(const IpAddress& address) {
  const auto& b = address.bytes;
  if (address.IsV6()) {
    const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) &&
                        b[10] == 0xFF && b[11] == 0xFF;
    if (mapped) {
      IpAddress v4;
      v4.family = IpFamily::kV4;
      std::copy(b.begin() + 12, b.end(), v4.bytes.begin());
      return IsPublicAddress(v4);
    }
    if (std::all_of(b.begin(), b.begin() + 15, [](uint8_t x) { return x == 0; })) {
      return false;  // :: and ::1
    }
    if ((b[0] & 0xFE) == 0xFC) return false;                  // fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10
    if (b[0] == 0xFF) return false;                           // ff00::/8
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;
    if (b[0] == 0x01 && std::all_of(b.begin() + 1, b.begin() + 8, [](uint8_t x) { return x == 0; }))
      return false;  // 100::/64
    return true;
  }
  if (!address.IsV4()) return false;
  const uint8_t a = b[0], c = b[1], d = b[2];
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 100 && (c & 0xC0) == 64) return false;
  if (a == 169 && c == 254) return false;
  if (a == 172 && (c & 0xF0) == 16) return false;
  if (a == 192 && c == 168) return false;
  if (a == 192 && c == 0 && (d == 0 || d == 2)) return false;
  if (a == 198 && (c & 0xFE) == 18) return false;
  if (a == 198 && c == 51 && d == 100) return false;
  if (a == 203 && c == 0 && d == 113) return false;
  return true;
}

}  // namespace korvelin
