// The whole korvelin-trace run on a clean six-hop path (the "clean6" chain of
// scripts/netns-chain.sh: nothing dropped, names from the client's hosts file) against
// `traceroute -I -N1 -q3 -w2` on the same path. Each iteration is one pair of runs, in turn
// which program goes first; the figures are the medians. Target: ratio_median <= 3.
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

void BM_ConsoleTraceVsTraceroute(benchmark::State& state) {
  if (!g_in_client) {
    state.SkipWithError("needs root for the namespace chain");
    return;
  }
  if (access(kTraceroute, X_OK) != 0) {
    state.SkipWithError("traceroute is not installed (scripts/setup.sh installs it)");
    return;
  }
  const std::vector<std::string> korvelin = {
      std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace", "target.chain.test"};
  const std::vector<std::string> traceroute = {kTraceroute, "-I",  "-N1",
                                               "-q3",       "-w2", "target.chain.test"};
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
  state.counters["target_ratio"] = 3;
}
BENCHMARK(BM_ConsoleTraceVsTraceroute)
    ->Iterations(21)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

bool RunScript(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(KORVELIN_SOURCE_DIR) + "/scripts/netns-chain.sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return TimedRun(argv) >= 0;
}

// Builds the chain and moves this process into its client namespace, seeing the client's hosts
// file as `ip netns exec` would; both programs then start straight from here.
void EnterChain() {
  if (geteuid() != 0) return;
  g_prefix = "kvc" + std::to_string(getpid());
  if (!RunScript({"up", g_prefix, "clean6"})) return;
  g_original_net = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  g_original_mnt = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  const int fd = open(("/run/netns/" + g_prefix + "-c").c_str(), O_RDONLY | O_CLOEXEC);
  const std::string hosts = "/etc/netns/" + g_prefix + "-c/hosts";
  g_in_client = fd >= 0 && setns(fd, CLONE_NEWNET) == 0 && unshare(CLONE_NEWNS) == 0 &&
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  if (fd >= 0) close(fd);
}

// Removes the chain from the namespaces this process started in (the namespace names are mounts
// there, not in the private mount namespace entered above).
void LeaveChain() {
  if (g_prefix.empty()) return;
  const pid_t pid = fork();
  if (pid == 0) {
    if (g_original_mnt >= 0) setns(g_original_mnt, CLONE_NEWNS);
    if (g_original_net >= 0) setns(g_original_net, CLONE_NEWNET);
    const std::string script = std::string(KORVELIN_SOURCE_DIR) + "/scripts/netns-chain.sh";
    execl(script.c_str(), script.c_str(), "down", g_prefix.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  EnterChain();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  LeaveChain();
  return 0;
}
