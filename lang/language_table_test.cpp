#include "lang/language_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lang/lang_table_block.h"
#include "lang/lang_table_text.h"
#include "lang/lzari.h"
#include "lang/string_lookup.h"
#include "platform/utf.h"
#include "tools/lzari_encoder.h"

namespace korvelin {
namespace {

using Entries = std::map<int, std::u16string>;

// Every present entry of `table`, so a test states the whole expected result.
Entries PresentEntries(const StringTable& table) {
  Entries out;
  for (int id = 0; id < kStringCount; ++id) {
    if (table[id]) out[id] = std::u16string(*table[id]);
  }
  return out;
}

TEST(ParseLngSectionTest, Lines) {
  struct Case {
    const char* name;
    std::u16string text;
    Entries expected;
  };
  const Case cases[] = {
      {"ids outside 0-255 are ignored",
       u"300=x\r\n-1=y\r\n256=z\r\n255=last\r\n",
       {{255, u"last"}}},
      {"huge id does not wrap", u"4294967297=x\r\n", {}},
      {"leading zero and spaces before the id",
       u"01=one\r\n  \t5=five\r\n",
       {{1, u"one"}, {5, u"five"}}},
      {"plus sign", u"+16=plus\r\n", {{16, u"plus"}}},
      {"translator key lands on id 0",
       u"TranslatorName=Korvelin team\r\n",
       {{0, u"Korvelin team"}}},
      {"last translator key wins id 0", u"TranslatorName=a\r\nTranslatorURL=\r\n", {{0, u""}}},
      {"space before = allowed, after = kept", u"07 = seven\r\n", {{7, u" seven"}}},
      {"trailing spaces kept", u"15=trailing  \r\n", {{15, u"trailing  "}}},
      {"text after the first =", u"12=a=b\r\n", {{12, u"a=b"}}},
      {"later line replaces earlier", u"10=a\r\n10=b\r\n", {{10, u"b"}}},
      {"empty text is a text", u"11=\r\n", {{11, u""}}},
      {"last line without LF ignored", u"08=kept\r\n09=dropped", {{8, u"kept"}}},
      {"lines without = ignored, LF alone ends a line", u"a note\r\n\r\n13=x\n", {{13, u"x"}}},
      {"CR inside a line stays", u"14=a\rb\r\n", {{14, u"a\rb"}}},
      {"no escapes in language texts", u"20=C:\\dir\\r\\n\r\n", {{20, u"C:\\dir\\r\\n"}}},
      {"empty text", u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string text = c.text;
    StringTable table;
    table[3] = u"stale";
    ParseLngSection(text.data(), &table);
    EXPECT_EQ(PresentEntries(table), c.expected);
  }
}

TEST(ParseLngSectionTest, NullTextClearsTable) {
  StringTable table;
  table[3] = u"stale";
  ParseLngSection(nullptr, &table);
  EXPECT_EQ(PresentEntries(table), Entries());
}

TEST(ParseLngSectionTest, OverrideTableOwnsItsText) {
  std::shared_ptr<const OverrideTable> table = BuildOverrideTable(u"01=Eins\r\n22=Zwei\r\n");
  EXPECT_EQ(PresentEntries(table->entries), (Entries{{1, u"Eins"}, {22, u"Zwei"}}));
  const char16_t* begin = table->text.data();
  const char16_t* end = begin + table->text.size();
  EXPECT_GE(table->entries[22]->data(), begin);
  EXPECT_LT(table->entries[22]->data(), end);
}

class LngTableTest : public testing::Test {
 protected:
  void SetUp() override { ResetStringTablesForTest(); }
  void TearDown() override { ResetStringTablesForTest(); }
};

std::u16string Header() {
  return u"\xFEFF"
         u"comment\r\n##\r\n19=Base\r\n##\r\n##\r\n";
}

TEST_F(LngTableTest, SectionsNamesAndReferenceCopy) {
  LoadLngTableFromText(Header() +
                       u"##=German\tDeutsch\r\n01=Eins\r\n02=\r\n"
                       u"##=English\tEnglisch\r\nTranslatorName=team\r\n01=One\r\n02=Two\r\n"
                       u"03=Three\r\n04=Four\r\n"
                       u"##\r\n01=nameless\r\n");
  ASSERT_EQ(LanguageCount(), 3);
  EXPECT_EQ(LanguageName(0), u"German\tDeutsch");
  EXPECT_EQ(LanguageName(1), u"English\tEnglisch");
  EXPECT_EQ(LanguageName(2), u"");
  EXPECT_EQ(LanguageName(3), u"");
  EXPECT_EQ(LanguageName(-1), u"");
  const BuiltInTables& t = GetBuiltInTables();
  EXPECT_EQ(PresentEntries(t.languages[0]), (Entries{{1, u"Eins"}, {2, u""}}));
  EXPECT_EQ(PresentEntries(t.languages[2]), (Entries{{1, u"nameless"}}));
  EXPECT_EQ(PresentEntries(t.base), (Entries{{19, u"Base"}}));
  // The copy is the raw section, taken before parsing cut it into lines.
  EXPECT_EQ(ReferenceSectionCopy(),
            u"\nTranslatorName=team\r\n01=One\r\n02=Two\r\n03=Three\r\n04=Four\r\n");
  // Reference: 5 non-empty texts. German has 1 of them (its empty 02 does not count).
  EXPECT_EQ(LanguageCompleteness(0), 20);
  EXPECT_EQ(LanguageCompleteness(1), 100);
  EXPECT_EQ(LanguageCompleteness(2), 20);
}

TEST_F(LngTableTest, ExtensionTextsDoNotCountInTheCompleteness) {
  // The reference has two ordinary texts and extension texts at both ends of their range; German
  // has one ordinary text and no extension text, the nameless language only extension texts.
  LoadLngTableFromText(Header() +
                       u"##=German\tDeutsch\r\n01=Eins\r\n"
                       u"##=English\tEnglisch\r\n01=One\r\n02=Two\r\n100=Ext\r\n199=Ext\r\n"
                       u"99=Ninety-nine\r\n200=Two hundred\r\n"
                       u"##\r\n100=Ext\r\n199=Ext\r\n");
  ASSERT_EQ(LanguageCount(), 3);
  // Counted: 01, 02, 99 and 200.
  EXPECT_EQ(LanguageCompleteness(0), 25);
  EXPECT_EQ(LanguageCompleteness(1), 100);
  EXPECT_EQ(LanguageCompleteness(2), 0);
}

TEST_F(LngTableTest, MoreThan32LanguagesAreDropped) {
  std::u16string text = Header();
  for (int i = 0; i < 34; ++i) {
    const std::u16string n = FromUtf8(std::to_string(i));
    text += u"##=L" + n + u"\tN" + n + u"\r\n01=t" + n + u"\r\n";
  }
  LoadLngTableFromText(text);
  ASSERT_EQ(LanguageCount(), kMaxLanguages);
  EXPECT_EQ(LanguageName(31), u"L31\tN31");
  EXPECT_EQ(*GetBuiltInTables().languages[31][1], u"t31");
}

TEST_F(LngTableTest, HeaderWithoutCrGivesNamelessEmptyLanguage) {
  LoadLngTableFromText(Header() +
                       u"##=German\tDeutsch\r\n01=Eins\r\n##=English\tEnglisch\r\n"
                       u"01=One\r\n##=Broken\tno line end");
  ASSERT_EQ(LanguageCount(), 3);
  EXPECT_EQ(LanguageName(2), u"");
  EXPECT_EQ(PresentEntries(GetBuiltInTables().languages[2]), Entries());
  EXPECT_EQ(*GetBuiltInTables().languages[1][1], u"One");
}

TEST_F(LngTableTest, MarkersAnywhereAndTextBeforeFirstMarker) {
  // "05=" before the first marker is ignored; a "##" inside a line ends the section there.
  LoadLngTableFromText(u"05=before\r\n##\r\n19=a##\r\n##\r\n##=German\tDeutsch\r\n01=x\r\n");
  // Markers: base, then the one inside "19=a##", then the "##" line; the header is language 0.
  EXPECT_EQ(LanguageCount(), 1);
  EXPECT_EQ(PresentEntries(GetBuiltInTables().base), Entries());  // "19=a" has no LF any more
  EXPECT_EQ(LanguageName(0), u"German\tDeutsch");
}

TEST_F(LngTableTest, BaseEscapesResolved) {
  LoadLngTableFromText(
      u"x\r\n##\r\n25=a\\r\\nb\\x\\\r\n26=\\n\r\n##\r\n##\r\n"
      u"##=German\tDeutsch\r\n01=a\\r\\n\r\n");
  const BuiltInTables& t = GetBuiltInTables();
  EXPECT_EQ(PresentEntries(t.base), (Entries{{25, u"a\r\nb\\x\\"}, {26, u"\n"}}));
  EXPECT_EQ(*t.languages[0][1], u"a\\r\\n");
}

TEST_F(LngTableTest, NoMarkersLeavesEverythingEmpty) {
  LoadLngTableFromText(u"01=x\r\n19=y\r\n");
  EXPECT_EQ(LanguageCount(), 0);
  EXPECT_EQ(PresentEntries(GetBuiltInTables().base), Entries());
  EXPECT_EQ(ReferenceSectionCopy(), u"");
  EXPECT_FALSE(LookupLngString(1));
}

TEST_F(LngTableTest, ReferenceWithoutTextsGivesZeroCompleteness) {
  LoadLngTableFromText(Header() + u"##=German\tDeutsch\r\n01=x\r\n##=English\tEnglisch\r\n");
  EXPECT_EQ(LanguageCompleteness(0), 0);
  EXPECT_EQ(LanguageCompleteness(1), 0);
}

TEST_F(LngTableTest, OversizedDeclaredSizeIsCutToTheBuffer) {
  // A header claiming 200000 bytes: the text is cut to the buffer, nothing is written past it.
  std::vector<uint8_t> block = {0x40, 0x0D, 0x03, 0x00, 0x12, 0x34, 0x56};
  LoadLngTableFromBlock(block.data(), block.size());
  SUCCEED();
}

std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

TEST_F(LngTableTest, LoadsFromPackedBlock) {
  const std::u16string text = Header() +
                              u"##=German\tDeutsch\r\n01=Einstellungen\r\n"
                              u"##=English\tEnglisch\r\n01=Settings\r\n";
  const std::vector<uint8_t> bytes = Utf16Bytes(text);
  const std::vector<uint8_t> block = LzariEncode(bytes.data(), bytes.size());
  LoadLngTableFromBlock(block.data(), block.size());
  EXPECT_EQ(LanguageCount(), 2);
  EXPECT_EQ(GetLngString(1), u"Einstellungen");
  SetCurrentLng(1);
  EXPECT_EQ(GetLngString(1), u"Settings");
  EXPECT_EQ(GetBaseString(19), u"Base");
}

// Everything a load leaves behind that a program can see.
struct LoadedTables {
  int count = 0;
  std::vector<std::u16string> names;
  std::vector<int> completeness;
  std::u16string reference;
  Entries base;
  std::vector<Entries> languages;
};

LoadedTables Loaded() {
  LoadedTables out;
  out.count = LanguageCount();
  for (int i = 0; i < kMaxLanguages; ++i) {
    out.names.emplace_back(LanguageName(i));
    out.completeness.push_back(LanguageCompleteness(i));
    out.languages.push_back(PresentEntries(GetBuiltInTables().languages[i]));
  }
  out.reference = std::u16string(ReferenceSectionCopy());
  out.base = PresentEntries(GetBuiltInTables().base);
  return out;
}

void ExpectSameTables(const LoadedTables& got, const LoadedTables& expected) {
  EXPECT_EQ(got.count, expected.count);
  EXPECT_EQ(got.names, expected.names);
  EXPECT_EQ(got.completeness, expected.completeness);
  EXPECT_EQ(got.reference, expected.reference);
  EXPECT_EQ(got.base, expected.base);
  for (int i = 0; i < kMaxLanguages; ++i) EXPECT_EQ(got.languages[i], expected.languages[i]) << i;
}

// Loads `bytes` as plain text from an odd address, so that a read of the source as char16_t
// would be misaligned.
void LoadFromTextAtOddAddress(const std::vector<uint8_t>& bytes, int language) {
  std::vector<uint8_t> shifted(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
  LoadLngTableForLanguageFromText(shifted.data() + 1, bytes.size(), language);
}

// The plain text is read in steps; a language header or a marker that straddles the end of a
// step must be cut and named as in the whole text. The base text's length moves the language
// headers and the marker after them across the end of the first step (1024 characters).
TEST_F(LngTableTest, PlainTextForOneLanguageCutsAsTheWholeText) {
  for (size_t pad = 900; pad < 1060; ++pad) {
    SCOPED_TRACE(pad);
    const std::u16string text = u"\xFEFF"
                                u"c\r\n##\r\n19=" +
                                std::u16string(pad, u'x') +
                                u"\r\n##\r\n##\r\n##=German\tDeutsch\r\n01=Eins\r\n"
                                u"##=English\tEnglisch\r\n01=One\r\n02=Two\r\n"
                                u"##=Greek\tG\r\n01=Ena\r\n";
    LoadLngTableFromText(text);
    const LoadedTables whole = Loaded();
    ASSERT_EQ(whole.count, 3);

    // German and English need the first two languages only; the rest is left out.
    LoadFromTextAtOddAddress(Utf16Bytes(text), 0);
    LoadedTables first_two = whole;
    first_two.count = 2;
    first_two.names[2].clear();
    first_two.completeness[2] = 0;
    first_two.languages[2].clear();
    ExpectSameTables(Loaded(), first_two);

    // Greek has no section after it: the whole text.
    LoadFromTextAtOddAddress(Utf16Bytes(text), 2);
    ExpectSameTables(Loaded(), whole);
  }
}

// Loading everything from the plain text gives what the block packed from it gives, for texts
// with an odd last byte, none at all, or more than the buffer holds.
TEST_F(LngTableTest, PlainTextGivesWhatItsBlockGives) {
  const std::u16string sections = Header() +
                                  u"##=German\tDeutsch\r\n01=Eins\r\n"
                                  u"##=English\tEnglisch\r\n01=One\r\n";
  std::vector<uint8_t> odd = Utf16Bytes(sections + u"##=Cut\tC\r\n01=x\r\n");
  odd.push_back('#');
  // The buffer ends inside the third language: its entry 02 is the last one that fits.
  std::u16string oversized = sections + u"##=Long\tL\r\n";
  while (oversized.size() * 2 < kLngTextBufferBytes - 40) oversized += u"02=abcdefghijklm\r\n";
  oversized += u"03=beyond the buffer\r\n##=After\tA\r\n01=gone\r\n";
  const std::vector<uint8_t> texts[] = {
      Utf16Bytes(sections), odd, Utf16Bytes(oversized), {}, {0xFF}, {0xFF, 0xFE},
  };
  for (const std::vector<uint8_t>& bytes : texts) {
    SCOPED_TRACE(bytes.size());
    const std::vector<uint8_t> block = LzariEncode(bytes.data(), bytes.size());
    LoadLngTableFromBlock(block.data(), block.size());
    const LoadedTables from_block = Loaded();
    for (int language : {-1, 0, 1, 5, kMaxLanguages}) {
      SCOPED_TRACE(language);
      LoadFromTextAtOddAddress(bytes, language);
      const LoadedTables from_text = Loaded();
      if (language >= 0 && language < kMaxLanguages) {
        // The one language and the reference are those of the whole text.
        EXPECT_LE(from_text.count, from_block.count);
        EXPECT_EQ(from_text.base, from_block.base);
        EXPECT_EQ(from_text.reference, from_block.reference);
        for (int i : {language, kReferenceLanguage}) {
          EXPECT_EQ(from_text.languages[i], from_block.languages[i]);
        }
      } else {
        ExpectSameTables(from_text, from_block);
      }
    }
  }
  LoadFromTextAtOddAddress(Utf16Bytes(oversized), -1);
  EXPECT_EQ(LanguageCount(), 3);
  EXPECT_EQ(PresentEntries(GetBuiltInTables().languages[2]), (Entries{{2, u"abcdefghijklm"}}));
}

// The built-in table.
class BuiltInLngTableTest : public LngTableTest {
 protected:
  void SetUp() override {
    LngTableTest::SetUp();
    LoadLngTable();
  }
};

TEST_F(BuiltInLngTableTest, BlockDecodesToTheConvertedSource) {
  std::ifstream in(std::string(KORVELIN_BINARY_DIR) + "/lang/lang_table.utf16", std::ios::binary);
  ASSERT_TRUE(in);
  const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
  std::vector<uint8_t> dest(kLngTextBufferBytes);
  LZARI decoder;
  decoder.DecodeBlock(kLngTableBlock, kLngTableBlockSize, dest.data(), dest.size());
  ASSERT_EQ(decoder.decoded_size(), expected.size());
  dest.resize(expected.size());
  EXPECT_EQ(dest, expected);
  ASSERT_GE(expected.size(), 2u);
  EXPECT_EQ(expected[0], 0xFF);  // byte-order mark, little-endian
  EXPECT_EQ(expected[1], 0xFE);
}

// Loading for one language decodes only the start of the block, but every text of that
// language and of the base table is the one the whole table gives; so is the reference copy.
TEST_F(BuiltInLngTableTest, LoadingForOneLanguageGivesItsTextsAsTheWholeTable) {
  const int count = LanguageCount();
  const BuiltInTables whole = GetBuiltInTables();
  std::vector<std::optional<std::u16string>> base, texts[kMaxLanguages];
  for (int id = 0; id < kStringCount; ++id) {
    base.push_back(whole.base[id] ? std::optional<std::u16string>(*whole.base[id]) : std::nullopt);
    for (int lng = 0; lng < count; ++lng) {
      SetCurrentLng(lng);
      texts[lng].push_back(LookupLngString(id));
    }
  }
  const std::u16string reference(ReferenceSectionCopy());
  for (int lng = 0; lng < count; ++lng) {
    SCOPED_TRACE(lng);
    LoadLngTableForLanguage(lng);
    EXPECT_GE(LanguageCount(), std::max(lng, kReferenceLanguage) + 1);
    EXPECT_LE(LanguageCount(), count);
    EXPECT_EQ(ReferenceSectionCopy(), reference);
    SetCurrentLng(lng);
    for (int id = 0; id < kStringCount; ++id) {
      EXPECT_EQ(LookupLngString(id), texts[lng][id]) << id;
      const StringEntry entry = GetBuiltInTables().base[id];
      EXPECT_EQ(entry ? std::optional<std::u16string>(*entry) : std::nullopt, base[id]) << id;
    }
  }
  // English, the usual case, needs the first two languages only.
  LoadLngTableForLanguage(kReferenceLanguage);
  EXPECT_EQ(LanguageCount(), 2);
  // An index of no language loads the whole table.
  LoadLngTableForLanguage(-1);
  EXPECT_EQ(LanguageCount(), count);
}

// The console program reads its language from the unpacked text; for every language it gets
// exactly the tables that decoding the block for it gives, and so every text.
TEST_F(BuiltInLngTableTest, UnpackedTextGivesTheTablesOfTheBlockForEveryLanguage) {
  std::ifstream in(std::string(KORVELIN_BINARY_DIR) + "/lang/lang_table.utf16", std::ios::binary);
  ASSERT_TRUE(in);
  const std::vector<uint8_t> source((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  ASSERT_EQ(std::vector<uint8_t>(kLngTableText, kLngTableText + kLngTableTextSize), source);

  const int count = LanguageCount();
  ASSERT_EQ(count, 12);
  for (int lng = -1; lng <= kMaxLanguages; ++lng) {
    if (lng > count && lng < kMaxLanguages) continue;  // as the first index of no language
    SCOPED_TRACE(lng);
    LoadLngTableForLanguage(lng);
    const LoadedTables from_block = Loaded();
    std::vector<std::u16string> block_texts, block_base;
    SetCurrentLng(lng);
    for (int id = 0; id < kStringCount; ++id) {
      block_texts.push_back(GetLngString(id));
      block_base.push_back(GetBaseString(id));
    }

    LoadLngTableForLanguageFromText(kLngTableText, kLngTableTextSize, lng);
    ExpectSameTables(Loaded(), from_block);
    for (int id = 0; id < kStringCount; ++id) {
      EXPECT_EQ(GetLngString(id), block_texts[id]) << id;
      EXPECT_EQ(GetBaseString(id), block_base[id]) << id;
    }
    // The sections up to the later of the language and the reference, cut at the marker after
    // them; the last language and any other index have no such marker and load everything.
    const bool in_range = lng >= 0 && lng < count - 1;
    EXPECT_EQ(LanguageCount(), in_range ? std::max(lng, kReferenceLanguage) + 1 : count);
  }
}

TEST_F(BuiltInLngTableTest, LanguagesAndCompleteness) {
  const std::u16string names[] = {u"German\tDeutsch",
                                  u"English\tEnglisch",
                                  u"Greek\tελληνικά",
                                  u"Swedish\tSvenska",
                                  u"Danish\tDansk",
                                  u"Spanish-LatAm\tLatino América",
                                  u"Chinese Simplifiled\t简体中文",
                                  u"Arabic\tالعربية",
                                  u"Italian\tItaliano",
                                  u"Chinese-Traditional\t正體中文",
                                  u"French\tFrançaise",
                                  u""};
  const int figures[] = {100, 100, 94, 96, 100, 98, 100, 100, 100, 100, 100, 0};
  ASSERT_EQ(LanguageCount(), 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(LanguageName(i), names[i]) << i;
    EXPECT_EQ(LanguageCompleteness(i), figures[i]) << i;
  }
}

TEST_F(BuiltInLngTableTest, EveryLanguageGivesEveryExtensionText) {
  const BuiltInTables& t = GetBuiltInTables();
  const StringTable& english = t.languages[kReferenceLanguage];
  // The eleven named languages; the last section of the table is an empty one.
  for (int lng = 0; lng < 11; ++lng) {
    for (int id = kFirstExtensionTextId; id <= kLastExtensionTextId; ++id) {
      if (!english[id] || english[id]->empty()) continue;
      EXPECT_TRUE(t.languages[lng][id] && !t.languages[lng][id]->empty())
          << "language " << lng << " lacks extension text " << id;
    }
  }
}

TEST_F(BuiltInLngTableTest, ReferenceDefinesIds0To47And60To64) {
  const StringTable& english = GetBuiltInTables().languages[kReferenceLanguage];
  for (int id = 0; id < kStringCount; ++id) {
    if (IsExtensionTextId(id)) continue;
    const bool expected = id <= 47 || (id >= 60 && id <= 64);
    EXPECT_EQ(english[id] && !english[id]->empty(), expected) << id;
  }
  EXPECT_EQ(ReferenceSectionCopy().substr(0, 1), u"\n");
  EXPECT_NE(ReferenceSectionCopy().find(u"\r\n01=Settings\r\n"), std::u16string_view::npos);
}

TEST_F(BuiltInLngTableTest, TextsKeepTrailingSpacesAndFormats) {
  const BuiltInTables& t = GetBuiltInTables();
  EXPECT_EQ(*t.languages[1][6], u"Ping requests time out ");
  EXPECT_EQ(*t.languages[1][46], u"Answer ");
  EXPECT_EQ(*t.languages[0][60], u"Info ");
  EXPECT_EQ(*t.languages[0][22], u"Bitte IP oder Host eintragen und drücken Sie die Eingabetaste!");
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(t.languages[i][37]) << i;
    EXPECT_NE(t.languages[i][37]->find(u"%d"), std::u16string_view::npos) << i;
    EXPECT_NE(t.languages[i][10]->find(u"ICMP.DLL"), std::u16string_view::npos) << i;
    EXPECT_NE(t.languages[i][42]->find(u"Winsock"), std::u16string_view::npos) << i;
  }
  // Spanish-LatAm's last translator line has no value.
  ASSERT_TRUE(t.languages[5][0]);
  EXPECT_EQ(*t.languages[5][0], u"");
}

TEST_F(BuiltInLngTableTest, EnglishAndGermanTextsExactly) {
  // These two languages are fixed text for text, trailing spaces included; the other languages
  // translate them.
  struct Row {
    int id;
    const char16_t* english;
    const char16_t* german;
  };
  const Row rows[] = {
      {1, u"Settings", u"Einstellungen"},
      {2, u"The number of pings per host.", u"Anzahl der Pings pro Host"},
      {3, u"Maximum number of hops", u"Maximale Anzahl der Anfragen"},
      {4, u"to search for target host.", u"zum Ziel Rechner (Host)"},
      {5, u"Timeout Host-Name", u"Timeout bei Host-Name"},
      {6, u"Ping requests time out ", u"Timeout pro Ping"},
      {7, u"Stop", u"Stop"},
      {8, u"Abort // [ESC]", u"Abbruch // [ESC]"},
      {9, u"Reset", u"Reset"},
      {10, u"Could not load up the ICMP.DLL", u"Fehler beim Laden der ICMP.DLL"},
      {11, u"Could not load ICMP functions in the ICMP.DLL",
       u"Fehler beim Laden der ICMP funktionen in der ICMP.DLL"},
      {12, u"ICMP handle Error", u"ICMP handle Error"},
      {13, u"Path", u"Path"},
      {14, u"Ready", u"Bereit"},
      {15, u"Trace the Route", u"Verfolgen der Route"},
      {16, u"Info", u"Info"},
      {17, u"Error", u"Fehler"},
      {18, u"Warning", u"Warnung"},
      {19, u"Nr./Duration", u"Nr./Dauer"},
      {20, u"Host-Name", u"Host-Name"},
      {21, u"Messages", u"Meldungen"},
      {22, u"Please enter IP or host and press Enter!",
       u"Bitte IP oder Host eintragen und drücken Sie die Eingabetaste!"},
      {23, u"This text field supports autocomplete", u"Dies Text Feld unterstützt Autocomplete."},
      {24, u"Export the list view to HTML ", u"Exportieren der Listenansicht als HTML"},
      {25, u"Exit", u"Exit"},
      {26, u"Millisecond", u"Millisekunden"},
      {27, u"It follows! A host name query", u"Es folgt! Die Abfrage der Hostnamen"},
      {28, u"Unknown / Timeout", u"Unbekannt / Timeout"},
      {29, u"Unknown", u"Unbekannt"},
      {30, u"Query ...", u"Abfrage ..."},
      {31, u"Please Wait ...", u"Bitte Warten ..."},
      {32, u"Host name can not be queried", u"Hostname kann nicht abgefragt werden"},
      {33, u"Tracing to", u"Tracing to"},
      {34, u"Sending packet failed. ", u"Senden der Pakete gescheitert!"},
      {35, u"Check for Admin rights (system permissions)",
       u"Überprüfen Sie das Netzwerk und Ihre Zugriffsrechte (Admin)"},
      {36, u"Destination address is not reachable", u"Zieladresse ist nicht erreichbar"},
      {37, u"Timed out even after %d hops", u"Zeitüberschreitung nach %d versuchen"},
      {38, u"Request timed out", u"Zeitüberschreitung der Anforderung"},
      {39, u"Couldn't resolve host", u"Host kann nicht aufgelöst werden"},
      {40, u"Socket initialization error", u"Socket Initialisierungs Fehler"},
      {41, u"Create socket error", u"Socket konnte nicht erstellt werden"},
      {42, u"Failed to find Winsock 1.1 or better", u"Winsock 1.1 benötigt oder höher"},
      {43, u"Failed to resolve", u"Failed to resolve"},
      {44, u"Recive error.", u"Empfangsfehler"},
      {45, u"Ping-Result", u"Ping-Ergebnis"},
      {46, u"Answer ", u"Antwort"},
      {47, u"Byte", u"Byte"},
      {60, u"Info", u"Info "},
      {61, u"Faq", u"Faq "},
      {62, u"Homepage", u"Home-Page"},
      {63, u"Donate", u"Spenden "},
      {64, u"Eula", u"Lizenz"},
  };
  const BuiltInTables& t = GetBuiltInTables();
  std::vector<int> ids;
  for (const Row& row : rows) {
    ids.push_back(row.id);
    ASSERT_TRUE(t.languages[1][row.id]) << row.id;
    ASSERT_TRUE(t.languages[0][row.id]) << row.id;
    EXPECT_EQ(ToUtf8(*t.languages[1][row.id]), ToUtf8(row.english)) << row.id;
    EXPECT_EQ(ToUtf8(*t.languages[0][row.id]), ToUtf8(row.german)) << row.id;
  }
  // No further ids, apart from the translator details on id 0 and the extension texts.
  for (int lng : {0, 1}) {
    std::vector<int> present;
    for (const auto& [id, text] : PresentEntries(t.languages[lng])) {
      if (id != 0 && !IsExtensionTextId(id)) present.push_back(id);
    }
    EXPECT_EQ(present, ids) << lng;
  }
}

TEST_F(BuiltInLngTableTest, OtherLanguagesHaveEveryTextButTheirGaps) {
  // Greek lacks 45-47, Swedish 46 and 47, and Spanish-LatAm's id 0 is empty; every other
  // language has a non-empty text for each id of the reference and no other ids.
  const std::map<int, std::vector<int>> gaps = {{2, {45, 46, 47}}, {3, {46, 47}}, {5, {0}}};
  const StringTable& reference = GetBuiltInTables().languages[kReferenceLanguage];
  for (int lng = 2; lng <= 10; ++lng) {
    std::vector<int> expected;
    for (int id = 0; id < kStringCount; ++id) {
      if (!reference[id]) continue;
      const auto it = gaps.find(lng);
      if (it != gaps.end() && std::count(it->second.begin(), it->second.end(), id) > 0) continue;
      expected.push_back(id);
    }
    std::vector<int> present;
    for (const auto& [id, text] : PresentEntries(GetBuiltInTables().languages[lng])) {
      if (!text.empty()) present.push_back(id);
    }
    EXPECT_EQ(present, expected) << "language " << lng;
  }
}

TEST_F(BuiltInLngTableTest, BaseTexts) {
  EXPECT_EQ(GetBaseString(19), u"Korvelin 1.33");
  EXPECT_EQ(GetBaseString(20), u"https://de.korvelin.example");
  EXPECT_EQ(GetBaseString(21), u"https://www.korvelin.example");
  EXPECT_EQ(GetBaseString(23), u"https://de.korvelin.example/?page=apps/Korvelin/Danke");
  EXPECT_EQ(GetBaseString(24), u"https://www.korvelin.example/?page=apps/Korvelin/Thanks");
  const std::u16string request = GetBaseString(25);
  EXPECT_EQ(request.find(u'\\'), std::u16string::npos);
  EXPECT_NE(request.find(u"\r\n"), std::u16string::npos);
  EXPECT_EQ(request.substr(request.size() - 2), u"\r\n");
  for (int id : {22, 26, 27, 255}) EXPECT_TRUE(LookupBaseString(id)) << id;
  EXPECT_FALSE(LookupBaseString(1));
}

TEST_F(BuiltInLngTableTest, LookupFallsBackToEnglish) {
  SetCurrentLng(2);  // Greek has no id 45
  EXPECT_EQ(GetLngString(45), u"Ping-Result");
  EXPECT_EQ(GetLngString(1), u"Ρυθμίσεις");
  SetCurrentLng(0);
  EXPECT_EQ(GetLngString(45), u"Ping-Ergebnis");
  for (int lng : {40, -1, 12, 32}) {
    SetCurrentLng(lng);
    for (int id = 0; id < kStringCount; ++id) {
      EXPECT_EQ(LookupLngString(id), GetBuiltInTables().languages[1][id]
                                         ? std::optional<std::u16string>(
                                               std::u16string(*GetBuiltInTables().languages[1][id]))
                                         : std::nullopt)
          << lng << " " << id;
    }
    EXPECT_EQ(GetLngString(22), u"Please enter IP or host and press Enter!");
  }
}

}  // namespace
}  // namespace korvelin
