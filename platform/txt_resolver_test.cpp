#include "platform/txt_resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvelin {
namespace {

// A DNS answer message for "x.test" with the given answer records (type, RDATA), each naming
// the question by a compression pointer.
std::string Message(const std::vector<std::pair<int, std::string>>& answers, int rcode = 0,
                    int claimed_answers = -1) {
  auto u16 = [](int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
  std::string m = u16(0x1234) + u16(0x8180 | rcode) + u16(1) +
                  u16(claimed_answers >= 0 ? claimed_answers : static_cast<int>(answers.size())) +
                  u16(0) + u16(0);
  m += std::string("\x01x\x04test\x00", 8) + u16(16) + u16(1);
  for (const auto& [type, rdata] : answers) {
    m += std::string("\xc0\x0c", 2) + u16(type) + u16(1) + u16(0) + u16(60) +
         u16(static_cast<int>(rdata.size())) + rdata;
  }
  return m;
}

std::string Txt(const std::vector<std::string>& parts) {
  std::string rdata;
  for (const std::string& part : parts) rdata += static_cast<char>(part.size()) + part;
  return rdata;
}

TxtStatus Parse(const std::string& message, std::vector<std::string>* records) {
  return ParseTxtAnswer(reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                        records);
}

TEST(TxtResolverTest, JoinsCharacterStringsAndKeepsRecordOrder) {
  std::vector<std::string> records;
  ASSERT_EQ(Parse(Message({{16, Txt({"64500 | DE | ", "ripencc | 2001"})},
                           {5, std::string("\x01y\x00", 3)},
                           {16, Txt({"", "second"})}}),
                  &records),
            TxtStatus::kFound);
  EXPECT_EQ(records, (std::vector<std::string>{"64500 | DE | ripencc | 2001", "second"}));
}

TEST(TxtResolverTest, BadAnswers) {
  const std::string long_part(255, 'x');
  std::vector<std::string> over_long_parts(5, long_part);
  const struct {
    const char* what;
    std::string message;
    TxtStatus status;
    std::vector<std::string> records;
  } cases[] = {
      {"no answer records", Message({}), TxtStatus::kNoRecord, {}},
      {"only a CNAME", Message({{5, std::string("\x01y\x00", 3)}}), TxtStatus::kNoRecord, {}},
      {"a length past the record's end",
       Message({{16, std::string("\x40"
                                 "abc")}}),
       TxtStatus::kFailed,
       {}},
      {"more records claimed than sent", Message({{16, Txt({"a"})}}, 0, 3), TxtStatus::kFailed, {}},
      {"cut in the header", std::string("\x12\x34\x81", 3), TxtStatus::kFailed, {}},
      {"empty", std::string(), TxtStatus::kFailed, {}},
      {"an over-long record beside a good one",
       Message({{16, Txt(over_long_parts)}, {16, Txt({"ok"})}}),
       TxtStatus::kFound,
       {"ok"}},
      {"only an over-long record", Message({{16, Txt(over_long_parts)}}), TxtStatus::kNoRecord, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> records{"stale"};
    EXPECT_EQ(Parse(c.message, &records), c.status) << c.what;
    EXPECT_EQ(records, c.records) << c.what;
  }
}

TEST(TxtResolverTest, JoinRefusesALengthBeyondTheData) {
  std::string joined;
  const unsigned char good[] = {2, 'a', 'b', 0, 1, 'c'};
  ASSERT_TRUE(JoinTxtCharacterStrings(good, sizeof good, &joined));
  EXPECT_EQ(joined, "abc");
  const unsigned char bad[] = {2, 'a', 'b', 5, 'c'};
  EXPECT_FALSE(JoinTxtCharacterStrings(bad, sizeof bad, &joined));
}

}  // namespace
}  // namespace korvelin
