// The entries of the language menu and what a chosen entry means. The menu itself is shown by
// the window (it opens under the "# Lng" button).
//
// Threading: any thread (reads the language table and CurrentLng); used on the UI thread.
#pragma once

#include <string>
#include <vector>

namespace korvelin {

inline constexpr int kFirstLanguageCommand = 10;
inline constexpr int kLastLanguageCommand = 31;
inline constexpr int kTranslateCommand = 1000;
inline constexpr int kLoadLngFileCommand = 1001;

struct LanguageMenuEntry {
  int command = 0;
  std::u16string text;
  bool checked = false;
  bool separator = false;
};

// One entry per language whose name is longer than five characters: command 10 + index, text
// "%s / %d %%" with the name and its completeness, checked for CurrentLng. Then a separator,
// "Translate" (1000) and "Load from File (Unicode)" (1001).
std::vector<LanguageMenuEntry> BuildLanguageMenuEntries();

enum class LanguageMenuChoice { kNothing, kLanguage, kTranslate, kLoadFile };

// What `command` (0 when the menu was dismissed) asks for; for kLanguage `language` gets the
// index (command - 10). Only commands 10 to 31 choose a language.
LanguageMenuChoice ClassifyLanguageMenuCommand(int command, int* language);

// Makes `language` the current language: clears the override flag and sets CurrentLng. The
// caller applies the texts and stores the choice.
void SelectLanguage(int language);

}  // namespace korvelin
