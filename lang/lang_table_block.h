// The built-in language table block, generated at build time from lang/lang_table.txt: the text
// as UTF-16LE with a byte-order mark and CR LF line ends, packed with tools/lzari.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvelin {

extern const uint8_t kLngTableBlock[];
extern const size_t kLngTableBlockSize;

}  // namespace korvelin
