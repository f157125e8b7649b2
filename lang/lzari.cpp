#include "lang/lzari.h"

namespace korvelin {

LZARI::LZARI() : bit_buffer_(0), bit_mask_(0), low_(0), high_(kLzariQ4), value_(0) {}

LZARI::~LZARI() = default;

int LZARI::GetBit() {
  bit_mask_ >>= 1;
  if (bit_mask_ == 0) {
    // Past the last byte the stream reads as an endless run of 1-bits.
    bit_buffer_ = read_pos_ < source_size_ ? source_[read_pos_] : 0xFFFF;
    if (read_pos_ <= source_size_) ++read_pos_;
    bit_mask_ = 128;
  }
  return (bit_buffer_ & bit_mask_) != 0;
}

void LZARI::Emit(uint8_t byte) {
  if (stored_ + 1 < capacity_) dest_[stored_++] = byte;
  ring_[ring_pos_] = byte;
  ring_pos_ = (ring_pos_ + 1) & (kRingSize - 1);
}

// Shifts the settled leading bits out of the registers, pulling one code bit per step.
void LZARI::Renormalize() {
  for (;;) {
    if (low_ >= kLzariQ2) {
      value_ -= kLzariQ2;
      low_ -= kLzariQ2;
      high_ -= kLzariQ2;
    } else if (low_ >= kLzariQ1 && high_ <= kLzariQ3) {
      value_ -= kLzariQ1;
      low_ -= kLzariQ1;
      high_ -= kLzariQ1;
    } else if (high_ > kLzariQ2) {
      break;
    }
    low_ += low_;
    high_ += high_;
    value_ = 2 * value_ + static_cast<uint32_t>(GetBit());
  }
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

void LZARI::DecodeBlock(const uint8_t* block, size_t block_size, uint8_t* dest, size_t capacity) {
  // A fresh coder and bit reader for every block, so an object can be used again.
  bit_buffer_ = 0;
  bit_mask_ = 0;
  low_ = 0;
  high_ = kLzariQ4;
  value_ = 0;
  decoded_size_ = 0;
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
    for (int i = 0; i < kLzariPrecision + 2; ++i) {
      value_ = 2 * value_ + static_cast<uint32_t>(GetBit());
    }
    model_.Start();
    for (int i = 0; i < kRingSize - kMaxMatch; ++i) ring_[i] = ' ';
    ring_pos_ = kRingSize - kMaxMatch;

    uint64_t count = 0;
    while (count < decoded_size_) {
      const int c = DecodeChar();
      if (c < 256) {
        Emit(static_cast<uint8_t>(c));
        ++count;
      } else {
        const int start = (ring_pos_ - DecodePosition() - 1) & (kRingSize - 1);
        const int length = c - 256 + kMinMatchCoded;
        for (int k = 0; k < length; ++k) {
          Emit(ring_[(start + k) & (kRingSize - 1)]);
        }
        // A damaged block may overshoot the declared size by one match; the loop ends anyway.
        count += static_cast<uint64_t>(length);
      }
    }
  }

  source_ = nullptr;
  source_size_ = 0;
  read_pos_ = 0;
  dest_ = nullptr;
  capacity_ = 0;
}

}  // namespace korvelin
