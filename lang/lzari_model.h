// The adaptive symbol model and the fixed position model that the LZARI coder and decoder share.
//
// Symbols 1..kSymbolCount stand for characters 0..kSymbolCount-1: characters 0-255 are literal
// bytes, 256 + k a match of length k + 3. Symbols are kept in order of falling frequency, so
// cumulative counts run from sym_cum[0] (the total) down to sym_cum[kSymbolCount] = 0. The
// position model weighs match distance field i (0-4095) as 10000 / (i + 201) and never changes.
// Not thread-safe; each coder owns one.
#pragma once

#include <array>
#include <cstdint>

namespace korvelin {

struct LzariModel {
  static constexpr int kRingSize = 4096;
  static constexpr int kSymbolCount = 314;
  // When the total reaches this, every frequency is halved (rounding up) before the update.
  static constexpr uint32_t kMaxTotal = 32767;

  // Sets every character's frequency to 1 in character order and builds the position table.
  void Start();
  // Counts one more occurrence of `sym`, moving it ahead of symbols of equal frequency.
  void Update(int sym);
  // The symbol whose cumulative range holds x: sym_cum[sym] <= x < sym_cum[sym - 1].
  int FindSymbol(uint32_t x) const;
  // The distance field whose cumulative range holds x: position_cum[d + 1] <= x < position_cum[d].
  int FindPosition(uint32_t x) const;

  std::array<uint16_t, kSymbolCount> char_to_sym{};
  std::array<uint16_t, kSymbolCount + 1> sym_to_char{};
  std::array<uint16_t, kSymbolCount + 1> sym_freq{};
  std::array<uint16_t, kSymbolCount + 1> sym_cum{};
  std::array<uint16_t, kRingSize + 1> position_cum{};
};

// Coder precision: the registers work on 17-bit ranges split into quarters.
inline constexpr int kLzariPrecision = 15;
inline constexpr uint32_t kLzariQ1 = 1u << kLzariPrecision;
inline constexpr uint32_t kLzariQ2 = 2 * kLzariQ1;
inline constexpr uint32_t kLzariQ3 = 3 * kLzariQ1;
inline constexpr uint32_t kLzariQ4 = 4 * kLzariQ1;

// The number of leading bits that are settled for the coder range [low, high) (0 <= low < high
// <= Q4): the bits low and high - 1 share, then the bits where the range straddles the middle
// (low 1, high - 1 0). Renormalising shifts exactly that many bits out of both sides, after which
// low becomes (low << count) mod Q2 and the range width grows by 2^count.
int LzariSettledBits(uint32_t low, uint32_t high);

}  // namespace korvelin
