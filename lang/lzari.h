// Decoder for LZARI blocks: LZSS sliding-window matches (window 4096, matches of 3 to 60 bytes)
// coded with an adaptive arithmetic coder. The built-in language table is stored as one block.
//
// Block layout: bytes 0-3 hold the decoded size (unsigned 32-bit, little-endian); the rest is
// the coded bit stream, most significant bit of each byte first.
//
// Threading: an LZARI object holds all of its state (bit reader, model, ring buffer, source and
// sink), so separate objects may decode at the same time on different threads; one object must
// not be used by two threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lang/lzari_model.h"

namespace korvelin {

class LZARI {
 public:
  static constexpr int kRingSize = 4096;    // N
  static constexpr int kMaxMatch = 60;      // F
  static constexpr int kMinMatchCoded = 3;  // THRESHOLD + 1
  static constexpr int kSymbolCount = 314;  // 256 literals + 58 match lengths
  static constexpr size_t kHeaderSize = 4;

  LZARI();
  virtual ~LZARI();

  LZARI(const LZARI&) = delete;
  LZARI& operator=(const LZARI&) = delete;

  // Decodes `block` (`block_size` bytes, header included) into `dest`. At most `capacity` - 1
  // bytes are stored; further bytes are dropped, and dest[capacity - 1] is never written. The
  // decode never fails: input past the end of the block reads as 1-bits, and a damaged block
  // yields wrong bytes. The decoded size from the header is trusted: the loop runs until that
  // many bytes (plus at most one match's overshoot) have been produced. A block shorter than
  // its header decodes to nothing. `block` and `dest` are borrowed for the call only.
  void DecodeBlock(const uint8_t* block, size_t block_size, uint8_t* dest, size_t capacity);

  // DecodeBlock in steps, for a caller that needs only the start of the text: Start reads the
  // header and decodes nothing; each DecodeUntil decodes on until at least `stored` bytes are
  // stored in all (a step may store up to one match more) or the block's decoded size is
  // reached, and returns false once it is. What the steps store is what DecodeBlock would
  // store; `block` and `dest` are borrowed until the next Start or DecodeBlock.
  void Start(const uint8_t* block, size_t block_size, uint8_t* dest, size_t capacity);
  bool DecodeUntil(size_t stored);

  // The decoded size from the last block's header (0 before any decode).
  uint32_t decoded_size() const { return decoded_size_; }
  // The number of bytes the last decode stored in the destination.
  size_t stored_size() const { return stored_; }

 private:
  // The next `count` (0-32) bits of the stream, most significant first.
  uint32_t TakeBits(int count);
  void Emit(uint8_t byte);
  void Renormalize();
  int DecodeChar();
  int DecodePosition();

  // Bit reader: the next unread bits of the stream, left-aligned, and how many there are.
  uint64_t bit_window_ = 0;
  int bit_count_ = 0;

  uint32_t decoded_size_ = 0;
  uint64_t produced_ = 0;  // bytes decoded so far, stored or not

  // Source and sink of the current decode; DecodeBlock clears them when it returns.
  const uint8_t* source_ = nullptr;
  size_t source_size_ = 0;
  size_t read_pos_ = 0;
  uint8_t* dest_ = nullptr;
  size_t capacity_ = 0;
  size_t stored_ = 0;

  std::array<uint8_t, kRingSize + kMaxMatch - 1> ring_{};
  int ring_pos_ = 0;

  LzariModel model_;

  uint32_t low_ = 0;
  uint32_t high_ = 0;
  uint32_t value_ = 0;
};

}  // namespace korvelin
