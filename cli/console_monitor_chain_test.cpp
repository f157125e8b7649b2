// korvelin-trace's monitor as a user runs it, through the namespace chain of
// testing/chain_fixture.h: its reports in each format, both families, a balanced hop, the ends
// by signal and the bounds of its look-ups.
#include <algorithm>
#include <regex>

#include "testing/chain_fixture.h"

namespace korvelin {
namespace {

using namespace chain_test;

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
  // The unreachable hop's answers, all from the one router.
  EXPECT_NE(json.out.find(",\"unreachable\":\"host\",\"asn\":null,\"as_name\":null,"
                          "\"prefix\":null,\"country\":null,\"city\":null,"
                          "\"loss_kind\":null,\"addresses\":[{\"address\":\"fd00:77:2::2\","
                          "\"received\":"),
            std::string::npos)
      << json.out;
  EXPECT_TRUE(json.out.ends_with("}]}]}\n")) << json.out;
  const testing::ProgramRun csv = run({"--csv", "10.77.9.9"});
  EXPECT_EQ(csv.status, 1) << csv.err;
  const std::vector<std::string> rows = Lines(csv.out);
  ASSERT_EQ(rows.size(), 5u) << csv.out;
  EXPECT_TRUE(rows[4].starts_with("4,10.77.2.2,")) << csv.out;
  EXPECT_NE(rows[4].find(",host,,,,,,,10.77.9.9,"), std::string::npos) << csv.out;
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
                            "\"city\":null,\"loss_kind\":null,\"addresses\":[]}"),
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
              "started,version,protocol,port,addresses");
    EXPECT_EQ(lines[1].rfind("1,10.77.0.2,router1.chain.test,5,5,0.0,", 0), 0u) << csv.out;
    EXPECT_EQ(lines[2].rfind("2,,,5,0,100.0,,,,,,,,,,,,,,target.chain.test,", 0), 0u) << csv.out;
    EXPECT_EQ(lines[4].rfind("4,10.77.3.2,target.chain.test,5,5,0.0,", 0), 0u) << csv.out;
    // Every address with its answers, after the run's fields; none for the silent hop.
    EXPECT_TRUE(lines[1].ends_with(",icmp,,10.77.0.2:5")) << csv.out;
    EXPECT_TRUE(lines[2].ends_with(",icmp,,")) << csv.out;
    EXPECT_TRUE(lines[4].ends_with(",icmp,,10.77.3.2:5")) << csv.out;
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

// The lines of a monitor table that begin a hop (its number first); the lines of a hop's further
// addresses and the header are not counted.
size_t HopRows(const std::vector<std::string>& lines) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.size() > 3 && line[2] >= '0' && line[2] <= '9';
  }));
}

// The chain whose hop 2 router 1 balances per flow (see the script's "multipath"), monitored with
// UDP probes whose flow varies per probe: hop 2 answers from both branches. With 24 rounds a run
// sees one branch only with a chance of 2 * 2^-24.
class ConsoleMultipathTest : public ChainTest {
 protected:
  std::string ChainKind() const override { return "multipath"; }
  testing::ProgramRun Monitor(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"--monitor", "24", "--interval", "100", "-w", "300", "-n", "-U", "--flow=vary"});
    return testing::RunTraceProgram(
        args, [this] { return EnterClient(); }, std::chrono::seconds(30));
  }
};

// JSON: both branches with their answers, which add up to the hop's, the latest as "address";
// the table: the branch not on the hop's row on a line of its own below it.
TEST_F(ConsoleMultipathTest, MonitorReportsListBothBranchesOfTheBalancedHop) {
  const testing::ProgramRun json = Monitor({"--json", "10.77.3.2"});
  ASSERT_EQ(json.status, 0) << json.err;
  const size_t hop2 = json.out.find("{\"hop\":2,");
  const size_t hop3 = json.out.find("{\"hop\":3,");
  ASSERT_TRUE(hop2 != std::string::npos && hop3 != std::string::npos) << json.out;
  const std::string object = json.out.substr(hop2, hop3 - hop2);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(object, match,
                                std::regex("\"address\":\"([0-9.]+)\".*?\"received\":([0-9]+),")))
      << object;
  const std::string latest = match[1];
  const int received = std::stoi(match[2]);
  const size_t list = object.find("\"addresses\":[");
  ASSERT_NE(list, std::string::npos) << object;
  const std::string items = object.substr(list);
  const std::regex item("\\{\"address\":\"([0-9.]+)\",\"received\":([0-9]+)\\}");
  std::set<std::string> branches;
  int answers = 0;
  for (auto it = std::sregex_iterator(items.begin(), items.end(), item);
       it != std::sregex_iterator(); ++it) {
    branches.insert((*it)[1]);
    answers += std::stoi((*it)[2]);
  }
  EXPECT_EQ(branches, (std::set<std::string>{"10.77.1.2", "10.77.11.2"})) << object;
  EXPECT_EQ(answers, received) << object;
  EXPECT_EQ(branches.count(latest), 1u) << object;

  const testing::ProgramRun table = Monitor({"-6", "fd00:77:3::2"});
  ASSERT_EQ(table.status, 0) << table.err;
  // "Probes: ...", the header, hop 1, hop 2 and its other branch, then hop 3 (router 3 may answer
  // from the address of either branch's link too).
  const std::vector<std::string> lines = Lines(table.out);
  EXPECT_EQ(HopRows(lines), 4u) << table.out;
  ASSERT_GE(lines.size(), 6u) << table.out;
  ASSERT_EQ(lines[3].rfind("  2 ", 0), 0u) << table.out;
  const bool first_on_row = lines[3].ends_with("  fd00:77:1::2");
  EXPECT_TRUE(first_on_row || lines[3].ends_with("  fd00:77:11::2")) << table.out;
  const size_t column = lines[3].rfind("fd00:");
  EXPECT_EQ(lines[4], std::string(column, ' ') + (first_on_row ? "fd00:77:11::2" : "fd00:77:1::2"))
      << table.out;
  EXPECT_EQ(lines[5].rfind("  3 ", 0), 0u) << table.out;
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
  // The header and the hop limit's 30 hops, the hops with their further addresses below them.
  ASSERT_FALSE(lines.empty()) << once.out;
  EXPECT_EQ(lines[0].rfind("Nr.", 0), 0u) << once.out;
  EXPECT_EQ(HopRows(lines), 30u) << once.out;
  EXPECT_NE(lines[4].find("10.77."), std::string::npos) << once.out;
  EXPECT_LE(lines.size(), 31u + 30u * (MonitorHopStats::kMaxAddresses - 1)) << once.out;

  const SignalledRun twice = RunUntilSignals(args, {SIGTERM, SIGTERM}, 1500, true);
  ASSERT_TRUE(twice.ended) << twice.err;
  ASSERT_TRUE(WIFSIGNALED(twice.status)) << twice.err;
  EXPECT_EQ(WTERMSIG(twice.status), SIGTERM);
  EXPECT_EQ(HopRows(Lines(twice.out)), 30u) << twice.out;  // the report was out before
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

}  // namespace
}  // namespace korvelin
