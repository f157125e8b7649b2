#include "lang/translate_tools.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "platform/utf.h"
#include "testing/test_folder.h"

namespace korvelin {
namespace {

std::string Utf16Le(std::u16string_view text, bool mark = true) {
  std::string bytes = mark ? "\xFF\xFE" : "";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Each test runs in its own process (CTest), so changing the environment here is harmless.
class TranslateToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadLngTable();
    SetOverrideTable(nullptr);
    SetOverrideActive(false);
    SetCurrentLng(0);
    setenv("TMPDIR", folder_.path().c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.File(name);
    WriteFileBytes(path, bytes);
    return path;
  }
  std::u16string Read(const std::string& bytes) {
    std::u16string text = u"left over";
    EXPECT_TRUE(ReadTextFile(Write("file.txt", bytes), &text));
    return text;
  }

  TestFolder folder_;
};

TEST_F(TranslateToolsTest, TemplatePiecesAndName) {
  const std::u16string text = BuildLngTemplateText();
  const std::u16string expected =
      u"\r\nPlease don't forget! Write in e-mail subject: Strings for: Korvelin 1.33"
      u" and Language Name : German / Deutsch \r\n\r\n" +
      GetBaseString(25) + u"\r\n\r\n##=English\tEnglisch\r\n\r\n" +
      std::u16string(ReferenceSectionCopy()) + u"\r\n\r\n";
  EXPECT_EQ(text, expected);
  EXPECT_NE(ReferenceSectionCopy().find(u"TranslatorName="), std::u16string_view::npos);
  EXPECT_EQ(BuildLngTemplateBytes(), Utf16Le(expected));
  EXPECT_EQ(LngTemplateFileName(), "translate_Korvelin_1.33.txt");

  static const std::u16string spaced = u"My  Route Tool 2";
  MutableBuiltInTables().base[19] = std::u16string_view(spaced);
  EXPECT_EQ(LngTemplateFileName(), "translate_My__Route_Tool_2.txt");
}

TEST_F(TranslateToolsTest, ExportWritesThePrivateFolderWithoutFollowingLinks) {
  const std::string folder = folder_.File("korvelin-" + std::to_string(getuid()));
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string victim = folder_.File("victim");
  WriteFileBytes(victim, "keep me");
  const std::string expected_path = folder + "/translate_Korvelin_1.33.txt";
  ASSERT_EQ(symlink(victim.c_str(), expected_path.c_str()), 0);

  std::string path, error;
  ASSERT_TRUE(ExportLngTemplate(&path, &error)) << error;
  EXPECT_EQ(path, expected_path);
  EXPECT_EQ(ReadFileBytes(path), BuildLngTemplateBytes());
  EXPECT_EQ(ReadFileBytes(victim), "keep me");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // Exporting again replaces the file.
  WriteFileBytes(path, "old");
  ASSERT_TRUE(ExportLngTemplate(&path, &error)) << error;
  EXPECT_EQ(ReadFileBytes(path), BuildLngTemplateBytes());
}

TEST_F(TranslateToolsTest, UnchangedTemplateLoadsComplete) {
  std::string path, error;
  ASSERT_TRUE(ExportLngTemplate(&path, &error)) << error;
  std::u16string message;
  ASSERT_TRUE(LoadLngFile(path, &message));
  EXPECT_EQ(message, u"100 %");
  EXPECT_TRUE(IsOverrideActive());
  EXPECT_EQ(CurrentLng(), 0);
  EXPECT_EQ(GetLngString(22), u"Please enter IP or host and press Enter!");
  EXPECT_EQ(GetLngString(63), u"Donate");
  EXPECT_EQ(GetLngString(100), u"Prefer IPv6");
  // An id no text has.
  EXPECT_EQ(GetLngString(109), u"str:109?");
}

TEST_F(TranslateToolsTest, SingleEntryGivesTheExactReport) {
  std::u16string message;
  ASSERT_TRUE(LoadLngFile(Write("one.txt", "22=Bitte Host eingeben\r\n"), &message));
  const StringTable& english = GetBuiltInTables().languages[1];
  // One text of all the reference has: the figure as the tool rounds it down.
  int total = 0;
  for (int id = 0; id < kStringCount; ++id) total += english[id] && !english[id]->empty();
  std::u16string expected =
      FromUtf8(std::to_string(static_cast<int>(100.0 / total))) + u" %\n\nmiss:\n";
  for (int id = 0; id <= 8; ++id) {
    expected += FromUtf8(std::to_string(id)) + u"=" + std::u16string(*english[id]) + u"\n";
  }
  expected += u"...and...\n";
  for (int id = 10; id <= 64; ++id) {
    if (id == 22 || (id > 47 && id < 60)) continue;
    expected += FromUtf8(std::to_string(id)) + u",";
  }
  // The extension texts are missing too.
  for (int id = kFirstExtensionTextId; id <= kLastExtensionTextId; ++id) {
    if (english[id]) expected += FromUtf8(std::to_string(id)) + u",";
  }
  EXPECT_EQ(message, expected);
  EXPECT_EQ(GetLngString(22), u"Bitte Host eingeben");
  EXPECT_EQ(GetLngString(1), u"str:1?");
  EXPECT_EQ(GetLngString(63), u"str:63?");
}

TEST_F(TranslateToolsTest, BigEndianFileIsEightBitText) {
  const std::string big_endian("\xFE\xFF\x00\x32\x00\x32\x00=\x00X\x00\r\x00\n", 14);
  EXPECT_EQ(Read(big_endian), u"\uFFFD\uFFFD");
  std::u16string message;
  ASSERT_TRUE(LoadLngFile(Write("be.txt", big_endian), &message));
  EXPECT_EQ(message.substr(0, 13), u"0 %\n\nmiss:\n0=");
  EXPECT_EQ(GetLngString(22), u"str:22?");
}

TEST_F(TranslateToolsTest, EightBitLoadsLikeUtf16) {
  const std::u16string content =
      u"##=Greek\tελληνικά\r\nTranslatorName=Ωμέγα\r\n01=Ρυθμίσεις\r\n22=请输入\r\n63=تبرع\r\n";
  const std::u16string from_utf8 = Read(ToUtf8(content));
  const std::u16string from_utf16 = Read(Utf16Le(content));
  EXPECT_EQ(from_utf8, content);
  EXPECT_EQ(from_utf16, content);

  std::u16string first, second;
  ASSERT_TRUE(LoadLngFile(Write("a.txt", ToUtf8(content)), &first));
  EXPECT_EQ(GetLngString(1), u"Ρυθμίσεις");
  ASSERT_TRUE(LoadLngFile(Write("b.txt", Utf16Le(content)), &second));
  EXPECT_EQ(GetLngString(63), u"تبرع");
  EXPECT_EQ(first, second);
  // 4 of the reference's texts (53 of the original table and the extension texts).
  int total = 0;
  for (const StringEntry& entry : GetBuiltInTables().languages[1]) {
    total += entry && !entry->empty() ? 1 : 0;
  }
  const int figure = static_cast<int>(4.0 / total * 100.0);
  EXPECT_EQ(first.substr(0, first.find(u'\n') + 1), FromUtf8(std::to_string(figure)) + u" %\n");
}

TEST_F(TranslateToolsTest, BlocksNulsAndOddBytes) {
  // A NUL ends what is taken from its block only; the next block is read again.
  std::string utf16 = Utf16Le(u"ab");
  utf16 += std::string("\0\0", 2) + "zz";
  utf16.resize(2 + 16384, 'y');
  utf16 += Utf16Le(u"cd", false) + "\x41";  // odd last byte
  EXPECT_EQ(Read(utf16), u"abcd");

  std::string eight = "ab";
  eight += '\0';
  eight.resize(16384, 'q');
  eight += "cd";
  EXPECT_EQ(Read(eight), u"abcd");

  // A sequence cut by the block end is joined with the next block.
  std::string split(16383, 'a');
  split += "\xC3\xA9z";
  const std::u16string joined = Read(split);
  EXPECT_EQ(joined.size(), 16385u);
  EXPECT_EQ(joined.substr(16383), u"éz");

  EXPECT_EQ(Read(""), u"");
  EXPECT_EQ(Read("\xFF"), u"\uFFFD");
  EXPECT_EQ(Read("\xFF\xFE"), u"");
}

TEST_F(TranslateToolsTest, UnopenableFileChangesNothing) {
  std::u16string message;
  ASSERT_TRUE(LoadLngFile(Write("good.txt", "22=Hallo\r\n"), &message));
  const auto table = GetOverrideTable();
  const std::string missing = folder_.File("no such file.txt");
  EXPECT_FALSE(LoadLngFile(missing, &message));
  EXPECT_NE(message.find(FromUtf8(missing)), std::u16string::npos);
  EXPECT_EQ(GetOverrideTable(), table);
  EXPECT_TRUE(IsOverrideActive());
  EXPECT_EQ(GetLngString(22), u"Hallo");

  std::u16string text = u"x";
  EXPECT_FALSE(ReadTextFile(missing, &text));
  EXPECT_EQ(text, u"");

  // A folder opens but cannot be read: the same as a file that cannot be opened, also for root.
  const std::string folder = folder_.File("a folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_FALSE(LoadLngFile(folder, &message));
  EXPECT_NE(message.find(FromUtf8(folder)), std::u16string::npos);
  EXPECT_EQ(GetOverrideTable(), table);
}

TEST_F(TranslateToolsTest, DevicesFifosAndHugeFilesAreRefusedLikeAnUnopenableFile) {
  std::u16string message;
  ASSERT_TRUE(LoadLngFile(Write("good.txt", "22=Hallo\r\n"), &message));
  const auto table = GetOverrideTable();
  const std::string fifo = folder_.File("fifo.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string huge = "22=Riesig\r\n";
  while (huge.size() <= kMaxLngFileSize) huge += huge;
  const std::string paths[] = {"/dev/zero", "/dev/urandom", fifo, Write("huge.txt", huge)};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto load = std::async(std::launch::async, [&path] {
      std::u16string text;
      return LoadLngFile(path, &text) ? std::u16string(u"loaded") : text;
    });
    ASSERT_EQ(load.wait_for(std::chrono::seconds(3)), std::future_status::ready)
        << "loading still runs after 3 s";
    message = load.get();
    EXPECT_NE(message.find(FromUtf8(path)), std::u16string::npos) << ToUtf8(message);
    EXPECT_EQ(GetOverrideTable(), table);
    EXPECT_EQ(GetLngString(22), u"Hallo");
  }
}

}  // namespace
}  // namespace korvelin
