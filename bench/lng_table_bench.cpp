// Start-up cost of the built-in language table: decoding the block and building every table, and
// what the console program does instead for English: the sections it needs, decoded or copied
// from the unpacked text. Target: LoadLngTable within 2 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "lang/lang_table_block.h"
#include "lang/lang_table_text.h"
#include "lang/language_table.h"
#include "lang/lzari.h"
#include "lang/string_lookup.h"

namespace korvelin {
namespace {

void BM_LoadLngTable(benchmark::State& state) {
  for (auto _ : state) {
    LoadLngTable();
    benchmark::DoNotOptimize(GetBuiltInTables().language_count);
  }
  state.counters["block_bytes"] = static_cast<double>(kLngTableBlockSize);
}
BENCHMARK(BM_LoadLngTable)->Unit(benchmark::kMicrosecond);

void BM_LoadForEnglishFromBlock(benchmark::State& state) {
  for (auto _ : state) {
    LoadLngTableForLanguage(kReferenceLanguage);
    benchmark::DoNotOptimize(GetBuiltInTables().language_count);
  }
}
BENCHMARK(BM_LoadForEnglishFromBlock)->Unit(benchmark::kMicrosecond);

void BM_LoadForEnglishFromText(benchmark::State& state) {
  for (auto _ : state) {
    LoadLngTableForLanguageFromText(kLngTableText, kLngTableTextSize, kReferenceLanguage);
    benchmark::DoNotOptimize(GetBuiltInTables().language_count);
  }
  state.counters["text_bytes"] = static_cast<double>(kLngTableTextSize);
}
BENCHMARK(BM_LoadForEnglishFromText)->Unit(benchmark::kMicrosecond);

void BM_DecodeBlockOnly(benchmark::State& state) {
  std::vector<uint8_t> dest(kLngTextBufferBytes);
  for (auto _ : state) {
    auto decoder = std::make_unique<LZARI>();
    decoder->DecodeBlock(kLngTableBlock, kLngTableBlockSize, dest.data(), dest.size());
    benchmark::DoNotOptimize(dest.data());
    state.counters["decoded_bytes"] = decoder->decoded_size();
  }
}
BENCHMARK(BM_DecodeBlockOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvelin
