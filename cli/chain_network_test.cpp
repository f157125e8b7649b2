// The engine on real sockets: loopback through both socket kinds, a user who may open neither,
// and a chain of network namespaces made by scripts/netns-chain.sh. Every packet stays on
// loopback or inside namespaces made here; each test works in a forked child so that entering a
// namespace or dropping privileges never touches the test process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_status.h"
#include "hopinfo/hop_name_cache.h"
#include "hopinfo/lookup_pool.h"
#include "monitor/monitor.h"
#include "monitor/parallel_trace.h"
#include "platform/last_error.h"
#include "platform/resolver.h"
#include "platform/utf.h"
#include "probe/icmp_echo.h"
#include "probe/icmp_status.h"
#include "probe/probe_socket.h"
#include "report/report_text.h"
#include "testing/background_program.h"
#include "testing/netns_chain.h"
#include "testing/netns_test_util.h"
#include "testing/scripted_echo.h"
#include "testing/test_folder.h"
#include "testing/trace_program_run.h"
#include "testing/unprivileged_program.h"
#include "trace/host_name_query.h"
#include "trace/memory_list_view.h"
#include "trace/ping_run.h"
#include "trace/trace_route.h"

namespace korvelin {
namespace {

// ThreadSanitizer runs a background thread of its own in every program it instruments, started
// again in a forked child once the child runs.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerThreads = 1;
#else
constexpr int kSanitizerThreads = 0;
#endif

using testing::BackgroundProgram;
using testing::Ip;
using testing::RunProgram;

using testing::kNobody;

std::string Utf8(const std::u16string& text) { return ToUtf8(text); }

void DumpLists(MemoryListView& hops, MemoryListView& messages) {
  for (const auto& r : hops.Rows()) {
    std::fprintf(stderr, "row: [%s] [%s]\n", Utf8(r.cells[0]).c_str(), Utf8(r.cells[1]).c_str());
  }
  for (const auto& r : messages.Rows()) {
    std::fprintf(stderr, "line %d: %s\n", r.image, Utf8(r.cells[0]).c_str());
  }
}

// Runs the engine with `library` in the calling (child) process, from fresh echo instances.
bool RunTrace(IcmpLibrary* library, const std::u16string& host, uint8_t max_hops, uint32_t timeout,
              uint32_t pings, MemoryListView* hops, MemoryListView* messages) {
  testing::FillEngineStrings();
  SetIcmpLibraryForTest(library);
  ResetIcmpApiForTest(&EngineIcmpApi());
  CMyTraceRoute trace(hops, messages);
  const bool ok = trace.Trace(host, max_hops, timeout, pings);
  DumpLists(*hops, *messages);
  return ok;
}

bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

struct Kind {
  const char* name;
  IcmpSocketKinds kinds;
};
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// As RunProgram, with the program's standard error (its first 8 kB) in `err` as well, read
// through a file; -2 when the file could not be made.
int RunProgramWithStderr(const std::vector<std::string>& argv, std::string* out, std::string* err) {
  char path[] = "/tmp/korvelin-trace-stderr-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -2;
  unlink(path);
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  const int rc = RunProgram(argv, out);
  dup2(saved, STDERR_FILENO);
  close(saved);
  err->assign(8192, '\0');
  const ssize_t n = pread(fd, err->data(), err->size(), 0);
  err->resize(n > 0 ? static_cast<size_t>(n) : 0);
  close(fd);
  return rc;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class LoopbackTraceTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  }
};

TEST_P(LoopbackTraceTest, OneHopToLoopback) {
  const Kind kind = GetParam();
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(
                      testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"));
                  LinuxIcmpEchoProvider provider(kind.kinds);
                  ProviderIcmpLibrary library(&provider);
                  // IPv4, and IPv6 with and without brackets.
                  const struct {
                    const char16_t* host;
                    const char16_t* address;
                  } cases[] = {{u"127.0.0.1", u"127.0.0.1"}, {u"::1", u"::1"}, {u"[::1]", u"::1"}};
                  for (const auto& c : cases) {
                    const std::u16string address = c.address;
                    MemoryListView hops, messages;
                    KORVELIN_CHILD_CHECK(RunTrace(&library, c.host, 30, 1000, 3, &hops, &messages));
                    const auto rows = hops.Rows();
                    KORVELIN_CHILD_CHECK(rows.size() == 1);
                    KORVELIN_CHILD_CHECK(StartsWith(rows[0].cells[0], u"  1 / "));
                    KORVELIN_CHILD_CHECK(rows[0].cells[1] == address + u"\n");
                    const auto lines = messages.Rows();
                    KORVELIN_CHILD_CHECK(lines.size() == 4);
                    KORVELIN_CHILD_CHECK(StartsWith(
                        lines[0].cells[0], u"Ping-Result: 3, IP: " + address + u", RTT: "));
                    KORVELIN_CHILD_CHECK(lines[3].cells[0] == u"Tracing to " +
                                                                  std::u16string(c.host) + u" [" +
                                                                  address + u"]");
                  }
                  // The ping mode's strict echo to [::1] with hop limit 110.
                  ResetIcmpApiForTest(&PingIcmpApi());
                  PingReply reply;
                  KORVELIN_CHILD_CHECK(PingHost(nullptr, u"[::1]", &reply, 110, 2000, 32));
                  KORVELIN_CHILD_CHECK(IpAddressText(reply.Address6) == "::1" && reply.Ttl == 110);
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, LoopbackTraceTest,
                         ::testing::Values(Kind{"PingSocket", IcmpSocketKinds::kPingOnly},
                                           Kind{"RawSocket", IcmpSocketKinds::kRawOnly}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

using testing::DropToNobody;
using testing::ProgramCopy;

TEST(UnprivilegedTraceTest, NoHandleReportsTheAdminRightsHint) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root to make a namespace and drop to nobody";
  EXPECT_EQ(
      testing::RunInChild(
          [] {
            // No group may open ping sockets, and nobody has no CAP_NET_RAW.
            KORVELIN_CHILD_CHECK(
                testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
            KORVELIN_CHILD_CHECK(DropToNobody());
            // Neither an ICMP nor an ICMPv6 socket opens.
            for (const char16_t* host : {u"127.0.0.1", u"::1"}) {
              MemoryListView hops, messages;
              KORVELIN_CHILD_CHECK(
                  !RunTrace(&CurrentIcmpLibrary(), host, 30, 1000, 3, &hops, &messages));
              KORVELIN_CHILD_CHECK(GetLastError() == ERROR_ACCESS_DENIED);
              const auto lines = messages.Rows();
              KORVELIN_CHILD_CHECK(lines.size() == 3);
              KORVELIN_CHILD_CHECK(lines[0].image == kImageInfo);
              KORVELIN_CHILD_CHECK(lines[0].cells[0] ==
                                   u"Check for Admin rights (system permissions)");
              KORVELIN_CHILD_CHECK(lines[1].image == kImageError);
              KORVELIN_CHILD_CHECK(lines[1].cells[0] == u"ICMP handle Error");
              const auto rows = hops.Rows();
              KORVELIN_CHILD_CHECK(rows.size() == 1 && rows[0].cells[0] == u"Please Wait ...");
            }
            return 0;
          },
          /*fresh_netns=*/true),
      0);
}

TEST(UnprivilegedTraceTest, ConsoleProgramSaysWhatToCheck) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root to make a namespace and drop to nobody";
  const ProgramCopy copy;
  ASSERT_FALSE(copy.program.empty());
  const std::string& program = copy.program;
  // Both traces, and the monitor over either family, end with the same lines.
  const std::vector<std::vector<std::string>> runs = {
      {program, "127.0.0.1"},
      {program, "--sequential", "127.0.0.1"},
      {program, "--monitor", "1", "127.0.0.1"},
      {program, "--monitor", "1", "::1"},
  };
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(
                      testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
                  KORVELIN_CHILD_CHECK(DropToNobody());
                  // English texts from the built-in table; errors go to stderr, which the
                  // program's stdout capture leaves alone, so read them through a file.
                  setenv("LC_ALL", "C", 1);
                  for (const std::vector<std::string>& argv : runs) {
                    std::string out, err;
                    const int rc = RunProgramWithStderr(argv, &out, &err);
                    KORVELIN_CHILD_CHECK(rc != -2);
                    std::fprintf(stderr, "%s:\nstdout:\n%sstderr:\n%s", argv.back().c_str(),
                                 out.c_str(), err.c_str());
                    KORVELIN_CHILD_CHECK(rc == 4);  // no socket
                    // The two message lines, then one line naming both ways to allow ICMP sockets.
                    const std::string lines =
                        "error: ICMP handle Error\n"
                        "info: Check for Admin rights (system permissions)\n"
                        "hint: ";
                    const size_t at = err.find(lines);
                    KORVELIN_CHILD_CHECK(at != std::string::npos);
                    const size_t hint_end = err.find('\n', at + lines.size());
                    KORVELIN_CHILD_CHECK(hint_end != std::string::npos);
                    const std::string hint =
                        err.substr(at + lines.size(), hint_end - at - lines.size());
                    KORVELIN_CHILD_CHECK(hint.find("sysctl -w net.ipv4.ping_group_range=") !=
                                         std::string::npos);
                    KORVELIN_CHILD_CHECK(hint.find("setcap cap_net_raw+ep " + program) !=
                                         std::string::npos);
                    KORVELIN_CHILD_CHECK(err.find("hint: ", hint_end) == std::string::npos);
                    // No row of a hop that was never probed, no report of a run that never started.
                    KORVELIN_CHILD_CHECK(out.empty());
                  }
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

// Files of a child's private folder, removed when the child's check ends, also on failure.
struct ChildFolder {
  ChildFolder() {
    char templ[] = "/tmp/korvelin-trace-test-XXXXXX";
    if (mkdtemp(templ) != nullptr) path = templ;
  }
  ~ChildFolder() {
    for (const std::string& file : files) unlink(file.c_str());
    if (!path.empty()) rmdir(path.c_str());
  }
  // Writes `text` to `name` in the folder; its path, or empty on failure.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = path + "/" + name;
    FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) return std::string();
    files.push_back(file);
    const bool ok = std::fputs(text.c_str(), out) >= 0;
    return std::fclose(out) == 0 && ok ? file : std::string();
  }
  std::string path;
  std::vector<std::string> files;
};

TEST(ConsoleNameQueryTest, LateNameGivesOneWarningLineAndTheProgramDoesNotWaitForIt) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network and mount namespace";
  const std::string program = std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace";
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            // The reverse look-up of 127.0.0.1 goes to a name server on loopback that takes the
            // question and never answers (no hosts entry), so it outlasts the 250 ms wait.
            ChildFolder folder;
            KORVELIN_CHILD_CHECK(!folder.path.empty());
            const std::string hosts = folder.Write("hosts", "# no entries\n");
            const std::string resolv =
                folder.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:1\n");
            KORVELIN_CHILD_CHECK(!hosts.empty() && !resolv.empty());
            KORVELIN_CHILD_CHECK(unshare(CLONE_NEWNS) == 0);
            KORVELIN_CHILD_CHECK(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
            KORVELIN_CHILD_CHECK(mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) ==
                                 0);
            KORVELIN_CHILD_CHECK(
                mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0);
            const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at;
            std::memset(&at, 0, sizeof at);
            at.sin_family = AF_INET;
            at.sin_port = htons(53);
            at.sin_addr.s_addr = inet_addr("127.0.0.1");
            KORVELIN_CHILD_CHECK(silent >= 0 &&
                                 bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);

            setenv("LC_ALL", "C", 1);
            const std::string err_path = folder.Write("stderr", "");
            const int fd = open(err_path.c_str(), O_WRONLY | O_CLOEXEC);
            KORVELIN_CHILD_CHECK(fd >= 0);
            const int saved = dup(STDERR_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
            std::string out;
            const auto start = std::chrono::steady_clock::now();
            const int rc = RunProgram({program, "-q", "3", "-W", "250", "127.0.0.1"}, &out);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            dup2(saved, STDERR_FILENO);
            close(silent);
            std::string err;
            if (FILE* in = std::fopen(err_path.c_str(), "r")) {
              char buffer[4096];
              size_t n;
              while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) err.append(buffer, n);
              std::fclose(in);
            }
            std::fprintf(stderr, "stdout:\n%sstderr:\n%s", out.c_str(), err.c_str());
            KORVELIN_CHILD_CHECK(rc == 0);
            const std::string timeout_text = "Unknown / Timeout 250 Msek. (IP:127.0.0.1)";
            // The row's third cell and the warning line, each on one line of its own.
            const std::vector<std::string> rows = Lines(out);
            KORVELIN_CHILD_CHECK(rows.size() == 1);
            KORVELIN_CHILD_CHECK(rows[0].ends_with("\t127.0.0.1\t" + timeout_text));
            const std::vector<std::string> lines = Lines(err);
            KORVELIN_CHILD_CHECK(!lines.empty() && lines.back() == "warning: " + timeout_text);
            // The process ends after its wait; it does not sit out the look-up.
            KORVELIN_CHILD_CHECK(elapsed < std::chrono::seconds(4));
            return 0;
          },
          /*fresh_netns=*/true),
      0);
}

// The namespace chain: client, three routers (the second silent), target.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for network namespaces";
    ASSERT_TRUE(chain_.Up(ChainKind())) << "could not build the namespace chain";
    prefix_ = chain_.prefix();
  }
  void TearDown() override { EXPECT_TRUE(chain_.Down()); }
  // The kind of chain the script builds (see scripts/netns-chain.sh).
  virtual std::string ChainKind() const { return "plain"; }
  static std::string Script() { return testing::NetnsChain::Script(); }

 public:
  // For a helper outside the fixture: EnterClient.
  bool EnterClientForMonitor() const { return EnterClient(); }

 protected:
  // For the child: enter the client namespace and see its hosts file, as `ip netns exec` would.
  bool EnterClient() const { return chain_.EnterClient(); }
  // Takes the client's default routes away (IPv4 and IPv6), in the client's namespace only; once
  // they are gone, further calls change nothing and return true.
  bool RemoveClientRoutes() {
    if (routes_removed_) return true;
    std::string out;
    for (const char* family : {"-4", "-6"}) {
      if (RunProgram({"/usr/sbin/ip", "-n", prefix_ + "-c", family, "route", "del", "default"},
                     &out) != 0) {
        return false;
      }
    }
    routes_removed_ = true;
    return true;
  }
  testing::NetnsChain chain_;
  std::string prefix_;
  bool routes_removed_ = false;
};

class ChainKindTest : public ChainTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(ChainKindTest, TraceStopsAtTheTargetWithTheSilentRoutersTimeOut) {
  const Kind kind = GetParam();
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(EnterClient());
                  LinuxIcmpEchoProvider provider(kind.kinds);
                  ProviderIcmpLibrary library(&provider);
                  MemoryListView hops, messages;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"target.chain.test", 30, 400, 3, &hops, &messages));
                  const auto rows = hops.Rows();
                  KORVELIN_CHILD_CHECK(rows.size() == 4);
                  KORVELIN_CHILD_CHECK(StartsWith(rows[0].cells[0], u"  1 / "));
                  KORVELIN_CHILD_CHECK(rows[0].cells[1] == u"10.77.0.2\n");
                  KORVELIN_CHILD_CHECK(rows[1].cells[0] == u"  2 / * | * | * Request timed out\n");
                  KORVELIN_CHILD_CHECK(rows[1].cells[1].empty());
                  KORVELIN_CHILD_CHECK(rows[2].cells[1] == u"10.77.2.2\n");
                  KORVELIN_CHILD_CHECK(StartsWith(rows[3].cells[0], u"  4 / "));
                  KORVELIN_CHILD_CHECK(rows[3].cells[1] == u"10.77.3.2\n");
                  const auto lines = messages.Rows();
                  KORVELIN_CHILD_CHECK(!lines.empty());
                  KORVELIN_CHILD_CHECK(lines.back().cells[0] ==
                                       u"Tracing to target.chain.test [10.77.3.2]");
                  // 3 pings at hops 1, 3 and 4, none at the silent hop 2.
                  KORVELIN_CHILD_CHECK(lines.size() == 1 + 9);
                  // The routers' names come back from the client's hosts file.
                  std::string name;
                  KORVELIN_CHILD_CHECK(SystemResolver().ReverseLookupV4(Ip("10.77.0.2"), &name));
                  KORVELIN_CHILD_CHECK(name == "router1.chain.test");
                  return 0;
                },
                /*fresh_netns=*/false),
            0);
}

TEST_P(ChainKindTest, AddressBehindTheLastRouterGetsItsUnreachableAnswers) {
  const Kind kind = GetParam();
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            LinuxIcmpEchoProvider provider(kind.kinds);
            // The bare echo: router 3's answer carries its status and address.
            const IcmpHandle handle = provider.IcmpCreateFile();
            KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
            uint8_t data[32];
            std::memset(data, 0x45, sizeof data);
            uint8_t buffer[IcmpReplyBufferSize(32)];
            IpOptionInformation options;
            options.Ttl = 64;
            KORVELIN_CHILD_CHECK(provider.IcmpSendEcho(handle, Ip("10.77.9.9"), data, 32, &options,
                                                       buffer, sizeof buffer, 1000) == 1);
            IcmpEchoReply reply;
            std::memcpy(&reply, buffer, sizeof reply);
            KORVELIN_CHILD_CHECK(reply.Status == IP_DEST_HOST_UNREACHABLE);
            KORVELIN_CHILD_CHECK(reply.Unreachable.kind == UnreachableKind::kHost);
            KORVELIN_CHILD_CHECK(reply.Unreachable.code == 1);
            KORVELIN_CHILD_CHECK(reply.Address == Ip("10.77.2.2"));
            options.Ttl = 1;
            KORVELIN_CHILD_CHECK(provider.IcmpSendEcho(handle, Ip("10.77.9.9"), data, 32, &options,
                                                       buffer, sizeof buffer, 1000) == 1);
            std::memcpy(&reply, buffer, sizeof reply);
            KORVELIN_CHILD_CHECK(reply.Status == IP_TTL_EXPIRED_TRANSIT);
            KORVELIN_CHILD_CHECK(reply.Address == Ip("10.77.0.2"));
            provider.IcmpCloseHandle(handle);

            // The trace ends at the hop that answered unreachable.
            ProviderIcmpLibrary library(&provider);
            MemoryListView hops, messages;
            KORVELIN_CHILD_CHECK(RunTrace(&library, u"10.77.9.9", 30, 400, 3, &hops, &messages));
            const auto rows = hops.Rows();
            KORVELIN_CHILD_CHECK(rows.size() == 4);
            KORVELIN_CHILD_CHECK(rows[0].cells[1] == u"10.77.0.2\n");
            KORVELIN_CHILD_CHECK(rows[1].cells[1].empty());
            KORVELIN_CHILD_CHECK(rows[2].cells[1] == u"10.77.2.2\n");
            KORVELIN_CHILD_CHECK(rows[3].cells[0] == u"  4 / * | * | * Host unreachable\n");
            KORVELIN_CHILD_CHECK(rows[3].cells[1] == u"10.77.2.2\n");
            KORVELIN_CHILD_CHECK(messages.Rows()[0].cells[0] ==
                                 u"Host unreachable from 10.77.2.2 (ICMP code 1)");
            KORVELIN_CHILD_CHECK(messages.Rows()[0].image == kImageError);
            return 0;
          },
          /*fresh_netns=*/false),
      0);
}

// The fast trace gives the hop-by-hop trace's rows on the same path: the same addresses, the
// silent router timed out, the unreachable answers counted, over IPv4 and IPv6.
TEST_P(ChainKindTest, FastTraceGivesTheRowsOfTheHopByHopTrace) {
  const Kind kind = GetParam();
  const struct {
    const char16_t* host;
    uint8_t max_hops;
    size_t rows;  // both end at the target's hop or at the hop that answered unreachable
  } cases[] = {{u"target.chain.test", 30, 4}, {u"target6.chain.test", 30, 4},
               {u"10.77.9.9", 6, 4},          {u"fd00:77:9::9", 6, 4},
               {u"10.77.99.1", 6, 1},         {u"fd00:77:99::1", 6, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.host));
    EXPECT_EQ(testing::RunInChild(
                  [&] {
                    KORVELIN_CHILD_CHECK(EnterClient());
                    LinuxIcmpEchoProvider provider(kind.kinds);
                    ProviderIcmpLibrary library(&provider);
                    MemoryListView hops, messages;
                    KORVELIN_CHILD_CHECK(
                        RunTrace(&library, c.host, c.max_hops, 400, 3, &hops, &messages));
                    MemoryListView fast_hops, fast_messages;
                    CMyTraceRoute reports(&fast_hops, &fast_messages);
                    LinuxProbeSocket socket(kind.kinds);
                    ParallelTraceOptions options;
                    options.max_hops = c.max_hops;
                    options.max_wait_ms = 400;
                    KORVELIN_CHILD_CHECK(
                        ParallelTrace(&reports, &fast_hops, &socket).Trace(c.host, options));
                    const auto rows = hops.Rows();
                    const auto fast_rows = fast_hops.Rows();
                    KORVELIN_CHILD_CHECK(rows.size() == fast_rows.size());
                    KORVELIN_CHILD_CHECK(rows.size() == c.rows);
                    KORVELIN_CHILD_CHECK(reports.end() == (c.max_hops == 6 ? TraceEnd::kUnreachable
                                                                           : TraceEnd::kReached));
                    for (size_t i = 0; i < rows.size(); ++i) {
                      KORVELIN_CHILD_CHECK(fast_rows[i].cells[1] == rows[i].cells[1]);
                      KORVELIN_CHILD_CHECK(rows[i].cells[1].empty() == (i == 1));
                      KORVELIN_CHILD_CHECK(fast_rows[i].cells[0] == rows[i].cells[0] ||
                                           (rows[i].cells[0].ends_with(u" ms") &&
                                            fast_rows[i].cells[0].ends_with(u" ms")));
                    }
                    // The same lines: the announcement, three pings of every answering hop, and the
                    // error line of an unreachable answer.
                    KORVELIN_CHILD_CHECK(fast_messages.Rows().size() == messages.Rows().size());
                    KORVELIN_CHILD_CHECK(fast_messages.Rows().back().cells[0] ==
                                         messages.Rows().back().cells[0]);
                    KORVELIN_CHILD_CHECK(fast_messages.Rows().front().cells[0] ==
                                         messages.Rows().front().cells[0]);
                    return 0;
                  },
                  /*fresh_netns=*/false),
              0);
  }
}

// Bad checksums from the target: the target's kernel stays silent and a peer answers every echo
// with a reply whose checksum is wrong. Both socket kinds must drop it as the kernel does, so the
// trace sees time-outs from hop 4 on and the ping mode sees only time-outs.
TEST_P(ChainKindTest, RepliesWithABadChecksumAreTimeOutsInTraceAndPingMode) {
  const Kind kind = GetParam();
  std::string out;
  ASSERT_EQ(RunProgram({"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-t", "sysctl", "-qw",
                        "net.ipv4.icmp_echo_ignore_all=1"},
                       &out),
            0);
  BackgroundProgram responder;
  ASSERT_TRUE(responder.Start({"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-t",
                               std::string(KORVELIN_BINARY_DIR) + "/testing/mangling_responder",
                               "bad-checksum"}));
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            LinuxIcmpEchoProvider provider(kind.kinds);
            ProviderIcmpLibrary library(&provider);
            MemoryListView hops, messages;
            KORVELIN_CHILD_CHECK(RunTrace(&library, u"10.77.3.2", 5, 300, 3, &hops, &messages));
            const auto rows = hops.Rows();
            KORVELIN_CHILD_CHECK(rows.size() == 5);
            KORVELIN_CHILD_CHECK(rows[0].cells[1] == u"10.77.0.2\n");
            KORVELIN_CHILD_CHECK(rows[2].cells[1] == u"10.77.2.2\n");
            for (size_t hop : {4, 5}) {
              KORVELIN_CHILD_CHECK(rows[hop - 1].cells[0] ==
                                   u"  " + FromUtf8(std::to_string(hop)) +
                                       u" / * | * | * Request timed out\n");
              KORVELIN_CHILD_CHECK(rows[hop - 1].cells[1].empty());
            }

            // The ping mode, with a shorter wait than its own 5 s.
            ResetIcmpApiForTest(&PingIcmpApi());
            struct Owner : TraceTextOwner {
              void OnTraceText(const std::u16string& text) override { texts.push_back(text); }
              std::vector<std::u16string> texts;
            } owner;
            MemoryListView ping_list;
            PingRun(
                &ping_list, &owner, [] { return std::u16string(u"10.77.3.2"); }, 3,
                [](TraceTextOwner* o, const std::u16string& host, PingReply* reply, uint8_t ttl,
                   uint32_t, uint8_t size) { return PingHost(o, host, reply, ttl, 300, size); });
            KORVELIN_CHILD_CHECK(ping_list.RowCount() == 0);
            KORVELIN_CHILD_CHECK(owner.texts.size() == 3);
            for (const std::u16string& text : owner.texts) {
              KORVELIN_CHILD_CHECK(text == PingFailureText(IP_REQ_TIMED_OUT));
            }
            return 0;
          },
          /*fresh_netns=*/false),
      0);
}

// The same chain over IPv6: the silent router silent for ICMPv6 too, the target reached under its
// AAAA-only name, the routers' names from the client's hosts file.
TEST_P(ChainKindTest, Ipv6TraceStopsAtTheTargetWithTheSilentRoutersTimeOut) {
  const Kind kind = GetParam();
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(EnterClient());
                  LinuxIcmpEchoProvider provider(kind.kinds);
                  ProviderIcmpLibrary library(&provider);
                  MemoryListView hops, messages;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"target6.chain.test", 30, 400, 3, &hops, &messages));
                  const auto rows = hops.Rows();
                  KORVELIN_CHILD_CHECK(rows.size() == 4);
                  KORVELIN_CHILD_CHECK(StartsWith(rows[0].cells[0], u"  1 / "));
                  KORVELIN_CHILD_CHECK(rows[0].cells[1] == u"fd00:77::2\n");
                  KORVELIN_CHILD_CHECK(rows[1].cells[0] == u"  2 / * | * | * Request timed out\n");
                  KORVELIN_CHILD_CHECK(rows[1].cells[1].empty());
                  KORVELIN_CHILD_CHECK(rows[2].cells[1] == u"fd00:77:2::2\n");
                  KORVELIN_CHILD_CHECK(StartsWith(rows[3].cells[0], u"  4 / "));
                  KORVELIN_CHILD_CHECK(rows[3].cells[1] == u"fd00:77:3::2\n");
                  const auto lines = messages.Rows();
                  KORVELIN_CHILD_CHECK(lines.size() == 1 + 9);
                  KORVELIN_CHILD_CHECK(lines.back().cells[0] ==
                                       u"Tracing to target6.chain.test [fd00:77:3::2]");
                  KORVELIN_CHILD_CHECK(lines.front().cells[0] ==
                                       u"Ping-Result: 3, IP: fd00:77:3::2, RTT: 0");
                  // The name query's look-up of the rows.
                  SystemResolver resolver;
                  KORVELIN_CHILD_CHECK(LookupHostName(resolver, rows[0].cells[1]) ==
                                       u"router1.chain.test");
                  KORVELIN_CHILD_CHECK(LookupHostName(resolver, rows[3].cells[1]) ==
                                       u"target.chain.test");

                  // A name with both families keeps to IPv4, unless IPv6 is asked for.
                  MemoryListView hops4, messages4;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"target.chain.test", 30, 400, 3, &hops4, &messages4));
                  KORVELIN_CHILD_CHECK(hops4.Rows().back().cells[1] == u"10.77.3.2\n");
                  SetAddressFamilyChoice(AddressFamilyChoice::kPreferIpv6);
                  MemoryListView hops6, messages6;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"target.chain.test", 30, 400, 3, &hops6, &messages6));
                  KORVELIN_CHILD_CHECK(hops6.Rows().size() == 4);
                  KORVELIN_CHILD_CHECK(hops6.Rows().back().cells[1] == u"fd00:77:3::2\n");
                  KORVELIN_CHILD_CHECK(messages6.Rows().back().cells[0] ==
                                       u"Tracing to target.chain.test [fd00:77:3::2]");
                  return 0;
                },
                /*fresh_netns=*/false),
            0);
}

TEST_P(ChainKindTest, Ipv6AddressBehindTheLastRouterGetsItsUnreachableAnswers) {
  const Kind kind = GetParam();
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(EnterClient());
                  LinuxIcmpEchoProvider provider(kind.kinds);
                  IpAddress behind;
                  KORVELIN_CHILD_CHECK(ParseIpv6Literal("fd00:77:9::9", &behind));
                  const IcmpHandle handle = provider.Icmp6CreateFile();
                  KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
                  uint8_t data[32];
                  std::memset(data, 0x45, sizeof data);
                  uint8_t buffer[Icmp6ReplyBufferSize(32)];
                  IpOptionInformation options;
                  for (auto [hops, status, from] :
                       {std::tuple{64, IP_DEST_ADDR_UNREACHABLE, "fd00:77:2::2"},
                        std::tuple{1, IP_HOP_LIMIT_EXCEEDED, "fd00:77::2"}}) {
                    options.Ttl = static_cast<uint8_t>(hops);
                    KORVELIN_CHILD_CHECK(provider.Icmp6SendEcho2(handle, behind, data, 32, &options,
                                                                 buffer, sizeof buffer, 1000) == 1);
                    Icmpv6EchoReply reply;
                    std::memcpy(&reply, buffer, sizeof reply);
                    KORVELIN_CHILD_CHECK(reply.Status == status);
                    KORVELIN_CHILD_CHECK(reply.Unreachable.Unreachable() == (hops == 64));
                    KORVELIN_CHILD_CHECK(IpAddressText(reply.Address) == from);
                  }
                  provider.IcmpCloseHandle(handle);

                  ProviderIcmpLibrary library(&provider);
                  MemoryListView hops, messages;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"[fd00:77:9::9]", 30, 400, 3, &hops, &messages));
                  const auto rows = hops.Rows();
                  KORVELIN_CHILD_CHECK(rows.size() == 4);
                  KORVELIN_CHILD_CHECK(rows[0].cells[1] == u"fd00:77::2\n");
                  KORVELIN_CHILD_CHECK(rows[1].cells[1].empty());
                  KORVELIN_CHILD_CHECK(rows[2].cells[1] == u"fd00:77:2::2\n");
                  KORVELIN_CHILD_CHECK(rows[3].cells[0] == u"  4 / * | * | * Host unreachable\n");
                  KORVELIN_CHILD_CHECK(rows[3].cells[1] == u"fd00:77:2::2\n");
                  KORVELIN_CHILD_CHECK(messages.Rows()[0].cells[0] ==
                                       u"Host unreachable from fd00:77:2::2 (ICMPv6 code 3)");
                  return 0;
                },
                /*fresh_netns=*/false),
            0);
}

TEST_P(ChainKindTest, Ipv6PingModeAnswersWithTheTargetsAddress) {
  const Kind kind = GetParam();
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            testing::FillEngineStrings();
            MutableBuiltInTables().languages[kReferenceLanguage][46] = u"Answer ";
            MutableBuiltInTables().languages[kReferenceLanguage][47] = u"Byte";
            LinuxIcmpEchoProvider provider(kind.kinds);
            ProviderIcmpLibrary library(&provider);
            SetIcmpLibraryForTest(&library);
            ResetIcmpApiForTest(&PingIcmpApi());
            struct Owner : TraceTextOwner {
              void OnTraceText(const std::u16string& text) override { texts.push_back(text); }
              std::vector<std::u16string> texts;
            } owner;
            MemoryListView ping_list;
            PingRun(
                &ping_list, &owner, [] { return std::u16string(u"target6.chain.test"); }, 3,
                PingHost);
            KORVELIN_CHILD_CHECK(owner.texts.empty());
            KORVELIN_CHILD_CHECK(ping_list.RowCount() == 3);
            // The round-trip time is whatever the loaded machine gave; the rest is fixed.
            const std::u16string line = ping_list.Rows()[0].cells[0];
            KORVELIN_CHILD_CHECK(line.starts_with(u"Answer  3 : fd00:77:3::2  // 32 Byte //  "));
            KORVELIN_CHILD_CHECK(line.ends_with(u" ms // 110 TTL"));
            return 0;
          },
          /*fresh_netns=*/false),
      0);
}

TEST_F(ChainTest, ConsoleProgramTracesOverIpv6WhenAsked) {
  std::string out;
  const std::string program = std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace";
  const int rc = RunProgram(
      {Script(), "exec", prefix_, program, "-6", "-w", "400", "target.chain.test"}, &out);
  EXPECT_EQ(rc, 0);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_NE(lines[0].find("\tfd00:77::2\trouter1.chain.test"), std::string::npos) << out;
  EXPECT_EQ(lines[1],
            "  2 / * | * | * Request timed out\t\t" + lines[1].substr(lines[1].rfind('\t') + 1))
      << out;
  EXPECT_NE(lines[3].find("\tfd00:77:3::2\ttarget.chain.test"), std::string::npos) << out;
}

// The console program as a user would run it, through `ip netns exec` (ping sockets are
// allowed in the client).
TEST_F(ChainTest, ConsoleProgramPrintsTheRows) {
  std::string out;
  const std::string program = std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace";
  const int rc =
      RunProgram({Script(), "exec", prefix_, program, "-w", "400", "target.chain.test"}, &out);
  EXPECT_EQ(rc, 0);
  const std::vector<std::string> lines = Lines(out);
  // Rows with the host names the query after the trace found in the client's hosts file.
  const std::vector<std::string> expected = {
      "  1 / 0 ms | 0 ms | 0 ms\t10.77.0.2\trouter1.chain.test",
      "  2 / * | * | * Request timed out\t\t",
      "  3 / 0 ms | 0 ms | 0 ms\t10.77.2.2\trouter3.chain.test",
      "  4 / 0 ms | 0 ms | 0 ms\t10.77.3.2\ttarget.chain.test",
  };
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Times vary; the silent hop's name cell is the query's text for a row without address.
    const std::string& want = expected[i];
    const size_t tab = want.find('\t');
    EXPECT_EQ(lines[i].substr(0, 6), want.substr(0, 6)) << out;
    if (i == 1) {
      EXPECT_EQ(lines[i].substr(0, tab + 2), want) << out;
    } else {
      EXPECT_EQ(lines[i].substr(lines[i].find('\t')), want.substr(tab)) << out;
    }
  }
}

// The monitor through the chain: every hop probed each round, the silent router lost in every
// round without holding the others up, the path cut from the hop limit to the target's hop, the
// names from the client's hosts file. `expected` holds the four hops' addresses (null: silent).
// The run and its checks on `socket` (of any probe kind), in the client's namespace.
int MonitorRunThroughTheChain(LinuxProbeSocket& socket, const IpAddress& destination,
                              const char* const (&expected)[4]) {
  HopNameCache names;
  MonitorOptions options;
  options.destination = destination;
  options.max_hops = 30;
  options.interval_ms = 100;
  options.timeout_ms = 300;
  options.rounds = 10;
  Monitor monitor(&socket, options, &names);
  uint32_t error = 0;
  const int64_t start = MonotonicMicros();
  KORVELIN_CHILD_CHECK(monitor.Run({}, &error));
  const int64_t took = MonotonicMicros() - start;
  // Nine intervals and one time-out (the silent hop's last probe), with room for a
  // loaded machine but far below a round-by-round wait.
  std::fprintf(stderr, "run took %lld us\n", static_cast<long long>(took));
  KORVELIN_CHILD_CHECK(names.WaitPending(3000));
  const MonitorSnapshot report = *monitor.Report();
  KORVELIN_CHILD_CHECK(report.rounds == 10);
  KORVELIN_CHILD_CHECK(report.hops.size() == 4);
  const char* names_expected[] = {"router1.chain.test", "", "router3.chain.test",
                                  "target.chain.test"};
  for (int i = 0; i < 4; ++i) {
    const MonitorHop& hop = report.hops[i];
    std::fprintf(stderr, "hop %d: sent %llu received %llu from %s name %s\n", hop.hop,
                 static_cast<unsigned long long>(hop.stats.sent()),
                 static_cast<unsigned long long>(hop.stats.received()),
                 IpAddressText(hop.stats.last_address()).c_str(), hop.name.c_str());
    KORVELIN_CHILD_CHECK(hop.stats.sent() == 10);
    if (expected[i] == nullptr) {
      KORVELIN_CHILD_CHECK(hop.stats.received() == 0);
      KORVELIN_CHILD_CHECK(hop.stats.LossPercent() == 100.0);
    } else {
      KORVELIN_CHILD_CHECK(hop.stats.received() == 10);
      KORVELIN_CHILD_CHECK(IpAddressText(hop.stats.last_address()) == expected[i]);
      KORVELIN_CHILD_CHECK(hop.stats.best_us() > 0);
      KORVELIN_CHILD_CHECK(hop.stats.worst_us() < 300000);
    }
    KORVELIN_CHILD_CHECK(hop.name == names_expected[i]);
  }
  KORVELIN_CHILD_CHECK(took >= (9 * 100 + 300) * 1000);
  KORVELIN_CHILD_CHECK(took < (9 * 100 + 300 + 1500) * 1000);
  return 0;
}

int MonitorThroughTheChain(const ChainTest& chain, IcmpSocketKinds kinds,
                           const IpAddress& destination, const char* const (&expected)[4]) {
  KORVELIN_CHILD_CHECK(chain.EnterClientForMonitor());
  LinuxProbeSocket socket(kinds);
  KORVELIN_CHILD_CHECK(MonitorRunThroughTheChain(socket, destination, expected) == 0);
  KORVELIN_CHILD_CHECK(socket.IsPingSocket() == (kinds == IcmpSocketKinds::kPingOnly));
  return 0;
}

TEST_P(ChainKindTest, MonitorKeepsEveryHopWithTheSilentRouterLost) {
  const char* const expected[4] = {"10.77.0.2", nullptr, "10.77.2.2", "10.77.3.2"};
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  return MonitorThroughTheChain(*this, GetParam().kinds,
                                                IpAddress::V4(Ip("10.77.3.2")), expected);
                },
                /*fresh_netns=*/false),
            0);
}

TEST_P(ChainKindTest, Ipv6MonitorKeepsEveryHopWithTheSilentRouterLost) {
  const char* const expected[4] = {"fd00:77::2", nullptr, "fd00:77:2::2", "fd00:77:3::2"};
  IpAddress target;
  ASSERT_TRUE(ParseIpv6Literal("fd00:77:3::2", &target));
  EXPECT_EQ(testing::RunInChild(
                [&] { return MonitorThroughTheChain(*this, GetParam().kinds, target, expected); },
                /*fresh_netns=*/false),
            0);
}

// Answers forged from router 1: a forger there sees every echo request pass and floods, for the
// sequences around each, echo replies from another address and from the target and time-exceeded
// messages from another address that quote the request, all with the identifier it saw but data
// of its own guessing. The trace, the ping mode and the monitor of both families must show exactly
// what they show without it: the same hops and addresses, the silent hop silent, nothing lost.
TEST_P(ChainKindTest, ForgedAnswersFromARouterChangeNoResult) {
  const Kind kind = GetParam();
  const std::string count_file = "/tmp/" + prefix_ + "-forged-count";
  BackgroundProgram forger;
  ASSERT_TRUE(forger.Start({"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-r1",
                            std::string(KORVELIN_BINARY_DIR) + "/testing/mangling_responder",
                            "flood", "10.77.201.69", "fd00:77:c9::45", count_file}));
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            // Raw sockets that see what reaches the client, to show the forgeries arrive.
            const int seen4 =
                socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
            const int seen6 =
                socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMPV6);
            KORVELIN_CHILD_CHECK(seen4 >= 0 && seen6 >= 0);
            LinuxIcmpEchoProvider provider(kind.kinds);
            ProviderIcmpLibrary library(&provider);
            for (const char* host : {"target.chain.test", "target6.chain.test"}) {
              const bool v6 = host[6] == '6';
              MemoryListView hops, messages;
              KORVELIN_CHILD_CHECK(
                  RunTrace(&library, FromUtf8(host), 30, 400, 3, &hops, &messages));
              const auto rows = hops.Rows();
              KORVELIN_CHILD_CHECK(rows.size() == 4);
              KORVELIN_CHILD_CHECK(rows[0].cells[1] == (v6 ? u"fd00:77::2\n" : u"10.77.0.2\n"));
              KORVELIN_CHILD_CHECK(rows[1].cells[0] == u"  2 / * | * | * Request timed out\n");
              KORVELIN_CHILD_CHECK(rows[1].cells[1].empty());
              KORVELIN_CHILD_CHECK(rows[2].cells[1] == (v6 ? u"fd00:77:2::2\n" : u"10.77.2.2\n"));
              KORVELIN_CHILD_CHECK(rows[3].cells[1] == (v6 ? u"fd00:77:3::2\n" : u"10.77.3.2\n"));
              // Three answers at each of hops 1, 3 and 4.
              KORVELIN_CHILD_CHECK(messages.Rows().size() == 1 + 9);
            }

            SetIcmpLibraryForTest(&library);
            for (const char16_t* host : {u"target.chain.test", u"target6.chain.test"}) {
              ResetIcmpApiForTest(&PingIcmpApi());
              int answered = 0;
              for (int i = 0; i < 3; ++i) {
                PingReply reply;
                if (!PingHost(nullptr, host, &reply, 110, 1000, 32)) continue;
                const std::string from = host[6] == u'6'
                                             ? IpAddressText(reply.Address6)
                                             : IpAddressText(IpAddress::V4(reply.Address));
                KORVELIN_CHILD_CHECK(from == (host[6] == u'6' ? "fd00:77:3::2" : "10.77.3.2"));
                ++answered;
              }
              KORVELIN_CHILD_CHECK(answered == 3);
            }

            IpAddress target6;
            KORVELIN_CHILD_CHECK(ParseIpv6Literal("fd00:77:3::2", &target6));
            const char* const expected4[4] = {"10.77.0.2", nullptr, "10.77.2.2", "10.77.3.2"};
            const char* const expected6[4] = {"fd00:77::2", nullptr, "fd00:77:2::2",
                                              "fd00:77:3::2"};
            KORVELIN_CHILD_CHECK(MonitorThroughTheChain(*this, kind.kinds,
                                                        IpAddress::V4(Ip("10.77.3.2")),
                                                        expected4) == 0);
            KORVELIN_CHILD_CHECK(MonitorThroughTheChain(*this, kind.kinds, target6, expected6) ==
                                 0);

            // The forgeries did reach the client, in both families.
            int forged4 = 0, forged6 = 0;
            uint8_t packet[2048];
            sockaddr_in6 from6;
            socklen_t from6_size = sizeof from6;
            ssize_t size;
            while ((size = recv(seen4, packet, sizeof packet, 0)) > 0) {
              if (size >= 20 && std::memcmp(packet + 12, "\x0a\x4d\xc9\x45", 4) == 0) ++forged4;
            }
            while ((size = recvfrom(seen6, packet, sizeof packet, 0,
                                    reinterpret_cast<sockaddr*>(&from6), &from6_size)) > 0) {
              IpAddress from;
              uint8_t bytes[16];
              std::memcpy(bytes, &from6.sin6_addr, 16);
              if (IpAddressText(IpAddress::V6(bytes)) == "fd00:77:c9::45") ++forged6;
              from6_size = sizeof from6;
            }
            std::fprintf(stderr, "forgeries seen at the client: %d IPv4, %d IPv6 (of the last)\n",
                         forged4, forged6);
            KORVELIN_CHILD_CHECK(forged4 > 0 && forged6 > 0);
            close(seen4);
            close(seen6);
            return 0;
          },
          /*fresh_netns=*/false),
      0);
  unsigned long long count = 0;
  if (FILE* file = std::fopen(count_file.c_str(), "r")) {
    EXPECT_EQ(std::fscanf(file, "%llu", &count), 1);
    std::fclose(file);
  }
  std::fprintf(stderr, "forged answers sent so far: %llu\n", count);
  EXPECT_GT(count, 0u);
  std::remove(count_file.c_str());
}

// A target that drops ICMP echo requests, accepts TCP on port 8080 (a listener) and refuses it
// on port 8081 (a reset), with its ICMP rate limits off so that each UDP probe gets its port
// unreachable answer.
class ProbeKindChainTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string target = prefix_ + "-t";
    std::string out;
    for (const char* setting : {"net.ipv4.icmp_ratelimit=0", "net.ipv6.icmp.ratelimit=0"}) {
      ASSERT_EQ(
          RunProgram({"/usr/bin/env", "ip", "netns", "exec", target, "sysctl", "-qw", setting},
                     &out),
          0);
    }
    const char* rules =
        "table inet korvelin_kinds {\n"
        "  chain in {\n"
        "    type filter hook input priority 0; policy accept;\n"
        "    icmp type echo-request drop\n"
        "    icmpv6 type echo-request drop\n"
        "    tcp dport 8081 reject with tcp reset\n"
        "  }\n"
        "}\n";
    const std::string rules_file = "/tmp/" + prefix_ + "-kinds.nft";
    FILE* file = std::fopen(rules_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(rules, file);
    std::fclose(file);
    ASSERT_EQ(
        RunProgram({"/usr/bin/env", "ip", "netns", "exec", target, "nft", "-f", rules_file}, &out),
        0);
    std::remove(rules_file.c_str());
    ASSERT_TRUE(listener_.Start({"/usr/bin/env", "ip", "netns", "exec", target,
                                 std::string(KORVELIN_BINARY_DIR) + "/testing/mangling_responder",
                                 "listen", "8080"}));
  }
  BackgroundProgram listener_;
};

// UDP and TCP reach the target that ICMP does not, without privileges: no capabilities,
// no_new_privs, ping sockets forbidden. The silent router stays one silent hop for every kind.
TEST_F(ProbeKindChainTest, UdpAndTcpReachATargetThatDropsIcmpEcho) {
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            IpAddress target6;
            KORVELIN_CHILD_CHECK(ParseIpv6Literal("fd00:77:3::2", &target6));
            const IpAddress target4 = IpAddress::V4(Ip("10.77.3.2"));
            // ICMP (here on a raw socket): the routers answer, the target never does.
            for (const IpAddress& target : {target4, target6}) {
              LinuxProbeSocket socket(IcmpSocketKinds::kRawOnly);
              MonitorOptions options;
              options.destination = target;
              options.max_hops = 6;
              options.interval_ms = 100;
              options.timeout_ms = 300;
              options.rounds = 3;
              Monitor monitor(&socket, options, nullptr);
              uint32_t error = 0;
              KORVELIN_CHILD_CHECK(monitor.Run({}, &error));
              const MonitorSnapshot report = *monitor.Report();
              KORVELIN_CHILD_CHECK(report.hops.size() == 6);
              KORVELIN_CHILD_CHECK(report.hops[0].stats.received() == 3);
              for (size_t i = 3; i < 6; ++i) {
                KORVELIN_CHILD_CHECK(report.hops[i].stats.received() == 0);
              }
            }

            KORVELIN_CHILD_CHECK(
                testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
            KORVELIN_CHILD_CHECK(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0);
            KORVELIN_CHILD_CHECK(DropToNobody());
            LinuxProbeSocket icmp;
            uint32_t error = 0;
            KORVELIN_CHILD_CHECK(!icmp.Open(IpFamily::kV4, &error));
            KORVELIN_CHILD_CHECK(error == ERROR_ACCESS_DENIED);

            const char* const expected4[4] = {"10.77.0.2", nullptr, "10.77.2.2", "10.77.3.2"};
            const char* const expected6[4] = {"fd00:77::2", nullptr, "fd00:77:2::2",
                                              "fd00:77:3::2"};
            struct Case {
              ProbeKind kind;
              uint16_t port;
              FlowMode flow;
            } cases[] = {{ProbeKind::kUdp, 0, FlowMode::kFixed},
                         {ProbeKind::kUdp, 0, FlowMode::kVary},
                         {ProbeKind::kTcp, 8080, FlowMode::kFixed},
                         {ProbeKind::kTcp, 8081, FlowMode::kFixed},
                         {ProbeKind::kTcp, 8080, FlowMode::kVary}};
            for (const Case& c : cases) {
              for (bool v6 : {false, true}) {
                std::fprintf(stderr, "%s port %u %s %s\n", ProbeKindName(c.kind).data(), c.port,
                             c.flow == FlowMode::kVary ? "vary" : "fixed", v6 ? "IPv6" : "IPv4");
                ProbeOptions options;
                options.kind = c.kind;
                options.port = c.port;
                options.flow = c.flow;
                LinuxProbeSocket socket(
                    MakeProbeProtocol(options, IcmpSocketKinds::kPingThenRaw, &error));
                KORVELIN_CHILD_CHECK(MonitorRunThroughTheChain(socket, v6 ? target6 : target4,
                                                               v6 ? expected6 : expected4) == 0);
              }
            }
            return 0;
          },
          /*fresh_netns=*/false),
      0);
}

// korvelin-trace with UDP and TCP probes through the same target, as nobody with no_new_privs
// and ping sockets forbidden: the fast trace reaches the target by UDP and by TCP on the open
// and the refused port, over both families, with the silent router one silent hop and the
// protocol named; ICMP (as root) does not reach it; the monitor's JSON names protocol and port.
TEST_F(ProbeKindChainTest, ConsoleProgramTracesWithUdpAndTcpWithoutPrivileges) {
  const testing::ProgramRun icmp =
      testing::RunTraceProgram({"-w", "300", "target.chain.test"}, [&] { return EnterClient(); });
  EXPECT_EQ(Lines(icmp.out).size(), 30u) << icmp.out;
  EXPECT_EQ(icmp.out.find("\t10.77.3.2\t"), std::string::npos) << icmp.out;

  ProgramCopy copy;
  ASSERT_FALSE(copy.program.empty());
  const struct {
    std::vector<std::string> args;
    const char* announced;
    const char* target;
  } cases[] = {
      {{"-U"}, "[10.77.3.2] (UDP 33434)", "10.77.3.2"},
      {{"-U", "--flow=vary"}, "[10.77.3.2] (UDP 33434)", "10.77.3.2"},
      {{"-T", "--port", "8080"}, "[10.77.3.2] (TCP 8080)", "10.77.3.2"},
      {{"-P", "tcp", "--port=8081"}, "[10.77.3.2] (TCP 8081)", "10.77.3.2"},
      {{"-6", "-U"}, "[fd00:77:3::2] (UDP 33434)", "fd00:77:3::2"},
      {{"-6", "-T", "--port", "8080"}, "[fd00:77:3::2] (TCP 8080)", "fd00:77:3::2"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-w", "300", "target.chain.test"});
    std::string line;
    for (const std::string& arg : args) line += " " + arg;
    SCOPED_TRACE(line);
    std::vector<std::string> argv = {copy.program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const int status = testing::RunInChild(
        [&] {
          KORVELIN_CHILD_CHECK(EnterClient());
          KORVELIN_CHILD_CHECK(testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
          KORVELIN_CHILD_CHECK(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0);
          KORVELIN_CHILD_CHECK(DropToNobody());
          setenv("LC_ALL", "C", 1);
          std::string rows, err;
          const int rc = RunProgramWithStderr(argv, &rows, &err);
          std::fprintf(stderr, "stdout:\n%sstderr:\n%s", rows.c_str(), err.c_str());
          KORVELIN_CHILD_CHECK(rc == 0);
          KORVELIN_CHILD_CHECK(err.find(c.announced) != std::string::npos);
          const std::vector<std::string> lines = Lines(rows);
          KORVELIN_CHILD_CHECK(lines.size() == 4);
          KORVELIN_CHILD_CHECK(lines[1].rfind("  2 / * | * | * ", 0) == 0);
          KORVELIN_CHILD_CHECK(lines[3].find(std::string("\t") + c.target + "\t") !=
                               std::string::npos);
          return 0;
        },
        /*fresh_netns=*/false);
    EXPECT_EQ(status, 0);
  }

  const testing::ProgramRun json =
      testing::RunTraceProgram({"--monitor", "3", "--interval", "100", "-w", "300", "-T", "--port",
                                "8080", "--json", "target.chain.test"},
                               [&] { return EnterClient(); });
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"protocol\":\"tcp\",\"port\":8080,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"address\":\"10.77.3.2\""), std::string::npos) << json.out;
}

// The chain with two routers side by side at hop 2, which router 1 balances per flow (layer-4
// hashing; see the script's "multipath"): hop 2 answers from 10.77.1.2 or 10.77.11.2
// (fd00:77:1::2 or fd00:77:11::2) by the probe's flow.
class MultipathChainTest : public ChainTest {
 protected:
  std::string ChainKind() const override { return "multipath"; }
};

// Every address each hop of a trace answered from, by its ping reports (which come for the
// answered probes of a hop, then its hop report).
class HopAddressRecorder : public CTraceRoute {
 public:
  HopAddressRecorder() : CTraceRoute(nullptr) {}
  bool OnPing(uint32_t, const EchoResult& result) override {
    pending_.insert(result.Address6.IsV6() ? IpAddressText(result.Address6)
                                           : IpAddressText(IpAddress::V4(result.Address)));
    ++answered_;
    return true;
  }
  bool OnHop(uint32_t hop, const HopStats&, int32_t) override {
    addresses[hop] = std::move(pending_);
    answers[hop] = answered_;
    pending_.clear();
    answered_ = 0;
    return true;
  }
  std::map<uint32_t, std::set<std::string>> addresses;
  std::map<uint32_t, int> answers;

 private:
  std::set<std::string> pending_;
  int answered_ = 0;
};

// By default every probe of a run keeps one flow, so the balanced hop answers from one address
// for every probe of the fast trace and every round of the monitor; with the flow varied per
// probe both branches show. Each run sends kProbes probes to hop 2. With the flow varied, each
// probe takes either branch with a chance of one half (the kernel's flow hash is keyed at random),
// so a run sees only one branch with a chance of 2 * 2^-24, about 1.2e-7 (below 2e-6 for the
// sixteen varied runs of the test together). UDP and TCP, both families, as root and as nobody
// with no_new_privs and ping sockets forbidden.
TEST_F(MultipathChainTest, BalancedHopKeepsOneAddressUnlessTheFlowVaries) {
  constexpr int kProbes = 24;
  for (bool privileged : {true, false}) {
    SCOPED_TRACE(privileged ? "root" : "nobody");
    EXPECT_EQ(
        testing::RunInChild(
            [&] {
              KORVELIN_CHILD_CHECK(EnterClient());
              if (!privileged) {
                KORVELIN_CHILD_CHECK(
                    testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
                KORVELIN_CHILD_CHECK(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0);
                KORVELIN_CHILD_CHECK(DropToNobody());
              }
              for (ProbeKind kind : {ProbeKind::kUdp, ProbeKind::kTcp}) {
                for (FlowMode flow : {FlowMode::kFixed, FlowMode::kVary}) {
                  for (bool v6 : {false, true}) {
                    const bool vary = flow == FlowMode::kVary;
                    std::fprintf(stderr, "%s %s %s %s\n", ProbeKindName(kind).data(),
                                 vary ? "vary" : "fixed", v6 ? "IPv6" : "IPv4",
                                 privileged ? "root" : "nobody");
                    const std::set<std::string> branches =
                        v6 ? std::set<std::string>{"fd00:77:1::2", "fd00:77:11::2"}
                           : std::set<std::string>{"10.77.1.2", "10.77.11.2"};
                    const std::string target = v6 ? "fd00:77:3::2" : "10.77.3.2";
                    // What hop 2 answered from must be one branch, or (varied) both.
                    const auto check_branches = [&](const std::set<std::string>& seen) {
                      std::string list;
                      for (const std::string& a : seen) list += " " + a;
                      std::fprintf(stderr, "  hop 2 answered from%s\n", list.c_str());
                      for (const std::string& a : seen) {
                        KORVELIN_CHILD_CHECK(branches.count(a) == 1);
                      }
                      KORVELIN_CHILD_CHECK(seen.size() == (vary ? 2u : 1u));
                      return 0;
                    };
                    ProbeOptions probe;
                    probe.kind = kind;
                    probe.flow = flow;
                    uint32_t error = 0;

                    // A TCP attempt's flow is busy while it is open, so probes of one hop
                    // that the fast trace has in flight together take further flows (see
                    // probe/tcp_protocol.h): there only the monitor's rounds keep one flow.
                    const bool trace_keeps_flow = kind != ProbeKind::kTcp;
                    LinuxProbeSocket trace_socket(
                        MakeProbeProtocol(probe, IcmpSocketKinds::kPingThenRaw, &error));
                    HopAddressRecorder recorder;
                    ParallelTraceOptions trace_options;
                    trace_options.max_hops = 6;
                    trace_options.pings_per_hop = kProbes;
                    trace_options.max_wait_ms = 500;
                    KORVELIN_CHILD_CHECK(ParallelTrace(&recorder, nullptr, &trace_socket)
                                             .Trace(FromUtf8(target), trace_options));
                    KORVELIN_CHILD_CHECK(recorder.addresses.size() == 4);
                    KORVELIN_CHILD_CHECK(recorder.answers[2] == kProbes);
                    if (vary || trace_keeps_flow) {
                      KORVELIN_CHILD_CHECK(check_branches(recorder.addresses[2]) == 0);
                    }
                    KORVELIN_CHILD_CHECK(recorder.addresses[4] == std::set<std::string>{target});

                    LinuxProbeSocket monitor_socket(
                        MakeProbeProtocol(probe, IcmpSocketKinds::kPingThenRaw, &error));
                    MonitorOptions options;
                    std::vector<IpAddress> resolved;
                    KORVELIN_CHILD_CHECK(ResolveHost(target.c_str(), &resolved, &error));
                    options.destination = resolved.front();
                    options.max_hops = 6;
                    options.interval_ms = kMonitorMinIntervalMs;
                    options.timeout_ms = 300;
                    options.rounds = kProbes;
                    Monitor monitor(&monitor_socket, options, nullptr);
                    KORVELIN_CHILD_CHECK(monitor.Run({}, &error));
                    const MonitorSnapshot report = *monitor.Report();
                    KORVELIN_CHILD_CHECK(report.hops.size() == 4);
                    const MonitorHopStats& hop2 = report.hops[1].stats;
                    KORVELIN_CHILD_CHECK(hop2.received() == static_cast<uint64_t>(kProbes));
                    std::set<std::string> seen;
                    for (const MonitorHopStats::AddressCount& a : hop2.addresses()) {
                      std::fprintf(stderr, "  monitor: %s %llu\n", IpAddressText(a.address).c_str(),
                                   static_cast<unsigned long long>(a.count));
                      if (a.count > 0) seen.insert(IpAddressText(a.address));
                    }
                    KORVELIN_CHILD_CHECK(check_branches(seen) == 0);
                    KORVELIN_CHILD_CHECK(IpAddressText(report.hops[3].stats.last_address()) ==
                                         target);
                  }
                }
              }
              return 0;
            },
            /*fresh_netns=*/false, std::chrono::seconds(90)),
        0);
  }
}

// The monitor's path ends at a hop that answers unreachable: router 1 for the addresses it has
// no route for, router 3 for those behind it; the hop keeps what the answer said.
TEST_P(ChainKindTest, MonitorPathEndsAtTheHopThatAnswersUnreachable) {
  const Kind kind = GetParam();
  const struct {
    const char* destination;
    size_t hops;
    const char* from;
    UnreachableKind unreachable;
  } cases[] = {
      {"10.77.99.1", 1, "10.77.0.2", UnreachableKind::kNet},
      {"fd00:77:99::1", 1, "fd00:77::2", UnreachableKind::kNet},
      {"10.77.9.9", 4, "10.77.2.2", UnreachableKind::kHost},
      {"fd00:77:9::9", 4, "fd00:77:2::2", UnreachableKind::kHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(testing::RunInChild(
                  [&] {
                    KORVELIN_CHILD_CHECK(EnterClient());
                    LinuxProbeSocket socket(kind.kinds);
                    MonitorOptions options;
                    std::vector<IpAddress> addresses;
                    uint32_t error = 0;
                    KORVELIN_CHILD_CHECK(ResolveHost(c.destination, &addresses, &error));
                    options.destination = addresses.front();
                    options.interval_ms = 100;
                    options.timeout_ms = 300;
                    options.rounds = 3;
                    Monitor monitor(&socket, options, nullptr);
                    KORVELIN_CHILD_CHECK(monitor.Run({}, &error));
                    const MonitorSnapshotPtr report = monitor.Report();
                    KORVELIN_CHILD_CHECK(report->hops.size() == c.hops);
                    const MonitorHop& last = report->hops.back();
                    KORVELIN_CHILD_CHECK(last.unreachable.kind == c.unreachable);
                    KORVELIN_CHILD_CHECK(IpAddressText(last.stats.last_address()) == c.from);
                    KORVELIN_CHILD_CHECK(last.stats.received() == 3);
                    return 0;
                  },
                  /*fresh_netns=*/false),
              0);
  }
}

// korvelin-trace's monitor shows the marker in its table and the kind in JSON and CSV.
TEST_F(ChainTest, ConsoleMonitorShowsWhereThePathIsUnreachable) {
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--monitor", "2", "--interval", "100", "-w", "300", "-n"});
    return testing::RunTraceProgram(args, [&] { return EnterClient(); });
  };
  const testing::ProgramRun table = run({"10.77.99.1"});
  EXPECT_EQ(table.status, 1) << table.err;  // never reached
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 2u) << table.out;
  EXPECT_TRUE(lines[1].ends_with("10.77.0.2  !N")) << table.out;
  const testing::ProgramRun json = run({"--json", "fd00:77:9::9"});
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_NE(json.out.find("{\"hop\":4,\"address\":\"fd00:77:2::2\""), std::string::npos)
      << json.out;
  EXPECT_TRUE(
      json.out.ends_with(",\"unreachable\":\"host\",\"asn\":null,\"as_name\":null,"
                         "\"prefix\":null,\"country\":null,\"city\":null,"
                         "\"loss_kind\":null}]}\n"))
      << json.out;
  const testing::ProgramRun csv = run({"--csv", "10.77.9.9"});
  EXPECT_EQ(csv.status, 1) << csv.err;
  const std::vector<std::string> rows = Lines(csv.out);
  ASSERT_EQ(rows.size(), 5u) << csv.out;
  EXPECT_TRUE(rows[4].starts_with("4,10.77.2.2,")) << csv.out;
  EXPECT_NE(rows[4].find(",host,,,,,,,10.77.9.9,"), std::string::npos) << csv.out;
}

// The chain whose router 2 and target answer one probe in 30 s, as rate-limiting hosts do.
class RateLimitedChainTest : public ChainTest {
 protected:
  std::string ChainKind() const override { return "rate-limited"; }
};

class RateLimitedChainKindTest : public RateLimitedChainTest,
                                 public ::testing::WithParamInterface<Kind> {};

TEST_P(RateLimitedChainKindTest, HopsThatAnsweredTheirFirstPingAreShownAnswered) {
  // Router 2 and the target answer the first ping of their hop and not the second, which ends
  // the hop; their rows show that answer, and the target's answer still ends the trace.
  const Kind kind = GetParam();
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(EnterClient());
                  LinuxIcmpEchoProvider provider(kind.kinds);
                  ProviderIcmpLibrary library(&provider);
                  MemoryListView hops, messages;
                  KORVELIN_CHILD_CHECK(
                      RunTrace(&library, u"target.chain.test", 30, 400, 3, &hops, &messages));
                  const auto rows = hops.Rows();
                  KORVELIN_CHILD_CHECK(rows.size() == 4);
                  const char16_t* addresses[] = {u"10.77.0.2\n", u"10.77.1.2\n", u"10.77.2.2\n",
                                                 u"10.77.3.2\n"};
                  for (size_t i = 0; i < rows.size(); ++i) {
                    const std::u16string hop = u"  " + FromUtf8(std::to_string(i + 1)) + u" / ";
                    KORVELIN_CHILD_CHECK(StartsWith(rows[i].cells[0], hop));
                    KORVELIN_CHILD_CHECK(rows[i].cells[0].ends_with(u" ms"));
                    KORVELIN_CHILD_CHECK(rows[i].cells[1] == addresses[i]);
                  }
                  // 3 pings at hops 1 and 3, one each at hops 2 and 4.
                  const auto lines = messages.Rows();
                  KORVELIN_CHILD_CHECK(lines.size() == 1 + 8);
                  KORVELIN_CHILD_CHECK(
                      StartsWith(lines[0].cells[0], u"Ping-Result: 1, IP: 10.77.3.2, RTT: "));
                  return 0;
                },
                /*fresh_netns=*/false),
            0);
}

TEST_F(RateLimitedChainTest, ConsoleProgramShowsTheAnsweredRows) {
  std::string out;
  const std::string program = std::string(KORVELIN_BINARY_DIR) + "/cli/korvelin-trace";
  const int rc =
      RunProgram({Script(), "exec", prefix_, program, "-w", "400", "target.chain.test"}, &out);
  EXPECT_EQ(rc, 0);
  const std::vector<std::string> lines = Lines(out);
  const std::vector<std::string> expected = {
      "\t10.77.0.2\trouter1.chain.test",
      "\t10.77.1.2\trouter2.chain.test",
      "\t10.77.2.2\trouter3.chain.test",
      "\t10.77.3.2\ttarget.chain.test",
  };
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Times vary; each row is in the answered form with the hop's address and name.
    EXPECT_EQ(lines[i].rfind("  " + std::to_string(i + 1) + " / ", 0), 0u) << out;
    EXPECT_EQ(lines[i].find('*'), std::string::npos) << out;
    EXPECT_EQ(lines[i].substr(lines[i].find('\t')), expected[i]) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, RateLimitedChainKindTest,
                         ::testing::Values(Kind{"PingSocket", IcmpSocketKinds::kPingOnly},
                                           Kind{"RawSocket", IcmpSocketKinds::kRawOnly}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

// A host name with a non-ASCII letter resolves through the locale's character set, also when one
// locale category names a locale that is not installed.
TEST_F(ChainTest, ConsoleProgramResolvesANonAsciiName) {
  const std::vector<std::vector<std::pair<const char*, const char*>>> environments = {
      {{"LC_ALL", "C.UTF-8"}},
      {{"LANG", "en_US.UTF-8"}},
      {{"LANG", "de_DE.UTF-8"}, {"LC_CTYPE", "UTF-8"}},
  };
  for (const auto& environment : environments) {
    std::string names;
    for (const auto& [name, value] : environment) names += std::string(" ") + name + "=" + value;
    SCOPED_TRACE(names);
    const testing::ProgramRun run =
        testing::RunTraceProgram({"-w", "400", "-W", "250", "r\xC3\xB6.chain.test"}, [&] {
          for (const char* name :
               {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_TIME", "LANG", "LANGUAGE"}) {
            unsetenv(name);
          }
          for (const auto& [name, value] : environment) setenv(name, value, 1);
          return EnterClient();
        });
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out << run.err;
    EXPECT_NE(lines[3].find("\t10.77.3.2\ttarget.chain.test"), std::string::npos) << run.out;
  }
}

// The hexadecimal field `name` ("CapBnd", ...) of a /proc/PID/status text; ~0 when it is missing.
uint64_t StatusBits(const std::string& status, const std::string& name) {
  const size_t at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return ~uint64_t{0};
  return std::strtoull(status.c_str() + at + name.size() + 3, nullptr, 16);
}

// The rights of a running korvelin-trace, read from /proc/PID/status while its monitor runs in a
// network namespace of its own: as root, and as nobody from a copy given cap_net_raw+ep and
// started with inheritable capabilities. Either way it keeps cap_net_raw alone, nothing
// inheritable or ambient, and no_new_privs; the bounding set shrinks to cap_net_raw where the
// kernel lets it (a process holding cap_setpcap), else it stays as it was started.
TEST(ConsolePrivilegesTest, ARunningCopyHoldsCapNetRawAloneAndNoNewPrivs) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root to set a file capability and switch users";
  if (access("/usr/sbin/setcap", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs setcap (libcap2-bin) and setpriv (util-linux)";
  }
  ChildFolder folder;
  ASSERT_FALSE(folder.path.empty());
  ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
  const std::string copy = folder.path + "/korvelin-trace";
  std::filesystem::copy_file(testing::TraceProgramPath(), copy);
  folder.files.push_back(copy);
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  std::string out;
  ASSERT_EQ(RunProgram({"/usr/sbin/setcap", "cap_net_raw+ep", copy}, &out), 0) << out;

  const uint64_t own_bounding = StatusBits(ReadFileBytes("/proc/self/status"), "CapBnd");
  constexpr uint64_t kNetRaw = uint64_t{1} << 13;
  const struct {
    const char* name;
    std::vector<std::string> start;  // the words before the program's options
    uint64_t bounding;
  } cases[] = {
      {"root", {copy}, kNetRaw},
      {"nobody with cap_net_raw+ep and inheritable rights",
       {"/usr/bin/setpriv", "--inh-caps=+net_admin,+sys_admin", "--reuid=65534", "--regid=65534",
        "--clear-groups", copy},
       own_bounding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err_path = folder.path + "/err-" + std::to_string(&c - cases);
    folder.files.push_back(err_path);
    std::vector<std::string> words = c.start;
    words.insert(words.end(), {"--monitor", "--interval", "100", "-w", "250", "127.0.0.1"});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (err < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0) {
        _exit(126);
      }
      if (!testing::EnterFreshNetworkNamespace()) _exit(125);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The monitor's first line comes after the start-up's privilege steps.
    std::string status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline &&
           ReadFileBytes(err_path).find("Monitoring") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    status = ReadFileBytes("/proc/" + std::to_string(child) + "/status");
    kill(child, SIGINT);
    int wait_status = 0;
    for (int i = 0; i < 500 && waitpid(child, &wait_status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(child, &wait_status, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, &wait_status, 0);
    }
    ASSERT_NE(ReadFileBytes(err_path).find("Monitoring"), std::string::npos)
        << "the monitor did not start within 10 s:\n"
        << ReadFileBytes(err_path);
    EXPECT_NE(status.find("Uid:\t" + std::string(c.start.size() > 1 ? "65534" : "0")),
              std::string::npos)
        << status;
    EXPECT_EQ(StatusBits(status, "CapPrm"), kNetRaw) << status;
    EXPECT_EQ(StatusBits(status, "CapEff"), kNetRaw) << status;
    EXPECT_EQ(StatusBits(status, "CapInh"), 0u) << status;
    EXPECT_EQ(StatusBits(status, "CapAmb"), 0u) << status;
    EXPECT_EQ(StatusBits(status, "CapBnd"), c.bounding) << status;
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
  }
}

// Destinations that are no single host's address are refused before anything is sent, in every
// mode, with one clear line and the status of a usage error; a zone that names no interface is
// refused as an unknown interface name is. Run in a network namespace of its own with nothing
// in it, so that nothing could leave even if a probe were sent.
TEST(ConsoleTargetTest, AddressesOfNoSingleHostAreRefused) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  const struct {
    const char* host;
    int status;
    const char* line;
  } cases[] = {
      {"0.0.0.0", 2, "error: 0.0.0.0 is the unspecified address, not a host: nothing is sent\n"},
      {"::", 2, "error: :: is the unspecified address, not a host: nothing is sent\n"},
      {"224.0.0.1", 2, "error: 224.0.0.1 is a multicast address, not a host: nothing is sent\n"},
      {"ff02::1", 2, "error: ff02::1 is a multicast address, not a host: nothing is sent\n"},
      {"255.255.255.255", 2,
       "error: 255.255.255.255 is the broadcast address, not a host: nothing is sent\n"},
      {"::ffff:224.0.0.1", 2,
       "error: ::ffff:224.0.0.1 [224.0.0.1] is a multicast address, not a host: nothing is "
       "sent\n"},
      {"fe80::1%99999", 1, "error: Couldn't resolve host \"fe80::1%99999\"\n"},
      {"fe80::1%nosuchif", 1, "error: Couldn't resolve host \"fe80::1%nosuchif\"\n"},
  };
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--sequential"}, {"-p"}, {"--monitor", "1"}};
  for (const auto& c : cases) {
    for (const std::vector<std::string>& mode : modes) {
      std::vector<std::string> args = mode;
      args.insert(args.end(), {"-w", "250", c.host});
      SCOPED_TRACE(std::string(c.host) + (mode.empty() ? "" : " " + mode[0]));
      const testing::ProgramRun run = testing::RunTraceProgram(
          args, [] { return unshare(CLONE_NEWNET) == 0; }, std::chrono::seconds(10));
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_EQ(run.out, "");
      if (c.status == 2) {
        EXPECT_EQ(run.err, c.line);  // one line, also in the ping mode
      } else if (mode != std::vector<std::string>{"-p"}) {
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.line);
      } else {
        // The ping mode's own texts for a host that does not resolve.
        EXPECT_NE(run.err.find(c.host), std::string::npos) << run.err;
      }
    }
  }
}

// An IPv4 address written as IPv4-mapped IPv6 is traced, pinged and monitored over IPv4.
TEST_F(ChainTest, ConsoleProgramTracesAMappedAddressOverIpv4) {
  const std::vector<std::vector<std::string>> modes = {
      {"-w", "400", "-W", "250", "::ffff:10.77.3.2"},
      {"-w", "400", "-p", "::ffff:10.77.3.2"},
      {"-w", "400", "--monitor", "2", "--interval", "100", "::ffff:10.77.3.2"},
  };
  for (const std::vector<std::string>& args : modes) {
    SCOPED_TRACE(args[2]);
    const testing::ProgramRun run = testing::RunTraceProgram(args, [&] { return EnterClient(); });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("10.77.3.2"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("::ffff"), std::string::npos) << run.out;
    // The path's first router answers over IPv4 too (the ping mode shows the target alone).
    if (args[2] != "-p") EXPECT_NE(run.out.find("10.77.0.2"), std::string::npos) << run.out;
  }
}

// A router whose name (here from the client's hosts file; a name server could send the same)
// holds a colour escape, a bell and a backspace: every output of the console program shows them
// as '?', so nothing from the network can drive the terminal.
TEST_F(ChainTest, ConsoleOutputReplacesControlCharactersInNames) {
  const std::string evil = "router1\x1b[31m\x07\x08.chain.test";
  std::string hosts = ReadFileBytes("/etc/netns/" + prefix_ + "-c/hosts");
  for (size_t at; (at = hosts.find("router1.chain.test")) != std::string::npos;) {
    hosts.replace(at, std::strlen("router1.chain.test"), evil);
  }
  ChildFolder folder;
  const std::string evil_hosts = folder.Write("hosts", hosts);
  ASSERT_FALSE(evil_hosts.empty());
  const std::vector<std::string> runs[] = {
      {"-w", "400", "target.chain.test"},
      {"-w", "400", "--sequential", "target.chain.test"},
      {"-w", "400", "--monitor", "2", "--interval", "100", "target.chain.test"},
      {"-w", "400", "--monitor", "2", "--interval", "100", "--csv", "target.chain.test"},
  };
  for (const std::vector<std::string>& args : runs) {
    std::string line;
    for (const std::string& arg : args) line += " " + arg;
    SCOPED_TRACE(line);
    const testing::ProgramRun run = testing::RunTraceProgram(args, [&] {
      return EnterClient() &&
             mount(evil_hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    });
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string* stream : {&run.out, &run.err}) {
      for (const char c : {'\x1b', '\x07', '\x08'}) {
        EXPECT_EQ(stream->find(c), std::string::npos) << static_cast<int>(c) << " in\n" << *stream;
      }
    }
    EXPECT_NE(run.out.find("router1?[31m??.chain.test"), std::string::npos) << run.out;
  }
}

// The console monitor through the chain, in each report format: the silent router lost in
// every round, the others answering, the names from the client's hosts file.
TEST_F(ChainTest, ConsoleMonitorReportsInEachFormat) {
  const auto enter = [this] { return EnterClient(); };
  const std::vector<std::string> common = {"--monitor", "5", "--interval", "100", "-w", "400"};
  auto run = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("target.chain.test");
    return testing::RunTraceProgram(args, enter);
  };
  {
    const testing::ProgramRun table = run({});
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = Lines(table.out);
    ASSERT_EQ(lines.size(), 5u) << table.out;
    EXPECT_EQ(lines[0].rfind("Nr.  Loss %  Sent", 0), 0u) << table.out;
    EXPECT_EQ(lines[1].rfind("  1     0.0     5", 0), 0u) << table.out;
    // An empty unreachable marker column between the address and the name.
    EXPECT_TRUE(lines[1].ends_with("10.77.0.2     router1.chain.test")) << table.out;
    EXPECT_EQ(lines[2].rfind("  2   100.0     5", 0), 0u) << table.out;
    EXPECT_TRUE(lines[4].ends_with("10.77.3.2     target.chain.test")) << table.out;
    EXPECT_NE(
        table.err.find("info: Monitoring target.chain.test [10.77.3.2], a round every 100 ms"),
        std::string::npos)
        << table.err;
  }
  {
    const testing::ProgramRun json = run({"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(
        json.out.rfind("{\"host\":\"target.chain.test\",\"target\":\"10.77.3.2\",\"rounds\":5,"
                       "\"interval_ms\":100,\"started\":\"",
                       0),
        0u)
        << json.out;
    // The start in ISO 8601 with the offset, then the version, the probes and the hops.
    EXPECT_NE(
        json.out.find(
            "\",\"version\":\"" + ProgramVersion() +
            "\",\"protocol\":\"icmp\",\"port\":null,\"hops\":[{\"hop\":1,\"address\":\"10.77.0.2\","
            "\"name\":\"router1.chain.test\",\"sent\":5,\"received\":5,"),
        std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"hop\":2,\"address\":null,\"name\":null,\"sent\":5,\"received\":0,"
                            "\"loss_percent\":100.0,\"last_ms\":null,\"avg_ms\":null,"
                            "\"best_ms\":null,\"worst_ms\":null,\"stdev_ms\":null,"
                            "\"jitter_ms\":null,\"unreachable\":null,\"asn\":null,"
                            "\"as_name\":null,\"prefix\":null,\"country\":null,"
                            "\"city\":null,\"loss_kind\":null}"),
              std::string::npos)
        << json.out;
    EXPECT_TRUE(json.out.ends_with("}]}\n")) << json.out;
  }
  {
    const testing::ProgramRun csv = run({"--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> lines = Lines(csv.out);
    ASSERT_EQ(lines.size(), 5u) << csv.out;
    EXPECT_EQ(lines[0],
              "hop,address,name,sent,received,loss_percent,last_ms,avg_ms,best_ms,worst_ms,"
              "stdev_ms,jitter_ms,unreachable,asn,as_name,prefix,country,city,loss_kind,host,"
              "started,version,protocol,port");
    EXPECT_EQ(lines[1].rfind("1,10.77.0.2,router1.chain.test,5,5,0.0,", 0), 0u) << csv.out;
    EXPECT_EQ(lines[2].rfind("2,,,5,0,100.0,,,,,,,,,,,,,,target.chain.test,", 0), 0u) << csv.out;
    EXPECT_EQ(lines[4].rfind("4,10.77.3.2,target.chain.test,5,5,0.0,", 0), 0u) << csv.out;
  }
}

// The console monitor over IPv6 when asked: the addresses in their standard text, the silent
// router lost, the path ending at the target's hop.
TEST_F(ChainTest, ConsoleMonitorOverIpv6WhenAsked) {
  const testing::ProgramRun json = testing::RunTraceProgram(
      {"--monitor", "5", "-6", "--json", "--interval", "100", "-w", "400", "target.chain.test"},
      [this] { return EnterClient(); });
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(
      json.out.rfind("{\"host\":\"target.chain.test\",\"target\":\"fd00:77:3::2\",\"rounds\":5,"
                     "\"interval_ms\":100,\"started\":\"",
                     0),
      0u)
      << json.out;
  EXPECT_NE(json.out.find("null,\"hops\":[{\"hop\":1,\"address\":\"fd00:77::2\","
                          "\"name\":\"router1.chain.test\",\"sent\":5,\"received\":5,"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"hop\":2,\"address\":null,\"name\":null,\"sent\":5,\"received\":0,"),
            std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find("{\"hop\":3,\"address\":\"fd00:77:2::2\",\"name\":\"router3.chain.test\","),
      std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find("{\"hop\":4,\"address\":\"fd00:77:3::2\",\"name\":\"target.chain.test\","),
      std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find("{\"hop\":5,"), std::string::npos) << json.out;
  EXPECT_TRUE(json.out.ends_with("}]}\n")) << json.out;
  EXPECT_NE(
      json.err.find("info: Monitoring target.chain.test [fd00:77:3::2], a round every 100 ms"),
      std::string::npos)
      << json.err;
}

// Without a number of rounds the monitor runs until SIGINT, which prints the report so far.
// What a console monitor run that was ended by signals left.
struct SignalledRun {
  bool ended = false;  // within the deadline after the last signal
  int status = -1;     // waitpid's status
  int64_t end_ms = 0;  // from the first signal to the end
  int most_threads = 0;
  std::string out, err;
};

// The threads of process `pid` (/proc/PID/status); 0 when it cannot be read.
int ThreadsOf(const std::string& pid) {
  std::string status;
  if (FILE* file = std::fopen(("/proc/" + pid + "/status").c_str(), "r")) {
    char buffer[4096];
    status.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
    std::fclose(file);
  }
  const size_t at = status.find("\nThreads:");
  return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 9);
}

// The open descriptors of process `pid`.
int DescriptorsOf(const std::string& pid) {
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + pid + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// For a child in the client: /etc/resolv.conf names a name server on the client's loopback that
// never answers (a bound socket nobody reads, left open in the process for its lifetime), so
// every reverse look-up of an address the hosts file does not know waits for it. Returns the
// socket, -1 on failure.
int SilentNameServer(const std::string& resolv_conf) {
  if (!testing::BringLoopbackUp()) return -1;
  {
    FILE* file = std::fopen(resolv_conf.c_str(), "w");
    if (file == nullptr) return -1;
    std::fputs("nameserver 127.0.0.1\n", file);
    std::fclose(file);
  }
  if (mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return -1;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);  // inherited by a program the child runs
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return -1;
  }
  return fd;
}

class ConsoleMonitorChainTest : public ChainTest {
 protected:
  // Runs korvelin-trace `args` in the client, waits for its first rounds and `run_ms` more, then
  // sends `signals` (a second one once the report is out) and waits up to 8 s for its end.
  // `silent_names`: with the silent name server.
  SignalledRun RunUntilSignals(const std::vector<std::string>& args,
                               const std::vector<int>& signals, int run_ms, bool silent_names) {
    SignalledRun run;
    char out_path[] = "/tmp/korvelin-monitor-out-XXXXXX";
    char err_path[] = "/tmp/korvelin-monitor-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) return run;
    unlink(out_path);
    unlink(err_path);
    const std::string resolv_conf = "/tmp/korvelin-resolv-" + prefix_;
    const std::string program = testing::TraceProgramPath();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
      if (!EnterClient()) _exit(125);
      if (silent_names && SilentNameServer(resolv_conf) < 0) _exit(125);
      dup2(out_fd, STDOUT_FILENO);
      dup2(err_fd, STDERR_FILENO);
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    const std::string pid_text = std::to_string(pid);
    auto wait_until = [&](auto done, std::chrono::milliseconds limit) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (!done() && std::chrono::steady_clock::now() < deadline) {
        run.most_threads = std::max(run.most_threads, ThreadsOf(pid_text));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return done();
    };
    wait_until(
        [&] { return testing::ReadAll(err_fd).find("info: Monitoring") != std::string::npos; },
        std::chrono::seconds(5));
    wait_until([] { return false; }, std::chrono::milliseconds(run_ms));
    const auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    pid_t done = 0;
    for (size_t i = 0; i < signals.size(); ++i) {
      if (i > 0) {
        wait_until([&] { return !testing::ReadAll(out_fd).empty(); }, std::chrono::seconds(5));
      }
      kill(pid, signals[i]);
    }
    run.ended =
        wait_until([&] { return done == pid || (done = waitpid(pid, &status, WNOHANG)) == pid; },
                   std::chrono::seconds(8));
    run.end_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - signalled)
                     .count();
    if (!run.ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    run.status = status;
    run.out = testing::ReadAll(out_fd);
    run.err = testing::ReadAll(err_fd);
    close(out_fd);
    close(err_fd);
    std::remove(resolv_conf.c_str());
    return run;
  }

  // The target answers no echo; a peer there answers every probe that reaches it with a time
  // exceeded from a new random address.
  bool StartRandomSourceResponder(BackgroundProgram* responder) {
    std::string out;
    return RunProgram({"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-t", "sysctl", "-qw",
                       "net.ipv4.icmp_echo_ignore_all=1"},
                      &out) == 0 &&
           responder->Start(
               {"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-t",
                std::string(KORVELIN_BINARY_DIR) + "/testing/random_source_responder"});
  }
};

// SIGINT (Ctrl+C), SIGTERM (timeout, kill, service managers) and SIGHUP (a closed terminal) each
// end the monitor with the report of the rounds so far and status 0.
TEST_F(ConsoleMonitorChainTest, EachEndSignalPrintsTheReportSoFar) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const SignalledRun run =
        RunUntilSignals({"--monitor", "--csv", "--interval", "100", "-w", "400", "10.77.3.2"},
                        {signal_number}, 550, /*silent_names=*/false);
    ASSERT_TRUE(run.ended) << "waited 8 s for korvelin-trace to end after the signal\n" << run.err;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    // Some rounds ran: hop 1 has sent and answered at least a few.
    const std::string& first = lines[1];
    ASSERT_EQ(first.rfind("1,10.77.0.2,", 0), 0u) << run.out;
    const int sent = std::atoi(first.substr(first.find(',', first.find(',', 2) + 1) + 1).c_str());
    EXPECT_GE(sent, 3) << run.out;
  }
}

// Every probe beyond the last router answered from a new random address, and a name server that
// never answers: the look-ups stay on the pool (the program's threads stay within the main
// thread and the pool's), the end after SIGTERM waits only for the bounded look-ups under way,
// and a second signal ends the program at once, after the report.
TEST_F(ConsoleMonitorChainTest,
       BoundedLookUpsAndASecondSignalWhenEveryProbeAnswersFromANewAddress) {
  BackgroundProgram responder;
  ASSERT_TRUE(StartRandomSourceResponder(&responder));
  const std::vector<std::string> args = {"--monitor", "--interval", "100",
                                         "-w",        "1000",       "10.77.3.2"};
  // Look-ups start in step with the rounds and each takes the name server's second: half way
  // through one, some are under way at the signal.
  const SignalledRun once = RunUntilSignals(args, {SIGTERM}, 2500, /*silent_names=*/true);
  std::fprintf(stderr, "threads at most %d, ended %lld ms after SIGTERM\n", once.most_threads,
               static_cast<long long>(once.end_ms));
  ASSERT_TRUE(once.ended) << once.err;
  ASSERT_TRUE(WIFEXITED(once.status)) << once.err;
  // The report is out; the destination itself never answered.
  EXPECT_EQ(WEXITSTATUS(once.status), kExitNotReached) << once.err;
  EXPECT_GT(once.most_threads, 1);  // the pool was busy
  EXPECT_LE(once.most_threads, 1 + LookupPool::kMaxThreads + kSanitizerThreads);
  // One name server, asked once for a second: the look-ups under way end within about that.
  EXPECT_LT(once.end_ms, 3000);
  const std::vector<std::string> lines = Lines(once.out);
  ASSERT_EQ(lines.size(), 31u) << once.out;  // the header and the hop limit's 30 hops
  EXPECT_NE(lines[4].find("10.77."), std::string::npos) << once.out;

  const SignalledRun twice = RunUntilSignals(args, {SIGTERM, SIGTERM}, 1500, true);
  ASSERT_TRUE(twice.ended) << twice.err;
  ASSERT_TRUE(WIFSIGNALED(twice.status)) << twice.err;
  EXPECT_EQ(WTERMSIG(twice.status), SIGTERM);
  EXPECT_EQ(Lines(twice.out).size(), 31u) << twice.out;  // the report was out before
}

// The same in the monitor's own process: threads and descriptors stay flat round after round
// while new addresses keep coming, and the cache keeps to its bound.
TEST_F(ConsoleMonitorChainTest, LookUpsKeepThreadsAndDescriptorsFlat) {
  BackgroundProgram responder;
  ASSERT_TRUE(StartRandomSourceResponder(&responder));
  const std::string resolv_conf = "/tmp/korvelin-resolv-" + prefix_;
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(EnterClient());
                  const int name_server = SilentNameServer(resolv_conf);
                  KORVELIN_CHILD_CHECK(name_server >= 0);
                  LimitReverseLookupWait(1000);
                  const int threads_before = ThreadsOf("self");
                  const int fds_before = DescriptorsOf("self");
                  int most_threads = 0, most_fds = 0;
                  size_t addresses = 0;
                  {
                    LinuxProbeSocket socket;
                    HopNameCache names(nullptr, 1000);
                    MonitorOptions options;
                    options.destination = IpAddress::V4(Ip("10.77.3.2"));
                    options.interval_ms = 100;
                    options.timeout_ms = 300;
                    options.rounds = 40;
                    Monitor monitor(&socket, options, &names);
                    uint32_t error = 0;
                    KORVELIN_CHILD_CHECK(monitor.Run(
                        [&](const MonitorSnapshotPtr& snapshot) {
                          most_threads = std::max(most_threads, ThreadsOf("self"));
                          most_fds = std::max(most_fds, DescriptorsOf("self"));
                          for (const MonitorHop& hop : snapshot->hops)
                            addresses += hop.stats.addresses().size();
                        },
                        &error));
                    KORVELIN_CHILD_CHECK(names.size() <= HopNameCache::kMaxEntries);
                  }
                  const auto join_start = std::chrono::steady_clock::now();
                  LookupPool::Shared().Shutdown();
                  const auto join_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - join_start)
                                           .count();
                  std::fprintf(stderr,
                               "threads %d -> at most %d, descriptors %d -> at most %d, "
                               "addresses seen in reports %zu, pool joined in %lld ms\n",
                               threads_before, most_threads, fds_before, most_fds, addresses,
                               static_cast<long long>(join_ms));
                  KORVELIN_CHILD_CHECK(addresses > 1000);  // new addresses kept coming
                  KORVELIN_CHILD_CHECK(most_threads <= threads_before + LookupPool::kMaxThreads +
                                                           kSanitizerThreads);
                  // The probe socket, and one name server socket per look-up at most.
                  KORVELIN_CHILD_CHECK(most_fds <= fds_before + 2 + LookupPool::kMaxThreads);
                  KORVELIN_CHILD_CHECK(join_ms < 3000);
                  KORVELIN_CHILD_CHECK(ThreadsOf("self") <= threads_before + kSanitizerThreads);
                  close(name_server);
                  return 0;
                },
                /*fresh_netns=*/false, std::chrono::seconds(30)),
            0);
  std::remove(resolv_conf.c_str());
}

// Where no route leads on, the trace ends at once: router 1 has none for 10.77.99.0/24 and
// fd00:77:99::/64 and says so to the request of hop 1 itself (one row with its address, one
// error line with the code); and once the client has no routes, the request cannot leave the
// machine, which is no time-out (one row and one error line with the system's reason).
TEST_P(ChainKindTest, TraceEndsAtOnceWhereNoRouteLeadsOn) {
  const Kind kind = GetParam();
  const struct {
    bool client_routes;
    const char16_t* host;
    bool ok;
    const char16_t* row;
    const char16_t* address;
    const char16_t* line;
  } cases[] = {
      {true, u"10.77.99.1", true, u"  1 / * | * | * Network unreachable\n", u"10.77.0.2\n",
       u"Network unreachable from 10.77.0.2 (ICMP code 0)"},
      {true, u"fd00:77:99::1", true, u"  1 / * | * | * Network unreachable\n", u"fd00:77::2\n",
       u"Network unreachable from fd00:77::2 (ICMPv6 code 0)"},
      {false, u"10.77.3.2", false,
       u"  1 / * | * | * Sending packet failed. Network is unreachable\n", u"",
       u"Sending to 10.77.3.2 failed: Network is unreachable"},
      {false, u"fd00:77:3::2", false,
       u"  1 / * | * | * Sending packet failed. Network is unreachable\n", u"",
       u"Sending to fd00:77:3::2 failed: Network is unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.host));
    if (!c.client_routes) ASSERT_TRUE(RemoveClientRoutes());
    EXPECT_EQ(testing::RunInChild(
                  [&] {
                    KORVELIN_CHILD_CHECK(EnterClient());
                    LinuxIcmpEchoProvider provider(kind.kinds);
                    ProviderIcmpLibrary library(&provider);
                    MemoryListView hops, messages;
                    const int64_t start = MonotonicMicros();
                    KORVELIN_CHILD_CHECK(
                        RunTrace(&library, c.host, 30, 2000, 3, &hops, &messages) == c.ok);
                    // No time-out was waited for.
                    KORVELIN_CHILD_CHECK(MonotonicMicros() - start < 1000000);
                    const auto rows = hops.Rows();
                    KORVELIN_CHILD_CHECK(rows.size() == 1);
                    KORVELIN_CHILD_CHECK(rows[0].cells[0] == c.row);
                    KORVELIN_CHILD_CHECK(rows[0].cells[1] == c.address);
                    const auto lines = messages.Rows();
                    KORVELIN_CHILD_CHECK(lines.size() == 2);  // the error and "Tracing to"
                    KORVELIN_CHILD_CHECK(lines[0].image == kImageError);
                    KORVELIN_CHILD_CHECK(lines[0].cells[0] == c.line);
                    return 0;
                  },
                  /*fresh_netns=*/false),
              0);
  }
}

// korvelin-trace's exit status for every way a run ends, with what it prints; run in the client
// as root (ping sockets), the no-socket case as nobody with ping sockets refused, the send
// failures once the client's routes are gone.
TEST_F(ChainTest, ConsoleProgramExitStatusOfEveryEnd) {
  const ProgramCopy copy;
  ASSERT_FALSE(copy.program.empty());
  const std::string& program = copy.program;
  enum Setup { kAsRoot, kWithoutRoutes, kAsNobodyWithoutPingSockets };
  const struct {
    const char* what;
    Setup setup;
    std::vector<std::string> args;
    int status;
    std::string out;  // the last line of standard output; "*" for any
  } cases[] = {
      {"trace reached", kAsRoot, {"-n", "-w", "400", "target.chain.test"}, 0, "*"},
      {"net unreachable at hop 1",
       kAsRoot,
       {"-n", "10.77.99.1"},
       1,
       "  1 / * | * | * Network unreachable !N\t10.77.0.2\t"},
      {"host unreachable behind router 3",
       kAsRoot,
       {"-w", "400", "-n", "10.77.9.9"},
       1,
       "  4 / * | * | * Host unreachable !H\t10.77.2.2\t"},
      {"IPv6 address unreachable",
       kAsRoot,
       {"-w", "400", "-n", "fd00:77:9::9"},
       1,
       "  4 / * | * | * Host unreachable !H\tfd00:77:2::2\t"},
      {"IPv6 no route at hop 1",
       kAsRoot,
       {"-n", "fd00:77:99::1"},
       1,
       "  1 / * | * | * Network unreachable !N\tfd00:77::2\t"},
      {"hop by hop, host unreachable",
       kAsRoot,
       {"--sequential", "-w", "400", "-n", "10.77.9.9"},
       1,
       "  4 / * | * | * Host unreachable !H\t10.77.2.2\t"},
      {"hop by hop, reached", kAsRoot, {"--sequential", "-w", "400", "target.chain.test"}, 0, "*"},
      {"usage", kAsRoot, {"-w"}, 2, ""},
      {"ping answered", kAsRoot, {"-p", "target.chain.test"}, 0, "*"},
      {"ping unreachable", kAsRoot, {"-p", "10.77.9.9"}, 1, ""},
      {"monitor reached",
       kAsRoot,
       {"--monitor", "2", "--interval", "100", "-w", "300", "-n", "target.chain.test"},
       0,
       "*"},
      {"monitor unreachable",
       kAsRoot,
       {"--monitor", "2", "--interval", "100", "-w", "300", "-n", "10.77.99.1"},
       1,
       "*"},
      {"no socket", kAsNobodyWithoutPingSockets, {"-n", "target.chain.test"}, 4, ""},
      {"no socket for ping", kAsNobodyWithoutPingSockets, {"-p", "target.chain.test"}, 4, ""},
      {"trace send failed", kWithoutRoutes, {"-n", "target.chain.test"}, 3, ""},
      {"IPv6 send failed", kWithoutRoutes, {"-n", "-6", "target.chain.test"}, 3, ""},
      {"ping send failed", kWithoutRoutes, {"-p", "target.chain.test"}, 3, ""},
      {"hop by hop, send failed", kWithoutRoutes, {"--sequential", "target.chain.test"}, 3, ""},
      {"monitor, send failed",
       kWithoutRoutes,
       {"--monitor", "1", "-n", "target.chain.test"},
       1,
       "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setup == kWithoutRoutes) ASSERT_TRUE(RemoveClientRoutes());
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    const int status = testing::RunInChild(
        [&] {
          KORVELIN_CHILD_CHECK(EnterClient());
          if (c.setup == kAsNobodyWithoutPingSockets) {
            // The namespace's own setting, in a child namespace so that the chain keeps its own.
            KORVELIN_CHILD_CHECK(unshare(CLONE_NEWNET) == 0);
            KORVELIN_CHILD_CHECK(
                testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
            KORVELIN_CHILD_CHECK(DropToNobody());
          }
          setenv("LC_ALL", "C", 1);
          const int rc = RunProgram(argv, &out);
          std::fprintf(stderr, "%s: status %d, stdout:\n%s", c.what, rc, out.c_str());
          KORVELIN_CHILD_CHECK(rc == c.status);
          if (c.out == "*") {
            KORVELIN_CHILD_CHECK(!out.empty());
          } else if (c.out.empty()) {
            KORVELIN_CHILD_CHECK(out.empty());
          } else {
            const std::vector<std::string> lines = Lines(out);
            KORVELIN_CHILD_CHECK(!lines.empty() && lines.back() == c.out);
          }
          return 0;
        },
        /*fresh_netns=*/false);
    EXPECT_EQ(status, 0);
  }
}

class Clean6ChainTest : public ChainTest {
 protected:
  std::string ChainKind() const override { return "clean6"; }
};

// A real route change under a running monitor: a shortcut from the client to router 4 makes the
// target three hops away, and removing it makes it six again. The monitor cuts the path once
// three rounds in a row ended at hop 3, grows it back as soon as router 3 answers where the target
// was, counts both as route changes and shows no hop as lost for it.
TEST_F(Clean6ChainTest, MonitorFollowsARouteChangeBothWays) {
  const std::string c = prefix_ + "-c", r4 = prefix_ + "-r4", r5 = prefix_ + "-r5";
  auto ip = [](std::vector<std::string> args) {
    std::string out;
    args.insert(args.begin(), {"/usr/bin/env", "ip"});
    return RunProgram(args, &out) == 0;
  };
  // The shortcut's link, with the way back from the target's side; no route uses it yet.
  ASSERT_TRUE(
      ip({"-n", c, "link", "add", "sc-r4", "type", "veth", "peer", "name", "sc-c", "netns", r4}));
  ASSERT_TRUE(ip({"-n", c, "addr", "add", "10.77.250.1/30", "dev", "sc-r4"}));
  ASSERT_TRUE(ip({"-n", r4, "addr", "add", "10.77.250.2/30", "dev", "sc-c"}));
  ASSERT_TRUE(ip({"-n", c, "link", "set", "sc-r4", "up"}));
  ASSERT_TRUE(ip({"-n", r4, "link", "set", "sc-c", "up"}));
  ASSERT_TRUE(ip({"-n", r5, "route", "add", "10.77.250.0/30", "via", "10.77.4.1"}));
  const std::vector<std::string> shortcut = {"-n",           c,     "route",      "add",
                                             "10.77.5.0/24", "via", "10.77.250.2"};
  std::vector<std::string> back = shortcut;
  back[3] = "del";
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            LinuxProbeSocket socket;
            MonitorOptions options;
            options.destination = IpAddress::V4(Ip("10.77.5.2"));
            options.interval_ms = 100;
            options.timeout_ms = 300;
            options.rounds = 45;
            Monitor monitor(&socket, options, nullptr);
            int reports = 0;
            bool changed = true;
            MonitorSnapshotPtr before, shorter;
            uint32_t error = 0;
            KORVELIN_CHILD_CHECK(monitor.Run(
                [&](const MonitorSnapshotPtr& snapshot) {
                  ++reports;
                  if (reports == 10) {
                    before = snapshot;
                    changed = changed && ip(shortcut);
                  }
                  if (reports == 28) {
                    shorter = snapshot;
                    changed = changed && ip(back);
                  }
                },
                &error));
            KORVELIN_CHILD_CHECK(changed && before && shorter);
            const MonitorSnapshotPtr after = monitor.Report();
            auto show = [](const char* when, const MonitorSnapshot& snapshot) {
              std::fprintf(stderr, "%s: %zu hops, %llu changes (latest in round %llu)\n", when,
                           snapshot.hops.size(),
                           static_cast<unsigned long long>(snapshot.path_changes),
                           static_cast<unsigned long long>(snapshot.last_path_change_round));
              for (const MonitorHop& hop : snapshot.hops) {
                std::fprintf(stderr, "  hop %d: %s sent %llu lost %llu addresses %zu\n", hop.hop,
                             IpAddressText(hop.stats.last_address()).c_str(),
                             static_cast<unsigned long long>(hop.stats.sent()),
                             static_cast<unsigned long long>(hop.stats.lost()),
                             hop.stats.addresses().size());
              }
            };
            show("before", *before);
            show("shorter", *shorter);
            show("after", *after);
            KORVELIN_CHILD_CHECK(before->hops.size() == 6 && before->path_changes == 0);
            KORVELIN_CHILD_CHECK(shorter->hops.size() == 3 && shorter->path_changes == 1);
            KORVELIN_CHILD_CHECK(IpAddressText(shorter->hops[0].stats.last_address()) ==
                                 "10.77.250.2");
            KORVELIN_CHILD_CHECK(IpAddressText(shorter->hops[2].stats.last_address()) ==
                                 "10.77.5.2");
            KORVELIN_CHILD_CHECK(after->hops.size() == 6 && after->path_changes == 2);
            KORVELIN_CHILD_CHECK(IpAddressText(after->hops[0].stats.last_address()) == "10.77.0.2");
            KORVELIN_CHILD_CHECK(IpAddressText(after->hops[5].stats.last_address()) == "10.77.5.2");
            // The change shows in the addresses, not as loss.
            KORVELIN_CHILD_CHECK(after->hops[0].stats.addresses().size() == 2);
            for (const MonitorSnapshotPtr& snapshot : {before, shorter, after}) {
              for (const MonitorHop& hop : snapshot->hops)
                KORVELIN_CHILD_CHECK(hop.stats.lost() <= 1);
            }
            return 0;
          },
          /*fresh_netns=*/false, std::chrono::seconds(30)),
      0);
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, ChainKindTest,
                         ::testing::Values(Kind{"PingSocket", IcmpSocketKinds::kPingOnly},
                                           Kind{"RawSocket", IcmpSocketKinds::kRawOnly}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace korvelin
