// SystemTxtResolver on real sockets, always inside a namespace of the test's own: against name
// servers of this test on loopback (forged and stray answers, servers that fail, refuse or never
// answer, the bound on queries kept), and against a real dnsmasq beside the namespace chain, read
// from the client namespace's resolv.conf as `ip netns exec` sets it up.
#include "platform/system_txt_resolver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/netns_chain.h"
#include "testing/netns_test_util.h"
#include "testing/test_folder.h"

namespace korvelin {
namespace {

using testing::RunInChild;

std::string U16(unsigned v) {
  return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

// An answer to `query` (header flags `flags`) with one TXT record holding `text`, or none.
std::string AnswerTo(const std::string& query, const std::string& text, unsigned flags = 0x8180) {
  std::string m = query.substr(0, 2) + U16(flags) + U16(1) + U16(text.empty() ? 0 : 1) + U16(0) +
                  U16(0) + query.substr(12);
  if (!text.empty()) {
    m += std::string("\xc0\x0c", 2) + U16(16) + U16(1) + U16(0) + U16(60) +
         U16(static_cast<unsigned>(text.size()) + 1) + static_cast<char>(text.size()) + text;
  }
  return m;
}

uint16_t IdOf(const std::string& message) {
  return static_cast<uint16_t>(static_cast<uint8_t>(message[0]) << 8 |
                               static_cast<uint8_t>(message[1]));
}

// `address` (IPv4 or IPv6 text) and `port` as a socket address; its length.
socklen_t SocketAddress(const char* address, uint16_t port, sockaddr_storage* storage) {
  std::memset(storage, 0, sizeof *storage);
  auto* sin = reinterpret_cast<sockaddr_in*>(storage);
  if (inet_pton(AF_INET, address, &sin->sin_addr) == 1) {
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    return sizeof *sin;
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(storage);
  inet_pton(AF_INET6, address, &sin6->sin6_addr);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(port);
  return sizeof *sin6;
}

// A UDP socket bound to `address` and `port` (0: any free one); -1 on failure.
int BoundUdp(const char* address, uint16_t port) {
  sockaddr_storage storage;
  const socklen_t length = SocketAddress(address, port, &storage);
  const int fd = socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) return -1;
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  return ntohs(storage.ss_family == AF_INET
                   ? reinterpret_cast<const sockaddr_in&>(storage).sin_port
                   : reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
}

NameServer ServerAt(const char* address, uint16_t port) {
  sockaddr_storage storage;
  SocketAddress(address, port, &storage);
  NameServer server;
  if (storage.ss_family == AF_INET) {
    server.address = IpAddress::V4(reinterpret_cast<const sockaddr_in&>(storage).sin_addr.s_addr);
  } else {
    uint8_t bytes[16];
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, 16);
    server.address = IpAddress::V6(bytes);
  }
  server.port = port;
  return server;
}

size_t Entries(const char* folder) {
  size_t count = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}
size_t OpenFds() { return Entries("/proc/self/fd"); }
size_t Threads() { return Entries("/proc/self/task"); }

// Whether the process comes to have `count` threads within ten seconds (a joined thread may
// still be listed for a moment).
bool ThreadsBecome(size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Threads() != count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return Threads() == count;
}

// A name server of the test on loopback (`port` 0: any free one): every query it receives goes
// to `reply` with the socket to answer from and the asker's address. Serves until destroyed.
class ScriptedServer {
 public:
  using Reply =
      std::function<void(int fd, const sockaddr_storage& from, const std::string& query)>;
  ScriptedServer(const char* address, Reply reply, uint16_t port = 0) : reply_(std::move(reply)) {
    fd_ = BoundUdp(address, port);
    if (fd_ < 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
    server_ = ServerAt(address, PortOf(fd_));
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    if (thread_.joinable()) {
      [[maybe_unused]] const ssize_t n = write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  bool ok() const { return thread_.joinable(); }
  const NameServer& server() const { return server_; }
  int queries() const { return queries_.load(); }

 private:
  void Serve() {
    std::string buffer(4096, '\0');
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      ++queries_;
      reply_(fd_, from, buffer.substr(0, static_cast<size_t>(n)));
    }
  }
  Reply reply_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  NameServer server_;
  std::atomic<int> queries_{0};
  std::thread thread_;
};

void SendTo(int fd, const sockaddr_storage& to, const std::string& message) {
  const socklen_t length = to.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), length);
}

// The outcomes of queries, by name, as their `done` gives them.
class Outcomes {
 public:
  struct Outcome {
    TxtStatus status;
    std::vector<std::string> records;
  };
  TxtResolver::Done For(const std::string& name) {
    return [this, name](TxtStatus status, std::vector<std::string> records) {
      std::lock_guard<std::mutex> lock(mutex_);
      order_.push_back(name);
      done_[name].push_back(Outcome{status, std::move(records)});
      changed_.notify_all();
    };
  }
  // Waits up to `limit` until `count` outcomes came.
  bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return order_.size() >= count; });
  }
  std::vector<std::string> order() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }
  std::vector<Outcome> of(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_[name];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<Outcome>> done_;
};

#define CHILD_CHECK KORVELIN_CHILD_CHECK

constexpr char kName[] = "2.0.77.10.origin.asn.test";

class SystemTxtResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a network namespace of its own";
  }
};

TEST_F(SystemTxtResolverTest, ForgedAndStrayAnswersAreDroppedAndTheRealOneCounts) {
  const int rc = RunInChild(
      [] {
        // Before the real answer, from the server's socket unless said: each one carries a
        // record naming it, so an answer taken wrongly shows which.
        ScriptedServer server("127.0.0.1", [](int fd, const sockaddr_storage& from,
                                              const std::string& query) {
          std::string wrong_id = AnswerTo(query, "forged: another id");
          wrong_id[1] = static_cast<char>(wrong_id[1] ^ 0x01);
          std::string other_question;
          MakeTxtQuery("3.0.77.10.origin.asn.test", IdOf(query), &other_question);
          std::string name_cut = AnswerTo(query, "forged: question cut");
          name_cut.resize(query.size() - 1);
          SendTo(fd, from, wrong_id);
          SendTo(fd, from, AnswerTo(other_question, "forged: another question"));
          SendTo(fd, from, AnswerTo(query, "forged: no answer flag", 0x0180));
          SendTo(fd, from, name_cut);
          SendTo(fd, from, std::string("\x00", 1));
          const int other_port = BoundUdp("127.0.0.1", 0);
          SendTo(other_port, from, AnswerTo(query, "forged: another port"));
          close(other_port);
          const int other_address = BoundUdp("127.0.0.2", PortOf(fd));
          SendTo(other_address, from, AnswerTo(query, "forged: another address"));
          close(other_address);
          SendTo(fd, from, AnswerTo(query, "real"));
        });
        CHILD_CHECK(server.ok());
        Outcomes outcomes;
        {
          SystemTxtResolver resolver({server.server()});
          resolver.QueryTxt(kName, 10000, outcomes.For(kName));
          CHILD_CHECK(outcomes.WaitFor(1));
        }
        const auto got = outcomes.of(kName);
        CHILD_CHECK(got.size() == 1);
        CHILD_CHECK(got[0].status == TxtStatus::kFound);
        if (got[0].records != std::vector<std::string>{"real"}) {
          std::fprintf(stderr, "took: %s\n", got[0].records.at(0).c_str());
          return 1;
        }
        CHILD_CHECK(server.queries() == 1);
        return 0;
      },
      /*fresh_netns=*/true);
  EXPECT_EQ(rc, 0);
}

TEST_F(SystemTxtResolverTest, EachServerIsAskedOnceInTurnAndNothingIsLeft) {
  enum Kind { kSilent, kClosed, kServFail, kRefused, kNoName, kGood };
  const struct {
    const char* what;
    std::vector<Kind> servers;
    TxtStatus status;
    std::vector<std::string> records;
  } cases[] = {
      {"one silent", {kSilent}, TxtStatus::kTimedOut, {}},
      {"silent, then good", {kSilent, kGood}, TxtStatus::kFound, {"good"}},
      {"nobody listening, then good", {kClosed, kGood}, TxtStatus::kFound, {"good"}},
      {"server failure, then good", {kServFail, kGood}, TxtStatus::kFound, {"good"}},
      {"refused, then silent", {kRefused, kSilent}, TxtStatus::kFailed, {}},
      {"no such name", {kNoName, kGood}, TxtStatus::kNoRecord, {}},
      {"good, the others never asked", {kGood, kSilent, kSilent}, TxtStatus::kFound, {"good"}},
  };
  for (const auto& c : cases) {
    const int rc = RunInChild(
        [&c] {
          std::vector<std::unique_ptr<ScriptedServer>> servers;
          std::vector<NameServer> addresses;
          for (Kind kind : c.servers) {
            if (kind == kClosed) {
              const int fd = BoundUdp("127.0.0.1", 0);
              addresses.push_back(ServerAt("127.0.0.1", PortOf(fd)));
              close(fd);
              servers.emplace_back();
              continue;
            }
            servers.push_back(std::make_unique<ScriptedServer>(
                "127.0.0.1", [kind](int fd, const sockaddr_storage& from, const std::string& query) {
                  switch (kind) {
                    case kServFail:
                      SendTo(fd, from, AnswerTo(query, "", 0x8182));
                      break;
                    case kRefused:
                      SendTo(fd, from, AnswerTo(query, "", 0x8185));
                      break;
                    case kNoName:
                      SendTo(fd, from, AnswerTo(query, "", 0x8183));
                      break;
                    case kGood:
                      SendTo(fd, from, AnswerTo(query, "good"));
                      break;
                    default:
                      break;
                  }
                }));
            CHILD_CHECK(servers.back()->ok());
            addresses.push_back(servers.back()->server());
          }
          const size_t fds = OpenFds();
          const size_t threads = Threads();
          Outcomes outcomes;
          {
            SystemTxtResolver resolver(addresses);
            resolver.QueryTxt(kName, 200, outcomes.For(kName));
            CHILD_CHECK(outcomes.WaitFor(1));
            CHILD_CHECK(resolver.in_flight() == 0);
          }
          const auto got = outcomes.of(kName);
          CHILD_CHECK(got.size() == 1);
          CHILD_CHECK(got[0].status == c.status);
          CHILD_CHECK(got[0].records == c.records);
          // Up to the first that answered, each asked once; none after it.
          bool answered = false;
          for (size_t i = 0; i < c.servers.size(); ++i) {
            if (servers[i] == nullptr) continue;
            CHILD_CHECK(servers[i]->queries() == (answered ? 0 : 1));
            answered = answered || c.servers[i] == kGood || c.servers[i] == kNoName;
          }
          CHILD_CHECK(OpenFds() == fds);
          CHILD_CHECK(ThreadsBecome(threads));
          return 0;
        },
        /*fresh_netns=*/true);
    EXPECT_EQ(rc, 0) << c.what;
  }
}

TEST_F(SystemTxtResolverTest, TheOldestBeyondTheBoundEndAtOnceAndDestructionEndsTheRest) {
  const int rc = RunInChild(
      [] {
        ScriptedServer silent("127.0.0.1", [](int, const sockaddr_storage&, const std::string&) {});
        CHILD_CHECK(silent.ok());
        const size_t fds = OpenFds();
        const size_t threads = Threads();
        const size_t bound = SystemTxtResolver::kMaxInFlight;
        const size_t extra = 44;
        Outcomes outcomes;
        std::vector<std::string> names;
        for (size_t i = 0; i < bound + extra; ++i)
          names.push_back(std::to_string(i) + ".0.77.10.origin.asn.test");
        {
          SystemTxtResolver resolver({silent.server()});
          for (const std::string& name : names) resolver.QueryTxt(name, 60000, outcomes.For(name));
          // The first ones make room long before their time-out of a minute.
          CHILD_CHECK(outcomes.WaitFor(extra));
          // The oldest ones; which of them ends first depends on how far the thread had taken
          // them when the new ones came.
          std::vector<std::string> ended = outcomes.order();
          std::vector<std::string> oldest(names.begin(), names.begin() + extra);
          std::sort(ended.begin(), ended.end());
          std::sort(oldest.begin(), oldest.end());
          CHILD_CHECK(ended == oldest);
          for (const std::string& name : oldest)
            CHILD_CHECK(outcomes.of(name).at(0).status == TxtStatus::kTimedOut);
          CHILD_CHECK(resolver.in_flight() == bound);
          // One socket per query kept, and the thread's wake-up.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (silent.queries() < static_cast<int>(bound) &&
                 std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          CHILD_CHECK(OpenFds() == fds + bound + 1);
          CHILD_CHECK(ThreadsBecome(threads + 1));
        }
        // Destroyed with every kept one in flight: each ended, exactly once, and nothing left.
        CHILD_CHECK(outcomes.order().size() == bound + extra);
        for (const std::string& name : names) {
          const auto got = outcomes.of(name);
          CHILD_CHECK(got.size() == 1);
          CHILD_CHECK(got[0].status == TxtStatus::kTimedOut);
        }
        CHILD_CHECK(OpenFds() == fds);
        CHILD_CHECK(ThreadsBecome(threads));
        return 0;
      },
      /*fresh_netns=*/true);
  EXPECT_EQ(rc, 0);
}

TEST_F(SystemTxtResolverTest, AResolverDroppedInsideItsOwnDoneEndsItsThread) {
  const int rc = RunInChild(
      [] {
        ScriptedServer server("127.0.0.1", [](int fd, const sockaddr_storage& from,
                                              const std::string& query) {
          if (query.find("\x04good") != std::string::npos) SendTo(fd, from, AnswerTo(query, "ok"));
        });
        CHILD_CHECK(server.ok());
        const size_t threads = Threads();
        Outcomes outcomes;
        auto resolver = std::make_shared<SystemTxtResolver>(std::vector<NameServer>{server.server()});
        std::shared_ptr<SystemTxtResolver>* holder = &resolver;
        resolver->QueryTxt("never.test", 60000, outcomes.For("never.test"));
        const TxtResolver::Done record = outcomes.For("good.test");
        resolver->QueryTxt("good.test", 60000,
                           [holder, record](TxtStatus status, std::vector<std::string> records) {
                             holder->reset();  // the last owner, on the resolver's thread
                             record(status, std::move(records));
                           });
        CHILD_CHECK(outcomes.WaitFor(2));
        CHILD_CHECK(outcomes.of("good.test").at(0).status == TxtStatus::kFound);
        CHILD_CHECK(outcomes.of("never.test").at(0).status == TxtStatus::kTimedOut);
        CHILD_CHECK(ThreadsBecome(threads));
        return 0;
      },
      /*fresh_netns=*/true);
  EXPECT_EQ(rc, 0);
}

// The servers of /etc/resolv.conf as res_ninit reads it (here a file bound over it in a mount
// namespace of the child's own, as `ip netns exec` binds /etc/netns/NAME/resolv.conf): in order,
// IPv6 ones too; the first has nobody listening, so the query goes on to the IPv6 one.
TEST_F(SystemTxtResolverTest, TheServersOfResolvConfInTheirOrderIpv6Too) {
  TestFolder folder;
  const std::string conf = folder.File("resolv.conf");
  std::ofstream(conf) << "nameserver 127.0.0.1\nnameserver ::1\noptions timeout:9\n";
  const int rc = RunInChild(
      [&conf] {
        CHILD_CHECK(unshare(CLONE_NEWNS) == 0);
        CHILD_CHECK(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
        CHILD_CHECK(mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0);
        std::vector<NameServer> servers;
        std::string error;
        CHILD_CHECK(ReadSystemNameServers(&servers, &error));
        CHILD_CHECK(servers.size() == 2);
        CHILD_CHECK(IpAddressText(servers[0].address) == "127.0.0.1" && servers[0].port == 53);
        CHILD_CHECK(IpAddressText(servers[1].address) == "::1" && servers[1].port == 53);
        ScriptedServer server("::1", [](int fd, const sockaddr_storage& from,
                                         const std::string& query) {
          SendTo(fd, from, AnswerTo(query, "over IPv6"));
        }, 53);
        CHILD_CHECK(server.ok());
        Outcomes outcomes;
        {
          SystemTxtResolver resolver;
          resolver.QueryTxt(kName, 10000, outcomes.For(kName));
          CHILD_CHECK(outcomes.WaitFor(1));
        }
        const auto got = outcomes.of(kName);
        CHILD_CHECK(got.at(0).status == TxtStatus::kFound);
        CHILD_CHECK(got[0].records == std::vector<std::string>{"over IPv6"});
        return 0;
      },
      /*fresh_netns=*/true);
  EXPECT_EQ(rc, 0);
}

// dnsmasq beside the chain: records for many names, one answer too long for a datagram, and a
// zone it forwards to a server that never answers.
class SystemTxtResolverDnsmasqTest : public SystemTxtResolverTest {
 protected:
  static constexpr int kAnswered = 120;
  static constexpr int kNeverAnswered = 12;  // more than the look-up pool's threads
  void SetUp() override {
    SystemTxtResolverTest::SetUp();
    if (IsSkipped()) return;
    if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "needs dnsmasq (dnsmasq-base)";
    ASSERT_TRUE(chain_.Up("plain"));
    std::vector<std::string> options = {"--local=/asn.test/", "--server=/never.test/127.0.0.9",
                                        "--log-queries",
                                        "--log-facility=" + chain_.RunFile("queries.log")};
    for (int i = 0; i < kAnswered; ++i) {
      options.push_back("--txt-record=" + Name(i) + ",AS" + std::to_string(64500 + i));
    }
    options.push_back("--txt-record=long.asn.test," + std::string(250, 'N') + "," +
                      std::string(250, 'M') + "," + std::string(100, 'O'));
    ASSERT_TRUE(chain_.StartNameServer(options));
  }
  static std::string Name(int i) { return std::to_string(i) + ".0.77.10.origin.asn.test"; }
  testing::NetnsChain chain_;
};

TEST_F(SystemTxtResolverDnsmasqTest, ManyQueriesInFlightAtOnceEndTogether) {
  const int rc = RunInChild(
      [this] {
        CHILD_CHECK(chain_.EnterClient());
        Outcomes outcomes;
        {
          SystemTxtResolver resolver;  // the servers of the client's resolv.conf
          // Queries that never end come first: the answered ones must not wait behind them.
          for (int i = 0; i < kNeverAnswered; ++i) {
            const std::string name = std::to_string(i) + ".never.test";
            resolver.QueryTxt(name, 30000, outcomes.For(name));
          }
          for (int i = 0; i < kAnswered; ++i) resolver.QueryTxt(Name(i), 30000, outcomes.For(Name(i)));
          resolver.QueryTxt("long.asn.test", 30000, outcomes.For("long.asn.test"));
          resolver.QueryTxt("missing.asn.test", 30000, outcomes.For("missing.asn.test"));
          CHILD_CHECK(outcomes.WaitFor(kAnswered + 2, std::chrono::seconds(20)));
          for (const std::string& name : outcomes.order()) CHILD_CHECK(name.find("never") == std::string::npos);
          CHILD_CHECK(resolver.in_flight() == static_cast<size_t>(kNeverAnswered));
        }
        for (int i = 0; i < kAnswered; ++i) {
          const auto got = outcomes.of(Name(i));
          CHILD_CHECK(got.size() == 1 && got[0].status == TxtStatus::kFound);
          CHILD_CHECK(got[0].records == std::vector<std::string>{"AS" + std::to_string(64500 + i)});
        }
        const auto long_answer = outcomes.of("long.asn.test");
        CHILD_CHECK(long_answer.size() == 1 && long_answer[0].status == TxtStatus::kFound);
        CHILD_CHECK(long_answer[0].records ==
                    std::vector<std::string>{std::string(250, 'N') + std::string(250, 'M') +
                                             std::string(100, 'O')});
        CHILD_CHECK(outcomes.of("missing.asn.test").at(0).status == TxtStatus::kNoRecord);
        CHILD_CHECK(outcomes.of("0.never.test").at(0).status == TxtStatus::kTimedOut);
        return 0;
      },
      /*fresh_netns=*/false, std::chrono::seconds(60));
  ASSERT_EQ(rc, 0);
  // Each name asked once over UDP; the long one again over TCP.
  const std::string log = ReadFileBytes(chain_.RunFile("queries.log"));
  const auto count = [&log](const std::string& text) {
    int n = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("query[TXT] " + Name(7) + " from"), 1) << log;
  EXPECT_EQ(count("query[TXT] long.asn.test from"), 2) << log;
  EXPECT_EQ(count("query[TXT] 3.never.test from"), 1) << log;
}

}  // namespace
}  // namespace korvelin
