// The ICMPv6 half of the Linux echo provider on real sockets, each test in a forked child inside
// a fresh network namespace of its own (only loopback, no route out).
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "platform/last_error.h"
#include "probe/icmp_echo.h"
#include "probe/icmp_status.h"
#include "probe/icmpv6_packet.h"
#include "testing/netns_test_util.h"

namespace korvelin {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

IpAddress Literal(const char* text) {
  IpAddress address;
  EXPECT_TRUE(ParseIpv6Literal(text, &address)) << text;
  return address;
}

int OpenFdCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

struct Echo {
  uint32_t count = 0;
  uint32_t error = 0;
  Icmpv6EchoReply reply;
  std::vector<uint8_t> data;
  milliseconds elapsed{0};
};

bool SendOne(IcmpEchoProvider& provider, const IpAddress& destination, uint8_t size,
             uint32_t timeout, Echo* echo, uint8_t hops = 64) {
  const IcmpHandle handle = provider.Icmp6CreateFile();
  if (handle == kInvalidIcmpHandle) return false;
  const std::vector<uint8_t> request(size, 0x45);
  IpOptionInformation options;
  options.Ttl = hops;
  std::vector<uint8_t> buffer(Icmp6ReplyBufferSize(size));
  const auto start = Clock::now();
  echo->count =
      provider.Icmp6SendEcho2(handle, destination, request.data(), size, &options, buffer.data(),
                              static_cast<uint32_t>(buffer.size()), timeout);
  echo->error = GetLastError();
  echo->elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  if (echo->count == 1) {
    std::memcpy(&echo->reply, buffer.data(), sizeof echo->reply);
    echo->data.assign(echo->reply.Data, echo->reply.Data + echo->reply.DataSize);
  }
  return provider.IcmpCloseHandle(handle);
}

bool AllowPingSockets() {
  return testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "0 2147483647");
}

bool SilenceEchoReplies() {
  return testing::WriteProcSys("/proc/sys/net/ipv6/icmp/echo_ignore_all", "1");
}

struct Kind {
  const char* name;
  IcmpSocketKinds kinds;
  bool ping_socket;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

class Icmpv6EchoTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  }
  void Run(const std::function<int()>& body) {
    const Kind kind = GetParam();
    EXPECT_EQ(testing::RunInChild(
                  [&] {
                    // Without a ping-socket permission only the raw kind can open.
                    const char* range = kind.ping_socket ? "0 2147483647" : "1 0";
                    if (!testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", range)) {
                      return 124;
                    }
                    return body();
                  },
                  /*fresh_netns=*/true),
              0);
  }
  LinuxIcmpEchoProvider provider_{GetParam().kinds};
};

TEST_P(Icmpv6EchoTest, LoopbackEchoReturnsThePayload) {
  Run([&] {
    const IpAddress loopback = Literal("::1");
    const int fds_before = OpenFdCount();
    for (int round = 0; round < 20; ++round) {
      Echo echo;
      KORVELIN_CHILD_CHECK(SendOne(provider_, loopback, 32, 2000, &echo));
      KORVELIN_CHILD_CHECK(echo.count == 1);
      KORVELIN_CHILD_CHECK(echo.reply.Status == IP_SUCCESS);
      KORVELIN_CHILD_CHECK(IpAddressText(echo.reply.Address) == "::1");
      KORVELIN_CHILD_CHECK(echo.data == std::vector<uint8_t>(32, 0x45));
      KORVELIN_CHILD_CHECK(echo.reply.Options.Ttl == 64);
      KORVELIN_CHILD_CHECK(echo.reply.RoundTripTime <= echo.elapsed.count());
    }
    Echo small;
    KORVELIN_CHILD_CHECK(SendOne(provider_, loopback, 0, 2000, &small));
    KORVELIN_CHILD_CHECK(small.count == 1 && small.reply.DataSize == 0);
    KORVELIN_CHILD_CHECK(OpenFdCount() == fds_before);
    return 0;
  });
}

TEST_P(Icmpv6EchoTest, HandleIsOfTheRequestedKindAndOfItsFamily) {
  Run([&] {
    const IcmpHandle handle = provider_.Icmp6CreateFile();
    KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
    KORVELIN_CHILD_CHECK(LinuxIcmpEchoProvider::IsPingSocket(handle) == GetParam().ping_socket);
    uint8_t data[8] = {};
    uint8_t buffer[IcmpReplyBufferSize(8) + Icmp6ReplyBufferSize(8)];
    // An ICMPv6 handle sends no IPv4 echo, an IPv4 handle no ICMPv6 echo, and an IPv6 echo needs
    // an IPv6 destination.
    KORVELIN_CHILD_CHECK(provider_.IcmpSendEcho(handle, inet_addr("127.0.0.1"), data, 8, nullptr,
                                                buffer, sizeof buffer, 100) == 0);
    KORVELIN_CHILD_CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    KORVELIN_CHILD_CHECK(provider_.Icmp6SendEcho2(handle, IpAddress::V4(inet_addr("127.0.0.1")),
                                                  data, 8, nullptr, buffer, sizeof buffer,
                                                  100) == 0);
    KORVELIN_CHILD_CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    uint8_t small[sizeof(Icmpv6EchoReply) - 1];
    KORVELIN_CHILD_CHECK(provider_.Icmp6SendEcho2(handle, Literal("::1"), data, 8, nullptr, small,
                                                  sizeof small, 100) == 0);
    KORVELIN_CHILD_CHECK(GetLastError() == IP_BUF_TOO_SMALL);
    const IcmpHandle v4 = provider_.IcmpCreateFile();
    KORVELIN_CHILD_CHECK(v4 != kInvalidIcmpHandle);
    KORVELIN_CHILD_CHECK(provider_.Icmp6SendEcho2(v4, Literal("::1"), data, 8, nullptr, buffer,
                                                  sizeof buffer, 100) == 0);
    KORVELIN_CHILD_CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    KORVELIN_CHILD_CHECK(provider_.IcmpCloseHandle(v4));
    KORVELIN_CHILD_CHECK(provider_.IcmpCloseHandle(handle));
    KORVELIN_CHILD_CHECK(!provider_.IcmpCloseHandle(handle));
    return 0;
  });
}

TEST_P(Icmpv6EchoTest, SilentDestinationTimesOutAndCancellationEndsTheWait) {
  Run([&] {
    KORVELIN_CHILD_CHECK(SilenceEchoReplies());
    Echo echo;
    KORVELIN_CHILD_CHECK(SendOne(provider_, Literal("::1"), 32, 150, &echo));
    KORVELIN_CHILD_CHECK(echo.count == 0 && echo.error == IP_REQ_TIMED_OUT);
    KORVELIN_CHILD_CHECK(echo.elapsed >= milliseconds(150) && echo.elapsed < milliseconds(2000));

    auto token = std::make_shared<CancelToken>();
    ScopedCancelToken scope(token);
    std::thread canceller([token] {
      std::this_thread::sleep_for(milliseconds(50));
      token->Cancel();
    });
    Echo cancelled;
    const bool closed = SendOne(provider_, Literal("::1"), 32, 10000, &cancelled);
    canceller.join();
    KORVELIN_CHILD_CHECK(closed);
    KORVELIN_CHILD_CHECK(cancelled.count == 0 && cancelled.error == ERROR_CANCELLED);
    KORVELIN_CHILD_CHECK(cancelled.elapsed < milliseconds(2000));
    return 0;
  });
}

TEST_P(Icmpv6EchoTest, NoRouteFailsLocally) {
  Run([&] {
    Echo echo;
    KORVELIN_CHILD_CHECK(SendOne(provider_, Literal("fd00:dead::1"), 32, 2000, &echo));
    KORVELIN_CHILD_CHECK(echo.count == 0);
    KORVELIN_CHILD_CHECK(echo.error == IP_DEST_NO_ROUTE);
    KORVELIN_CHILD_CHECK(echo.elapsed < milliseconds(1000));
    return 0;
  });
}

TEST_P(Icmpv6EchoTest, ConcurrentEchoesEachGetTheirOwnAnswer) {
  Run([&] {
    std::atomic<int> wrong{0};
    auto worker = [&](uint8_t size) {
      for (int i = 0; i < 50; ++i) {
        Echo echo;
        if (!SendOne(provider_, Literal("::1"), size, 2000, &echo) || echo.count != 1 ||
            echo.reply.DataSize != size) {
          ++wrong;
        }
      }
    };
    std::thread a(worker, 16);
    std::thread b(worker, 48);
    a.join();
    b.join();
    KORVELIN_CHILD_CHECK(wrong.load() == 0);
    return 0;
  });
}

INSTANTIATE_TEST_SUITE_P(
    SocketKinds, Icmpv6EchoTest,
    ::testing::Values(Kind{"PingSocket", IcmpSocketKinds::kPingOnly, true},
                      Kind{"RawSocket", IcmpSocketKinds::kRawOnly, false},
                      Kind{"FallbackToRaw", IcmpSocketKinds::kPingThenRaw, false}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(Icmpv6EchoFallbackTest, PingSocketPreferredWhenAllowed) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  EXPECT_EQ(testing::RunInChild(
                [] {
                  KORVELIN_CHILD_CHECK(AllowPingSockets());
                  LinuxIcmpEchoProvider provider;
                  const IcmpHandle handle = provider.Icmp6CreateFile();
                  KORVELIN_CHILD_CHECK(LinuxIcmpEchoProvider::IsPingSocket(handle));
                  provider.IcmpCloseHandle(handle);
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

TEST(ProviderIcmpLibraryTest, Ipv6EntryPointsCallTheProviderOrAreMissing) {
  class Counting : public IcmpEchoProvider {
   public:
    IcmpHandle IcmpCreateFile() override { return 1; }
    uint32_t IcmpSendEcho(IcmpHandle, uint32_t, const void*, uint16_t, const IpOptionInformation*,
                          void*, uint32_t, uint32_t) override {
      return 0;
    }
    bool IcmpCloseHandle(IcmpHandle) override { return true; }
  } provider;
  // A provider without IPv6 has no handle to give.
  EXPECT_EQ(provider.Icmp6CreateFile(), kInvalidIcmpHandle);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  ProviderIcmpLibrary library(&provider);
  ASSERT_TRUE(library.FindIcmp6CreateFile());
  EXPECT_EQ(library.FindIcmp6CreateFile()(), kInvalidIcmpHandle);
  EXPECT_EQ(library.FindIcmp6SendEcho2()(1, IpAddress(), nullptr, 0, nullptr, nullptr, 0, 0), 0u);
  library.lacks_icmp6 = true;
  EXPECT_FALSE(library.FindIcmp6CreateFile());
  EXPECT_FALSE(library.FindIcmp6SendEcho2());
  EXPECT_EQ(library.lookups.load(), 0);
  EXPECT_EQ(library.ipv6_lookups.load(), 5);
}

}  // namespace
}  // namespace korvelin
