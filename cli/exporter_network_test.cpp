// korvelin-trace --serve on the namespace chain: a real Prometheus server scrapes it and its HTTP
// API shows the lossy router's loss and the destination's round-trip time; promtool reads the
// exposition; malformed requests, a trickling client, a hundred connections and a targets file
// with garbage leave it answering with its memory bounded. The exporter and Prometheus run in the
// chain's client namespace and talk over its own loopback; both are ended by their pids.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/background_program.h"
#include "testing/http_test_client.h"
#include "testing/netns_chain.h"
#include "testing/netns_test_util.h"
#include "testing/test_folder.h"
#include "testing/trace_program_run.h"
#include "testing/unprivileged_program.h"

namespace korvelin {
namespace {

using Clock = std::chrono::steady_clock;
using testing::BackgroundProgram;
using testing::HttpBody;
using testing::HttpExchange;
using testing::HttpGet;

constexpr uint16_t kExporterPort = 9842;
constexpr uint16_t kPrometheusPort = 9090;

std::string UrlEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The resident memory of `pid` in kB, from /proc.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class ExporterChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for network namespaces";
  }

  // Starts the exporter in the client namespace with `args` after --serve.
  bool StartExporter(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testing::TraceProgramPath(),
                                     "--serve=127.0.0.1:" + std::to_string(kExporterPort)};
    argv.insert(argv.end(), args.begin(), args.end());
    return exporter_.Start(argv, "serving metrics on", [this] { return chain_.EnterClient(); });
  }

  std::string Get(uint16_t port, const std::string& target, const std::string& accept = "") {
    return HttpGet(port, target, chain_.ClientNamespacePath(), accept);
  }
  std::string Exchange(const std::string& request) {
    return HttpExchange(kExporterPort, request, chain_.ClientNamespacePath());
  }

  testing::NetnsChain chain_;
  BackgroundProgram exporter_;
  TestFolder folder_;
};

// The value of the first series a Prometheus instant query gave, and the series' labels (which
// may hold braces of their own).
struct QueryResult {
  bool found = false;
  double value = 0;
  std::string labels;  // the "metric" object as sent
};

QueryResult FirstResult(const std::string& answer) {
  static const std::regex first(R"re("metric":(\{.*?\}),"value":\[[0-9.]+,"([^"]+)"\])re");
  std::smatch match;
  QueryResult result;
  if (std::regex_search(answer, match, first)) {
    result.found = true;
    result.labels = match[1];
    result.value = std::stod(match[2]);
  }
  return result;
}

TEST_F(ExporterChainTest, PrometheusScrapesTheLossyRoutersLossAndTheDestinationsTime) {
  if (access("/usr/bin/prometheus", X_OK) != 0) {
    GTEST_SKIP() << "prometheus is not installed (Debian package prometheus)";
  }
  // Six hops; router 2 drops each of its time-exceeded answers with a chance of one half.
  ASSERT_TRUE(chain_.Up("lossy6"));
  // Router 3's reverse name is hostile: quotes, braces and backslashes that would end the label
  // early or make a new one if they were not escaped.
  const std::string hostile = "r3\"}\\\\evil{x=\"1";
  const std::string hosts = "/etc/netns/" + chain_.prefix() + "-c/hosts";
  std::string names;
  {
    std::ifstream in(hosts);
    names.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t router3 = names.find("10.77.2.2 router3.chain.test\n");
  ASSERT_NE(router3, std::string::npos) << names;
  names.insert(router3, "10.77.2.2 " + hostile + "\n");
  std::ofstream(hosts) << names;
  ASSERT_TRUE(
      StartExporter({"--interval", "200", "-w", "500", "--window", "100", "target.chain.test"}));

  const std::string config = folder_.File("prometheus.yml");
  std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                           "scrape_configs:\n  - job_name: korvelin\n    static_configs:\n"
                           "      - targets: ['127.0.0.1:"
                        << kExporterPort << "']\n";
  BackgroundProgram prometheus;
  ASSERT_TRUE(prometheus.Start(
      {"/usr/bin/prometheus", "--config.file=" + config,
       "--storage.tsdb.path=" + folder_.File("data"),
       "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort)},
      "Server is ready to receive web requests", [this] { return chain_.EnterClient(); },
      std::chrono::seconds(30)));

  auto query = [&](const std::string& expression) {
    return Get(kPrometheusPort, "/api/v1/query?query=" + UrlEncoded(expression));
  };
  // Prometheus has scraped a few times and the window holds at least 40 rounds.
  const auto deadline = Clock::now() + std::chrono::seconds(45);
  QueryResult rounds;
  while (Clock::now() < deadline) {
    rounds = FirstResult(query(R"(korvelin_rounds_total{target="target.chain.test"})"));
    const QueryResult scrapes = FirstResult(query(R"(count_over_time(up{job="korvelin"}[1m]))"));
    if (rounds.found && rounds.value >= 40 && scrapes.found && scrapes.value >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(rounds.found && rounds.value >= 40)
      << "Prometheus did not get 40 rounds in time:\n"
      << query("korvelin_rounds_total") << "\nexporter:\n"
      << exporter_.Output();

  EXPECT_EQ(FirstResult(query(R"(up{job="korvelin"})")).value, 1);
  EXPECT_EQ(FirstResult(query(R"(korvelin_path_hops{target="target.chain.test"})")).value, 6);
  const QueryResult lossy =
      FirstResult(query(R"(korvelin_hop_loss_ratio{target="target.chain.test",hop="2"})"));
  ASSERT_TRUE(lossy.found);
  EXPECT_GT(lossy.value, 0.2);
  EXPECT_LT(lossy.value, 0.8);
  for (const char* clean : {"1", "3", "6"}) {
    const QueryResult loss = FirstResult(
        query(std::string(R"(korvelin_hop_loss_ratio{target="target.chain.test",hop=")") + clean +
              "\"}"));
    ASSERT_TRUE(loss.found) << clean;
    EXPECT_EQ(loss.value, 0) << "hop " << clean;
  }
  const QueryResult destination =
      FirstResult(query(R"(korvelin_hop_rtt_average_seconds{target="target.chain.test",hop="6"})"));
  ASSERT_TRUE(destination.found);
  EXPECT_GT(destination.value, 0);
  EXPECT_LT(destination.value, 0.05);
  EXPECT_NE(destination.labels.find(R"("address":"10.77.5.2")"), std::string::npos)
      << destination.labels;
  EXPECT_NE(destination.labels.find(R"("name":"target.chain.test")"), std::string::npos)
      << destination.labels;
  // The hostile name came through the exposition into Prometheus as it is (here JSON-escaped).
  const QueryResult third = FirstResult(
      query(R"(korvelin_hop_received_probes_total{target="target.chain.test",hop="3"})"));
  ASSERT_TRUE(third.found);
  EXPECT_NE(third.labels.find(R"("name":"r3\"}\\\\evil{x=\"1")"), std::string::npos)
      << third.labels;
  EXPECT_EQ(third.labels.find(R"("x":)"), std::string::npos) << third.labels;
  const QueryResult received = FirstResult(
      query(R"(korvelin_hop_received_probes_total{target="target.chain.test",hop="6"})"));
  EXPECT_GE(received.value, 30);
  EXPECT_GE(FirstResult(query("korvelin_exporter_scrapes_total")).value, 3);

  // promtool reads what the exporter serves in the text format.
  if (access("/usr/bin/promtool", X_OK) == 0) {
    const std::string answer = Get(kExporterPort, "/metrics");
    ASSERT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    const std::string file = folder_.File("metrics.txt");
    std::ofstream(file) << HttpBody(answer);
    const std::string command = "/usr/bin/promtool check metrics < " + file + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    EXPECT_EQ(pclose(pipe), 0) << said;
    EXPECT_EQ(said, "");
  }
  // OpenMetrics when asked for.
  const std::string open_metrics =
      Get(kExporterPort, "/metrics", "application/openmetrics-text;version=1.0.0");
  EXPECT_NE(open_metrics.find("Content-Type: application/openmetrics-text; version=1.0.0"),
            std::string::npos);
  EXPECT_EQ(open_metrics.substr(open_metrics.size() - 6), "# EOF\n");

  EXPECT_EQ(prometheus.Stop(std::chrono::seconds(10)), 0) << prometheus.Output();
  EXPECT_EQ(exporter_.Stop(), 0) << exporter_.Output();
}

TEST_F(ExporterChainTest, HostileClientsAndAGarbageTargetsFileLeaveItAnswering) {
  ASSERT_TRUE(chain_.Up("plain"));
  const std::string targets = folder_.File("targets");
  std::ofstream(targets) << "# the lab\ntarget.chain.test interval=200\n";
  ASSERT_TRUE(StartExporter({"--targets=" + targets, "-w", "500"}));
  auto answered = [&] {
    const std::string answer = Get(kExporterPort, "/metrics");
    return answer.substr(0, 15) == "HTTP/1.1 200 OK" &&
           answer.find(R"(korvelin_target_up{target="target.chain.test"} 1)") != std::string::npos;
  };
  const auto first = Clock::now() + std::chrono::seconds(10);
  while (!answered() && Clock::now() < first) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(answered()) << exporter_.Output();
  const long rss_before = ResidentKb(exporter_.pid());

  // Malformed and unwanted requests get their answer, and the next scrape is answered.
  const struct {
    std::string request;
    std::string status;
  } requests[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /metrics/extra HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 "},
      {"GET /../../etc/passwd HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 "},
      {"POST /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 "},
      {"GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
      {std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n", 15), "HTTP/1.1 400 "},
      {"GET /metrics HTTP/1.1\r\nHost: a\r\nX: " + std::string(100000, 'x') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {std::string(9000, '\n'), "HTTP/1.1 431 "},
  };
  for (const auto& r : requests) {
    const std::string answer = Exchange(r.request);
    EXPECT_EQ(answer.substr(0, r.status.size()), r.status) << r.request.substr(0, 40);
    EXPECT_TRUE(answered()) << r.request.substr(0, 40);
  }

  // A hundred connections at once that say nothing: a scrape is still answered at once.
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) {
    const int fd = testing::ConnectLoopback(kExporterPort, chain_.ClientNamespacePath());
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), 100u);
  const auto scrape_start = Clock::now();
  EXPECT_TRUE(answered());
  EXPECT_LT(Clock::now() - scrape_start, std::chrono::seconds(2));
  for (int fd : idle) close(fd);

  // A client that sends a byte a second is dropped after the request time (5 s), long before its
  // head is complete, and scrapes are answered meanwhile.
  const int slow = testing::ConnectLoopback(kExporterPort, chain_.ClientNamespacePath());
  ASSERT_GE(slow, 0);
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n";
  const auto slow_start = Clock::now();
  bool dropped = false;
  for (size_t i = 0; i < request.size() && Clock::now() - slow_start < std::chrono::seconds(12);
       ++i) {
    if (send(slow, &request[i], 1, MSG_NOSIGNAL) != 1) {
      dropped = true;
      break;
    }
    if (i == 1) {
      EXPECT_TRUE(answered());
    }
    const std::string said = testing::ReadUntilClosed(slow, std::chrono::seconds(1));
    if (!said.empty()) {
      EXPECT_EQ(said.substr(0, 13), "HTTP/1.1 408 ") << said;
      dropped = true;
      break;
    }
  }
  close(slow);
  EXPECT_TRUE(dropped);
  EXPECT_LT(Clock::now() - slow_start, std::chrono::seconds(9));

  // A targets file with garbage: each bad line is named with its number, the good ones (one of
  // them with UDP probes) are used.
  const size_t said_before = exporter_.Output().size();
  std::ofstream(targets) << "target.chain.test interval=200\n"
                            "this is not a target\n"
                            "10.77.2.2 interval=300\n"
                            "10.77.1.2 protocol=udp port=33434\n"
                            "\x01\x02\xff\xfe binary\n"
                            "router1.chain.test colour=red\n";
  exporter_.Signal(SIGHUP);
  EXPECT_TRUE(exporter_.WaitForOutput(targets + ":6: ", std::chrono::seconds(5), said_before))
      << exporter_.Output();
  const std::string said = exporter_.Output().substr(said_before);
  for (int line : {2, 5, 6}) {
    EXPECT_NE(said.find("warning: " + targets + ":" + std::to_string(line) + ": "),
              std::string::npos)
        << line << "\n"
        << said;
  }
  const auto reload = Clock::now() + std::chrono::seconds(10);
  bool both = false;
  while (!both && Clock::now() < reload) {
    const std::string body = HttpBody(Get(kExporterPort, "/metrics"));
    // The UDP target probes the silent router's port: its port-unreachable answers end the path.
    both =
        body.find(R"(korvelin_target_up{target="10.77.2.2"} 1)") != std::string::npos &&
        body.find(R"(korvelin_target_up{target="target.chain.test"} 1)") != std::string::npos &&
        body.find(
            R"(korvelin_target_info{target="10.77.1.2",address="10.77.1.2",protocol="udp",port="33434"} 1)") !=
            std::string::npos &&
        body.find(R"(korvelin_path_hops{target="10.77.1.2"} 2)") != std::string::npos;
    if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(both) << exporter_.Output();
  // A file that cannot be read keeps the targets.
  ASSERT_EQ(unlink(targets.c_str()), 0);
  const size_t said_now = exporter_.Output().size();
  exporter_.Signal(SIGHUP);
  EXPECT_TRUE(
      exporter_.WaitForOutput("the targets stay as they were", std::chrono::seconds(5), said_now));
  EXPECT_NE(HttpBody(Get(kExporterPort, "/metrics")).find(R"(target="10.77.2.2")"),
            std::string::npos);

  // All of that left the memory where it was, within a few MiB.
  const long rss_after = ResidentKb(exporter_.pid());
  EXPECT_GT(rss_before, 0);
  EXPECT_LT(rss_after, rss_before + 8 * 1024) << rss_before << " kB before, " << rss_after;
  EXPECT_EQ(exporter_.Stop(), 0) << exporter_.Output();
}

// The exporter needs no more right than its probes: as nobody, without any capability, it probes
// over ping sockets (which the client allows to every group) and over UDP, and serves.
TEST_F(ExporterChainTest, RunsAsNobodyWithoutCapabilities) {
  ASSERT_TRUE(chain_.Up("plain"));
  testing::ProgramCopy copy;
  ASSERT_FALSE(copy.program.empty());
  ASSERT_TRUE(exporter_.Start({copy.program, "--serve=127.0.0.1:" + std::to_string(kExporterPort),
                               "--interval", "200", "-w", "500", "target.chain.test"},
                              "serving metrics on",
                              [this] { return chain_.EnterClient() && testing::DropToNobody(); }));
  std::ifstream status("/proc/" + std::to_string(exporter_.pid()) + "/status");
  std::string uid, capabilities;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) uid = line;
    if (line.rfind("CapEff:", 0) == 0) capabilities = line;
  }
  EXPECT_EQ(uid.substr(0, 10), "Uid:\t65534") << uid;
  EXPECT_EQ(capabilities, "CapEff:\t0000000000000000");
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string body;
  while (Clock::now() < deadline) {
    body = HttpBody(Get(kExporterPort, "/metrics"));
    if (body.find(R"(korvelin_path_hops{target="target.chain.test"} 4)") != std::string::npos &&
        body.find(R"(korvelin_hop_rtt_average_seconds{target="target.chain.test",hop="4",)") !=
            std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(body.find(R"(korvelin_target_up{target="target.chain.test"} 1)"), std::string::npos)
      << body.substr(0, 2000) << exporter_.Output();
  EXPECT_NE(body.find(R"(korvelin_hop_rtt_average_seconds{target="target.chain.test",hop="4",)"),
            std::string::npos)
      << exporter_.Output();
  EXPECT_EQ(exporter_.Stop(), 0) << exporter_.Output();
}

}  // namespace
}  // namespace korvelin
