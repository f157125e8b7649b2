// Test helpers: the shared LZARI vectors made by the published compressor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvelin {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The path of vector file `name` (for example "sentence.lzari").
inline std::string VectorPath(const std::string& name) {
  return std::string(KORVELIN_SHARED_DIR) + "/vectors/lzari/" + name;
}

}  // namespace korvelin
