// Language files come from translators: any bytes must decode, parse and report without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "lang/translate_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = [] {
    korvelin::LoadLngTable();
    return true;
  }();
  (void)loaded;
  const std::u16string text =
      korvelin::DecodeTextFileBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (text.find(u'\0') != std::u16string::npos) __builtin_trap();
  korvelin::SetOverrideTable(korvelin::BuildOverrideTable(text));
  korvelin::SetOverrideActive(true);
  (void)korvelin::LngFileReport();
  (void)korvelin::GetLngString(22);
  return 0;
}
