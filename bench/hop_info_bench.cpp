// The hop information's costs:
// - BM_MemoryPerCachedAddress: heap bytes per address kept by HopAsCache with its AS origin and a
//   30-character AS name answered (mallinfo2 before and after 4096 addresses in 128 ASes);
//   stated in hopinfo/hop_as_cache.h.
// - BM_FirstReportWithAsNames: 30 hop addresses requested at once, the two queries of each
//   answered after 5..50 ms (origin, then AS name); the time until every hop's AS name is there,
//   less the slowest address's two look-ups (over_slowest_ms; target at most 10).
// The queries are answered by a resolver of this benchmark with fixed delays: no name server
// can be made to answer after a chosen time.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hopinfo/hop_as_cache.h"

namespace korvelin {
namespace {

IpAddress V4(uint32_t host) {
  IpAddress address;
  address.family = IpFamily::kV4;
  address.bytes = {10, static_cast<uint8_t>(host >> 16), static_cast<uint8_t>(host >> 8),
                   static_cast<uint8_t>(host)};
  return address;
}

// Answers an origin query with an AS of the address's third byte and a names query with a name
// of 30 characters, each `delay_ms(name)` after it was asked (at once without `delay_ms`), on a
// timer thread of its own, as the resolver's thread would.
class DelayedTxtResolver : public TxtResolver {
 public:
  explicit DelayedTxtResolver(int (*delay_ms)(const std::string&))
      : delay_ms_(delay_ms), timer_([this] { Answer(); }) {}
  ~DelayedTxtResolver() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    timer_.join();
  }
  void QueryTxt(const std::string& name, int, Done done) override {
    const auto due = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(delay_ms_ != nullptr ? delay_ms_(name) : 0);
    std::lock_guard<std::mutex> lock(mutex_);
    due_.emplace(due, Pending{name, std::move(done)});
    wake_.notify_all();
  }

 private:
  struct Pending {
    std::string name;
    Done done;
  };
  static std::vector<std::string> Records(const std::string& name) {
    if (name.rfind("AS", 0) == 0) {
      const std::string as = name.substr(2, name.find('.') - 2);
      return {as + " | DE | ripencc | 2001-01-01 | EXAMPLE-NET Example Network 0"};
    }
    const size_t dot = name.find('.');
    const size_t dot2 = name.find('.', dot + 1);
    const std::string third = name.substr(dot + 1, dot2 - dot - 1);
    return {std::to_string(64500 + std::stoi(third)) + " | 10.0.0.0/8 | DE | ripencc |"};
  }
  void Answer() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto first = due_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      Pending pending = std::move(first->second);
      due_.erase(first);
      lock.unlock();
      pending.done(TxtStatus::kFound, Records(pending.name));
      lock.lock();
    }
  }

  int (*const delay_ms_)(const std::string&);
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, Pending> due_;  // under mutex_
  bool stopping_ = false;                                              // under mutex_
  std::thread timer_;
};

HopAsOptions Options(std::shared_ptr<TxtResolver> resolver) {
  HopAsOptions options;
  options.dns = true;
  options.origin_zone = "origin.asn.test";
  options.origin6_zone = "origin6.asn.test";
  options.names_zone = "asn.test";
  options.own_zones = true;
  options.timeout_ms = 5000;
  options.resolver = std::move(resolver);
  return options;
}

void BM_MemoryPerCachedAddress(benchmark::State& state) {
  constexpr int kAddresses = static_cast<int>(HopAsCache::kMaxAddresses);
  double per_address = 0;
  for (auto _ : state) {
    auto resolver = std::make_shared<DelayedTxtResolver>(nullptr);
    const size_t before = mallinfo2().uordblks;
    {
      HopAsCache cache(Options(resolver));
      for (int i = 0; i < kAddresses; ++i)
        cache.Request(V4(static_cast<uint32_t>(i % 128) << 8 | static_cast<uint32_t>(i / 128)));
      cache.WaitPending(60000);
      const size_t after = mallinfo2().uordblks;
      per_address = static_cast<double>(after - before) / kAddresses;
      benchmark::DoNotOptimize(cache.address_count());
    }
  }
  state.counters["bytes_per_address"] = per_address;
}
BENCHMARK(BM_MemoryPerCachedAddress)->Iterations(3)->Unit(benchmark::kMillisecond);

int DelayOf(const std::string& name) {
  // 5..50 ms by the address's third byte (origin) or the AS number (name).
  unsigned sum = 0;
  for (char c : name) sum = sum * 31 + static_cast<unsigned char>(c);
  return 5 + static_cast<int>(sum % 46);
}

void BM_FirstReportWithAsNames(benchmark::State& state) {
  std::vector<double> over;
  for (auto _ : state) {
    HopAsCache cache(Options(std::make_shared<DelayedTxtResolver>(DelayOf)));
    std::vector<IpAddress> hops;
    int slowest = 0;
    for (uint32_t k = 0; k < 30; ++k) {
      hops.push_back(V4(k << 8 | 2));
      const std::string origin = "2." + std::to_string(k) + ".0.10.origin.asn.test";
      const std::string names = "AS" + std::to_string(64500 + k) + ".asn.test";
      slowest = std::max(slowest, DelayOf(origin) + DelayOf(names));
    }
    const auto start = std::chrono::steady_clock::now();
    for (const IpAddress& hop : hops) cache.Request(hop);
    // A report every millisecond, as a busy monitor would ask: done once every hop has its name.
    for (;;) {
      bool all = true;
      for (const IpAddress& hop : hops) {
        HopAsInfo info;
        all = all && cache.Info(hop, &info) && !info.as_name.empty();
      }
      if (all) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    over.push_back(elapsed_ms - slowest);
  }
  std::sort(over.begin(), over.end());
  state.counters["over_slowest_ms_median"] = over[over.size() / 2];
  state.counters["target_ms"] = 10;
}
BENCHMARK(BM_FirstReportWithAsNames)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvelin

BENCHMARK_MAIN();
