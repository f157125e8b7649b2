#include "lang/language_menu.h"

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "lang/text_format.h"

namespace korvelin {

std::vector<LanguageMenuEntry> BuildLanguageMenuEntries() {
  std::vector<LanguageMenuEntry> entries;
  const int count = LanguageCount();
  for (int i = 0; i < count; ++i) {
    const std::u16string_view name = LanguageName(i);
    if (name.size() <= 5) continue;
    LanguageMenuEntry entry;
    entry.command = kFirstLanguageCommand + i;
    entry.text = FormatText(u"%s / %d %%", {name, LanguageCompleteness(i)});
    entry.checked = i == CurrentLng();
    entries.push_back(std::move(entry));
  }
  LanguageMenuEntry separator;
  separator.separator = true;
  entries.push_back(separator);
  entries.push_back({kTranslateCommand, u"Translate", false, false});
  entries.push_back({kLoadLngFileCommand, u"Load from File (Unicode)", false, false});
  return entries;
}

LanguageMenuChoice ClassifyLanguageMenuCommand(int command, int* language) {
  if (command >= kFirstLanguageCommand && command <= kLastLanguageCommand) {
    *language = command - kFirstLanguageCommand;
    return LanguageMenuChoice::kLanguage;
  }
  if (command == kTranslateCommand) return LanguageMenuChoice::kTranslate;
  if (command == kLoadLngFileCommand) return LanguageMenuChoice::kLoadFile;
  return LanguageMenuChoice::kNothing;
}

void SelectLanguage(int language) {
  SetOverrideActive(false);
  SetCurrentLng(language);
}

}  // namespace korvelin
