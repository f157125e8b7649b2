// korvelin-trace -n's monitor against `mtr -r -n -c N -i INTERVAL` (neither looks names up) on
// the same namespace paths of scripts/netns-chain.sh, both started through `ip netns exec` in the
// chain's client:
// - "silent6" (six hops, router 3 silent): 20 rounds at 100 ms. Targets: korvelin's run ends
//   within 20 x 100 ms + one time-out (250 ms) + 100 ms, and ratio_median (korvelin / mtr wall
//   time) <= 1.
// - "lossy6" (router 2 drops each answer with a chance of one half): 100 rounds; target: the
//   loss shown for hop 2 within 15 points of 50 %.
// - "delay6" (the link between routers 2 and 3 delayed by 5 +- 3 ms each way): 20 rounds;
//   targets: every hop's average and best agree with mtr's within the spread of the samples
//   (hops_agreeing_min = 6), about 10 ms behind the link, below 1 ms before it (needs
//   vde-switch and vde-wirefilter; skipped without them).
// - "long30" (thirty hops): CPU time (user + system) per round of 20 rounds, by ICMP, UDP
//   (mtr -u) and TCP (mtr -T), nine pairs each; target: ratio_median (of the pairs) <= 1 for
//   each. The kernel's forwarding along the chain runs in the sender's time and is most of it.
// Needs root (the chains) and Debian's mtr-tiny; skips itself otherwise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kMtr[] = "/usr/bin/mtr";
const std::string kScript = std::string(KORVELIN_SOURCE_DIR) + "/scripts/netns-chain.sh";
const std::string kKorvelin = std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace";
std::string g_prefix;
bool g_up = false;
bool g_delay_up = false;

struct Run {
  bool ok = false;
  double wall_ms = 0;
  double cpu_ms = 0;  // user + system of the program
  std::string out;
};

// Runs `argv` with standard output collected and standard error thrown away.
Run RunProgram(const std::vector<std::string>& argv) {
  Run run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(fds[1], STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// A program run in the client of chain `kind`.
Run InChain(const std::string& kind, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {kScript, "exec", g_prefix + kind});
  return RunProgram(argv);
}

std::vector<std::string> KorvelinArgs(int rounds, const std::string& target,
                                      const std::string& format = "") {
  std::vector<std::string> args = {
      kKorvelin, "-n", "--monitor", std::to_string(rounds), "--interval", "100", "-w", "250"};
  if (!format.empty()) args.push_back(format);
  args.push_back(target);
  return args;
}

std::vector<std::string> MtrArgs(int rounds, const std::string& target) {
  return {kMtr, "-r", "-n", "-c", std::to_string(rounds), "-i", "0.1", target};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool Ready(benchmark::State& state) {
  if (!g_up) {
    state.SkipWithError("needs root for the namespace chains");
    return false;
  }
  if (access(kMtr, X_OK) != 0) {
    state.SkipWithError("mtr is not installed (scripts/setup.sh installs mtr-tiny)");
    return false;
  }
  return true;
}

void BM_TwentyRoundsWithASilentRouter(benchmark::State& state) {
  if (!Ready(state)) return;
  std::vector<double> korvelin_ms, mtr_ms, ratios;
  bool korvelin_first = true;
  for (auto _ : state) {
    Run k, m;
    if (korvelin_first) {
      k = InChain("s", KorvelinArgs(20, "10.77.5.2"));
      m = InChain("s", MtrArgs(20, "10.77.5.2"));
    } else {
      m = InChain("s", MtrArgs(20, "10.77.5.2"));
      k = InChain("s", KorvelinArgs(20, "10.77.5.2"));
    }
    korvelin_first = !korvelin_first;
    if (!k.ok || !m.ok) {
      state.SkipWithError("a program failed on the chain");
      return;
    }
    korvelin_ms.push_back(k.wall_ms);
    mtr_ms.push_back(m.wall_ms);
    ratios.push_back(k.wall_ms / m.wall_ms);
    state.SetIterationTime(k.wall_ms / 1000);
  }
  state.counters["korvelin_ms_median"] = Median(korvelin_ms);
  state.counters["korvelin_ms_worst"] = *std::max_element(korvelin_ms.begin(), korvelin_ms.end());
  state.counters["bound_ms"] = 20 * 100 + 250 + 100;
  state.counters["mtr_ms_median"] = Median(mtr_ms);
  state.counters["ratio_median"] = Median(ratios);
  state.counters["target_ratio"] = 1;
}
BENCHMARK(BM_TwentyRoundsWithASilentRouter)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The loss column of hop 2: the CSV's sixth field, or mtr's "Loss%" in its report's second row.
double KorvelinLoss(const std::string& csv) {
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("2,", 0) != 0) continue;
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
    }
    return std::atof(field.c_str());
  }
  return -1;
}

double MtrLoss(const std::string& report) {
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("2.|--");
    if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
    std::istringstream words(line.substr(at + 5));
    std::string address, loss;
    words >> address >> loss;
    return std::atof(loss.c_str());
  }
  return -1;
}

void BM_LossOfARouterDroppingHalfItsAnswers(benchmark::State& state) {
  if (!Ready(state)) return;
  std::vector<double> korvelin_loss, mtr_loss;
  for (auto _ : state) {
    const Run k = InChain("l", KorvelinArgs(100, "10.77.5.2", "--csv"));
    const Run m = InChain("l", MtrArgs(100, "10.77.5.2"));
    if (!k.ok || !m.ok) {
      state.SkipWithError("a program failed on the chain");
      return;
    }
    korvelin_loss.push_back(KorvelinLoss(k.out));
    mtr_loss.push_back(MtrLoss(m.out));
    state.SetIterationTime(k.wall_ms / 1000);
  }
  state.counters["korvelin_loss_percent_median"] = Median(korvelin_loss);
  state.counters["korvelin_loss_percent_min"] =
      *std::min_element(korvelin_loss.begin(), korvelin_loss.end());
  state.counters["korvelin_loss_percent_max"] =
      *std::max_element(korvelin_loss.begin(), korvelin_loss.end());
  state.counters["mtr_loss_percent_median"] = Median(mtr_loss);
  state.counters["target_loss_percent"] = 50;
}
BENCHMARK(BM_LossOfARouterDroppingHalfItsAnswers)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Field `field` (0-based) of the CSV line of hop `hop`, or mtr's column `field` of its row.
double KorvelinField(const std::string& csv, int hop, int field) {
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(std::to_string(hop) + ",", 0) != 0) continue;
    std::istringstream fields(line);
    std::string value;
    for (int i = 0; i <= field && std::getline(fields, value, ','); ++i) {
    }
    return std::atof(value.c_str());
  }
  return -1;
}

// mtr's report row of `hop`: Loss% Snt Last Avg Best Wrst StDev after the address.
double MtrColumn(const std::string& report, int hop, int column) {
  std::istringstream in(report);
  std::string line;
  const std::string mark = std::to_string(hop) + ".|--";
  while (std::getline(in, line)) {
    const size_t at = line.find(mark);
    if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
    std::istringstream words(line.substr(at + mark.size()));
    std::string word;
    words >> word;  // the address
    for (int i = 0; i <= column && words >> word; ++i) {
    }
    return std::atof(word.c_str());
  }
  return -1;
}

void BM_TimesBeforeAndBehindADelayedLink(benchmark::State& state) {
  if (!Ready(state)) return;
  if (!g_delay_up) {
    state.SkipWithError("the delayed link needs vde-switch and vde-wirefilter");
    return;
  }
  std::vector<double> before_avg, behind_avg, behind_best, mtr_before, mtr_behind, mtr_best,
      agreeing;
  for (auto _ : state) {
    const Run k = InChain("d", KorvelinArgs(20, "10.77.5.2", "--csv"));
    const Run m = InChain("d", MtrArgs(20, "10.77.5.2"));
    if (!k.ok || !m.ok) {
      state.SkipWithError("a program failed on the chain");
      return;
    }
    // CSV fields: 7 avg_ms, 8 best_ms, 10 stdev_ms; mtr columns: 3 Avg, 4 Best, 6 StDev.
    before_avg.push_back(KorvelinField(k.out, 2, 7));
    behind_avg.push_back(KorvelinField(k.out, 6, 7));
    behind_best.push_back(KorvelinField(k.out, 6, 8));
    mtr_before.push_back(MtrColumn(m.out, 2, 3));
    mtr_behind.push_back(MtrColumn(m.out, 6, 3));
    mtr_best.push_back(MtrColumn(m.out, 6, 4));
    // A hop agrees when its average and best differ from mtr's by no more than the spread of
    // the samples (the larger standard deviation, at least mtr's 0.1 ms resolution).
    int hops = 0;
    for (int hop = 1; hop <= 6; ++hop) {
      const double spread =
          std::max({KorvelinField(k.out, hop, 10), MtrColumn(m.out, hop, 6), 0.1});
      hops += std::abs(KorvelinField(k.out, hop, 7) - MtrColumn(m.out, hop, 3)) <= spread &&
              std::abs(KorvelinField(k.out, hop, 8) - MtrColumn(m.out, hop, 4)) <= spread;
    }
    agreeing.push_back(hops);
    state.SetIterationTime(k.wall_ms / 1000);
  }
  state.counters["before_avg_ms"] = Median(before_avg);
  state.counters["behind_avg_ms"] = Median(behind_avg);
  state.counters["behind_best_ms"] = Median(behind_best);
  state.counters["mtr_before_avg_ms"] = Median(mtr_before);
  state.counters["mtr_behind_avg_ms"] = Median(mtr_behind);
  state.counters["mtr_behind_best_ms"] = Median(mtr_best);
  state.counters["hops_agreeing_min"] = *std::min_element(agreeing.begin(), agreeing.end());
  state.counters["target_hops_agreeing"] = 6;
}
BENCHMARK(BM_TimesBeforeAndBehindADelayedLink)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Argument 0: ICMP; 1: UDP (korvelin -U, mtr -u); 2: TCP to port 80 (korvelin -T, mtr -T -P 80);
// 3: ICMP with AS look-ups on (korvelin --asn against the name server beside the chain, which
// answers every hop's origin and AS name; mtr as in 0).
void BM_CpuPerRoundOnThirtyHops(benchmark::State& state) {
  if (!Ready(state)) return;
  static const char* const kKinds[] = {"icmp", "udp", "tcp", "icmp+asn"};
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(kKinds[kind]);
  std::vector<std::string> korvelin = KorvelinArgs(20, "10.77.29.2");
  std::vector<std::string> mtr = MtrArgs(20, "10.77.29.2");
  if (kind == 1) {
    korvelin.insert(korvelin.begin() + 1, "-U");
    mtr.insert(mtr.begin() + 1, "-u");
  } else if (kind == 2) {
    korvelin.insert(korvelin.begin() + 1, {"-T", "--port", "80"});
    mtr.insert(mtr.begin() + 1, {"-T", "-P", "80"});
  } else if (kind == 3) {
    korvelin.insert(korvelin.begin() + 1,
                    {"--asn", "--asn-origin=origin.asn.test", "--asn-origin6=origin6.asn.test",
                     "--asn-names=asn.test"});
  }
  std::vector<double> korvelin_us, mtr_us, ratios;
  // Pairs run back to back, in turns first, so that a pair shares the machine's load.
  bool korvelin_first = true;
  for (auto _ : state) {
    Run k, m;
    if (korvelin_first) {
      k = InChain("h", korvelin);
      m = InChain("h", mtr);
    } else {
      m = InChain("h", mtr);
      k = InChain("h", korvelin);
    }
    korvelin_first = !korvelin_first;
    if (!k.ok || !m.ok) {
      state.SkipWithError("a program failed on the chain");
      return;
    }
    korvelin_us.push_back(k.cpu_ms * 1000 / 20);
    mtr_us.push_back(m.cpu_ms * 1000 / 20);
    ratios.push_back(k.cpu_ms / m.cpu_ms);
    state.SetIterationTime(k.cpu_ms / 1000);
  }
  state.counters["korvelin_cpu_us_per_round"] = Median(korvelin_us);
  state.counters["mtr_cpu_us_per_round"] = Median(mtr_us);
  state.counters["ratio_median"] = Median(ratios);
  state.counters["target_ratio"] = 1;
}
BENCHMARK(BM_CpuPerRoundOnThirtyHops)
    ->DenseRange(0, 3)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

bool Script(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kScript};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv).ok;
}

// The name server beside the thirty-hop chain: every router's and the target's origin record,
// one AS per link, and the AS names.
std::vector<std::string> ThirtyHopNameServer() {
  std::vector<std::string> args = {"dns", g_prefix + "h", "--local=/asn.test/"};
  for (int k = 0; k < 30; ++k) {
    const std::string as = std::to_string(64500 + k);
    args.push_back("--txt-record=2." + std::to_string(k) + ".77.10.origin.asn.test," + as +
                   " | 10.77." + std::to_string(k) + ".0/24 | DE | ripencc | 2001-01-01");
    args.push_back("--txt-record=AS" + as + ".asn.test," + as +
                   " | DE | ripencc | 2001-01-01 | CHAIN-" + as + " Chain Net");
  }
  return args;
}

void ChainsUp() {
  if (geteuid() != 0) return;
  g_prefix = "kvm" + std::to_string(getpid());
  g_up = Script({"up", g_prefix + "s", "silent6"}) && Script({"up", g_prefix + "l", "lossy6"}) &&
         Script({"up", g_prefix + "h", "long30"}) && Script(ThirtyHopNameServer());
  g_delay_up = access("/usr/bin/wirefilter", X_OK) == 0 &&
               access("/usr/bin/vde_switch", X_OK) == 0 && Script({"up", g_prefix + "d", "delay6"});
}

void ChainsDown() {
  if (g_prefix.empty()) return;
  for (const char* kind : {"s", "l", "h", "d"}) Script({"down", g_prefix + kind});
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ChainsUp();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ChainsDown();
  return 0;
}
