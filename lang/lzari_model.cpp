#include "lang/lzari_model.h"

#include <bit>

namespace korvelin {

void LzariModel::Start() {
  sym_cum[kSymbolCount] = 0;
  for (int sym = kSymbolCount; sym >= 1; --sym) {
    const int ch = sym - 1;
    char_to_sym[ch] = static_cast<uint16_t>(sym);
    sym_to_char[sym] = static_cast<uint16_t>(ch);
    sym_freq[sym] = 1;
    sym_cum[sym - 1] = static_cast<uint16_t>(sym_cum[sym] + sym_freq[sym]);
  }
  sym_freq[0] = 0;  // sentinel: stops the search for equal frequencies in Update
  position_cum[kRingSize] = 0;
  for (int i = kRingSize; i >= 1; --i) {
    position_cum[i - 1] = static_cast<uint16_t>(position_cum[i] + 10000 / (i + 200));
  }
}

void LzariModel::Update(int sym) {
  if (sym_cum[0] >= kMaxTotal) {
    uint32_t total = 0;
    for (int i = kSymbolCount; i > 0; --i) {
      sym_cum[i] = static_cast<uint16_t>(total);
      sym_freq[i] = static_cast<uint16_t>((sym_freq[i] + 1) >> 1);
      total += sym_freq[i];
    }
    sym_cum[0] = static_cast<uint16_t>(total);
  }
  int i = sym;
  while (sym_freq[i] == sym_freq[i - 1]) --i;
  if (i < sym) {
    const uint16_t ch_i = sym_to_char[i];
    const uint16_t ch_sym = sym_to_char[sym];
    sym_to_char[i] = ch_sym;
    sym_to_char[sym] = ch_i;
    char_to_sym[ch_i] = static_cast<uint16_t>(sym);
    char_to_sym[ch_sym] = static_cast<uint16_t>(i);
  }
  ++sym_freq[i];
  while (--i >= 0) ++sym_cum[i];
}

namespace {

// The first index i of the strictly falling table cum[first..first+count-1] with cum[i] <= x; the
// last entry must satisfy it. Branch-free halving, since the data makes the comparisons
// unpredictable.
int FirstAtOrBelow(const uint16_t* cum, int first, int count, uint32_t x) {
  const uint16_t* base = cum + first;
  int len = count;
  while (len > 1) {
    const int half = len / 2;
    base = base[half - 1] > x ? base + half : base;
    len -= half;
  }
  return static_cast<int>(base - cum) + (base[0] > x ? 1 : 0);
}

}  // namespace

int LzariModel::FindSymbol(uint32_t x) const {
  return FirstAtOrBelow(sym_cum.data(), 1, kSymbolCount, x);
}

int LzariModel::FindPosition(uint32_t x) const {
  return FirstAtOrBelow(position_cum.data(), 1, kRingSize, x) - 1;
}

int LzariSettledBits(uint32_t low, uint32_t high) {
  constexpr uint32_t kMask17 = kLzariQ4 - 1;
  const uint32_t top = high - 1;
  const uint32_t differ = (low ^ top) & kMask17;
  const int common = differ == 0 ? 17 : std::countl_zero(differ) - 15;
  // Shift out the common bits; the top side shifts in 1s, as high - 1 does when high doubles.
  const uint32_t l = (low << common) & kMask17;
  const uint32_t t = ((top << common) | ((1u << common) - 1)) & kMask17;
  // Below the differing top bit: count the run of positions with low 1 and high - 1 0.
  const uint16_t straddle = static_cast<uint16_t>(l & ~t);
  return common + std::countl_one(straddle);
}

}  // namespace korvelin
