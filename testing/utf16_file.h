// For tests of the exports: the text of a file the window wrote in UTF-16LE, after its byte-order
// mark (the first two bytes are skipped unread; an odd last byte is left out).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace korvelin::testing {

inline std::u16string ReadUtf16File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string raw = bytes.str();
  std::u16string text;
  for (size_t i = 2; i + 1 < raw.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<uint8_t>(raw[i]) |
                                  (static_cast<uint8_t>(raw[i + 1]) << 8));
  }
  return text;
}

}  // namespace korvelin::testing
