#include "platform/system_txt_resolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

namespace korvelin {
namespace {

using Clock = std::chrono::steady_clock;

// Datagrams read per socket and wake-up: a peer flooding one socket cannot starve the others.
constexpr int kMaxDatagramsPerWake = 16;
constexpr size_t kMaxDatagramSize = 65536;

uint16_t RandomId() {
  uint16_t id = 0;
  if (getrandom(&id, sizeof id, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof id)) return id;
  // Only before the kernel's pool is ready, early at boot.
  thread_local std::mt19937 fallback{std::random_device{}()};
  return static_cast<uint16_t>(fallback());
}

socklen_t ToSockaddr(const NameServer& server, sockaddr_storage* storage) {
  std::memset(storage, 0, sizeof *storage);
  if (server.address.IsV4()) {
    auto* sin = reinterpret_cast<sockaddr_in*>(storage);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(server.port);
    std::memcpy(&sin->sin_addr, server.address.bytes.data(), 4);
    return sizeof *sin;
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(storage);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(server.port);
  std::memcpy(&sin6->sin6_addr, server.address.bytes.data(), 16);
  sin6->sin6_scope_id = server.address.scope_id;
  return sizeof *sin6;
}

// Whether a datagram's source is the server asked: same address and port.
bool FromServer(const sockaddr_storage& from, const NameServer& server) {
  if (from.ss_family == AF_INET && server.address.IsV4()) {
    const auto& sin = reinterpret_cast<const sockaddr_in&>(from);
    return ntohs(sin.sin_port) == server.port &&
           std::memcmp(&sin.sin_addr, server.address.bytes.data(), 4) == 0;
  }
  if (from.ss_family == AF_INET6 && server.address.IsV6()) {
    const auto& sin6 = reinterpret_cast<const sockaddr_in6&>(from);
    return ntohs(sin6.sin6_port) == server.port &&
           std::memcmp(&sin6.sin6_addr, server.address.bytes.data(), 16) == 0;
  }
  return false;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

bool ReadSystemNameServers(std::vector<NameServer>* servers, std::string* error) {
  servers->clear();
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) {
    *error = "the resolver configuration cannot be read";
    return false;
  }
  for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
    NameServer server;
    // IPv6 servers stand in the extension part, IPv4 ones in the classic list.
    const sockaddr_in6* sin6 = state._u._ext.nsaddrs[i];
    if (sin6 != nullptr && sin6->sin6_family == AF_INET6) {
      uint8_t bytes[16];
      std::memcpy(bytes, &sin6->sin6_addr, sizeof bytes);
      server.address = IpAddress::V6(bytes, sin6->sin6_scope_id);
      server.port = ntohs(sin6->sin6_port);
    } else if (state.nsaddr_list[i].sin_family == AF_INET) {
      server.address = IpAddress::V4(state.nsaddr_list[i].sin_addr.s_addr);
      server.port = ntohs(state.nsaddr_list[i].sin_port);
    } else {
      continue;
    }
    if (server.port == 0) server.port = NS_DEFAULTPORT;
    servers->push_back(server);
  }
  res_nclose(&state);
  return true;
}

// The state the resolver's thread works on; shared by the resolver and its thread, so that the
// thread may outlive a resolver destroyed inside a `done`.
class SystemTxtResolver::Loop : public std::enable_shared_from_this<Loop> {
 public:
  explicit Loop(std::optional<std::vector<NameServer>> servers) : given_servers_(std::move(servers)) {}
  ~Loop() { CloseFd(&wake_fd_); }

  void Post(const std::string& name, int timeout_ms, Done done);
  // Makes the thread end every query and return; the thread to join (or to leave, when this is
  // it), if one was started.
  std::thread Stop();
  size_t in_flight() const { return in_flight_.load(); }

 private:
  struct Request {
    std::string name;
    int timeout_ms = 0;
    Done done;
  };
  enum class Phase { kNew, kUdp, kTcpConnect, kTcpWrite, kTcpRead, kDone };
  struct Query {
    explicit Query(Request asked) : request(std::move(asked)) {}
    Request request;
    std::string message;  // as sent: header and question
    Phase phase = Phase::kNew;
    size_t server = 0;    // the one asked now
    bool refused = false;  // a server refused or failed
    int fd = -1;
    Clock::time_point deadline;
    std::string tcp_out;  // length-prefixed message, and how much of it went out
    size_t tcp_sent = 0;
    std::vector<unsigned char> tcp_in;
  };
  struct Outcome {
    Done done;
    TxtStatus status;
    std::vector<std::string> records;
  };

  void Run();
  void Start(Query* query);
  void AskUdp(Query* query);
  void AskTcp(Query* query);
  void NextServer(Query* query);
  void Finish(Query* query, TxtStatus status, std::vector<std::string> records = {});
  void Read(Query* query);
  void ReadTcp(Query* query);
  void WriteTcp(Query* query);
  void Answer(Query* query, const unsigned char* message, size_t length, bool over_tcp);
  void Deliver();

  const std::optional<std::vector<NameServer>> given_servers_;

  mutable std::mutex mutex_;
  std::deque<Request> incoming_;  // under mutex_
  std::thread thread_;            // under mutex_
  bool stopping_ = false;         // under mutex_
  int wake_fd_ = -1;              // set under mutex_ before the thread starts
  std::atomic<size_t> in_flight_{0};

  // The thread's own.
  std::vector<NameServer> servers_;
  std::list<Query> active_;  // oldest first
  std::vector<Outcome> outcomes_;
  std::vector<unsigned char> datagram_;
};

void SystemTxtResolver::Loop::Post(const std::string& name, int timeout_ms, Done done) {
  std::optional<Request> oldest;
  bool taken = false;
  TxtStatus refusal = TxtStatus::kTimedOut;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_ && !thread_.joinable()) {
      wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (wake_fd_ >= 0) {
        try {
          thread_ = std::thread([loop = shared_from_this()] { loop->Run(); });
        } catch (const std::system_error&) {
          CloseFd(&wake_fd_);
        }
      }
    }
    if (stopping_) {
      refusal = TxtStatus::kTimedOut;
    } else if (!thread_.joinable()) {
      refusal = TxtStatus::kFailed;
    } else {
      if (incoming_.size() >= kMaxInFlight) {
        oldest = std::move(incoming_.front());
        incoming_.pop_front();
      }
      incoming_.push_back(Request{name, std::max(1, timeout_ms), std::move(done)});
      in_flight_.fetch_add(1);
      taken = true;
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
    }
  }
  if (oldest) {
    in_flight_.fetch_sub(1);
    oldest->done(TxtStatus::kTimedOut, {});
  }
  if (!taken) done(refusal, {});
}

std::thread SystemTxtResolver::Loop::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
  }
  return std::move(thread_);
}

void SystemTxtResolver::Loop::Run() {
  if (given_servers_) {
    servers_ = *given_servers_;
  } else {
    std::string error;
    ReadSystemNameServers(&servers_, &error);  // none: every query fails
  }
  datagram_.resize(kMaxDatagramSize);
  std::vector<pollfd> fds;
  std::vector<Query*> polled;
  for (;;) {
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop = stopping_;
      for (Request& request : incoming_) active_.push_back(Query(std::move(request)));
      incoming_.clear();
    }
    if (stop) {
      for (Query& query : active_) Finish(&query, TxtStatus::kTimedOut);
      active_.clear();
      Deliver();
      return;
    }
    // The newest are kept: the oldest beyond the bound end unanswered.
    while (active_.size() > kMaxInFlight) {
      Finish(&active_.front(), TxtStatus::kTimedOut);
      active_.pop_front();
    }
    for (Query& query : active_) {
      if (query.phase == Phase::kNew) Start(&query);
    }
    active_.remove_if([](const Query& query) { return query.phase == Phase::kDone; });
    Deliver();

    fds.clear();
    polled.clear();
    fds.push_back(pollfd{wake_fd_, POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    for (Query& query : active_) {
      const bool writing = query.phase == Phase::kTcpConnect || query.phase == Phase::kTcpWrite;
      fds.push_back(pollfd{query.fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0});
      polled.push_back(&query);
      next = std::min(next, query.deadline);
    }
    int wait_ms = -1;
    if (next != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, 3600 * 1000));
    }
    if (poll(fds.data(), fds.size(), wait_ms) < 0) {
      for (pollfd& fd : fds) fd.revents = 0;
    }
    if (fds[0].revents != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Query* query = polled[i - 1];
      switch (query->phase) {
        case Phase::kUdp:
          Read(query);
          break;
        case Phase::kTcpConnect:
        case Phase::kTcpWrite:
          WriteTcp(query);
          break;
        case Phase::kTcpRead:
          ReadTcp(query);
          break;
        case Phase::kNew:
        case Phase::kDone:
          break;
      }
    }
    const Clock::time_point now = Clock::now();
    for (Query& query : active_) {
      if (query.phase != Phase::kDone && now >= query.deadline) NextServer(&query);
    }
    active_.remove_if([](const Query& query) { return query.phase == Phase::kDone; });
    Deliver();
  }
}

void SystemTxtResolver::Loop::Start(Query* query) {
  if (!MakeTxtQuery(query->request.name, RandomId(), &query->message) || servers_.empty()) {
    Finish(query, TxtStatus::kFailed);
    return;
  }
  query->server = 0;
  AskUdp(query);
}

void SystemTxtResolver::Loop::AskUdp(Query* query) {
  CloseFd(&query->fd);
  query->phase = Phase::kUdp;
  query->deadline = Clock::now() + std::chrono::milliseconds(query->request.timeout_ms);
  sockaddr_storage to;
  const socklen_t to_length = ToSockaddr(servers_[query->server], &to);
  query->fd = socket(to.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Connected: the kernel picks a random source port and delivers only the server's datagrams.
  if (query->fd < 0 || connect(query->fd, reinterpret_cast<const sockaddr*>(&to), to_length) != 0 ||
      send(query->fd, query->message.data(), query->message.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(query->message.size())) {
    query->refused = true;
    NextServer(query);
  }
}

void SystemTxtResolver::Loop::AskTcp(Query* query) {
  CloseFd(&query->fd);
  query->deadline = Clock::now() + std::chrono::milliseconds(query->request.timeout_ms);
  const size_t size = query->message.size();
  query->tcp_out.assign({static_cast<char>(size >> 8), static_cast<char>(size & 0xff)});
  query->tcp_out += query->message;
  query->tcp_sent = 0;
  query->tcp_in.clear();
  sockaddr_storage to;
  const socklen_t to_length = ToSockaddr(servers_[query->server], &to);
  query->fd = socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (query->fd >= 0) {
    if (connect(query->fd, reinterpret_cast<const sockaddr*>(&to), to_length) == 0) {
      query->phase = Phase::kTcpWrite;
      return;
    }
    if (errno == EINPROGRESS) {
      query->phase = Phase::kTcpConnect;
      return;
    }
  }
  query->refused = true;
  NextServer(query);
}

void SystemTxtResolver::Loop::NextServer(Query* query) {
  CloseFd(&query->fd);
  ++query->server;
  if (query->server < servers_.size()) {
    AskUdp(query);
  } else {
    Finish(query, query->refused ? TxtStatus::kFailed : TxtStatus::kTimedOut);
  }
}

void SystemTxtResolver::Loop::Finish(Query* query, TxtStatus status,
                                     std::vector<std::string> records) {
  CloseFd(&query->fd);
  query->phase = Phase::kDone;
  query->tcp_in = std::vector<unsigned char>();
  outcomes_.push_back(Outcome{std::move(query->request.done), status, std::move(records)});
}

void SystemTxtResolver::Loop::Read(Query* query) {
  for (int i = 0; i < kMaxDatagramsPerWake; ++i) {
    sockaddr_storage from;
    socklen_t from_length = sizeof from;
    const ssize_t n = recvfrom(query->fd, datagram_.data(), datagram_.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      // Nobody listens there (an ICMP error came back), or the socket failed.
      query->refused = true;
      NextServer(query);
      return;
    }
    if (!FromServer(from, servers_[query->server])) continue;
    Answer(query, datagram_.data(), static_cast<size_t>(n), false);
    if (query->phase != Phase::kUdp) return;
  }
}

void SystemTxtResolver::Loop::WriteTcp(Query* query) {
  if (query->phase == Phase::kTcpConnect) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(query->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      query->refused = true;
      NextServer(query);
      return;
    }
    query->phase = Phase::kTcpWrite;
  }
  const ssize_t n = send(query->fd, query->tcp_out.data() + query->tcp_sent,
                         query->tcp_out.size() - query->tcp_sent, MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    query->refused = true;
    NextServer(query);
    return;
  }
  query->tcp_sent += static_cast<size_t>(n);
  if (query->tcp_sent == query->tcp_out.size()) query->phase = Phase::kTcpRead;
}

void SystemTxtResolver::Loop::ReadTcp(Query* query) {
  for (int i = 0; i < kMaxDatagramsPerWake; ++i) {
    std::vector<unsigned char>& in = query->tcp_in;
    const size_t want = in.size() < 2 ? 2 : 2 + (static_cast<size_t>(in[0]) << 8 | in[1]);
    const ssize_t n = recv(query->fd, datagram_.data(), want - in.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      // Closed or failed before the whole answer came.
      query->refused = true;
      NextServer(query);
      return;
    }
    in.insert(in.end(), datagram_.data(), datagram_.data() + n);
    if (in.size() == 2 && in[0] == 0 && in[1] == 0) {
      query->refused = true;
      NextServer(query);
      return;
    }
    if (in.size() > 2 && in.size() == 2 + (static_cast<size_t>(in[0]) << 8 | in[1])) {
      Answer(query, in.data() + 2, in.size() - 2, true);
      return;
    }
  }
}

void SystemTxtResolver::Loop::Answer(Query* query, const unsigned char* message, size_t length,
                                     bool over_tcp) {
  switch (ClassifyTxtReply(query->message, message, length)) {
    case TxtReply::kStray:
      // Over UDP anyone may send one, and the answer may still come; over TCP the server
      // itself answered something else.
      if (over_tcp) {
        query->refused = true;
        NextServer(query);
      }
      return;
    case TxtReply::kTruncated:
      if (!over_tcp) {
        AskTcp(query);
        return;
      }
      break;  // cut at the TCP limit: read what came
    case TxtReply::kRefused:
      query->refused = true;
      NextServer(query);
      return;
    case TxtReply::kNoName:
      Finish(query, TxtStatus::kNoRecord);
      return;
    case TxtReply::kAnswer:
      break;
  }
  std::vector<std::string> records;
  const TxtStatus status = ParseTxtAnswer(message, length, &records);
  Finish(query, status, std::move(records));
}

void SystemTxtResolver::Loop::Deliver() {
  std::vector<Outcome> outcomes;
  outcomes.swap(outcomes_);
  for (Outcome& outcome : outcomes) {
    in_flight_.fetch_sub(1);
    outcome.done(outcome.status, std::move(outcome.records));
  }
}

SystemTxtResolver::SystemTxtResolver() : loop_(std::make_shared<Loop>(std::nullopt)) {}

SystemTxtResolver::SystemTxtResolver(std::vector<NameServer> servers)
    : loop_(std::make_shared<Loop>(std::move(servers))) {}

SystemTxtResolver::~SystemTxtResolver() {
  std::thread thread = loop_->Stop();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // destroyed inside a `done`: the thread ends once that returns
  } else {
    thread.join();
  }
}

void SystemTxtResolver::QueryTxt(const std::string& name, int timeout_ms, Done done) {
  loop_->Post(name, timeout_ms, std::move(done));
}

size_t SystemTxtResolver::in_flight() const { return loop_->in_flight(); }

}  // namespace korvelin
