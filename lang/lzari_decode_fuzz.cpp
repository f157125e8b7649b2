// Fuzzes the LZARI decoder with arbitrary blocks and capacities: it must end, and must never
// write at or past capacity - 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lang/lzari.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the capacity (0-4095); the rest is the block.
  const size_t capacity = (size_t{data[0]} | size_t{data[1]} << 8) & 0xFFF;
  std::vector<uint8_t> block(data + 2, data + size);
  // Keep the declared size small so every run is quick; the decoder trusts it.
  if (block.size() >= 4) {
    block[2] = 0;
    block[3] = 0;
    block[1] &= 0x3F;
  }
  // The buffer is exactly `capacity` bytes, so ASan sees any write past it; its last byte must
  // stay as it was.
  std::unique_ptr<uint8_t[]> dest(capacity ? new uint8_t[capacity] : nullptr);
  if (capacity) std::memset(dest.get(), 0xA5, capacity);
  korvelin::LZARI decoder;
  decoder.DecodeBlock(block.data(), block.size(), dest.get(), capacity);
  if (capacity && dest[capacity - 1] != 0xA5) std::abort();
  if (decoder.stored_size() + 1 > capacity && decoder.stored_size() != 0) std::abort();
  if (decoder.stored_size() > decoder.decoded_size() + 59) std::abort();
  return 0;
}
