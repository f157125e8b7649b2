// The non-blocking probe socket on real sockets. Every test runs in a forked child inside a fresh
// network namespace of its own (only loopback), so nothing it sends can leave.
#include "platform/icmp_probe_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/cancel.h"
#include "platform/icmp_status.h"
#include "platform/netns_test_util.h"

namespace korvelin {
namespace {

const uint32_t kLoopback = inet_addr("127.0.0.1");

struct Kind {
  const char* name;
  IcmpSocketKinds kinds;
  bool ping_socket;
};

class IcmpProbeSocketTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  }
  void Run(const std::function<int()>& body) {
    const Kind kind = GetParam();
    EXPECT_EQ(
        testing::RunInChild(
            [&] {
              if (kind.ping_socket &&
                  !testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "0 2147483647")) {
                return 124;
              }
              return body();
            },
            /*fresh_netns=*/true),
        0);
  }
};

// Collects answers until every sequence in `wanted` has one or `limit_us` has passed.
std::vector<ProbeAnswer> Collect(IcmpProbeSocket& socket, size_t wanted, int64_t limit_us) {
  std::vector<ProbeAnswer> answers;
  const int64_t deadline = MonotonicMicros() + limit_us;
  while (answers.size() < wanted && MonotonicMicros() < deadline) {
    if (!socket.Receive(deadline, &answers)) break;
  }
  return answers;
}

TEST_P(IcmpProbeSocketTest, ManyProbesInFlightAreEachAnsweredOnce) {
  Run([&] {
    LinuxIcmpProbeSocket socket(GetParam().kinds);
    uint32_t error = 0;
    KORVELIN_CHILD_CHECK(socket.Open(&error));
    KORVELIN_CHILD_CHECK(socket.IsPingSocket() == GetParam().ping_socket);
    // Sequences that wrap around, all sent before any is read.
    std::vector<uint16_t> sequences;
    std::vector<int64_t> sent(40);
    for (int i = 0; i < 40; ++i) {
      const uint16_t sequence = static_cast<uint16_t>(65520 + i);
      sequences.push_back(sequence);
      KORVELIN_CHILD_CHECK(
          socket.Send(kLoopback, static_cast<uint8_t>(1 + i % 30), sequence, &sent[i], &error));
    }
    const std::vector<ProbeAnswer> answers = Collect(socket, 40, 3000000);
    KORVELIN_CHILD_CHECK(answers.size() == 40);
    for (const ProbeAnswer& answer : answers) {
      auto it = std::find(sequences.begin(), sequences.end(), answer.sequence);
      KORVELIN_CHILD_CHECK(it != sequences.end());
      const size_t index = static_cast<size_t>(it - sequences.begin());
      sequences[index] = 0;  // each answered once (0 is none of the sent ones)
      KORVELIN_CHILD_CHECK(answer.status == IP_SUCCESS);
      KORVELIN_CHILD_CHECK(answer.from == kLoopback);
      KORVELIN_CHILD_CHECK(answer.received_us >= sent[index]);
    }
    // Nothing more comes: a further wait ends at its deadline with no answer.
    std::vector<ProbeAnswer> more;
    const int64_t start = MonotonicMicros();
    KORVELIN_CHILD_CHECK(socket.Receive(start + 150000, &more));
    KORVELIN_CHILD_CHECK(more.empty());
    KORVELIN_CHILD_CHECK(MonotonicMicros() - start >= 150000);
    return 0;
  });
}

TEST_P(IcmpProbeSocketTest, AnotherSocketsAnswersAreNotTaken) {
  Run([&] {
    LinuxIcmpProbeSocket mine(GetParam().kinds), other(GetParam().kinds);
    uint32_t error = 0;
    KORVELIN_CHILD_CHECK(mine.Open(&error) && other.Open(&error));
    int64_t sent = 0;
    KORVELIN_CHILD_CHECK(other.Send(kLoopback, 64, 7, &sent, &error));
    KORVELIN_CHILD_CHECK(Collect(other, 1, 2000000).size() == 1);
    std::vector<ProbeAnswer> answers;
    KORVELIN_CHILD_CHECK(mine.Receive(MonotonicMicros() + 100000, &answers));
    KORVELIN_CHILD_CHECK(answers.empty());
    return 0;
  });
}

TEST_P(IcmpProbeSocketTest, CancelEndsTheWaitAtOnce) {
  Run([&] {
    LinuxIcmpProbeSocket socket(GetParam().kinds);
    uint32_t error = 0;
    KORVELIN_CHILD_CHECK(socket.Open(&error));
    auto token = std::make_shared<CancelToken>();
    ScopedCancelToken scope(token);
    std::thread canceller([token] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      token->Cancel();
    });
    std::vector<ProbeAnswer> answers;
    const int64_t start = MonotonicMicros();
    const bool ok = socket.Receive(start + 10000000, &answers);
    const int64_t waited = MonotonicMicros() - start;
    canceller.join();
    KORVELIN_CHILD_CHECK(ok && answers.empty());
    KORVELIN_CHILD_CHECK(waited < 5000000);
    return 0;
  });
}

TEST(IcmpProbeSocketFailures, UnopenedSocketAndNoRoute) {
  LinuxIcmpProbeSocket socket;
  std::vector<ProbeAnswer> answers;
  EXPECT_FALSE(socket.Receive(MonotonicMicros(), &answers));
  int64_t sent = 0;
  uint32_t error = 0;
  EXPECT_FALSE(socket.Send(kLoopback, 1, 1, &sent, &error));
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  // In a namespace with only loopback, any other address has no route.
  EXPECT_EQ(testing::RunInChild(
                [] {
                  LinuxIcmpProbeSocket inside;
                  uint32_t failure = 0;
                  KORVELIN_CHILD_CHECK(inside.Open(&failure));
                  int64_t at = 0;
                  KORVELIN_CHILD_CHECK(!inside.Send(inet_addr("10.77.200.1"), 5, 1, &at, &failure));
                  KORVELIN_CHILD_CHECK(failure == IP_DEST_NET_UNREACHABLE);
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, IcmpProbeSocketTest,
                         ::testing::Values(Kind{"PingSocket", IcmpSocketKinds::kPingOnly, true},
                                           Kind{"RawSocket", IcmpSocketKinds::kRawOnly, false}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace korvelin
