// korvelin-trace --serve at scale on the namespace chain "long30" (thirty hops): 100 targets (the
// target's address and 99 more on the same host), a round every second each, name look-ups on.
// Beside it, on the same chain and over the same 20 s, the window-free monitor
// (korvelin-trace --monitor) probes one target. Reported:
// - CPU time (all threads, from /proc/PID/task/*/schedstat) per round per hop of both, and their
//   ratio; target: ratio <= 1;
// - the exporter's resident memory at the end and its peak (VmRSS, VmHWM); target: <= 64 MiB;
// - the time to answer a scrape of /metrics (connect to the last byte), median and worst of 20
//   scrapes while the probing goes on; target: <= 50 ms; and the size of the exposition.
// Needs root (the namespaces); the exporter and the monitor are ended by their pids.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/background_program.h"
#include "testing/http_test_client.h"
#include "testing/netns_chain.h"
#include "testing/test_folder.h"
#include "testing/trace_program_run.h"

namespace {

using korvelin::testing::BackgroundProgram;
using korvelin::testing::NetnsChain;
using Clock = std::chrono::steady_clock;

constexpr int kTargets = 100;
constexpr uint16_t kPort = 9842;

// CPU time of every thread of `pid`, in nanoseconds.
double CpuNs(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(folder + "/" + entry->d_name + "/schedstat");
    double on_cpu = 0;
    if (stat >> on_cpu) total += on_cpu;
  }
  closedir(dir);
  return total;
}

long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// The sum of a metric's samples in an exposition.
double Sum(const std::string& body, const std::string& name) {
  const std::regex sample("^" + name + R"((\{[^}]*\})? ([0-9.e+-]+)$)");
  double sum = 0;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_match(line, match, sample)) sum += std::stod(match[2]);
  }
  return sum;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_HundredTargetsOfThirtyHops(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root for the namespace chain");
    return;
  }
  for (auto _ : state) {
    NetnsChain chain;
    if (!chain.Up("long30")) {
      state.SkipWithError("could not build the chain long30");
      return;
    }
    // 99 more addresses on the target, on the last link, so that each target has its own path.
    korvelin::TestFolder folder;
    std::ofstream targets(folder.File("targets"));
    targets << "10.77.29.2\n";
    for (int i = 0; i < kTargets - 1; ++i) {
      const std::string address = "10.77.29." + std::to_string(10 + i);
      std::string out;
      if (korvelin::testing::RunProgram({"/usr/bin/env", "ip", "-n", chain.prefix() + "-t", "addr",
                                         "add", address + "/24", "dev", "to-r29"},
                                        &out) != 0) {
        state.SkipWithError("could not add the target's addresses");
        return;
      }
      targets << address << "\n";
    }
    targets.close();

    const std::string program = korvelin::testing::TraceProgramPath();
    auto enter = [&] { return chain.EnterClient(); };
    BackgroundProgram exporter, monitor;
    if (!exporter.Start({program, "--serve=127.0.0.1:" + std::to_string(kPort),
                         "--targets=" + folder.File("targets")},
                        "serving metrics on", enter) ||
        !monitor.Start({program, "--monitor", "10.77.29.2"}, "Monitoring", enter)) {
      state.SkipWithError("the exporter or the monitor did not start");
      return;
    }
    auto scrape = [&](double* ms) {
      const auto start = Clock::now();
      const std::string answer =
          korvelin::testing::HttpGet(kPort, "/metrics", chain.ClientNamespacePath());
      *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      return korvelin::testing::HttpBody(answer);
    };

    // The paths are found within the first rounds; measure from then on.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double ms = 0;
    const std::string before = scrape(&ms);
    const double exporter_cpu0 = CpuNs(exporter.pid()), monitor_cpu0 = CpuNs(monitor.pid());
    const auto t0 = Clock::now();
    std::vector<double> scrape_ms;
    size_t body_bytes = 0;
    const auto measured = std::chrono::seconds(20);
    while (Clock::now() - t0 < measured) {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      body_bytes = scrape(&ms).size();
      scrape_ms.push_back(ms);
    }
    const double exporter_cpu1 = CpuNs(exporter.pid()), monitor_cpu1 = CpuNs(monitor.pid());
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::string after = scrape(&ms);
    const long rss_kb = StatusKb(exporter.pid(), "VmRSS");
    const long peak_kb = StatusKb(exporter.pid(), "VmHWM");
    exporter.Stop();
    monitor.Stop();

    const double rounds =
        Sum(after, "korvelin_rounds_total") - Sum(before, "korvelin_rounds_total");
    const double hops = Sum(after, "korvelin_path_hops");
    if (rounds <= 0 || hops <= 0 || exporter_cpu0 < 0 || monitor_cpu0 < 0) {
      state.SkipWithError("no rounds were measured");
      return;
    }
    // Each target's rounds probe its whole path: rounds per target times the mean path length.
    const double hop_rounds = rounds * hops / kTargets;
    const double exporter_us = (exporter_cpu1 - exporter_cpu0) / 1000 / hop_rounds;
    const double monitor_us = (monitor_cpu1 - monitor_cpu0) / 1000 / (seconds * 30);
    state.SetIterationTime(seconds);
    state.counters["targets"] = Sum(after, "korvelin_exporter_targets");
    state.counters["path_hops_mean"] = hops / kTargets;
    state.counters["rounds_per_s"] = rounds / seconds;
    state.counters["exporter_cpu_us_per_round_hop"] = exporter_us;
    state.counters["monitor_cpu_us_per_round_hop"] = monitor_us;
    state.counters["cpu_ratio"] = exporter_us / monitor_us;
    state.counters["target_cpu_ratio"] = 1;
    state.counters["rss_mib"] = rss_kb / 1024.0;
    state.counters["rss_peak_mib"] = peak_kb / 1024.0;
    state.counters["target_rss_mib"] = 64;
    state.counters["scrape_ms_median"] = Median(scrape_ms);
    state.counters["scrape_ms_max"] = *std::max_element(scrape_ms.begin(), scrape_ms.end());
    state.counters["target_scrape_ms"] = 50;
    state.counters["exposition_kib"] = body_bytes / 1024.0;
  }
}
BENCHMARK(BM_HundredTargetsOfThirtyHops)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
