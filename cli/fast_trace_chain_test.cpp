// korvelin-trace's fast trace against what real hosts do to a burst of probes, on the namespace
// chain of testing/chain_fixture.h.
#include <string>

#include "testing/chain_fixture.h"

namespace korvelin {
namespace {

using namespace chain_test;

// The times a Ping-Result line names `address` in the message lines of `err`.
int AnswersFrom(const std::string& err, const std::string& address) {
  const std::string needle = ", IP: " + address + ",";
  int count = 0;
  for (size_t at = err.find(needle); at != std::string::npos; at = err.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The target limits its ICMP errors as Linux does by default: a burst of six to one host, then
// one a second. A UDP trace sends its probes over the whole hop limit before the destination's
// first answer can be in, so most of them reach the destination; because each hop's probes go
// in hop order, those of the destination's own hop come first and every one of them is answered.
TEST_F(ChainTest, UdpFastTraceGetsEveryAnswerOfARateLimitedDestination) {
  std::string out;
  for (const char* setting : {"net.ipv4.icmp_ratelimit=1000", "net.ipv6.icmp.ratelimit=1000"}) {
    ASSERT_EQ(RunProgram({"/usr/bin/env", "ip", "netns", "exec", prefix_ + "-t", "sysctl", "-qw",
                          setting},
                         &out),
              0);
  }
  const struct {
    std::vector<std::string> args;
    std::string target;
  } cases[] = {
      {{"-n", "-U", "10.77.3.2"}, "10.77.3.2"},
      {{"-n", "-U", "-6", "fd00:77:3::2"}, "fd00:77:3::2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const testing::ProgramRun run =
        testing::RunTraceProgram(c.args, [this] { return EnterClient(); });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 4u) << run.out;
    EXPECT_EQ(AnswersFrom(run.err, c.target), 3) << run.err;
  }
}

}  // namespace
}  // namespace korvelin
