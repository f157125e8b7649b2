// The LZARI compressor used at build time to pack the language table into the block that the
// program decodes with LZARI (lang/lzari.h). It reproduces the classic 1989 coder bit for bit:
// LZSS over a 4096-byte ring buffer pre-filled with spaces, longest-match search in binary trees
// (matches of 3 to 60 bytes, the nearest of equally long ones), and the adaptive arithmetic coder
// with the fixed position model. Build tool only; the program contains no compressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvelin {

// Returns the block for `data`: a 4-byte little-endian size header and the coded bit stream.
// An empty input gives the header alone. Inputs of 4 GiB or more are not supported (the header
// holds 32 bits): the result is then empty.
std::vector<uint8_t> LzariEncode(const uint8_t* data, size_t size);

}  // namespace korvelin
