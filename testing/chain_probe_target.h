// The namespace chain of testing/chain_fixture.h with a target made ready for UDP and TCP probes,
// shared by the flood and the probe-kind chain tests.
#pragma once

#include "testing/chain_fixture.h"

namespace korvelin::chain_test {

// A target for every probe kind: its ICMP rate limits off so that each UDP probe gets its port
// unreachable answer, TCP accepted on port 8080 (a listener) and refused on port 8081 (a reset);
// with `drop_icmp_echo` it drops ICMP echo requests too.
class ProbeTargetChainTest : public ChainTest {
 protected:
  void PrepareTarget(bool drop_icmp_echo) {
    const std::string target = prefix_ + "-t";
    std::string out;
    for (const char* setting : {"net.ipv4.icmp_ratelimit=0", "net.ipv6.icmp.ratelimit=0"}) {
      ASSERT_EQ(
          RunProgram({"/usr/bin/env", "ip", "netns", "exec", target, "sysctl", "-qw", setting},
                     &out),
          0);
    }
    const std::string rules =
        std::string(
            "table inet korvelin_kinds {\n"
            "  chain in {\n"
            "    type filter hook input priority 0; policy accept;\n") +
        (drop_icmp_echo ? "    icmp type echo-request drop\n"
                          "    icmpv6 type echo-request drop\n"
                        : "") +
        "    tcp dport 8081 reject with tcp reset\n"
        "  }\n"
        "}\n";
    const std::string rules_file = "/tmp/" + prefix_ + "-kinds.nft";
    FILE* file = std::fopen(rules_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(rules.c_str(), file);
    std::fclose(file);
    ASSERT_EQ(
        RunProgram({"/usr/bin/env", "ip", "netns", "exec", target, "nft", "-f", rules_file}, &out),
        0);
    std::remove(rules_file.c_str());
    ASSERT_TRUE(listener_.Start({"/usr/bin/env", "ip", "netns", "exec", target,
                                 std::string(KORVELIN_BINARY_DIR) + "/testing/mangling_responder",
                                 "listen", "8080"}));
  }
  // After a failure, on standard error: the client's and the target's counters of the kernel's
  // network stack that are not zero (which segments and ICMP errors TCP refused, dropped SYNs, a
  // full accept queue ...), to tell a lost answer's cause.
  void ReportNetworkCounters() {
    for (const char* name : {"-c", "-t"}) {
      std::string counters;
      RunProgram({"/usr/bin/env", "ip", "netns", "exec", prefix_ + name, "nstat", "-as"},
                 &counters);
      std::fprintf(stderr, "counters of %s%s:\n%s", prefix_.c_str(), name, counters.c_str());
    }
  }
  BackgroundProgram listener_;
};

}  // namespace korvelin::chain_test
