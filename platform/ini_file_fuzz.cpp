// Feeds arbitrary bytes to the INI reader and writer as a settings file. Checks: no crash, a
// written value reads back, a new key joins its section's listing at its end with every other
// entry as it was, and a write to a new section keeps every old byte in front.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ini_file.h"

namespace {

// A private folder for the file, in memory where possible (every write is flushed to disk).
const std::string& FilePath() {
  static const std::string path = [] {
    std::string pattern =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/korvelin-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return pattern + "/Korvelin.ini";
  }();
  return path;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole listing of `section`, without the list's final zero.
std::u16string Listing(const std::string& path, std::u16string_view section) {
  std::u16string list;
  korvelin::IniReadSection(path, section, &list, size_t{1} << 30);
  if (!list.empty()) list.pop_back();
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvelin;
  const std::string& path = FilePath();
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << input;
  }
  std::u16string value;
  IniReadValue(path, u"Korvelin", u"m_ping_cnt", &value);
  std::u16string list;
  IniReadSection(path, u"Last-Host-List", &list);
  IniReadSection(path, u"Korvelin", &list, 64);

  // A key that the section does not hold yet goes after its last entry; nothing else changes.
  std::u16string present;
  if (!IniReadValue(path, u"Last-Host-List", u"new.fuzz.example", &present)) {
    const std::u16string before = Listing(path, u"Last-Host-List");
    if (IniWriteString(path, u"Last-Host-List", u"new.fuzz.example", u"1797000002", nullptr)) {
      const std::u16string after = Listing(path, u"Last-Host-List");
      if (after != before + u"new.fuzz.example=1797000002" + std::u16string(1, u'\0')) abort();
    }
  }

  if (IniWriteString(path, u"Last-Host-List", u"[::1]", u"1797000000", nullptr)) {
    std::u16string back;
    if (!IniReadValue(path, u"Last-Host-List", u"[::1]", &back)) abort();
    // Another "[::1]" line earlier in the section may hold a longer value; ours is the first.
    if (back != u"1797000000") abort();
  }
  const std::string before = Bytes(path);
  if (IniWriteString(path, u"Fuzz-Section-\u00e4", u"k", u"v", nullptr)) {
    const std::string after = Bytes(path);
    if (before.find("Fuzz-Section-") == std::string::npos &&
        after.compare(0, before.size(), before) != 0) {
      abort();
    }
    std::u16string back;
    if (!IniReadValue(path, u"Fuzz-Section-\u00e4", u"k", &back) || back != u"v") abort();
  }
  IniWriteSection(path, u"Korvelin", u"a=1", nullptr);
  unlink(path.c_str());
  return 0;
}
