// The built-in language table's text unpacked, generated at build time from lang/lang_table.txt:
// the bytes that the block of lang_table_block.h decodes to (UTF-16LE with a byte-order mark, CR
// LF line ends). For a program whose start-up should not pay for the decode; it lives in library
// korvelin_lang_text, so only programs that link that library carry it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvelin {

extern const uint8_t kLngTableText[];
extern const size_t kLngTableTextSize;

}  // namespace korvelin
