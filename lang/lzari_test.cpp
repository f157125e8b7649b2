#include "lang/lzari.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lang/lzari_model.h"
#include "lang/lzari_test_vectors.h"

namespace korvelin {
namespace {

// Decodes with room for the declared size plus a guard area that must stay untouched.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& block, uint32_t* decoded_size = nullptr) {
  uint32_t size = 0;
  for (size_t i = 0; i < 4 && i < block.size(); ++i) size |= uint32_t{block[i]} << (8 * i);
  std::vector<uint8_t> dest(size + 1 + 16, 0xAB);
  LZARI decoder;
  decoder.DecodeBlock(block.data(), block.size(), dest.data(), size + 1);
  for (size_t i = size; i < dest.size(); ++i) EXPECT_EQ(dest[i], 0xAB) << "byte " << i;
  if (decoded_size) *decoded_size = decoder.decoded_size();
  dest.resize(decoder.stored_size());
  return dest;
}

TEST(LzariTest, DecodesEveryVector) {
  for (const LzariVectorName& name : kLzariVectors) {
    SCOPED_TRACE(name.name);
    LzariVector v;
    ASSERT_NO_FATAL_FAILURE(LoadLzariVector(name.name, &v));
    uint32_t size = 0;
    EXPECT_EQ(Decode(v.block, &size), v.input);
    EXPECT_EQ(size, v.input.size());
  }
}

TEST(LzariTest, ZeroHeaderReadsNoCodeBits) {
  // Code bytes after a zero header are never looked at: the result is empty whatever they are.
  const std::vector<uint8_t> block = {0, 0, 0, 0, 0x12, 0x34, 0xFF};
  uint8_t dest[8];
  std::fill(std::begin(dest), std::end(dest), 0xAB);
  LZARI decoder;
  decoder.DecodeBlock(block.data(), block.size(), dest, sizeof dest);
  EXPECT_EQ(decoder.decoded_size(), 0u);
  EXPECT_EQ(decoder.stored_size(), 0u);
  for (uint8_t b : dest) EXPECT_EQ(b, 0xAB);
}

TEST(LzariTest, SmallCapacityStoresCapacityMinusOne) {
  LzariVector v;
  ASSERT_NO_FATAL_FAILURE(LoadLzariVector("sentence", &v));
  const std::vector<uint8_t>& block = v.block;
  const std::vector<uint8_t>& expected = v.input;
  for (size_t capacity : {size_t{0}, size_t{1}, size_t{2}, size_t{10}, expected.size()}) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> dest(capacity + 4, 0xAB);
    LZARI decoder;
    decoder.DecodeBlock(block.data(), block.size(), dest.data(), capacity);
    EXPECT_EQ(decoder.decoded_size(), expected.size());
    const size_t stored = capacity == 0 ? 0 : capacity - 1;
    EXPECT_EQ(decoder.stored_size(), stored);
    EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + stored, expected.begin()));
    for (size_t i = stored; i < dest.size(); ++i) EXPECT_EQ(dest[i], 0xAB) << i;
  }
}

TEST(LzariTest, BlockCutAfterHeaderDecodesDeclaredLength) {
  // Only the header of a 5000-byte text: every code bit reads as 1, and the loop still ends
  // with the declared length (or at most one match more, which the sink drops).
  const std::vector<uint8_t> block = {0x88, 0x13, 0, 0};
  uint32_t size = 0;
  const std::vector<uint8_t> out = Decode(block, &size);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(out.size(), 5000u);
}

TEST(LzariTest, TruncatedBlocksEndWithoutOverrun) {
  LzariVector v;
  ASSERT_NO_FATAL_FAILURE(LoadLzariVector("utf16_table", &v));
  const std::vector<uint8_t>& full = v.block;
  const std::vector<uint8_t>& expected = v.input;
  for (size_t cut : {size_t{5}, size_t{100}, full.size() / 2, full.size() - 1}) {
    SCOPED_TRACE(cut);
    const std::vector<uint8_t> block(full.begin(), full.begin() + cut);
    const std::vector<uint8_t> out = Decode(block);
    EXPECT_EQ(out.size(), expected.size());
  }
}

TEST(LzariTest, BlockShorterThanHeaderDecodesNothing) {
  const uint8_t block[] = {0x05, 0x00, 0x00};
  uint8_t dest[4] = {0xAB, 0xAB, 0xAB, 0xAB};
  LZARI decoder;
  decoder.DecodeBlock(block, sizeof block, dest, sizeof dest);
  EXPECT_EQ(decoder.decoded_size(), 0u);
  EXPECT_EQ(decoder.stored_size(), 0u);
  EXPECT_EQ(dest[0], 0xAB);
}

TEST(LzariTest, ObjectCanDecodeTwice) {
  LzariVector a, b;
  ASSERT_NO_FATAL_FAILURE(LoadLzariVector("sentence", &a));
  ASSERT_NO_FATAL_FAILURE(LoadLzariVector("leading_spaces", &b));
  LZARI decoder;
  std::vector<uint8_t> dest(1000);
  decoder.DecodeBlock(a.block.data(), a.block.size(), dest.data(), dest.size());
  decoder.DecodeBlock(b.block.data(), b.block.size(), dest.data(), dest.size());
  dest.resize(decoder.stored_size());
  EXPECT_EQ(dest, b.input);
}

// Decoding in steps stores what one decode stores, whatever the steps: each step stops at its
// count (within one match), and the last says the block is done.
TEST(LzariTest, StepsStoreWhatOneDecodeStores) {
  LzariVector v;
  ASSERT_NO_FATAL_FAILURE(LoadLzariVector("utf16_table", &v));
  for (size_t step : {size_t{1}, size_t{7}, size_t{1000}, v.input.size()}) {
    SCOPED_TRACE(step);
    std::vector<uint8_t> dest(v.input.size() + 1, 0xAB);
    LZARI decoder;
    decoder.Start(v.block.data(), v.block.size(), dest.data(), dest.size());
    EXPECT_EQ(decoder.stored_size(), 0u);
    size_t want = 0;
    bool more = true;
    while (more) {
      want += step;
      more = decoder.DecodeUntil(want);
      if (more) {
        EXPECT_GE(decoder.stored_size(), want);
        EXPECT_LT(decoder.stored_size(), want + LZARI::kMaxMatch);
      }
    }
    EXPECT_FALSE(decoder.DecodeUntil(want + 1));
    dest.resize(decoder.stored_size());
    EXPECT_EQ(dest, v.input);
  }
}

// The coder's renormalisation one bit per step, as the classic decoder loop does it.
struct Steps {
  int count;
  uint32_t low;
  uint32_t high;
};
Steps RenormalizeStepwise(uint32_t low, uint32_t high) {
  int count = 0;
  for (;;) {
    if (low >= kLzariQ2) {
      low -= kLzariQ2;
      high -= kLzariQ2;
    } else if (low >= kLzariQ1 && high <= kLzariQ3) {
      low -= kLzariQ1;
      high -= kLzariQ1;
    } else if (high > kLzariQ2) {
      break;
    }
    low += low;
    high += high;
    ++count;
  }
  return {count, low, high};
}

TEST(LzariModelTest, SettledBitsMatchStepwiseRenormalisation) {
  auto check = [](uint32_t low, uint32_t high) {
    const Steps steps = RenormalizeStepwise(low, high);
    const int count = LzariSettledBits(low, high);
    ASSERT_EQ(count, steps.count) << low << " " << high;
    const uint32_t new_low = (low << count) & (kLzariQ2 - 1);
    ASSERT_EQ(new_low, steps.low) << low << " " << high;
    ASSERT_EQ(new_low + ((high - low) << count), steps.high) << low << " " << high;
  };
  // Every low with narrow and wide ranges, and random ranges.
  for (uint32_t low = 0; low < kLzariQ4; ++low) {
    for (uint32_t width : {1u, 2u, 3u, 5u, 17u, 255u, 4096u, kLzariQ1 - 1, kLzariQ1, kLzariQ1 + 1,
                           kLzariQ2, kLzariQ3}) {
      if (low + width <= kLzariQ4) check(low, low + width);
    }
    if (low + 1 < kLzariQ4) check(low, kLzariQ4);
  }
  std::mt19937 rng(4155);
  for (int i = 0; i < 1000000; ++i) {
    uint32_t a = rng() % (kLzariQ4 + 1);
    uint32_t b = rng() % (kLzariQ4 + 1);
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    check(a, b);
  }
}

}  // namespace
}  // namespace korvelin
