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

// The raw parts of a message, for answers that Message() cannot make.
std::string U16(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }

std::string Header(int questions, int answers, int authority, int additional) {
  return U16(0x1234) + U16(0x8180) + U16(questions) + U16(answers) + U16(authority) +
         U16(additional);
}

// "x.test" TXT IN, written out in full at offset 12; the first record follows at offset 24.
const std::string kQuestion = std::string("\x01x\x04test\x00", 8) + U16(16) + U16(1);

std::string Record(const std::string& owner, int type, const std::string& rdata) {
  return owner + U16(type) + U16(1) + U16(0) + U16(60) + U16(static_cast<int>(rdata.size())) +
         rdata;
}

// Parses a copy of exactly `message`'s size on the heap, so that a read past its end is caught
// by the address sanitizer instead of landing in the string's spare bytes.
TxtStatus ParseExact(const std::string& message, std::vector<std::string>* records) {
  const std::vector<unsigned char> bytes(message.begin(), message.end());
  return ParseTxtAnswer(bytes.data(), bytes.size(), records);
}

const std::string kPointerToQuestion("\xc0\x0c", 2);

// A name of labels of the given lengths, written out in full.
std::string Name(const std::vector<int>& labels) {
  std::string name;
  for (int label : labels) name += static_cast<char>(label) + std::string(label, 'a');
  return name + std::string(1, '\0');
}

TEST(TxtResolverTest, HostileMessagesFail) {
  const std::string txt = Txt({"64500"});
  const std::string good_answer = Record(kPointerToQuestion, 16, txt);
  // A message whose only answer's owner is `owner`.
  const auto with_owner = [&](const std::string& owner) {
    return Header(1, 1, 0, 0) + kQuestion + Record(owner, 16, txt);
  };
  // A message whose only answer's owner points `past` bytes beyond the message's last byte.
  const auto pointing_past_end = [&](int past) {
    std::string m = with_owner(std::string(2, '\0'));
    const int target = static_cast<int>(m.size()) + past;
    m[24] = static_cast<char>(0xc0 | target >> 8);
    m[25] = static_cast<char>(target);
    return m;
  };
  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      {"a header of 11 bytes", Header(0, 0, 0, 0).substr(0, 11)},
      {"two questions claimed, one sent", Header(2, 1, 0, 0) + kQuestion + good_answer},
      {"a question cut in its class", Header(1, 0, 0, 0) + kQuestion.substr(0, 11)},
      {"an authority record claimed, none sent", Header(1, 1, 1, 0) + kQuestion + good_answer},
      {"an additional record claimed, none sent", Header(1, 1, 0, 1) + kQuestion + good_answer},
      {"an owner pointing at itself", with_owner(std::string("\xc0\x18", 2))},
      // The record's type bytes read as a pointer back to the owner.
      {"two pointers pointing at each other",
       Header(1, 1, 0, 0) + kQuestion +
           Record(std::string("\xc0\x1a", 2), 0xc018, txt)},
      {"a label followed by a pointer back to it", with_owner(std::string("\x01y\xc0\x18", 4))},
      {"a pointer just past the end", pointing_past_end(0)},
      {"a pointer far past the end", pointing_past_end(5000)},
      {"a pointer cut after its first byte", Header(1, 1, 0, 0) + kQuestion + "\xc0"},
      {"a label running past the end", Header(1, 1, 0, 0) + kQuestion + "\x05" "ab"},
      {"a name without its zero byte", Header(1, 1, 0, 0) + kQuestion + "\x02" "ab"},
      {"an extended label kind", with_owner(std::string("\x41y\x00", 3))},
      {"a reserved label kind", with_owner(std::string("\x81y\x00", 3))},
      {"a name of 256 bytes", with_owner(Name({63, 63, 63, 62}))},
      {"a name of 256 bytes through a pointer",
       Header(1, 2, 0, 0) + kQuestion + Record(Name({63, 63, 63, 1}), 16, txt) +
           Record(std::string("\x3c") + std::string(60, 'b') + "\xc0\x18", 16, txt)},
      {"a question pointing past the end",
       Header(1, 0, 0, 0) + std::string("\xc0\xff", 2) + U16(16) + U16(1)},
      {"a record cut after its owner", Header(1, 1, 0, 0) + kQuestion + kPointerToQuestion},
      {"a record cut in its fixed part",
       Header(1, 1, 0, 0) + kQuestion + good_answer.substr(0, 9)},
      {"RDLENGTH one past the end",
       Header(1, 1, 0, 0) + kQuestion + good_answer.substr(0, good_answer.size() - 1)},
      {"RDLENGTH far past the end",
       Header(1, 1, 0, 0) + kQuestion + kPointerToQuestion + U16(16) + U16(1) + U16(0) + U16(60) +
           U16(0xffff) + txt},
      {"a bad name in the additional section",
       Header(1, 1, 0, 1) + kQuestion + good_answer +
           Record(std::string("\xc0\xee", 2), 41, "")},
      {"bytes left over after the last record",
       Header(1, 1, 0, 0) + kQuestion + good_answer + "x"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> records{"stale"};
    EXPECT_EQ(ParseExact(c.message, &records), TxtStatus::kFailed) << c.what;
    EXPECT_TRUE(records.empty()) << c.what;
  }
}

TEST(TxtResolverTest, EveryCutOfAGoodAnswerFails) {
  // Two TXT answers, a CNAME, an authority record and an OPT record in the additional section.
  const std::string message =
      Header(1, 3, 1, 1) + kQuestion + Record(kPointerToQuestion, 5, Name({1, 4})) +
      Record(kPointerToQuestion, 16, Txt({"64500 | DE", " | ripencc"})) +
      Record(std::string("\x01" "b\xc0\x0c", 4), 16, Txt({"second"})) +
      Record(kPointerToQuestion, 6, std::string(22, '\1')) + Record(std::string(1, '\0'), 41, "");
  std::vector<std::string> records;
  ASSERT_EQ(ParseExact(message, &records), TxtStatus::kFound);
  EXPECT_EQ(records, (std::vector<std::string>{"64500 | DE | ripencc", "second"}));
  for (size_t cut = 0; cut < message.size(); ++cut) {
    records = {"stale"};
    EXPECT_EQ(ParseExact(message.substr(0, cut), &records), TxtStatus::kFailed) << cut;
    EXPECT_TRUE(records.empty()) << cut;
  }
}

TEST(TxtResolverTest, NameFormsThatParse) {
  const std::string txt = Txt({"ok"});
  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      {"owners written out in full",
       Header(1, 1, 0, 0) + kQuestion + Record(std::string("\x01x\x04test\x00", 8), 16, txt)},
      {"a name of 255 bytes",
       Header(1, 1, 0, 0) + Name({63, 63, 63, 61}) + U16(16) + U16(1) +
           Record(kPointerToQuestion, 16, txt)},
      // The second record's owner points at the first's, which points at the question.
      {"a pointer to a pointer",
       Header(1, 2, 0, 0) + kQuestion + Record(kPointerToQuestion, 16, txt) +
           Record(std::string("\xc0\x18", 2), 16, txt)},
      {"a pointer to a later name",
       Header(1, 2, 0, 0) + kQuestion + Record(std::string("\xc0\x27", 2), 16, txt) +
           Record(kPointerToQuestion, 16, txt)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> records;
    EXPECT_EQ(ParseExact(c.message, &records), TxtStatus::kFound) << c.what;
    EXPECT_FALSE(records.empty()) << c.what;
  }
}

}  // namespace
}  // namespace korvelin
