// Feeds arbitrary text to the IP-to-ASN answer readers. Checks: no crash; what they keep is of
// its kind (AS numbers non-zero and unique, a two-letter upper-case country, a name of printable
// ASCII within its bound, the names record's AS number the one asked for).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hopinfo/as_txt.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

void CheckCountry(const std::string& country) {
  Check(country.empty() || (country.size() == 2 && country[0] >= 'A' && country[0] <= 'Z' &&
                            country[1] >= 'A' && country[1] <= 'Z'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  korvelin::AsOrigin origin;
  if (korvelin::ParseAsOriginTxt(text, &origin)) {
    Check(!origin.as_numbers.empty() &&
          origin.as_numbers.size() <= korvelin::kMaxAsNumbersPerOrigin);
    for (size_t i = 0; i < origin.as_numbers.size(); ++i) {
      Check(origin.as_numbers[i] != 0);
      for (size_t j = 0; j < i; ++j) Check(origin.as_numbers[i] != origin.as_numbers[j]);
    }
    CheckCountry(origin.country);
    Check(origin.prefix.find('|') == std::string::npos);
  }
  // Records separated by line feeds, as several TXT records of one answer.
  std::vector<std::string> records;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      records.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  korvelin::ParseAsOriginAnswer(records, &origin);
  korvelin::AsName name;
  if (korvelin::ParseAsNameTxt(text, 64500, &name)) {
    Check(name.as_number == 64500);
    CheckCountry(name.country);
    Check(name.name.size() <= korvelin::kMaxAsNameLength);
    for (char c : name.name) Check(c >= 0x20 && c <= 0x7E && c != '"');
  }
  return 0;
}
