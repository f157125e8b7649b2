// utf16_text IN OUT: turns a UTF-8 text file into UTF-16LE with a byte-order mark and CR LF line
// ends (LF and CR LF both become CR LF). A UTF-8 byte-order mark at the start is dropped.
// Fails (exit code 1) on malformed UTF-8, so a damaged source never reaches the program.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool DecodeUtf8(const std::string& in, std::vector<char32_t>* out, size_t* bad_offset) {
  size_t i = 0;
  if (in.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < in.size()) {
    const unsigned char b = static_cast<unsigned char>(in[i]);
    int extra;
    char32_t cp;
    if (b < 0x80) {
      extra = 0;
      cp = b;
    } else if (b >= 0xC2 && b < 0xE0) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF5) {
      extra = 3;
      cp = b & 0x07;
    } else {
      *bad_offset = i;
      return false;
    }
    if (i + static_cast<size_t>(extra) >= in.size() && extra > 0) {
      *bad_offset = i;
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      const unsigned char c = static_cast<unsigned char>(in[i + k]);
      if ((c & 0xC0) != 0x80) {
        *bad_offset = i;
        return false;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    const char32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_for_length[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      *bad_offset = i;
      return false;
    }
    out->push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

void PutUnit(std::string* out, uint16_t unit) {
  out->push_back(static_cast<char>(unit & 0xFF));
  out->push_back(static_cast<char>(unit >> 8));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: utf16_text IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "utf16_text: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string utf8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<char32_t> cps;
  size_t bad = 0;
  if (!DecodeUtf8(utf8, &cps, &bad)) {
    std::fprintf(stderr, "utf16_text: %s: malformed UTF-8 at byte %zu\n", argv[1], bad);
    return 1;
  }
  std::string out;
  PutUnit(&out, 0xFEFF);
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n') continue;  // CR LF: once
    if (cp == U'\n') {
      PutUnit(&out, u'\r');
      PutUnit(&out, u'\n');
    } else if (cp >= 0x10000) {
      PutUnit(&out, static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      PutUnit(&out, static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      PutUnit(&out, static_cast<uint16_t>(cp));
    }
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "utf16_text: cannot write %s\n", argv[2]);
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
