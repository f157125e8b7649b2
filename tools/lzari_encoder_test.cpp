#include "tools/lzari_encoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lang/lzari.h"
#include "lang/lzari_test_vectors.h"

namespace korvelin {
namespace {

std::vector<uint8_t> Encode(const std::vector<uint8_t>& data) {
  return LzariEncode(data.data(), data.size());
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& block, size_t declared) {
  std::vector<uint8_t> dest(declared + 1);
  LZARI decoder;
  decoder.DecodeBlock(block.data(), block.size(), dest.data(), dest.size());
  EXPECT_EQ(decoder.decoded_size(), declared);
  dest.resize(decoder.stored_size());
  return dest;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(LzariEncoderTest, MatchesEveryVector) {
  for (const LzariVectorName& name : kLzariVectors) {
    SCOPED_TRACE(name.name);
    LzariVector v;
    ASSERT_NO_FATAL_FAILURE(LoadLzariVector(name.name, &v));
    EXPECT_EQ(Encode(v.input), v.block);
  }
}

TEST(LzariEncoderTest, RoundTrips) {
  std::mt19937 rng(20261218);
  std::vector<uint8_t> random(64 * 1024);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> text;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the table\r\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {0x00}},
      {"one space", {' '}},
      {"all spaces", std::vector<uint8_t>(10000, ' ')},
      {"4095 bytes", std::vector<uint8_t>(random.begin(), random.begin() + 4095)},
      {"4096 bytes", std::vector<uint8_t>(random.begin(), random.begin() + 4096)},
      {"4097 bytes", std::vector<uint8_t>(random.begin(), random.begin() + 4097)},
      {"4155 bytes", std::vector<uint8_t>(random.begin(), random.begin() + 4155)},
      {"4156 bytes", std::vector<uint8_t>(random.begin(), random.begin() + 4156)},
      {"4157 bytes", std::vector<uint8_t>(random.begin(), random.begin() + 4157)},
      {"64 KiB random", random},
      {"repetitive text", text},
      {"all byte values", {}},
      {"language table", ReadBytes(std::string(KORVELIN_BINARY_DIR) + "/lang/lang_table.utf16")},
  };
  for (int i = 0; i < 256 * 3; ++i)
    cases[cases.size() - 2].input.push_back(static_cast<uint8_t>(i));
  ASSERT_GT(cases.back().input.size(), 20000u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> block = Encode(c.input);
    ASSERT_GE(block.size(), 4u);
    EXPECT_EQ(Decode(block, c.input.size()), c.input);
  }
}

TEST(LzariEncoderTest, LongRunIsOverlappingMatchAtDistanceZero) {
  // "ab" then 61 times 'b': the run after the first 'b' is one length-60 match at distance
  // field 0, which the decoder must copy byte by byte over the bytes it writes.
  const std::vector<uint8_t> input = Bytes("ab" + std::string(61, 'b') + "c");
  const std::vector<uint8_t> block = Encode(input);
  // Literals 'a', 'b', a match and 'b'/'c' literals code into far fewer bytes than 64 literals.
  EXPECT_LT(block.size(), 20u);
  EXPECT_EQ(Decode(block, input.size()), input);
}

TEST(LzariEncoderTest, LeadingSpacesMatchIntoPrefilledWindow) {
  const std::vector<uint8_t> input = Bytes(std::string(150, ' ') + "text after the spaces");
  EXPECT_EQ(Decode(Encode(input), input.size()), input);
}

}  // namespace
}  // namespace korvelin
