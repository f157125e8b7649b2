// The texts the main window shows, gathered in the language in force (lang/string_lookup.h), so
// that the window can put them on its controls in one pass (CMainDialog::ApplyLngTexts).
//
// Threading: any thread (lookups only); the window uses it on the UI thread.
#pragma once

#include <array>
#include <string>

namespace korvelin {

// Commands of the extra strip's buttons.
inline constexpr int kDonateCommand = 32792;
inline constexpr int kLngMenuCommand = 32776;
// The language button's text, never translated.
inline constexpr char16_t kLngButtonText[] = u"# Lng";

// Column widths in pixels, set again every time the texts are applied.
inline constexpr std::array<int, 3> kHopColumnWidths = {160, 100, 180};
inline constexpr int kMessageColumnWidth = 380;
inline constexpr int kPingColumnWidth = 380;

struct WindowTexts {
  std::u16string donate_button;               // "# " + string 63
  std::u16string hint;                        // string 22, CR LF, string 23
  std::u16string title;                       // base string 19
  std::u16string status;                      // string 14
  std::u16string group;                       // string 15
  std::u16string link;                        // base string 20 for German, else base string 21
  std::array<std::u16string, 3> hop_columns;  // string 19, "IP", string 20
  std::u16string message_column;              // string 21
  std::u16string ping_column;                 // string 45
  // The legend lines in the order they are inserted at the top of the message list, with their
  // images: string 16 (0), string 17 (1), string 18 (2).
  std::array<std::u16string, 3> legend;
};

WindowTexts CollectWindowTexts();

}  // namespace korvelin
