// TCP probes on raw sockets through the namespace chain, as root: korvelin-trace reaches an open
// and a refused port over both families with every router shown and the silent one silent, and
// the fast trace keeps every probe of a hop in flight at once on the run's one flow.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "probe/raw_tcp_protocol.h"
#include "testing/chain_fixture.h"

namespace korvelin::chain_test {
namespace {

// The plain chain with a listener on the target's port 8080; 8081 is closed (the target's
// kernel resets SYNs to it).
class RawTcpChainTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(listener_.Start({"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-t",
                                 std::string(KORVELIN_BINARY_DIR) + "/testing/mangling_responder",
                                 "listen", "8080"}));
  }
  void TearDown() override {
    listener_.Stop();
    ChainTest::TearDown();
  }
  BackgroundProgram listener_;
};

// korvelin-trace as root (raw sockets) with TCP to the open and the refused port, both
// families, each flow mode: four rows, routers 1 and 3 and the target answering all three
// probes, the silent router's row all stars.
TEST_F(RawTcpChainTest, ConsoleProgramReachesOpenAndRefusedPorts) {
  const struct {
    std::vector<std::string> args;
    const char* announced;
    const char* hops[3];  // hops 1, 3 and 4
  } cases[] = {
      {{"-T", "--port", "8080"}, "[10.77.3.2] (TCP 8080)", {"10.77.0.2", "10.77.2.2", "10.77.3.2"}},
      {{"-T", "--port", "8081"}, "[10.77.3.2] (TCP 8081)", {"10.77.0.2", "10.77.2.2", "10.77.3.2"}},
      {{"-T", "--port", "8080", "--flow=vary"},
       "[10.77.3.2] (TCP 8080)",
       {"10.77.0.2", "10.77.2.2", "10.77.3.2"}},
      {{"-6", "-T", "--port", "8080"},
       "[fd00:77:3::2] (TCP 8080)",
       {"fd00:77::2", "fd00:77:2::2", "fd00:77:3::2"}},
      {{"-6", "-T", "--port", "8081"},
       "[fd00:77:3::2] (TCP 8081)",
       {"fd00:77::2", "fd00:77:2::2", "fd00:77:3::2"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-n", "-w", "1000", "target.chain.test"});
    std::string line;
    for (const std::string& arg : args) line += " " + arg;
    SCOPED_TRACE(line);
    const testing::ProgramRun run = testing::RunTraceProgram(args, [&] { return EnterClient(); });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.announced), std::string::npos) << run.err;
    const std::vector<std::string> rows = Lines(run.out);
    ASSERT_EQ(rows.size(), 4u) << run.out;
    EXPECT_EQ(rows[1].rfind("  2 / * | * | * ", 0), 0u) << run.out;
    const size_t answered[3] = {0, 2, 3};
    for (int i = 0; i < 3; ++i) {
      const std::string& row = rows[answered[i]];
      EXPECT_NE(row.find(std::string("\t") + c.hops[i] + "\t"), std::string::npos) << run.out;
      EXPECT_EQ(row.find('*'), std::string::npos) << run.out;
    }
  }
}

// The transport with a count of the probes of each hop that are open (sent, neither answered
// nor given up) and the most that ever were at once.
class CountingSocket : public ProbeSocket {
 public:
  explicit CountingSocket(std::unique_ptr<ProbeProtocol> protocol) : socket_(std::move(protocol)) {}
  using ProbeSocket::Open;
  using ProbeSocket::Send;
  bool Open(IpFamily family, uint32_t* error) override { return socket_.Open(family, error); }
  bool Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
            uint32_t* error) override {
    if (!socket_.Send(destination, ttl, sequence, sent_us, error)) return false;
    ttl_of_[sequence] = ttl;
    most_open_[ttl] = std::max(most_open_[ttl], ++open_[ttl]);
    return true;
  }
  bool Receive(int64_t deadline_us, std::vector<ProbeAnswer>* answers) override {
    const size_t before = answers->size();
    if (!socket_.Receive(deadline_us, answers)) return false;
    for (size_t i = before; i < answers->size(); ++i) Close((*answers)[i].sequence);
    return true;
  }
  bool OneOpenProbePerFlow() const override { return socket_.OneOpenProbePerFlow(); }
  void Forget(uint16_t sequence) override {
    socket_.Forget(sequence);
    Close(sequence);
  }
  std::map<int, int> most_open_;

 private:
  void Close(uint16_t sequence) {
    auto it = ttl_of_.find(sequence);
    if (it == ttl_of_.end()) return;
    --open_[it->second];
    ttl_of_.erase(it);
  }
  LinuxProbeSocket socket_;
  std::map<uint16_t, int> ttl_of_;
  std::map<int, int> open_;
};

// The fast trace over raw TCP with a fixed flow does not wait for a hop's probe before the
// next: the silent hop, which never answers, has all its probes open at once (a flow that holds
// one attempt at a time would have them one after another, each given up first), and the trace
// still shows every hop. Only the fixed wait gives probes up, so nothing depends on timing.
TEST_F(RawTcpChainTest, EveryProbeOfAHopIsInFlightAtOnce) {
  EXPECT_EQ(
      testing::RunInChild(
          [&] {
            KORVELIN_CHILD_CHECK(EnterClient());
            testing::FillEngineStrings();
            for (const char* target : {"10.77.3.2", "fd00:77:3::2"}) {
              for (uint16_t port : {8080, 8081}) {
                ProbeOptions probe;
                probe.kind = ProbeKind::kTcp;
                probe.port = port;
                uint32_t error = 0;
                std::unique_ptr<ProbeProtocol> protocol =
                    MakeProbeProtocol(probe, IcmpSocketKinds::kPingThenRaw, &error);
                KORVELIN_CHILD_CHECK(dynamic_cast<RawTcpProtocol*>(protocol.get()) != nullptr);
                CountingSocket socket(std::move(protocol));
                KORVELIN_CHILD_CHECK(!socket.OneOpenProbePerFlow());
                MemoryListView hops, messages;
                CMyTraceRoute reports(&hops, &messages);
                ParallelTraceOptions options;
                options.max_hops = 8;
                options.pings_per_hop = 3;
                options.max_wait_ms = 1500;
                options.here = 0;
                options.near = 0;
                KORVELIN_CHILD_CHECK(
                    ParallelTrace(&reports, &hops, &socket).Trace(FromUtf8(target), options));
                KORVELIN_CHILD_CHECK(reports.end() == TraceEnd::kReached);
                const auto rows = hops.Rows();
                if (rows.size() != 4) DumpLists(hops, messages);
                KORVELIN_CHILD_CHECK(rows.size() == 4);
                KORVELIN_CHILD_CHECK(rows[1].cells[0] == u"  2 / * | * | * Request timed out\n");
                KORVELIN_CHILD_CHECK(rows[3].cells[1] == FromUtf8(target) + u"\n");
                std::fprintf(stderr, "%s port %u: hop 2 had %d probes open at once\n", target,
                             port, socket.most_open_[2]);
                KORVELIN_CHILD_CHECK(socket.most_open_[2] == 3);
              }
            }
            return 0;
          },
          /*fresh_netns=*/false),
      0);
}

}  // namespace
}  // namespace korvelin::chain_test
