#include "lang/language_menu.h"

#include <gtest/gtest.h>

#include "lang/apply_texts.h"
#include "lang/language_table.h"
#include "lang/string_lookup.h"

namespace korvelin {
namespace {

class LanguageMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadLngTable();
    SetOverrideActive(false);
    SetCurrentLng(1);
  }
};

TEST_F(LanguageMenuTest, ElevenLanguagesThenTheTools) {
  SetCurrentLng(7);
  const std::vector<LanguageMenuEntry> entries = BuildLanguageMenuEntries();
  ASSERT_EQ(LanguageCount(), 12);
  ASSERT_EQ(entries.size(), 14u);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(entries[i].command, 10 + i);
    EXPECT_FALSE(entries[i].separator);
    EXPECT_EQ(entries[i].checked, i == 7) << i;
  }
  EXPECT_EQ(entries[0].text, u"German\tDeutsch / 100 %");
  EXPECT_EQ(entries[2].text, u"Greek\tελληνικά / 94 %");
  EXPECT_EQ(entries[5].text, std::u16string(LanguageName(5)) + u" / 98 %");
  EXPECT_TRUE(entries[11].separator);
  EXPECT_EQ(entries[12].command, 1000);
  EXPECT_EQ(entries[12].text, u"Translate");
  EXPECT_EQ(entries[13].command, 1001);
  EXPECT_EQ(entries[13].text, u"Load from File (Unicode)");
}

TEST_F(LanguageMenuTest, CommandsChooseByIndex) {
  struct Case {
    int command;
    LanguageMenuChoice choice;
    int language;
  } cases[] = {{10, LanguageMenuChoice::kLanguage, 0},   {20, LanguageMenuChoice::kLanguage, 10},
               {21, LanguageMenuChoice::kLanguage, 11},  {31, LanguageMenuChoice::kLanguage, 21},
               {32, LanguageMenuChoice::kNothing, -1},   {9, LanguageMenuChoice::kNothing, -1},
               {0, LanguageMenuChoice::kNothing, -1},    {1000, LanguageMenuChoice::kTranslate, -1},
               {1001, LanguageMenuChoice::kLoadFile, -1}};
  for (const Case& c : cases) {
    int language = -1;
    EXPECT_EQ(ClassifyLanguageMenuCommand(c.command, &language), c.choice) << c.command;
    EXPECT_EQ(language, c.language) << c.command;
  }
}

TEST_F(LanguageMenuTest, SelectingClearsTheOverride) {
  SetOverrideActive(true);
  SelectLanguage(0);
  EXPECT_FALSE(IsOverrideActive());
  EXPECT_EQ(CurrentLng(), 0);
}

TEST_F(LanguageMenuTest, WindowTextsFollowTheLanguage) {
  SetCurrentLng(0);
  const WindowTexts german = CollectWindowTexts();
  SetCurrentLng(1);
  const WindowTexts english = CollectWindowTexts();

  EXPECT_EQ(german.link, GetBaseString(20));
  EXPECT_EQ(english.link, GetBaseString(21));
  EXPECT_NE(german.link, english.link);
  EXPECT_EQ(german.title, GetBaseString(19));
  EXPECT_EQ(english.title, u"Korvelin 1.33");
  EXPECT_EQ(german.donate_button, u"# Spenden ");
  EXPECT_EQ(english.donate_button, u"# Donate");
  EXPECT_EQ(english.hint,
            u"Please enter IP or host and press Enter!\r\nThis text field supports autocomplete");
  EXPECT_EQ(english.status, u"Ready");
  EXPECT_EQ(german.status, u"Bereit");
  EXPECT_EQ(english.group, u"Trace the Route");
  EXPECT_EQ(english.hop_columns,
            (std::array<std::u16string, 3>{u"Nr./Duration", u"IP", u"Host-Name"}));
  EXPECT_EQ(german.hop_columns[0], u"Nr./Dauer");
  EXPECT_EQ(english.message_column, u"Messages");
  EXPECT_EQ(english.ping_column, u"Ping-Result");
  EXPECT_EQ(english.legend, (std::array<std::u16string, 3>{u"Info", u"Error", u"Warning"}));
  EXPECT_EQ(german.legend[1], u"Fehler");

  SetCurrentLng(2);  // Greek lacks 45: the English text stands in
  EXPECT_EQ(CollectWindowTexts().ping_column, u"Ping-Result");
}

}  // namespace
}  // namespace korvelin
