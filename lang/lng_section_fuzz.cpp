// Fuzzes the language-table text handling: ParseLngSection on arbitrary text, and the whole
// section scan on the same text. Every entry must be a view inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lang/language_table.h"
#include "lang/string_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  std::u16string copy = text;
  korvelin::StringTable table;
  korvelin::ParseLngSection(copy.data(), &table);
  const char16_t* begin = copy.data();
  const char16_t* end = begin + copy.size();
  for (const korvelin::StringEntry& e : table) {
    if (e && (e->data() < begin || e->data() + e->size() > end)) std::abort();
  }

  korvelin::LoadLngTableFromText(text);
  const int count = korvelin::LanguageCount();
  if (count < 0 || count > korvelin::kMaxLanguages) std::abort();
  for (int i = 0; i < count; ++i) {
    const int figure = korvelin::LanguageCompleteness(i);
    if (figure < 0 || figure > 100) std::abort();
    (void)korvelin::LanguageName(i).size();
  }
  (void)korvelin::ReferenceSectionCopy().size();
  return 0;
}
