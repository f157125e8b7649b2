#include "settings/menu_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/resolver.h"
#include "platform/utf.h"
#include "settings/settings_store.h"
#include "testing/settings_file_test.h"

namespace korvelin {
namespace {

// One line per item: "id|text|flags" with flags c (checked), d (disabled), s (separator), > (has a
// submenu), nested items indented by two spaces.
void Describe(const Menu& menu, const std::string& indent, std::vector<std::string>* lines) {
  for (const MenuItem& item : menu.items) {
    std::string flags;
    if (item.checked) flags += 'c';
    if (item.disabled) flags += 'd';
    if (item.separator) flags += 's';
    if (item.submenu) flags += '>';
    lines->push_back(indent + std::to_string(item.id) + "|" + ToUtf8(item.text) + "|" + flags);
    if (item.submenu) Describe(*item.submenu, indent + "  ", lines);
  }
}

std::vector<int> CheckedIds(const Menu& menu) {
  std::vector<int> ids;
  for (const MenuItem& item : menu.items) {
    if (item.checked) ids.push_back(item.id);
    if (item.submenu) {
      const std::vector<int> nested = CheckedIds(*item.submenu);
      ids.insert(ids.end(), nested.begin(), nested.end());
    }
  }
  return ids;
}

class MenuModelTest : public testing::SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    SetMenuBarProvider([this] { return bar_.get(); });
  }
  void TearDown() override {
    SettingsFileTest::TearDown();
    SetAddressFamilyChoice(AddressFamilyChoice::kAuto);
  }

  void Rebuild() { bar_ = BuildMenuBar(); }
  int Stored(const char16_t* key) { return ReadIniInt(kSettingsSection, key, -12345); }

  std::unique_ptr<Menu> bar_;
};

TEST_F(MenuModelTest, EnglishMenuBarItemByItem) {
  Rebuild();
  std::vector<std::string> lines;
  Describe(*bar_, "", &lines);
  std::vector<std::string> expected = {"0|Settings|>", "  11|Timeout Host-Name|>"};
  for (int i = 1; i <= 12; ++i) {
    expected.push_back("    " + std::to_string(33100 + i) + "|" + std::to_string(250 * i) +
                       " Millisecond|" + (i == 4 ? "c" : ""));
  }
  expected.push_back("  12|Ping requests time out |>");
  for (int i = 1; i <= 12; ++i) {
    expected.push_back("    " + std::to_string(33000 + i) + "|" + std::to_string(250 * i) +
                       " Millisecond|" + (i == 8 ? "c" : ""));
  }
  expected.push_back("  13|The number of pings per host.|>");
  for (int v = 3; v <= 10; ++v) {
    expected.push_back("    " + std::to_string(33200 + v) + "|" + std::to_string(v) + " |" +
                       (v == 3 ? "c" : ""));
  }
  expected.push_back("  14|Maximum number of hops|>");
  expected.push_back("    0|to search for target host.|d");
  expected.push_back("    0||s");
  for (int v = 30; v <= 100; v += 10) {
    expected.push_back("    " + std::to_string(34300 + v) + "|" + std::to_string(v) + "|" +
                       (v == 30 ? "c" : ""));
  }
  for (const char* line :
       {"  0||s", "  4300|Export the list view to HTML |", "  32792|Donate|", "  0||s", "  2|Exit|",
        "  0||s", "  32795|Prefer IPv6|", "0|Info|>", "  32790|Faq|", "  32791|Homepage|",
        "  32793|Eula|", "  0||s", "  32794|Korvelin.ini|"}) {
    expected.push_back(line);
  }
  EXPECT_EQ(lines, expected);
}

TEST_F(MenuModelTest, GermanTextsKeepTheirSpaces) {
  SetCurrentLng(0);
  Rebuild();
  EXPECT_EQ(bar_->items[0].text, u"Einstellungen");
  EXPECT_EQ(bar_->items[1].text, u"Info ");
  EXPECT_EQ(GetMenuItemText(32792), u"Spenden ");
  EXPECT_EQ(GetMenuItemText(33101), u"250 Millisekunden");
  EXPECT_EQ(GetMenuItemText(11), u"Timeout bei Host-Name");
  EXPECT_EQ(GetMenuItemText(32790), u"Faq ");
}

TEST_F(MenuModelTest, NoSettingsFileChecksTheDefaults) {
  Rebuild();
  EXPECT_EQ(CheckedIds(*bar_), (std::vector<int>{33104, 33008, 33203, 34330}));
}

TEST_F(MenuModelTest, ChoosingAnItemStoresWritesAndMovesTheMark) {
  Rebuild();
  EXPECT_TRUE(OnSettingsMenuCommand(33003));
  EXPECT_EQ(GetSettings().m_ping_time_out, 750);
  EXPECT_EQ(Stored(u"m_ping_time_out"), 750);
  EXPECT_EQ(CheckedIds(*bar_), (std::vector<int>{33104, 33003, 33203, 34330}));

  struct Case {
    int id;
    const char16_t* key;
    int value;
  } cases[] = {{33112, u"m_hostname_time_out", 3000},
               {33210, u"m_ping_cnt", 10},
               {34400, u"m_host_cnt", 100},
               {33008, u"m_ping_time_out", 2000}};
  for (const Case& c : cases) {
    EXPECT_TRUE(OnSettingsMenuCommand(c.id)) << c.id;
    EXPECT_EQ(Stored(c.key), c.value) << c.id;
  }
  EXPECT_EQ(GetSettings().m_hostname_time_out, 3000);
  EXPECT_EQ(GetSettings().m_ping_cnt, 10);
  EXPECT_EQ(GetSettings().m_host_cnt, 100);
  EXPECT_EQ(CheckedIds(*bar_), (std::vector<int>{33112, 33008, 33210, 34400}));
}

TEST_F(MenuModelTest, PreferIpv6IsACheckItemWrittenAtOnceAndPutIntoForce) {
  Rebuild();
  EXPECT_EQ(GetSettings().m_prefer_ipv6, 0);
  EXPECT_EQ(CurrentAddressFamilyChoice(), AddressFamilyChoice::kAuto);
  EXPECT_EQ(Stored(u"m_prefer_ipv6"), -12345) << "nothing written before a choice";
  const std::vector<int> numeric_marks = {33104, 33008, 33203, 34330};
  EXPECT_EQ(CheckedIds(*bar_), numeric_marks);

  ASSERT_TRUE(OnSettingsMenuCommand(kPreferIpv6Command));
  EXPECT_EQ(Stored(u"m_prefer_ipv6"), 1);
  EXPECT_EQ(CurrentAddressFamilyChoice(), AddressFamilyChoice::kPreferIpv6);
  std::vector<int> marked = numeric_marks;
  marked.push_back(kPreferIpv6Command);
  EXPECT_EQ(CheckedIds(*bar_), marked);

  // A new bar (another language, the next start) reads it back.
  ResetSettingsForTest();
  SetAddressFamilyChoice(AddressFamilyChoice::kAuto);
  Rebuild();
  EXPECT_EQ(CheckedIds(*bar_), marked);
  EXPECT_EQ(CurrentAddressFamilyChoice(), AddressFamilyChoice::kPreferIpv6);

  ASSERT_TRUE(OnSettingsMenuCommand(kPreferIpv6Command));
  EXPECT_EQ(Stored(u"m_prefer_ipv6"), 0);
  EXPECT_EQ(CurrentAddressFamilyChoice(), AddressFamilyChoice::kAuto);
  EXPECT_EQ(CheckedIds(*bar_), numeric_marks);

  // Without the item on the bar nothing is written.
  bar_ = std::make_unique<Menu>();
  EXPECT_FALSE(OnSettingsMenuCommand(kPreferIpv6Command));
  EXPECT_EQ(Stored(u"m_prefer_ipv6"), 0);
}

TEST_F(MenuModelTest, ValueComesFromTheTextNotTheId) {
  Rebuild();
  FindMenuItem(bar_.get(), 33205)->text = u"  +7 pings";
  EXPECT_TRUE(OnSettingsMenuCommand(33205));
  EXPECT_EQ(GetSettings().m_ping_cnt, 7);
  EXPECT_EQ(Stored(u"m_ping_cnt"), 7);
  // 7 has its own item, which now carries the mark.
  EXPECT_TRUE(FindMenuItem(bar_.get(), 33207)->checked);
  EXPECT_FALSE(FindMenuItem(bar_.get(), 33205)->checked);
}

TEST_F(MenuModelTest, IdsWithoutItemsWriteNothing) {
  Rebuild();
  WriteFileBytes(ini_, "[Korvelin]\r\nm_ping_time_out=1500\r\n");
  const std::string before = ReadFileBytes(ini_);
  for (int id : {33015, 33000, 33119, 33229, 34449, 34300, 32999, 34450, 0}) {
    EXPECT_FALSE(OnSettingsMenuCommand(id)) << id;
  }
  EXPECT_EQ(ReadFileBytes(ini_), before);
  EXPECT_EQ(GetSettings().m_ping_time_out, 2000);
}

TEST_F(MenuModelTest, StoredValueWithoutItemChecksNothing) {
  WriteFileBytes(ini_, "[Korvelin]\r\nm_ping_cnt=0\r\nm_host_cnt=500\r\n");
  Rebuild();
  EXPECT_EQ(GetSettings().m_ping_cnt, 0);
  EXPECT_EQ(GetSettings().m_host_cnt, 500);
  EXPECT_EQ(CheckedIds(*bar_), (std::vector<int>{33104, 33008}));
}

TEST_F(MenuModelTest, GreekTextsStillGiveTheirValue) {
  SetCurrentLng(2);
  Rebuild();
  const std::u16string text = GetMenuItemText(33001);
  ASSERT_GT(text.size(), 4u);
  EXPECT_EQ(text.substr(0, 4), u"250 ");
  EXPECT_EQ(text.substr(4), GetLngString(26));
  EXPECT_NE(text.substr(4), u"Millisecond");
  EXPECT_TRUE(OnSettingsMenuCommand(33001));
  EXPECT_EQ(GetSettings().m_ping_time_out, 250);
  EXPECT_EQ(Stored(u"m_ping_time_out"), 250);
}

TEST_F(MenuModelTest, RebuiltBarReadsTheFileAgain) {
  Rebuild();
  WriteFileBytes(ini_, "[Korvelin]\r\nm_host_cnt=50\r\nm_hostname_time_out=250\r\n");
  EXPECT_EQ(CheckedIds(*bar_), (std::vector<int>{33104, 33008, 33203, 34330}));
  SetCurrentLng(0);
  Rebuild();
  EXPECT_EQ(CheckedIds(*bar_), (std::vector<int>{33101, 33008, 33203, 34350}));
  EXPECT_EQ(GetSettings().m_host_cnt, 50);
}

TEST_F(MenuModelTest, ItemTextIsCutAt80AndSearchedThroughSubmenus) {
  Rebuild();
  FindMenuItem(bar_.get(), 34340)->text = std::u16string(100, u'9');
  EXPECT_EQ(GetMenuItemText(34340), std::u16string(80, u'9'));
  EXPECT_EQ(GetMenuItemText(99999), u"");
  SetMenuBarProvider(nullptr);
  EXPECT_EQ(GetMenuItemText(34340), u"");
  EXPECT_FALSE(OnSettingsMenuCommand(34340));
}

}  // namespace
}  // namespace korvelin
