#include "lang/text_format.h"

#include <gtest/gtest.h>

#include "platform/utf.h"

namespace korvelin {
namespace {

TEST(FormatTextTest, Directives) {
  EXPECT_EQ(FormatText(u"%s %s [%s]", {u"Tracing to", u"localhost", u"127.0.0.1"}),
            u"Tracing to localhost [127.0.0.1]");
  EXPECT_EQ(FormatText(u"  %d / %d ms", {7, -3}), u"  7 / -3 ms");
  EXPECT_EQ(FormatText(u"%s / %d %%", {u"German", 100}), u"German / 100 %");
  EXPECT_EQ(FormatText(u"%d", {0xFFFFFFFFu}), u"-1");
  EXPECT_EQ(FormatText(u"50%x %", {}), u"50%x %");
  EXPECT_EQ(FormatText(u"a%sb%dc", {}), u"abc");
  EXPECT_EQ(FormatText(u"str:%d?", {22}), u"str:22?");
}

TEST(FormatTextTest, CutAtLimit) {
  const std::u16string long_text(2000, u'x');
  EXPECT_EQ(FormatText(u"%s!", {long_text}).size(), kMaxFormattedLength);
  EXPECT_EQ(FormatText(u"ab%scd", {u"XYZ"}, 4), u"abXY");
}

TEST(UtfTest, RoundTripsAndReplacements) {
  const std::u16string text = u"Grüße ελληνικά 简体中文 العربية \U0001F600";
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  EXPECT_EQ(ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(FromUtf8("a\xFF" "b"), u"a\xFFFD" "b");
  EXPECT_EQ(FromUtf8("\xC0\x80"), u"\xFFFD");  // overlong
  EXPECT_EQ(FromUtf8("\xE2\x82"), u"\xFFFD\xFFFD");  // cut short
}

}  // namespace
}  // namespace korvelin
