// Feeds arbitrary bytes to the INI reader and writer as a settings file. Checks: no crash, a
// written value reads back, and a write to a new section keeps every old byte in front.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ini_file.h"

namespace {

std::string FilePath() {
  static const std::string path = [] {
    const char* shm = "/dev/shm";
    std::string folder = access(shm, W_OK) == 0 ? shm : "/tmp";
    return folder + "/korvelin-ini-fuzz-" + std::to_string(getpid()) + ".ini";
  }();
  return path;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvelin;
  const std::string path = FilePath();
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
  }
  IniWriteSection(path, u"Korvelin", u"a=1", nullptr);
  unlink(path.c_str());
  return 0;
}
