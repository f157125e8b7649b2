#include "lang/lzari.h"

namespace korvelin {

LZARI::LZARI() : bit_window_(0), bit_count_(0), low_(0), high_(kLzariQ4), value_(0) {}

LZARI::~LZARI() = default;

uint32_t LZARI::TakeBits(int count) {
  while (bit_count_ <= 56) {
    // Past the last byte the stream reads as an endless run of 1-bits.
    const uint64_t byte = read_pos_ < source_size_ ? source_[read_pos_++] : 0xFF;
    bit_window_ |= byte << (56 - bit_count_);
    bit_count_ += 8;
  }
  if (count == 0) return 0;
  const uint32_t bits = static_cast<uint32_t>(bit_window_ >> (64 - count));
  bit_window_ <<= count;
  bit_count_ -= count;
  return bits;
}

void LZARI::Emit(uint8_t byte) {
  if (stored_ + 1 < capacity_) dest_[stored_++] = byte;
  ring_[ring_pos_] = byte;
  ring_pos_ = (ring_pos_ + 1) & (kRingSize - 1);
}

// Shifts the settled leading bits out of the registers and as many code bits into value. The
// classic loop does this one bit per step (a range in the upper half loses Q2, one straddling
// the middle loses Q1, one in the lower half is doubled); the count and the end state follow
// directly from low and high, so all steps are taken at once.
void LZARI::Renormalize() {
  const int count = LzariSettledBits(low_, high_);
  const uint32_t width = high_ - low_;
  const uint32_t offset = value_ - low_;
  low_ = (low_ << count) & (kLzariQ2 - 1);
  high_ = low_ + (width << count);
  value_ = low_ + (offset << count) + TakeBits(count);
}

int LZARI::DecodeChar() {
  const uint32_t range = high_ - low_;
  const uint32_t total = model_.sym_cum[0];
  const int sym = model_.FindSymbol(((value_ - low_ + 1) * total - 1) / range);
  high_ = low_ + (range * model_.sym_cum[sym - 1]) / total;
  low_ += (range * model_.sym_cum[sym]) / total;
  Renormalize();
  const int ch = model_.sym_to_char[sym];
  model_.Update(sym);
  return ch;
}

int LZARI::DecodePosition() {
  const uint32_t range = high_ - low_;
  const uint32_t total = model_.position_cum[0];
  const int position = model_.FindPosition(((value_ - low_ + 1) * total - 1) / range);
  high_ = low_ + (range * model_.position_cum[position]) / total;
  low_ += (range * model_.position_cum[position + 1]) / total;
  Renormalize();
  return position;
}

void LZARI::Start(const uint8_t* block, size_t block_size, uint8_t* dest, size_t capacity) {
  // A fresh coder and bit reader for every block, so an object can be used again.
  bit_window_ = 0;
  bit_count_ = 0;
  low_ = 0;
  high_ = kLzariQ4;
  value_ = 0;
  decoded_size_ = 0;
  produced_ = 0;
  source_ = block;
  source_size_ = block ? block_size : 0;
  dest_ = dest;
  capacity_ = dest ? capacity : 0;
  stored_ = 0;

  if (source_size_ >= kHeaderSize) {
    decoded_size_ = static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                    static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
  }
  read_pos_ = kHeaderSize;

  if (decoded_size_ != 0) {
    value_ = TakeBits(kLzariPrecision + 2);
    model_.Start();
    for (int i = 0; i < kRingSize - kMaxMatch; ++i) ring_[i] = ' ';
    ring_pos_ = kRingSize - kMaxMatch;
  }
}

bool LZARI::DecodeUntil(size_t stored) {
  while (produced_ < decoded_size_ && stored_ < stored) {
    const int c = DecodeChar();
    if (c < 256) {
      Emit(static_cast<uint8_t>(c));
      ++produced_;
    } else {
      const int start = (ring_pos_ - DecodePosition() - 1) & (kRingSize - 1);
      const int length = c - 256 + kMinMatchCoded;
      for (int k = 0; k < length; ++k) {
        Emit(ring_[(start + k) & (kRingSize - 1)]);
      }
      // A damaged block may overshoot the declared size by one match; the loop ends anyway.
      produced_ += static_cast<uint64_t>(length);
    }
  }
  return produced_ < decoded_size_;
}

void LZARI::DecodeBlock(const uint8_t* block, size_t block_size, uint8_t* dest, size_t capacity) {
  Start(block, block_size, dest, capacity);
  // Bytes beyond the capacity are decoded and dropped, so the count to reach is the size's own.
  while (DecodeUntil(SIZE_MAX)) {
  }
  source_ = nullptr;
  source_size_ = 0;
  read_pos_ = 0;
  dest_ = nullptr;
  capacity_ = 0;
}

}  // namespace korvelin
