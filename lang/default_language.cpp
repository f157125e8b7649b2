#include "lang/default_language.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace korvelin {
namespace {

// The language code of the locale: "de" of "de_DE.UTF-8@euro"; empty when no variable is set.
std::string LanguageCode() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') {
      std::string_view v(value);
      return std::string(v.substr(0, v.find_first_of("_.@")));
    }
  }
  return std::string();
}

}  // namespace

int DefaultLanguageIndex() {
  struct Mapping {
    const char* code;
    int index;
  };
  static constexpr Mapping kMappings[] = {{"de", 0}, {"en", 1}, {"el", 2}, {"sv", 3}, {"da", 4},
                                          {"es", 5}, {"zh", 6}, {"ar", 7}, {"it", 8}};
  const std::string code = LanguageCode();
  for (const Mapping& m : kMappings) {
    if (code == m.code) return m.index;
  }
  return 1;
}

}  // namespace korvelin
