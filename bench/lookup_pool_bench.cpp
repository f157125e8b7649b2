// The name look-ups when every answer comes from a new address and no name server answers: a
// resolver that holds each look-up for the bounded wait (here 50 ms) is fed 20 000 new addresses
// as fast as the monitor could meet them, then the cache is filled with names of the longest
// length. Counters: the most threads the pool ran (target: at most 8), look-ups dropped, the
// cache's size (at most 1024) and the heap the pool and the full cache hold (stated bound:
// 1.3 MB), and the time Shutdown takes to join (at most one bounded wait).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <string>
#include <thread>

#include "hopinfo/hop_name_cache.h"
#include "hopinfo/lookup_pool.h"

namespace {

using korvelin::HopNameCache;
using korvelin::IpAddress;
using korvelin::LookupPool;

class HeldResolver : public korvelin::Resolver {
 public:
  explicit HeldResolver(int hold_ms, bool answer) : hold_ms_(hold_ms), answer_(answer) {}
  bool ResolveV4(const std::string&, std::vector<uint32_t>*, uint32_t*) override { return false; }
  bool ReverseLookupV4(uint32_t address, std::string* name) override {
    if (hold_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms_));
    if (!answer_) return false;
    // The longest name a look-up gives (NI_MAXHOST - 1 bytes).
    std::string text = std::to_string(address);
    text.resize(1024, 'n');
    *name = text;
    return true;
  }

 private:
  int hold_ms_;
  bool answer_;
};

IpAddress Address(uint32_t n) { return IpAddress::V4(htonl(0x0A4D8000u + n)); }

void BM_NewAddressEveryProbeWithASilentNameServer(benchmark::State& state) {
  int most_threads = 0;
  uint64_t dropped = 0;
  size_t entries = 0;
  double join_ms = 0;
  for (auto _ : state) {
    LookupPool pool;
    auto resolver = std::make_shared<HeldResolver>(50, false);
    {
      HopNameCache names(resolver, 50, &pool);
      for (uint32_t n = 0; n < 20000; ++n) {
        names.Request(Address(n));
        if (n % 100 == 0) most_threads = std::max(most_threads, pool.threads());
      }
      entries = names.size();
    }
    const auto start = std::chrono::steady_clock::now();
    pool.Shutdown();
    join_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    dropped = pool.dropped();
  }
  state.counters["most_threads"] = most_threads;
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["cache_entries"] = static_cast<double>(entries);
  state.counters["join_ms"] = join_ms;
}
BENCHMARK(BM_NewAddressEveryProbeWithASilentNameServer)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_FullCacheOfLongestNames(benchmark::State& state) {
  double heap_kb = 0;
  size_t entries = 0;
  for (auto _ : state) {
    LookupPool pool;
    auto resolver = std::make_shared<HeldResolver>(0, true);
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    {
      HopNameCache names(resolver, 10000, &pool);
      for (uint32_t n = 0; n < 3 * HopNameCache::kMaxEntries; ++n) {
        names.Request(Address(n));
        if (n % 128 == 0) names.WaitPending(10000);
      }
      names.WaitPending(10000);
      entries = names.size();
      heap_kb = static_cast<double>(mallinfo2().uordblks - before) / 1024.0;
    }
    pool.Shutdown();
  }
  state.counters["cache_entries"] = static_cast<double>(entries);
  state.counters["heap_kb"] = heap_kb;
  state.counters["bound_kb"] = 1.3 * 1024;
}
BENCHMARK(BM_FullCacheOfLongestNames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
