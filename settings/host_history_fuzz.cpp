// Any bytes as a settings file whose history section is loaded; then a new host is added and the
// file loaded again as the next start would. Checks: the history holds no empty, doubled or
// multi-line host, the suggestions offer it in its order, and the added host comes back with its
// stamp.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "platform/utf.h"
#include "settings/host_history.h"
#include "settings/settings_store.h"

namespace {

constexpr char16_t kAddedHost[] = u"fuzz.example";
constexpr int32_t kAddedStamp = 2100000000;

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

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void CheckLists() {
  const std::vector<korvelin::HostEntry> history = korvelin::HostHistory();
  std::set<std::u16string> seen;
  for (const korvelin::HostEntry& e : history) {
    if (e.host.empty() || e.host.find_first_of(u"\r\n=") != std::u16string::npos) abort();
    if (!seen.insert(e.host).second) abort();
  }
  // Every host in the history is offered, in the same order; an evicted one stays offered.
  const std::vector<std::u16string> suggestions = korvelin::SuggestionListCopy();
  size_t next = 0;
  for (const std::u16string& offered : suggestions) {
    if (next < history.size() && offered == history[next].host) ++next;
  }
  if (next != history.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvelin;
  // Far below the section listing's limit, so every entry of the file is listed.
  if (size > 16000) return 0;
  static const bool ready = [] {
    SetIniPathForTest(FromUtf8(FilePath()));
    SetHistoryClockForTest([] { return int64_t{kAddedStamp}; });
    return true;
  }();
  (void)ready;
  const std::string path = FilePath();
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  fwrite(data, 1, size, file);
  fclose(file);

  // The parser on its own: every pair is a line's text split at its first "=".
  const std::u16string section = ReadIniSectionText(kHostHistorySection);
  for (const auto& [name, value] : ParseNameValueLines(section, u'\n')) {
    if (name.find_first_of(u"\n=") != std::u16string::npos) abort();
    if (value.find(u'\n') != std::u16string::npos) abort();
  }

  ResetHostHistoryForTest();
  LoadHostHistory();
  CheckLists();
  const std::vector<HostEntry> loaded = HostHistory();
  bool known = false;
  for (const HostEntry& e : loaded) known = known || EqualsIgnoringAsciiCase(e.host, kAddedHost);
  AddHostToHistory(kAddedHost);
  CheckLists();
  // Without an eviction and without a key of the same spelling, the next start finds the host.
  if (!known && loaded.size() < kMaxHistoryEntries) {
    ResetHostHistoryForTest();
    LoadHostHistory();
    CheckLists();
    bool found = false;
    for (const HostEntry& e : HostHistory()) {
      if (e.host == kAddedHost) found = e.stamp == kAddedStamp;
    }
    if (!found) abort();
  }
  unlink(path.c_str());
  return 0;
}
