#include "lang/lzari_model.h"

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

int LzariModel::FindSymbol(uint32_t x) const {
  int lo = 1;
  int hi = kSymbolCount;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (sym_cum[mid] > x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

int LzariModel::FindPosition(uint32_t x) const {
  int lo = 1;
  int hi = kRingSize;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (position_cum[mid] > x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo - 1;
}

}  // namespace korvelin
