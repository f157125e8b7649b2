// AddHostToHistory with a full history of 64 entries: each new host loads and merges the section,
// evicts the oldest entry, empties the section and writes the 64 entries again, every write
// replacing the settings file atomically.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "benchmark/benchmark.h"
#include "platform/utf.h"
#include "settings/host_history.h"
#include "settings/settings_store.h"

namespace korvelin {
namespace {

void BM_AddHostToFullHistory(benchmark::State& state) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/korvelin-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern.data());
  SetIniPathForTest(FromUtf8(folder + "/Korvelin.ini"));
  ResetHostHistoryForTest();
  for (int i = 0; i < 64; ++i) AddHostToHistory(FromUtf8("host" + std::to_string(i) + ".example"));
  int next = 64;
  for (auto _ : state) {
    AddHostToHistory(FromUtf8("host" + std::to_string(next++) + ".example"));
  }
  state.counters["entries"] = static_cast<double>(HostHistory().size());
  ResetHostHistoryForTest();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_AddHostToFullHistory)->Unit(benchmark::kMillisecond);

// A repeated host: the lists are searched and nothing is written.
void BM_AddKnownHost(benchmark::State& state) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/korvelin-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern.data());
  SetIniPathForTest(FromUtf8(folder + "/Korvelin.ini"));
  ResetHostHistoryForTest();
  for (int i = 0; i < 64; ++i) AddHostToHistory(FromUtf8("host" + std::to_string(i) + ".example"));
  const std::u16string known = u"host63.example";
  for (auto _ : state) AddHostToHistory(known);
  ResetHostHistoryForTest();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_AddKnownHost);

}  // namespace
}  // namespace korvelin

BENCHMARK_MAIN();
