// The whole korvelin-trace run (every hop at once, the default) against
// `traceroute -I -q3 -w2` with its default parallelism on the same six-hop path of
// scripts/netns-chain.sh, names from the client's hosts file: "clean6" (nothing dropped),
// "delay6" (a link of 5+-3 ms each way in the middle) and "silent6" (router 3 silent). Each
// iteration is one pair of runs, in turn which program goes first; the figures are the medians.
// Target: ratio_median <= 1 on each, with ICMP (-I), UDP (-U) and TCP (-T) probes, over 21
// pairs (401 on delay6, see below). One cost of our own behaviour shows on delay6 where the
// program may not open raw sockets, and is kept on purpose: with TCP and the default fixed flow
// a hop's probes then go one after another (one flow per hop), a round trip each; traceroute, as
// root here, has none (nor has korvelin-trace as root: raw TCP keeps a hop's probes in flight at
// once). The hop-by-hop trace (--sequential, ICMP) is measured beside it.
// Needs root (the chain) and Debian's traceroute; skips itself otherwise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kTraceroute[] = "/usr/sbin/traceroute";
std::string g_prefix;
bool g_in_client = false;
int g_original_net = -1;  // this process's namespaces before it entered the chain
int g_original_mnt = -1;

// Runs `argv` with its output thrown away; the wall time in ms, or -1 when it failed.
double TimedRun(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The chains, by benchmark argument.
struct Chain {
  const char* kind;
  const char* suffix;
  bool up = false;
};
Chain g_chains[] = {{"clean6", "c"}, {"delay6", "d"}, {"silent6", "s"}};

bool EnterChain(const Chain& chain);

// korvelin-trace against traceroute on chain `state.range(0)`; `state.range(1)` 1 runs
// korvelin-trace --sequential instead (for comparison, no target); `state.range(2)` the probes:
// 0 ICMP (traceroute -I), 1 UDP (-U), 2 TCP to port 80 (-T).
void BM_ConsoleTraceVsTraceroute(benchmark::State& state) {
  if (!g_in_client) {
    state.SkipWithError("needs root for the namespace chain");
    return;
  }
  if (access(kTraceroute, X_OK) != 0) {
    state.SkipWithError("traceroute is not installed (scripts/setup.sh installs it)");
    return;
  }
  const Chain& chain = g_chains[state.range(0)];
  if (!chain.up || !EnterChain(chain)) {
    state.SkipWithError((std::string("the ") + chain.kind +
                         " chain is not up (delay6 needs vde-switch and vde-wirefilter)")
                            .c_str());
    return;
  }
  const bool sequential = state.range(1) != 0;
  static const char* const kKindOptions[] = {"-I", "-U", "-T"};
  const char* kind = kKindOptions[state.range(2)];
  state.SetLabel(std::string(chain.kind) + " " + kind + (sequential ? " --sequential" : ""));
  std::vector<std::string> korvelin = {std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace"};
  if (sequential) korvelin.push_back("--sequential");
  if (state.range(2) != 0) korvelin.push_back(kind);
  korvelin.push_back("target.chain.test");
  const std::vector<std::string> traceroute = {kTraceroute, kind, "-q3", "-w2",
                                               "target.chain.test"};
  std::vector<double> korvelin_ms, traceroute_ms, ratios;
  bool korvelin_first = true;
  for (auto _ : state) {
    double k, t;
    if (korvelin_first) {
      k = TimedRun(korvelin);
      t = TimedRun(traceroute);
    } else {
      t = TimedRun(traceroute);
      k = TimedRun(korvelin);
    }
    korvelin_first = !korvelin_first;
    if (k < 0 || t <= 0) {
      state.SkipWithError("a program failed on the chain");
      return;
    }
    korvelin_ms.push_back(k);
    traceroute_ms.push_back(t);
    ratios.push_back(k / t);
    state.SetIterationTime(k / 1000);
  }
  state.counters["korvelin_ms_median"] = Median(korvelin_ms);
  state.counters["traceroute_ms_median"] = Median(traceroute_ms);
  state.counters["ratio_median"] = Median(ratios);
  if (!sequential) state.counters["target_ratio"] = 1;
}
BENCHMARK(BM_ConsoleTraceVsTraceroute)
    ->ArgsProduct({{0, 2}, {0}, {0, 1, 2}})
    ->Args({0, 1, 0})
    ->Iterations(21)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// On delay6 each run lasts as long as the latest of a dozen round trips through the random delay,
// so the ratio of one pair scatters widely: the median of 21 pairs moved by 3 % from one
// benchmark run to the next, that of 121 by 2 %. 401 pairs (20 s a kind) hold it to about 1 %.
BENCHMARK(BM_ConsoleTraceVsTraceroute)
    ->ArgsProduct({{1}, {0}, {0, 1, 2}})
    ->Iterations(401)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Silent hops cost the sequential trace a time-out each: fewer rounds.
BENCHMARK(BM_ConsoleTraceVsTraceroute)
    ->Args({2, 1, 0})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

bool RunScript(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(KORVELIN_SOURCE_DIR) + "/scripts/netns-chain.sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return TimedRun(argv) >= 0;
}

// Builds the chains, then moves this process into a mount namespace of its own, so that each
// benchmark can enter a chain's client namespace with its hosts file as `ip netns exec` would;
// both programs then start straight from there.
void ChainsUp() {
  if (geteuid() != 0) return;
  g_prefix = "kvc" + std::to_string(getpid());
  bool any = false;
  for (Chain& chain : g_chains) {
    if (std::string(chain.kind) == "delay6" &&
        (access("/usr/bin/wirefilter", X_OK) != 0 || access("/usr/bin/vde_switch", X_OK) != 0)) {
      continue;
    }
    chain.up = RunScript({"up", g_prefix + chain.suffix, chain.kind});
    // The target answers UDP probes with port unreachable, which Linux limits to a burst of six
    // and then one a second; pairs of runs back to back would find it silent. Its limit goes off
    // as the routers' is.
    if (chain.up) {
      RunScript({"exec", g_prefix + chain.suffix, "ip", "netns", "exec",
                 g_prefix + chain.suffix + "-t", "sysctl", "-qw", "net.ipv4.icmp_ratelimit=0"});
    }
    any = any || chain.up;
  }
  if (!any) return;
  g_original_net = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  g_original_mnt = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  g_in_client =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool EnterChain(const Chain& chain) {
  const std::string name = g_prefix + chain.suffix + "-c";
  const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  const std::string hosts = "/etc/netns/" + name + "/hosts";
  const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0 &&
                       mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  if (fd >= 0) close(fd);
  return entered;
}

// Removes the chains from the namespaces this process started in (the namespace names are mounts
// there, not in the private mount namespace entered above).
void ChainsDown() {
  if (g_prefix.empty()) return;
  const pid_t pid = fork();
  if (pid == 0) {
    if (g_original_mnt >= 0) setns(g_original_mnt, CLONE_NEWNS);
    if (g_original_net >= 0) setns(g_original_net, CLONE_NEWNET);
    const std::string script = std::string(KORVELIN_SOURCE_DIR) + "/scripts/netns-chain.sh";
    for (const Chain& chain : g_chains) {
      const pid_t down = fork();
      if (down == 0) {
        execl(script.c_str(), script.c_str(), "down", (g_prefix + chain.suffix).c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      if (down > 0) waitpid(down, nullptr, 0);
    }
    _exit(0);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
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
