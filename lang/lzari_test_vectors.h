// Test helpers: the LZARI vectors in lang/testdata/, made by the published compressor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvelin {

// The whole file at `path`. A file that cannot be opened or read fails the current test with a
// message naming it, and gives what was read (nothing when it did not open).
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) ADD_FAILURE() << "cannot read " << path;
  return bytes;
}

// One vector: the input text and the block the published compressor made of it.
struct LzariVector {
  std::vector<uint8_t> input;
  std::vector<uint8_t> block;
};

// The names of the vectors with their file sizes, as the folder's README lists them.
struct LzariVectorName {
  const char* name;
  size_t input_size;
  size_t block_size;
};
inline constexpr LzariVectorName kLzariVectors[] = {
    {"empty", 0, 4},           {"one_byte", 1, 6},
    {"sentence", 57, 58},      {"leading_spaces", 131, 38},
    {"repeat5000", 5000, 139}, {"utf16_table", 30008, 10366},
};

// The path of vector file `file` (for example "sentence.lzari") in the source tree.
inline std::string VectorPath(const std::string& file) {
  return std::string(KORVELIN_SOURCE_DIR) + "/lang/testdata/" + file;
}

namespace lzari_vectors_internal {
inline void ReadSized(const std::string& file, size_t size, std::vector<uint8_t>* out) {
  const std::string path = VectorPath(file);
  *out = ReadBytes(path);
  ASSERT_EQ(out->size(), size) << path << " is not the listed vector file (missing or cut)";
}
}  // namespace lzari_vectors_internal

// Fills *out with vector `name` (for example "sentence"). A missing, unlisted or short file is a
// fatal failure naming the file; use as ASSERT_NO_FATAL_FAILURE(LoadLzariVector("sentence", &v)).
inline void LoadLzariVector(const std::string& name, LzariVector* out) {
  for (const LzariVectorName& v : kLzariVectors) {
    if (name != v.name) continue;
    ASSERT_NO_FATAL_FAILURE(
        lzari_vectors_internal::ReadSized(name + ".in", v.input_size, &out->input));
    ASSERT_NO_FATAL_FAILURE(
        lzari_vectors_internal::ReadSized(name + ".lzari", v.block_size, &out->block));
    return;
  }
  FAIL() << "no LZARI vector named " << name;
}

}  // namespace korvelin
