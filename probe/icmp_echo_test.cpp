// The Linux echo provider on real sockets, IPv4 and ICMPv6. Every test runs in a forked child
// inside a fresh network namespace of its own (only loopback, no route out), so it may change
// that namespace's settings freely and nothing it sends can leave.
#include "probe/icmp_echo.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/cancel.h"
#include "platform/ip_address.h"
#include "platform/last_error.h"
#include "probe/icmp_packet.h"
#include "probe/icmp_status.h"
#include "testing/mangling_responder.h"
#include "testing/netns_test_util.h"

namespace korvelin {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const uint32_t kLoopback = inet_addr("127.0.0.1");

// An IPv4 or IPv6 literal.
IpAddress Literal(const char* text) {
  IpAddress address;
  if (std::strchr(text, ':') == nullptr) return IpAddress::V4(inet_addr(text));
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

// What an echo gave, whichever family's reply record it came in.
struct Echo {
  uint32_t count = 0;
  uint32_t error = 0;
  uint32_t status = 0;
  IpAddress address;
  uint32_t round_trip_ms = 0;
  uint8_t ttl = 0;
  std::vector<uint8_t> data;
  milliseconds elapsed{0};
};

template <typename Reply>
void TakeReply(const std::vector<uint8_t>& buffer, Echo* echo) {
  Reply reply;
  std::memcpy(&reply, buffer.data(), sizeof reply);
  echo->status = reply.Status;
  if constexpr (std::is_same_v<Reply, IcmpEchoReply>) {
    echo->address = IpAddress::V4(reply.Address);
  } else {
    echo->address = reply.Address;
  }
  echo->round_trip_ms = reply.RoundTripTime;
  echo->ttl = reply.Options.Ttl;
  echo->data.assign(reply.Data, reply.Data + reply.DataSize);
}

// One echo to `destination` (IPv4 or IPv6) on a fresh handle of `provider` of that family,
// closed afterwards.
bool SendOne(IcmpEchoProvider& provider, const IpAddress& destination, uint8_t size,
             uint32_t timeout, Echo* echo, uint8_t ttl = 64) {
  const bool v6 = destination.IsV6();
  const IcmpHandle handle = v6 ? provider.Icmp6CreateFile() : provider.IcmpCreateFile();
  if (handle == kInvalidIcmpHandle) return false;
  const std::vector<uint8_t> request(size, 0x45);
  IpOptionInformation options;
  options.Ttl = ttl;
  std::vector<uint8_t> buffer(v6 ? Icmp6ReplyBufferSize(size) : IcmpReplyBufferSize(size));
  const uint32_t buffer_size = static_cast<uint32_t>(buffer.size());
  const auto start = Clock::now();
  echo->count = v6 ? provider.Icmp6SendEcho2(handle, destination, request.data(), size, &options,
                                             buffer.data(), buffer_size, timeout)
                   : provider.IcmpSendEcho(handle, destination.V4NetworkOrder(), request.data(),
                                           size, &options, buffer.data(), buffer_size, timeout);
  echo->error = GetLastError();
  echo->elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  if (echo->count == 1) {
    if (v6) {
      TakeReply<Icmpv6EchoReply>(buffer, echo);
    } else {
      TakeReply<IcmpEchoReply>(buffer, echo);
    }
  }
  return provider.IcmpCloseHandle(handle);
}

bool SendOne(IcmpEchoProvider& provider, uint32_t destination, uint8_t size, uint32_t timeout,
             Echo* echo) {
  return SendOne(provider, IpAddress::V4(destination), size, timeout, echo);
}

// 32 bytes of 0x45 to IPv4 loopback on a fresh handle, without options, the reply into `buffer`
// made with room for `room` bytes of data; the count, with GetLastError() in `error` (also when
// no handle opens).
uint32_t SendInto(IcmpEchoProvider& provider, size_t room, uint32_t timeout,
                  std::vector<uint8_t>* buffer, uint32_t* error) {
  const IcmpHandle handle = provider.IcmpCreateFile();
  if (handle == kInvalidIcmpHandle) {
    *error = GetLastError();
    return 0;
  }
  const std::vector<uint8_t> request(32, 0x45);
  buffer->assign(IcmpReplyBufferSize(room), 0);
  const uint32_t count =
      provider.IcmpSendEcho(handle, kLoopback, request.data(), 32, nullptr, buffer->data(),
                            static_cast<uint32_t>(buffer->size()), timeout);
  *error = GetLastError();
  provider.IcmpCloseHandle(handle);
  return count;
}

// Makes ping sockets available to every group in the current namespace (both families follow
// the one IPv4 setting), or to none.
bool AllowPingSockets(bool allow = true) {
  return testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range",
                               allow ? "0 2147483647" : "1 0");
}

struct Family {
  const char* name;
  const char* loopback;
  const char* unrouted;      // an address no route leads to
  uint32_t no_route_status;  // what an echo to it fails with
  const char* echo_ignore;   // the setting that silences the kernel's echo replies
};

constexpr Family kIpv4{"Ipv4", "127.0.0.1", "10.255.1.2", IP_DEST_NET_UNREACHABLE,
                       "/proc/sys/net/ipv4/icmp_echo_ignore_all"};
constexpr Family kIpv6{"Ipv6", "::1", "fd00:dead::1", IP_DEST_NO_ROUTE,
                       "/proc/sys/net/ipv6/icmp/echo_ignore_all"};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

struct Kind {
  const char* name;
  IcmpSocketKinds kinds;
  bool ping_socket;
};

constexpr Kind kKinds[] = {{"PingSocket", IcmpSocketKinds::kPingOnly, true},
                           {"RawSocket", IcmpSocketKinds::kRawOnly, false},
                           {"FallbackToRaw", IcmpSocketKinds::kPingThenRaw, false}};

struct EchoCase {
  Family family;
  Kind kind;
};

void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.family.name << c.kind.name; }

std::vector<EchoCase> CasesOf(std::initializer_list<Family> families) {
  std::vector<EchoCase> cases;
  for (const Family& family : families) {
    for (const Kind& kind : kKinds) cases.push_back({family, kind});
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<EchoCase>& info) {
  return std::string(info.param.family.name) + info.param.kind.name;
}

class EchoTest : public ::testing::TestWithParam<EchoCase> {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  }
  // Runs `body` in a child in a fresh namespace where only the case's socket kind can open
  // (without a ping-socket permission only the raw kind can).
  void Run(const std::function<int()>& body) {
    const Kind kind = GetParam().kind;
    EXPECT_EQ(testing::RunInChild(
                  [&] {
                    if (!AllowPingSockets(kind.ping_socket)) return 124;
                    return body();
                  },
                  /*fresh_netns=*/true),
              0);
  }
  bool SilenceEchoReplies() { return testing::WriteProcSys(GetParam().family.echo_ignore, "1"); }
  IcmpHandle CreateHandle() {
    return Literal(GetParam().family.loopback).IsV6() ? provider_.Icmp6CreateFile()
                                                      : provider_.IcmpCreateFile();
  }
  const IpAddress loopback_ = Literal(GetParam().family.loopback);
  LinuxIcmpEchoProvider provider_{GetParam().kind.kinds};
};

TEST_P(EchoTest, LoopbackEchoReturnsThePayload) {
  Run([&] {
    const int fds_before = OpenFdCount();
    for (int round = 0; round < 20; ++round) {
      Echo echo;
      KORVELIN_CHILD_CHECK(SendOne(provider_, loopback_, 32, 2000, &echo));
      KORVELIN_CHILD_CHECK(echo.count == 1);
      KORVELIN_CHILD_CHECK(echo.status == IP_SUCCESS);
      KORVELIN_CHILD_CHECK(echo.address == loopback_);
      KORVELIN_CHILD_CHECK(echo.data == std::vector<uint8_t>(32, 0x45));
      if (loopback_.IsV6()) KORVELIN_CHILD_CHECK(echo.ttl == 64);  // the hop limit sent with
      // Whole milliseconds, truncated: a loopback answer takes far less than the wall time.
      KORVELIN_CHILD_CHECK(echo.round_trip_ms <= echo.elapsed.count());
    }
    // Small requests still fit the reply buffer (room for at least 8 bytes).
    Echo small;
    KORVELIN_CHILD_CHECK(SendOne(provider_, loopback_, 0, 2000, &small));
    KORVELIN_CHILD_CHECK(small.count == 1 && small.data.empty());
    KORVELIN_CHILD_CHECK(OpenFdCount() == fds_before);
    return 0;
  });
}

TEST_P(EchoTest, HandleIsOfTheRequestedKind) {
  Run([&] {
    const IcmpHandle handle = CreateHandle();
    KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
    KORVELIN_CHILD_CHECK(LinuxIcmpEchoProvider::IsPingSocket(handle) ==
                         GetParam().kind.ping_socket);
    KORVELIN_CHILD_CHECK(provider_.IcmpCloseHandle(handle));
    KORVELIN_CHILD_CHECK(!provider_.IcmpCloseHandle(handle));  // already closed
    return 0;
  });
}

TEST_P(EchoTest, SilentDestinationTimesOut) {
  Run([&] {
    KORVELIN_CHILD_CHECK(SilenceEchoReplies());
    Echo echo;
    KORVELIN_CHILD_CHECK(SendOne(provider_, loopback_, 32, 150, &echo));
    KORVELIN_CHILD_CHECK(echo.count == 0);
    KORVELIN_CHILD_CHECK(echo.error == IP_REQ_TIMED_OUT);
    KORVELIN_CHILD_CHECK(echo.elapsed >= milliseconds(150));
    KORVELIN_CHILD_CHECK(echo.elapsed < milliseconds(2000));
    return 0;
  });
}

TEST_P(EchoTest, CancellationEndsTheWaitAtOnce) {
  Run([&] {
    KORVELIN_CHILD_CHECK(SilenceEchoReplies());
    auto token = std::make_shared<CancelToken>();
    ScopedCancelToken scope(token);
    std::thread canceller([token] {
      std::this_thread::sleep_for(milliseconds(50));
      token->Cancel();
    });
    Echo echo;
    const bool closed = SendOne(provider_, loopback_, 32, 10000, &echo);
    canceller.join();
    KORVELIN_CHILD_CHECK(closed);
    KORVELIN_CHILD_CHECK(echo.count == 0);
    KORVELIN_CHILD_CHECK(echo.error == ERROR_CANCELLED);
    KORVELIN_CHILD_CHECK(echo.elapsed < milliseconds(2000));
    // An already cancelled token does not even send.
    Echo again;
    KORVELIN_CHILD_CHECK(SendOne(provider_, loopback_, 32, 10000, &again));
    KORVELIN_CHILD_CHECK(again.count == 0 && again.error == ERROR_CANCELLED);
    return 0;
  });
}

TEST_P(EchoTest, NoRouteFailsLocally) {
  Run([&] {
    Echo echo;
    KORVELIN_CHILD_CHECK(SendOne(provider_, Literal(GetParam().family.unrouted), 32, 2000, &echo));
    KORVELIN_CHILD_CHECK(echo.count == 0);
    KORVELIN_CHILD_CHECK(echo.error == GetParam().family.no_route_status);
    KORVELIN_CHILD_CHECK(echo.elapsed < milliseconds(1000));
    return 0;
  });
}

TEST_P(EchoTest, ConcurrentEchoesEachGetTheirOwnAnswer) {
  // Two threads at once: on raw sockets each sees both replies and must pick its own, which the
  // different payload sizes reveal.
  Run([&] {
    std::atomic<int> wrong{0};
    auto worker = [&](uint8_t size) {
      for (int i = 0; i < 50; ++i) {
        Echo echo;
        if (!SendOne(provider_, loopback_, size, 2000, &echo) || echo.count != 1 ||
            echo.data.size() != size) {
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

INSTANTIATE_TEST_SUITE_P(FamiliesAndSocketKinds, EchoTest,
                         ::testing::ValuesIn(CasesOf({kIpv4, kIpv6})), CaseName);

// The IPv4 provider's own cases.
class IcmpEchoTest : public EchoTest {};

TEST_P(IcmpEchoTest, BadArgumentsFailWithoutSending) {
  Run([&] {
    const IcmpHandle handle = provider_.IcmpCreateFile();
    KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
    uint8_t data[8] = {};
    uint8_t small[sizeof(IcmpEchoReply) - 1];
    KORVELIN_CHILD_CHECK(
        provider_.IcmpSendEcho(handle, kLoopback, data, 8, nullptr, small, sizeof small, 100) == 0);
    KORVELIN_CHILD_CHECK(GetLastError() == IP_BUF_TOO_SMALL);
    provider_.IcmpCloseHandle(handle);
    // A descriptor that is not an ICMP socket is neither used nor closed.
    int pipe_fds[2];
    KORVELIN_CHILD_CHECK(pipe(pipe_fds) == 0);
    uint8_t buffer[IcmpReplyBufferSize(8)];
    KORVELIN_CHILD_CHECK(provider_.IcmpSendEcho(pipe_fds[0], kLoopback, data, 8, nullptr, buffer,
                                                sizeof buffer, 100) == 0);
    KORVELIN_CHILD_CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    KORVELIN_CHILD_CHECK(!provider_.IcmpCloseHandle(pipe_fds[0]));
    KORVELIN_CHILD_CHECK(close(pipe_fds[0]) == 0);
    close(pipe_fds[1]);
    return 0;
  });
}

TEST_P(IcmpEchoTest, ReplyThatDoesNotFitTheBufferIsRefusedNotCut) {
  // The kernel's own reply to 32 bytes in a buffer with room for 8: not passed off as shorter.
  Run([&] {
    std::vector<uint8_t> buffer;
    uint32_t error = 0;
    KORVELIN_CHILD_CHECK(SendInto(provider_, 8, 2000, &buffer, &error) == 0);
    KORVELIN_CHILD_CHECK(error == IP_BUF_TOO_SMALL);
    return 0;
  });
}

TEST_P(IcmpEchoTest, DamagedOrForgedAnswersAreIgnoredOnEitherSocketKind) {
  // A peer in place of the kernel answers every request wrongly; the echo waits its time out on
  // both socket kinds, even with a buffer that would hold a longer reply. The sound time exceeded
  // shows that the peer's answers do reach the socket.
  struct Case {
    testing::Mangling mode;
    bool answered;
  } cases[] = {
      {testing::Mangling::kBadChecksum, false},  {testing::Mangling::kPadded, false},
      {testing::Mangling::kChangedData, false},  {testing::Mangling::kForeignQuote, false},
      {testing::Mangling::kFaithfulQuote, true},
  };
  Run([&] {
    KORVELIN_CHILD_CHECK(SilenceEchoReplies());
    for (const Case& c : cases) {
      testing::ManglingResponder responder(c.mode);
      KORVELIN_CHILD_CHECK(responder.ok());
      std::vector<uint8_t> buffer;
      uint32_t error = 0;
      const uint32_t count = SendInto(provider_, 64, 300, &buffer, &error);
      if (!c.answered) {
        if (count != 0 || error != IP_REQ_TIMED_OUT) {
          std::fprintf(stderr, "mode %d: count %u, error %u\n", static_cast<int>(c.mode), count,
                       error);
          return 1;
        }
        continue;
      }
      KORVELIN_CHILD_CHECK(count == 1);
      IcmpEchoReply reply;
      std::memcpy(&reply, buffer.data(), sizeof reply);
      KORVELIN_CHILD_CHECK(reply.Status == IP_TTL_EXPIRED_TRANSIT);
      KORVELIN_CHILD_CHECK(reply.Address == kLoopback);
    }
    return 0;
  });
}

// The requests this process puts on loopback, as a raw socket sees them.
class RequestRecorder {
 public:
  RequestRecorder() : fd_(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {}
  ~RequestRecorder() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // The identifier, sequence and first data bytes of the next echo request seen within a second.
  bool Next(uint16_t* identifier, uint16_t* sequence, uint8_t (*head)[16] = nullptr) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    uint8_t packet[4096];
    while (Clock::now() < deadline) {
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      const ssize_t size = recv(fd_, packet, sizeof packet, MSG_DONTWAIT);
      if (size < 28 + 16 || packet[20] != kIcmpEchoRequest) continue;
      *identifier = static_cast<uint16_t>(packet[24] << 8 | packet[25]);
      *sequence = static_cast<uint16_t>(packet[26] << 8 | packet[27]);
      if (head != nullptr) std::memcpy(*head, packet + 28, sizeof *head);
      return true;
    }
    std::fprintf(stderr, "no echo request seen within a second\n");
    return false;
  }

 private:
  const int fd_;
};

struct SeenRequest {
  uint16_t identifier;
  uint16_t sequence;
  uint8_t head[16];  // the first data bytes on the wire
  uint16_t pid;      // the sending process's id, cut to 16 bits
};

TEST_P(IcmpEchoTest, IdentifierAndFirstSequenceAreNotPredictable) {
  // Three processes, each sending two echoes on handles of their own. The sequence goes on by one
  // within a process and starts elsewhere in each; a handle's identifier (on a ping socket the
  // port it is bound to) is not the process id (but by chance) nor shared with, or next to, the
  // other handle's; the data on the wire starts with a secret of the handle's own in place of the
  // caller's 0x45 bytes. Equal values by chance are a 1 in 2^32 event.
  constexpr int kProcesses = 3;
  auto* seen =
      static_cast<SeenRequest*>(mmap(nullptr, sizeof(SeenRequest) * kProcesses * 2,
                                     PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(seen, MAP_FAILED);
  for (int p = 0; p < kProcesses; ++p) {
    Run([&] {
      RequestRecorder recorder;
      KORVELIN_CHILD_CHECK(recorder.ok());
      for (int i = 0; i < 2; ++i) {
        Echo echo;
        KORVELIN_CHILD_CHECK(SendOne(provider_, kLoopback, 32, 2000, &echo));
        KORVELIN_CHILD_CHECK(echo.count == 1);
        SeenRequest& request = seen[p * 2 + i];
        KORVELIN_CHILD_CHECK(recorder.Next(&request.identifier, &request.sequence, &request.head));
        // The reply record still holds the caller's data.
        KORVELIN_CHILD_CHECK(echo.data == std::vector<uint8_t>(32, 0x45));
        request.pid = static_cast<uint16_t>(getpid());
      }
      return 0;
    });
  }
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_EQ(static_cast<uint16_t>(seen[p * 2].sequence + 1), seen[p * 2 + 1].sequence);
  }
  EXPECT_FALSE(seen[0].sequence == seen[2].sequence && seen[2].sequence == seen[4].sequence)
      << "every process started at sequence " << seen[0].sequence;
  // A random identifier equals its process id one time in 2^16; two of six, never by chance.
  int identifiers_of_the_pid = 0;
  for (int r = 0; r < kProcesses * 2; ++r) {
    if (seen[r].identifier == seen[r].pid) ++identifiers_of_the_pid;
  }
  EXPECT_LE(identifiers_of_the_pid, 1);
  int neighbours = 0, shared_heads = 0, fill_heads = 0;
  for (int p = 0; p < kProcesses; ++p) {
    const SeenRequest& first = seen[p * 2];
    const SeenRequest& second = seen[p * 2 + 1];
    const int gap = static_cast<uint16_t>(second.identifier - first.identifier);
    if (gap <= 1 || gap == 0xFFFF) ++neighbours;
    if (std::memcmp(first.head, second.head, sizeof first.head) == 0) ++shared_heads;
    for (const SeenRequest* request : {&first, &second}) {
      if (std::all_of(std::begin(request->head), std::end(request->head),
                      [](uint8_t b) { return b == 0x45; })) {
        ++fill_heads;
      }
    }
  }
  EXPECT_LT(neighbours, kProcesses)
      << "the handles' identifiers were the same or next to each other";
  EXPECT_EQ(shared_heads, 0) << "two handles sent the same secret";
  EXPECT_EQ(fill_heads, 0) << "the data went out without a secret";
  munmap(seen, sizeof(SeenRequest) * kProcesses * 2);
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, IcmpEchoTest, ::testing::ValuesIn(CasesOf({kIpv4})),
                         CaseName);

// The ICMPv6 provider's own cases.
class Icmpv6EchoTest : public EchoTest {};

TEST_P(Icmpv6EchoTest, AHandleSendsOnlyTheEchoesOfItsFamily) {
  Run([&] {
    const IcmpHandle handle = provider_.Icmp6CreateFile();
    KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
    uint8_t data[8] = {};
    uint8_t buffer[IcmpReplyBufferSize(8) + Icmp6ReplyBufferSize(8)];
    // An ICMPv6 handle sends no IPv4 echo, an IPv4 handle no ICMPv6 echo, and an IPv6 echo needs
    // an IPv6 destination.
    KORVELIN_CHILD_CHECK(provider_.IcmpSendEcho(handle, kLoopback, data, 8, nullptr, buffer,
                                                sizeof buffer, 100) == 0);
    KORVELIN_CHILD_CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    KORVELIN_CHILD_CHECK(provider_.Icmp6SendEcho2(handle, IpAddress::V4(kLoopback), data, 8,
                                                  nullptr, buffer, sizeof buffer, 100) == 0);
    KORVELIN_CHILD_CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    uint8_t small[sizeof(Icmpv6EchoReply) - 1];
    KORVELIN_CHILD_CHECK(provider_.Icmp6SendEcho2(handle, loopback_, data, 8, nullptr, small,
                                                  sizeof small, 100) == 0);
    KORVELIN_CHILD_CHECK(GetLastError() == IP_BUF_TOO_SMALL);
    const IcmpHandle v4 = provider_.IcmpCreateFile();
    KORVELIN_CHILD_CHECK(v4 != kInvalidIcmpHandle);
    KORVELIN_CHILD_CHECK(
        provider_.Icmp6SendEcho2(v4, loopback_, data, 8, nullptr, buffer, sizeof buffer, 100) == 0);
    KORVELIN_CHILD_CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    KORVELIN_CHILD_CHECK(provider_.IcmpCloseHandle(v4));
    KORVELIN_CHILD_CHECK(provider_.IcmpCloseHandle(handle));
    return 0;
  });
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, Icmpv6EchoTest, ::testing::ValuesIn(CasesOf({kIpv6})),
                         CaseName);

class EchoFallbackTest : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  }
};

TEST_P(EchoFallbackTest, RawSocketWhenPingSocketsAreNotAllowed) {
  const IpAddress loopback = Literal(GetParam().loopback);
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  // No group may open ping sockets here; root still has CAP_NET_RAW.
                  KORVELIN_CHILD_CHECK(AllowPingSockets(false));
                  LinuxIcmpEchoProvider provider;
                  const IcmpHandle handle =
                      loopback.IsV6() ? provider.Icmp6CreateFile() : provider.IcmpCreateFile();
                  KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
                  KORVELIN_CHILD_CHECK(!LinuxIcmpEchoProvider::IsPingSocket(handle));
                  provider.IcmpCloseHandle(handle);
                  Echo echo;
                  KORVELIN_CHILD_CHECK(SendOne(provider, loopback, 32, 2000, &echo));
                  KORVELIN_CHILD_CHECK(echo.count == 1 && echo.status == IP_SUCCESS);
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

TEST_P(EchoFallbackTest, PingSocketPreferredWhenAllowed) {
  const bool v6 = Literal(GetParam().loopback).IsV6();
  EXPECT_EQ(testing::RunInChild(
                [&] {
                  KORVELIN_CHILD_CHECK(AllowPingSockets());
                  LinuxIcmpEchoProvider provider;
                  const IcmpHandle handle =
                      v6 ? provider.Icmp6CreateFile() : provider.IcmpCreateFile();
                  KORVELIN_CHILD_CHECK(LinuxIcmpEchoProvider::IsPingSocket(handle));
                  provider.IcmpCloseHandle(handle);
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

INSTANTIATE_TEST_SUITE_P(Families, EchoFallbackTest, ::testing::Values(kIpv4, kIpv6),
                         [](const ::testing::TestParamInfo<Family>& info) {
                           return std::string(info.param.name);
                         });

// Without root the namespaced tests skip; this one still runs real echoes on the host's own
// loopback with whatever socket kind the user may open (skipped when neither).
TEST(IcmpEchoHostLoopbackTest, EchoesWithTheDefaultProvider) {
  IcmpEchoProvider& provider = DefaultIcmpEchoProvider();
  const IcmpHandle handle = provider.IcmpCreateFile();
  if (handle == kInvalidIcmpHandle) {
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    GTEST_SKIP() << "this user may open neither a ping socket nor a raw socket";
  }
  provider.IcmpCloseHandle(handle);
  for (int i = 0; i < 3; ++i) {
    Echo echo;
    ASSERT_TRUE(SendOne(provider, kLoopback, 32, 2000, &echo));
    ASSERT_EQ(echo.count, 1u);
    EXPECT_EQ(echo.status, IP_SUCCESS);
    EXPECT_EQ(echo.address, IpAddress::V4(kLoopback));
    EXPECT_EQ(echo.data, std::vector<uint8_t>(32, 0x45));
  }
}

TEST(ProviderIcmpLibraryTest, EntryPointsCallTheProviderAndKnobsRemoveThem) {
  class Counting : public IcmpEchoProvider {
   public:
    IcmpHandle IcmpCreateFile() override { return ++creates; }
    uint32_t IcmpSendEcho(IcmpHandle, uint32_t, const void*, uint16_t, const IpOptionInformation*,
                          void*, uint32_t, uint32_t) override {
      return 7;
    }
    bool IcmpCloseHandle(IcmpHandle) override { return true; }
    int creates = 0;
  } provider;
  ProviderIcmpLibrary library(&provider);
  EXPECT_TRUE(library.StartUp());
  EXPECT_TRUE(library.Load());
  EXPECT_EQ(library.FindIcmpCreateFile()(), 1);
  EXPECT_EQ(library.FindIcmpSendEcho()(1, 0, nullptr, 0, nullptr, nullptr, 0, 0), 7u);
  EXPECT_TRUE(library.FindIcmpCloseHandle()(1));
  library.lacks_send_echo = true;
  library.fail_load = true;
  EXPECT_FALSE(library.FindIcmpSendEcho());
  EXPECT_FALSE(library.Load());
  EXPECT_EQ(library.lookups.load(), 4);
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
