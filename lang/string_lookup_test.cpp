#include "lang/string_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korvelin {
namespace {

class StringLookupTest : public testing::Test {
 protected:
  void SetUp() override { ResetStringTablesForTest(); }
  void TearDown() override { ResetStringTablesForTest(); }

  // Two languages: 0 has id 1 and an empty id 3; the reference (1) has ids 1, 2 and 3.
  void FillTwoLanguages() {
    BuiltInTables& t = MutableBuiltInTables();
    t.language_count = 2;
    t.languages[0][1] = u"Einstellungen";
    t.languages[0][3] = u"";
    t.languages[1][1] = u"Settings";
    t.languages[1][2] = u"Only English";
    t.languages[1][3] = u"Three";
    t.base[19] = u"Korvelin 1.33";
  }
};

TEST_F(StringLookupTest, EmptyTablesYieldNoText) {
  for (int id = 0; id < kStringCount; ++id) {
    EXPECT_FALSE(LookupLngString(id)) << id;
    EXPECT_FALSE(LookupBaseString(id)) << id;
  }
  EXPECT_EQ(GetLngString(22), u"");
}

TEST_F(StringLookupTest, CurrentLanguageThenReference) {
  FillTwoLanguages();
  struct Case {
    int lng;
    int id;
    std::optional<std::u16string> want;
  } cases[] = {
      {0, 1, u"Einstellungen"}, {0, 2, u"Only English"}, {0, 3, u""},  // present but empty
      {1, 1, u"Settings"},      {40, 1, u"Settings"},    {-1, 1, u"Settings"},
      {2, 1, u"Settings"},  // at the language count
      {0, 4, std::nullopt},     {0, 256, std::nullopt},  {0, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SetCurrentLng(c.lng);
    EXPECT_EQ(LookupLngString(c.id), c.want) << "lng " << c.lng << " id " << c.id;
  }
}

TEST_F(StringLookupTest, BaseTableHasNoFallbackAndNoOverride) {
  FillTwoLanguages();
  auto table = std::make_shared<OverrideTable>();
  table->text = u"x";
  table->entries[19] = std::u16string_view(table->text);
  SetOverrideTable(table);
  SetOverrideActive(true);
  EXPECT_EQ(GetBaseString(19), u"Korvelin 1.33");
  EXPECT_FALSE(LookupBaseString(20));
}

TEST_F(StringLookupTest, OverrideAnswersAloneWhileFlagIsSet) {
  FillTwoLanguages();
  auto table = std::make_shared<OverrideTable>();
  table->text = u"Réglages";
  table->entries[1] = std::u16string_view(table->text);
  SetOverrideTable(table);
  table.reset();  // the lookup keeps it alive

  SetOverrideActive(true);
  EXPECT_EQ(GetLngString(1), u"Réglages");
  EXPECT_EQ(GetLngString(22), u"str:22?");
  EXPECT_EQ(GetLngString(2), u"str:2?");
  SetOverrideActive(false);
  EXPECT_EQ(GetLngString(1), u"Einstellungen");
}

TEST_F(StringLookupTest, FlagWithoutTableGivesMissingMarks) {
  SetOverrideActive(true);
  EXPECT_EQ(GetLngString(7), u"str:7?");
}

// Readers on several threads while the UI thread swaps override tables: every text seen is one
// of the complete tables' texts (run under the sanitizers, a freed table would be reported).
TEST_F(StringLookupTest, OverrideSwapIsSafeForConcurrentReaders) {
  SetOverrideActive(true);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::u16string text = GetLngString(5);
        if (text != u"str:5?" && text.rfind(u"table ", 0) != 0) bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    auto table = std::make_shared<OverrideTable>();
    table->text = u"table " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    table->entries[5] = std::u16string_view(table->text);
    SetOverrideTable(std::move(table));
  }
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace korvelin
