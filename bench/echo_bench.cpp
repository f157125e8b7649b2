// Echo costs on real sockets:
//   - one echo on loopback through the engine's path (a fresh handle per echo) against the same
//     echo on one reused socket, for both socket kinds;
//   - a whole trace through the namespace chain of scripts/netns-chain.sh against the sum of the
//     wall times of its echoes (the engine's own overhead).
// As root the loopback echoes run in a fresh network namespace of their own and the chain is
// built for the run and removed afterwards; without root only the loopback echoes run, on the
// host's loopback, with whatever socket kind the user may open.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "probe/icmp_echo.h"
#include "trace/icmp_api.h"
#include "trace/memory_list_view.h"
#include "trace/trace_route.h"

namespace korvelin {
namespace {

using Clock = std::chrono::steady_clock;

int g_loopback_ns = -1;  // namespace of the loopback echoes (-1: the current one)
int g_client_ns = -1;    // the chain's client namespace (-1: no chain)
std::string g_chain_prefix;

void EnterNamespace(int fd) {
  if (fd >= 0) setns(fd, CLONE_NEWNET);
}

// Measures the wall time of every IcmpSendEcho it passes on.
class TimingProvider : public IcmpEchoProvider {
 public:
  explicit TimingProvider(IcmpEchoProvider* inner) : inner_(inner) {}
  IcmpHandle IcmpCreateFile() override { return inner_->IcmpCreateFile(); }
  uint32_t IcmpSendEcho(IcmpHandle handle, uint32_t destination, const void* data, uint16_t size,
                        const IpOptionInformation* options, void* reply, uint32_t reply_size,
                        uint32_t timeout) override {
    const auto start = Clock::now();
    const uint32_t count =
        inner_->IcmpSendEcho(handle, destination, data, size, options, reply, reply_size, timeout);
    echo_time += Clock::now() - start;
    ++echoes;
    return count;
  }
  bool IcmpCloseHandle(IcmpHandle handle) override { return inner_->IcmpCloseHandle(handle); }

  Clock::duration echo_time{};
  int echoes = 0;

 private:
  IcmpEchoProvider* inner_;
};

// Installs `provider` as the engine's library for the scope, from a fresh load.
class EngineOn {
 public:
  explicit EngineOn(IcmpEchoProvider* provider) : library_(provider) {
    previous_ = SetIcmpLibraryForTest(&library_);
    ResetIcmpApiForTest(&EngineIcmpApi());
    LoadIcmpApi(&EngineIcmpApi(), nullptr);
  }
  ~EngineOn() {
    ResetIcmpApiForTest(&EngineIcmpApi());
    SetIcmpLibraryForTest(previous_);
  }

 private:
  ProviderIcmpLibrary library_;
  IcmpLibrary* previous_;
};

IcmpSocketKinds KindOf(const benchmark::State& state) {
  return state.range(0) == 0 ? IcmpSocketKinds::kPingOnly : IcmpSocketKinds::kRawOnly;
}

void BM_EchoFreshHandle(benchmark::State& state) {
  EnterNamespace(g_loopback_ns);
  LinuxIcmpEchoProvider provider(KindOf(state));
  const IcmpHandle probe = provider.IcmpCreateFile();
  if (probe == kInvalidIcmpHandle) {
    state.SkipWithError("this socket kind cannot be opened here");
    return;
  }
  provider.IcmpCloseHandle(probe);
  EngineOn engine(&provider);
  CTraceRoute trace(nullptr);
  const uint32_t loopback = inet_addr("127.0.0.1");
  for (auto _ : state) {
    EchoResult result;
    if (!trace.Echo(loopback, &result, 64, 1000, kTraceEchoSize) || result.Error != 0) {
      state.SkipWithError("echo failed");
      break;
    }
  }
}
BENCHMARK(BM_EchoFreshHandle)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_EchoReusedSocket(benchmark::State& state) {
  EnterNamespace(g_loopback_ns);
  LinuxIcmpEchoProvider provider(KindOf(state));
  const IcmpHandle handle = provider.IcmpCreateFile();
  if (handle == kInvalidIcmpHandle) {
    state.SkipWithError("this socket kind cannot be opened here");
    return;
  }
  const std::vector<uint8_t> data(kTraceEchoSize, kEchoFillByte);
  std::vector<uint8_t> buffer(IcmpReplyBufferSize(kTraceEchoSize));
  IpOptionInformation options;
  options.Ttl = 64;
  const uint32_t loopback = inet_addr("127.0.0.1");
  for (auto _ : state) {
    if (provider.IcmpSendEcho(handle, loopback, data.data(), kTraceEchoSize, &options,
                              buffer.data(), static_cast<uint32_t>(buffer.size()), 1000) != 1) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  provider.IcmpCloseHandle(handle);
}
BENCHMARK(BM_EchoReusedSocket)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same two over ICMPv6 to ::1: the fresh handle of the engine's path against one reused
// ICMPv6 socket.
void BM_Echo6FreshHandle(benchmark::State& state) {
  EnterNamespace(g_loopback_ns);
  LinuxIcmpEchoProvider provider(KindOf(state));
  const IcmpHandle probe = provider.Icmp6CreateFile();
  if (probe == kInvalidIcmpHandle) {
    state.SkipWithError("this socket kind cannot be opened here");
    return;
  }
  provider.IcmpCloseHandle(probe);
  EngineOn engine(&provider);
  CTraceRoute trace(nullptr);
  IpAddress loopback;
  ParseIpv6Literal("::1", &loopback);
  for (auto _ : state) {
    EchoResult result;
    if (!trace.Echo6(loopback, &result, 64, 1000, kTraceEchoSize) || result.Error != 0) {
      state.SkipWithError("echo failed");
      break;
    }
  }
}
BENCHMARK(BM_Echo6FreshHandle)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Echo6ReusedSocket(benchmark::State& state) {
  EnterNamespace(g_loopback_ns);
  LinuxIcmpEchoProvider provider(KindOf(state));
  const IcmpHandle handle = provider.Icmp6CreateFile();
  if (handle == kInvalidIcmpHandle) {
    state.SkipWithError("this socket kind cannot be opened here");
    return;
  }
  const std::vector<uint8_t> data(kTraceEchoSize, kEchoFillByte);
  std::vector<uint8_t> buffer(Icmp6ReplyBufferSize(kTraceEchoSize));
  IpOptionInformation options;
  options.Ttl = 64;
  IpAddress loopback;
  ParseIpv6Literal("::1", &loopback);
  for (auto _ : state) {
    if (provider.Icmp6SendEcho2(handle, loopback, data.data(), kTraceEchoSize, &options,
                                buffer.data(), static_cast<uint32_t>(buffer.size()), 1000) != 1) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  provider.IcmpCloseHandle(handle);
}
BENCHMARK(BM_Echo6ReusedSocket)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// range(0): 0 traces router 2's own address (two hops, every echo answered), 1 the target
// (four hops, one of them the silent router's time-out).
void BM_TraceChain(benchmark::State& state) {
  if (g_client_ns < 0) {
    state.SkipWithError("needs root for the namespace chain");
    return;
  }
  EnterNamespace(g_client_ns);
  LinuxIcmpEchoProvider linux_provider(IcmpSocketKinds::kPingOnly);
  TimingProvider provider(&linux_provider);
  EngineOn engine(&provider);
  const std::u16string host = state.range(0) == 0 ? u"10.77.1.2" : u"10.77.3.2";
  Clock::duration trace_time{};
  for (auto _ : state) {
    MemoryListView hops, messages;
    CMyTraceRoute trace(&hops, &messages);
    const auto start = Clock::now();
    const bool ok = trace.Trace(host, 30, 250, 3);
    trace_time += Clock::now() - start;
    if (!ok) {
      state.SkipWithError("trace failed");
      break;
    }
  }
  const double trace_us = std::chrono::duration<double, std::micro>(trace_time).count();
  const double echo_us = std::chrono::duration<double, std::micro>(provider.echo_time).count();
  const double n = static_cast<double>(state.iterations());
  state.counters["trace_us"] = trace_us / n;
  state.counters["echo_sum_us"] = echo_us / n;
  state.counters["echoes"] = provider.echoes / n;
  state.counters["ratio"] = echo_us > 0 ? trace_us / echo_us : 0;
}
BENCHMARK(BM_TraceChain)->ArgName("target")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

bool RunScript(const char* action) {
  const std::string script = std::string(KORVELIN_SOURCE_DIR) + "/scripts/netns-chain.sh";
  const pid_t pid = fork();
  if (pid == 0) {
    execl(script.c_str(), script.c_str(), action, g_chain_prefix.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SetUpNamespaces() {
  if (geteuid() != 0) return;
  g_chain_prefix = "kvb" + std::to_string(getpid());
  if (RunScript("up")) {
    g_client_ns = open(("/run/netns/" + g_chain_prefix + "-c").c_str(), O_RDONLY | O_CLOEXEC);
  }
  // A namespace of our own for the loopback echoes, with ping sockets allowed.
  const int original = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (unshare(CLONE_NEWNET) == 0) {
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647\n";
    // Without loopback up the echoes fail, and each benchmark says so.
    if (std::system("ip link set lo up") != 0) {
      std::fprintf(stderr, "echo bench: loopback of the echo namespace could not be brought up\n");
    }
    g_loopback_ns = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  }
  EnterNamespace(original);
  if (original >= 0) close(original);
}

void TearDownNamespaces() {
  if (!g_chain_prefix.empty()) RunScript("down");
}

}  // namespace
}  // namespace korvelin

int main(int argc, char** argv) {
  korvelin::LoadLngTable();
  korvelin::SetCurrentLng(korvelin::kReferenceLanguage);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  korvelin::SetUpNamespaces();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  korvelin::TearDownNamespaces();
  return 0;
}
