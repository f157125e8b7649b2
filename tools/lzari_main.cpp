// lzari: packs a file into an LZARI block, or unpacks one with the program's own decoder.
//   lzari e IN OUT   compress IN into OUT
//   lzari d IN OUT   decompress IN into OUT
// Exit code 0 on success, 1 on a file error, 2 on wrong usage.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lang/lzari.h"
#include "tools/lzari_encoder.h"

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes through a temporary file and a rename, so a failed run leaves no half-written output.
bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  const std::string temp = std::string(path) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: lzari e|d IN OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::strlen(argv[1]) != 1) return Usage();
  const char mode = argv[1][0];
  if (mode != 'e' && mode != 'd') return Usage();

  std::vector<uint8_t> input;
  if (!ReadFile(argv[2], &input)) {
    std::fprintf(stderr, "lzari: cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> output;
  if (mode == 'e') {
    output = korvelin::LzariEncode(input.data(), input.size());
    if (output.empty()) {
      std::fprintf(stderr, "lzari: %s is too large\n", argv[2]);
      return 1;
    }
  } else {
    uint32_t size = 0;
    for (size_t i = 0; i < 4 && i < input.size(); ++i) size |= uint32_t{input[i]} << (8 * i);
    // Room for the declared size; the decoder stores at most capacity - 1 bytes.
    output.resize(size_t{size} + 1);
    korvelin::LZARI decoder;
    decoder.DecodeBlock(input.data(), input.size(), output.data(), output.size());
    output.resize(decoder.stored_size());
  }
  if (!WriteFile(argv[3], output)) {
    std::fprintf(stderr, "lzari: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
