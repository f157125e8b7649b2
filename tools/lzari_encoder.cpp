#include "tools/lzari_encoder.h"

#include <array>
#include <limits>
#include <memory>

#include "lang/lzari_model.h"

namespace korvelin {
namespace {

constexpr int N = 4096;        // ring buffer size
constexpr int F = 60;          // longest match
constexpr int kThreshold = 2;  // matches longer than this are coded
constexpr int kNil = N;        // "no node" in the trees

class Encoder {
 public:
  Encoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  std::vector<uint8_t> Run();

 private:
  int NextByte() { return in_pos_ < size_ ? data_[in_pos_++] : -1; }

  void InitTree();
  void InsertNode(int r);
  void DeleteNode(int p);

  void PutBit(int bit);
  void FlushBits();
  void Output(int bit);
  void Narrow(uint32_t range_top, uint32_t range_bottom, uint32_t total);
  void EncodeChar(int ch);
  void EncodePosition(int position);
  void EncodeEnd();

  const uint8_t* data_;
  size_t size_;
  size_t in_pos_ = 0;
  std::vector<uint8_t> out_;

  // Ring buffer with the first F - 1 bytes mirrored after its end, so that string comparisons
  // never wrap.
  std::array<uint8_t, N + F - 1> text_{};
  // Binary search trees: one per first byte, rooted at rson[N + 1 + byte]. Node i is the string
  // starting at ring position i.
  std::array<int, N + 1> lson_{};
  std::array<int, N + 257> rson_{};
  std::array<int, N + 1> dad_{};
  int match_position_ = 0;
  int match_length_ = 0;

  LzariModel model_;
  uint32_t low_ = 0;
  uint32_t high_ = kLzariQ4;
  int pending_ = 0;  // opposite bits owed after the next settled bit
  uint8_t bit_buffer_ = 0;
  uint8_t bit_mask_ = 128;
};

void Encoder::InitTree() {
  for (int i = N + 1; i <= N + 256; ++i) rson_[i] = kNil;
  for (int i = 0; i < N; ++i) dad_[i] = kNil;
}

// Inserts the string at ring position r into its tree and finds the longest match for it
// among the strings already there (ties go to the smallest distance). A node equal to r over
// all F bytes is replaced by r, since r is nearer.
void Encoder::InsertNode(int r) {
  int cmp = 1;
  const uint8_t* key = &text_[r];
  int p = N + 1 + key[0];
  rson_[r] = lson_[r] = kNil;
  match_length_ = 0;
  for (;;) {
    if (cmp >= 0) {
      if (rson_[p] != kNil) {
        p = rson_[p];
      } else {
        rson_[p] = r;
        dad_[r] = p;
        return;
      }
    } else {
      if (lson_[p] != kNil) {
        p = lson_[p];
      } else {
        lson_[p] = r;
        dad_[r] = p;
        return;
      }
    }
    int i = 1;
    for (; i < F; ++i) {
      cmp = key[i] - text_[p + i];
      if (cmp != 0) break;
    }
    if (i > kThreshold) {
      const int distance = (r - p) & (N - 1);
      if (i > match_length_) {
        match_position_ = distance;
        match_length_ = i;
        if (match_length_ >= F) break;
      } else if (i == match_length_ && distance < match_position_) {
        match_position_ = distance;
      }
    }
  }
  // Full-length match: r takes p's place in the tree.
  dad_[r] = dad_[p];
  lson_[r] = lson_[p];
  rson_[r] = rson_[p];
  dad_[lson_[p]] = r;
  dad_[rson_[p]] = r;
  if (rson_[dad_[p]] == p) {
    rson_[dad_[p]] = r;
  } else {
    lson_[dad_[p]] = r;
  }
  dad_[p] = kNil;
}

void Encoder::DeleteNode(int p) {
  if (dad_[p] == kNil) return;
  int q;
  if (rson_[p] == kNil) {
    q = lson_[p];
  } else if (lson_[p] == kNil) {
    q = rson_[p];
  } else {
    // Replace p by its in-order predecessor.
    q = lson_[p];
    if (rson_[q] != kNil) {
      do {
        q = rson_[q];
      } while (rson_[q] != kNil);
      rson_[dad_[q]] = lson_[q];
      dad_[lson_[q]] = dad_[q];
      lson_[q] = lson_[p];
      dad_[lson_[p]] = q;
    }
    rson_[q] = rson_[p];
    dad_[rson_[p]] = q;
  }
  dad_[q] = dad_[p];
  if (rson_[dad_[p]] == p) {
    rson_[dad_[p]] = q;
  } else {
    lson_[dad_[p]] = q;
  }
  dad_[p] = kNil;
}

void Encoder::PutBit(int bit) {
  if (bit) bit_buffer_ |= bit_mask_;
  bit_mask_ >>= 1;
  if (bit_mask_ == 0) {
    out_.push_back(bit_buffer_);
    bit_buffer_ = 0;
    bit_mask_ = 128;
  }
}

// Pads the last byte with 0-bits (seven at most, so a full byte is never added by itself).
void Encoder::FlushBits() {
  for (int i = 0; i < 7; ++i) PutBit(0);
}

void Encoder::Output(int bit) {
  PutBit(bit);
  for (; pending_ > 0; --pending_) PutBit(!bit);
}

// Narrows [low, high) to the sub-range [range_bottom, range_top) of `total` and shifts out the
// bits that are settled.
void Encoder::Narrow(uint32_t range_top, uint32_t range_bottom, uint32_t total) {
  const uint32_t range = high_ - low_;
  high_ = low_ + (range * range_top) / total;
  low_ += (range * range_bottom) / total;
  for (;;) {
    if (high_ <= kLzariQ2) {
      Output(0);
    } else if (low_ >= kLzariQ2) {
      Output(1);
      low_ -= kLzariQ2;
      high_ -= kLzariQ2;
    } else if (low_ >= kLzariQ1 && high_ <= kLzariQ3) {
      ++pending_;
      low_ -= kLzariQ1;
      high_ -= kLzariQ1;
    } else {
      break;
    }
    low_ += low_;
    high_ += high_;
  }
}

void Encoder::EncodeChar(int ch) {
  const int sym = model_.char_to_sym[ch];
  Narrow(model_.sym_cum[sym - 1], model_.sym_cum[sym], model_.sym_cum[0]);
  model_.Update(sym);
}

void Encoder::EncodePosition(int position) {
  Narrow(model_.position_cum[position], model_.position_cum[position + 1], model_.position_cum[0]);
}

// Two more bits single out the final range.
void Encoder::EncodeEnd() {
  ++pending_;
  Output(low_ < kLzariQ1 ? 0 : 1);
  FlushBits();
}

std::vector<uint8_t> Encoder::Run() {
  if (size_ > std::numeric_limits<uint32_t>::max()) return {};
  const uint32_t total_size = static_cast<uint32_t>(size_);
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(total_size >> (8 * i)));
  if (total_size == 0) return std::move(out_);

  model_.Start();
  InitTree();
  int s = 0;
  int r = N - F;
  for (int i = s; i < r; ++i) text_[i] = ' ';
  int len = 0;
  for (int c; len < F && (c = NextByte()) >= 0; ++len) text_[r + len] = static_cast<uint8_t>(c);
  // The F strings before r lie in the space-filled window; they can be matched from the start.
  for (int i = 1; i <= F; ++i) InsertNode(r - i);
  InsertNode(r);
  do {
    if (match_length_ > len) match_length_ = len;
    if (match_length_ <= kThreshold) {
      match_length_ = 1;
      EncodeChar(text_[r]);
    } else {
      EncodeChar(255 - kThreshold + match_length_);
      EncodePosition(match_position_ - 1);
    }
    const int last_match_length = match_length_;
    int i = 0;
    for (int c; i < last_match_length && (c = NextByte()) >= 0; ++i) {
      DeleteNode(s);
      text_[s] = static_cast<uint8_t>(c);
      if (s < F - 1) text_[s + N] = static_cast<uint8_t>(c);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      InsertNode(r);
    }
    while (i++ < last_match_length) {
      DeleteNode(s);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      if (--len) InsertNode(r);
    }
  } while (len > 0);
  EncodeEnd();
  return std::move(out_);
}

}  // namespace

std::vector<uint8_t> LzariEncode(const uint8_t* data, size_t size) {
  // The trees and buffers take about 60 KiB: keep them off the stack.
  auto encoder = std::make_unique<Encoder>(data, size);
  return encoder->Run();
}

}  // namespace korvelin
