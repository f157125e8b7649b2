// The Linux echo provider on real sockets. Every test runs in a forked child inside a fresh
// network namespace of its own (only loopback, no route out), so it may change that
// namespace's settings freely and nothing it sends can leave.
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
#include <thread>
#include <vector>

#include "platform/cancel.h"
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
  IcmpEchoReply reply;
  std::vector<uint8_t> data;
  milliseconds elapsed{0};
};

// One echo on a fresh handle of `provider`, closed afterwards.
bool SendOne(IcmpEchoProvider& provider, uint32_t destination, uint8_t size, uint32_t timeout,
             Echo* echo, uint8_t ttl = 64) {
  const IcmpHandle handle = provider.IcmpCreateFile();
  if (handle == kInvalidIcmpHandle) return false;
  const std::vector<uint8_t> request(size, 0x45);
  IpOptionInformation options;
  options.Ttl = ttl;
  std::vector<uint8_t> buffer(IcmpReplyBufferSize(size));
  const auto start = Clock::now();
  echo->count = provider.IcmpSendEcho(handle, destination, request.data(), size, &options,
                                      buffer.data(), static_cast<uint32_t>(buffer.size()), timeout);
  echo->error = GetLastError();
  echo->elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  if (echo->count == 1) {
    std::memcpy(&echo->reply, buffer.data(), sizeof echo->reply);
    echo->data.assign(echo->reply.Data, echo->reply.Data + echo->reply.DataSize);
  }
  return provider.IcmpCloseHandle(handle);
}

// Makes ping sockets available to every group in the current namespace.
bool AllowPingSockets() {
  return testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "0 2147483647");
}

bool SilenceEchoReplies() {
  return testing::WriteProcSys("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
}

struct Kind {
  const char* name;
  IcmpSocketKinds kinds;
  bool ping_socket;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

class IcmpEchoTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  }
  void Run(const std::function<int()>& body) {
    const Kind kind = GetParam();
    EXPECT_EQ(testing::RunInChild(
                  [&] {
                    if (kind.ping_socket && !AllowPingSockets()) return 124;
                    return body();
                  },
                  /*fresh_netns=*/true),
              0);
  }
  LinuxIcmpEchoProvider provider_{GetParam().kinds};
};

TEST_P(IcmpEchoTest, LoopbackEchoReturnsThePayload) {
  Run([&] {
    const int fds_before = OpenFdCount();
    for (int round = 0; round < 20; ++round) {
      Echo echo;
      KORVELIN_CHILD_CHECK(SendOne(provider_, kLoopback, 32, 2000, &echo));
      KORVELIN_CHILD_CHECK(echo.count == 1);
      KORVELIN_CHILD_CHECK(echo.reply.Status == IP_SUCCESS);
      KORVELIN_CHILD_CHECK(echo.reply.Address == kLoopback);
      KORVELIN_CHILD_CHECK(echo.data == std::vector<uint8_t>(32, 0x45));
      // Whole milliseconds, truncated: a loopback answer takes far less than the wall time.
      KORVELIN_CHILD_CHECK(echo.reply.RoundTripTime <= echo.elapsed.count());
    }
    // Small requests still fit the reply buffer (room for at least 8 bytes).
    Echo small;
    KORVELIN_CHILD_CHECK(SendOne(provider_, kLoopback, 0, 2000, &small));
    KORVELIN_CHILD_CHECK(small.count == 1 && small.reply.DataSize == 0);
    KORVELIN_CHILD_CHECK(OpenFdCount() == fds_before);
    return 0;
  });
}

TEST_P(IcmpEchoTest, HandleIsOfTheRequestedKind) {
  Run([&] {
    const IcmpHandle handle = provider_.IcmpCreateFile();
    KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
    KORVELIN_CHILD_CHECK(LinuxIcmpEchoProvider::IsPingSocket(handle) == GetParam().ping_socket);
    KORVELIN_CHILD_CHECK(provider_.IcmpCloseHandle(handle));
    KORVELIN_CHILD_CHECK(!provider_.IcmpCloseHandle(handle));  // already closed
    return 0;
  });
}

TEST_P(IcmpEchoTest, SilentDestinationTimesOut) {
  Run([&] {
    KORVELIN_CHILD_CHECK(SilenceEchoReplies());
    Echo echo;
    KORVELIN_CHILD_CHECK(SendOne(provider_, kLoopback, 32, 150, &echo));
    KORVELIN_CHILD_CHECK(echo.count == 0);
    KORVELIN_CHILD_CHECK(echo.error == IP_REQ_TIMED_OUT);
    KORVELIN_CHILD_CHECK(echo.elapsed >= milliseconds(150));
    KORVELIN_CHILD_CHECK(echo.elapsed < milliseconds(2000));
    return 0;
  });
}

TEST_P(IcmpEchoTest, CancellationEndsTheWaitAtOnce) {
  Run([&] {
    KORVELIN_CHILD_CHECK(SilenceEchoReplies());
    auto token = std::make_shared<CancelToken>();
    ScopedCancelToken scope(token);
    std::thread canceller([token] {
      std::this_thread::sleep_for(milliseconds(50));
      token->Cancel();
    });
    Echo echo;
    const bool closed = SendOne(provider_, kLoopback, 32, 10000, &echo);
    canceller.join();
    KORVELIN_CHILD_CHECK(closed);
    KORVELIN_CHILD_CHECK(echo.count == 0);
    KORVELIN_CHILD_CHECK(echo.error == ERROR_CANCELLED);
    KORVELIN_CHILD_CHECK(echo.elapsed < milliseconds(2000));
    // An already cancelled token does not even send.
    Echo again;
    KORVELIN_CHILD_CHECK(SendOne(provider_, kLoopback, 32, 10000, &again));
    KORVELIN_CHILD_CHECK(again.count == 0 && again.error == ERROR_CANCELLED);
    return 0;
  });
}

TEST_P(IcmpEchoTest, NoRouteFailsLocally) {
  Run([&] {
    Echo echo;
    KORVELIN_CHILD_CHECK(SendOne(provider_, inet_addr("10.255.1.2"), 32, 2000, &echo));
    KORVELIN_CHILD_CHECK(echo.count == 0);
    KORVELIN_CHILD_CHECK(echo.error == IP_DEST_NET_UNREACHABLE);
    KORVELIN_CHILD_CHECK(echo.elapsed < milliseconds(1000));
    return 0;
  });
}

TEST_P(IcmpEchoTest, ConcurrentEchoesEachGetTheirOwnAnswer) {
  // Two threads at once: on raw sockets each sees both replies and must pick its own, which the
  // different payload sizes reveal.
  Run([&] {
    std::atomic<int> wrong{0};
    auto worker = [&](uint8_t size) {
      for (int i = 0; i < 50; ++i) {
        Echo echo;
        if (!SendOne(provider_, kLoopback, size, 2000, &echo) || echo.count != 1 ||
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
    const IcmpHandle handle = provider_.IcmpCreateFile();
    KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
    const std::vector<uint8_t> request(32, 0x45);
    std::vector<uint8_t> buffer(IcmpReplyBufferSize(8));
    const uint32_t count =
        provider_.IcmpSendEcho(handle, kLoopback, request.data(), 32, nullptr, buffer.data(),
                               static_cast<uint32_t>(buffer.size()), 2000);
    const uint32_t error = GetLastError();
    provider_.IcmpCloseHandle(handle);
    KORVELIN_CHILD_CHECK(count == 0);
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
      const IcmpHandle handle = provider_.IcmpCreateFile();
      KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
      const std::vector<uint8_t> request(32, 0x45);
      std::vector<uint8_t> buffer(IcmpReplyBufferSize(64));
      const uint32_t count =
          provider_.IcmpSendEcho(handle, kLoopback, request.data(), 32, nullptr, buffer.data(),
                                 static_cast<uint32_t>(buffer.size()), 300);
      const uint32_t error = GetLastError();
      provider_.IcmpCloseHandle(handle);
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

INSTANTIATE_TEST_SUITE_P(SocketKinds, IcmpEchoTest,
                         ::testing::Values(Kind{"PingSocket", IcmpSocketKinds::kPingOnly, true},
                                           Kind{"RawSocket", IcmpSocketKinds::kRawOnly, false}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

TEST(IcmpEchoFallbackTest, RawSocketWhenPingSocketsAreNotAllowed) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  EXPECT_EQ(testing::RunInChild(
                [] {
                  // No group may open ping sockets here; root still has CAP_NET_RAW.
                  KORVELIN_CHILD_CHECK(
                      testing::WriteProcSys("/proc/sys/net/ipv4/ping_group_range", "1 0"));
                  LinuxIcmpEchoProvider provider;
                  const IcmpHandle handle = provider.IcmpCreateFile();
                  KORVELIN_CHILD_CHECK(handle != kInvalidIcmpHandle);
                  KORVELIN_CHILD_CHECK(!LinuxIcmpEchoProvider::IsPingSocket(handle));
                  provider.IcmpCloseHandle(handle);
                  Echo echo;
                  KORVELIN_CHILD_CHECK(SendOne(provider, kLoopback, 32, 2000, &echo));
                  KORVELIN_CHILD_CHECK(echo.count == 1 && echo.reply.Status == IP_SUCCESS);
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

TEST(IcmpEchoFallbackTest, PingSocketPreferredWhenAllowed) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
  EXPECT_EQ(testing::RunInChild(
                [] {
                  KORVELIN_CHILD_CHECK(AllowPingSockets());
                  LinuxIcmpEchoProvider provider;
                  const IcmpHandle handle = provider.IcmpCreateFile();
                  KORVELIN_CHILD_CHECK(LinuxIcmpEchoProvider::IsPingSocket(handle));
                  provider.IcmpCloseHandle(handle);
                  return 0;
                },
                /*fresh_netns=*/true),
            0);
}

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
    EXPECT_EQ(echo.reply.Status, IP_SUCCESS);
    EXPECT_EQ(echo.reply.Address, kLoopback);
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

}  // namespace
}  // namespace korvelin
