#include "probe/udp_protocol.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"
#include "probe/error_queue.h"
#include "probe/icmp_status.h"
#include "probe/probe_random.h"
#include "probe/probe_socket.h"
#include "probe/send_status.h"
#include "probe/socket_receive.h"

namespace korvelin {
namespace {

constexpr size_t kUdpHeaderSize = 8;
// Open probes kept per hop for matching; older ones are lost by then.
constexpr size_t kMaxOpenProbes = 64;
constexpr uint16_t kVaryPorts = 32;
// Batches one drain reads from a queue at most: a flood of others' datagrams cannot hold the
// caller; what is left stays ready for the next drain.
constexpr int kMaxBatchesPerQueue = 16;

}  // namespace

UdpProtocol::UdpProtocol(uint16_t port, int packet_size, FlowMode flow)
    : port_(port != 0 ? port : kDefaultUdpPort), packet_size_(packet_size), flow_(flow) {}

UdpProtocol::~UdpProtocol() {
  for (auto& [ttl, hop] : hops_) {
    if (hop.fd >= 0) close(hop.fd);
  }
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

bool UdpProtocol::Open(IpFamily family, uint32_t* error) {
  if (IsOpen()) return true;
  const SocketFamily* traits = FamilyTraits(family);
  if (traits == nullptr) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) {
    *error = IP_NO_RESOURCES;
    return false;
  }
  family_ = family;
  traits_ = traits;
  // The socket of TTL 1 now, so that a user who may not open one learns it before the run.
  if (SocketFor(1, error) == nullptr) {
    family_ = IpFamily::kNone;
    traits_ = nullptr;
    close(epoll_fd_);
    epoll_fd_ = -1;
    return false;
  }
  RandomBytes(secret_, sizeof secret_);
  const size_t headers = (family == IpFamily::kV6 ? 40 : 20) + kUdpHeaderSize;
  data_size_ =
      packet_size_ <= 0
          ? 32
          : static_cast<size_t>(std::max<int>(
                2, std::min(packet_size_, kMaxProbePacketSize) - static_cast<int>(headers)));
  data_.resize(data_size_);
  for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<uint8_t>('a' + i % 23);
  if (data_.size() > 2) {
    std::memcpy(data_.data() + 2, secret_, std::min(sizeof secret_, data_.size() - 2));
  }
  // An error quotes at most the probe's data; a datagram back counts by its source alone.
  batch_.SetDataSize(data_size_);
  return true;
}

bool UdpProtocol::IsProbedPort(uint16_t port) const {
  return static_cast<uint16_t>(port - port_) < (flow_ == FlowMode::kVary ? kVaryPorts : 1);
}

UdpProtocol::HopSocket* UdpProtocol::SocketFor(uint8_t ttl, uint32_t* error) {
  HopSocket& hop = hops_[ttl];
  if (hop.fd >= 0) return &hop;
  // A source port among the probed ports would take this host's own probes as datagrams
  // instead of its port unreachable answers (a trace of this host): such a socket is kept
  // open, so that the next one gets another port, and closed once a fitting one is found.
  std::vector<int> unfit;
  int fd = -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    fd = OpenHopSocket(ttl, &hop.source_port, error);
    if (fd < 0 || !IsProbedPort(hop.source_port)) break;
    unfit.push_back(fd);
    fd = -1;
    *error = IP_NO_RESOURCES;
  }
  for (int taken : unfit) close(taken);
  if (fd >= 0) {
    // Level-triggered: a queue a drain left unread stays ready.
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLERR;
    watch.data.u32 = ttl;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &watch) != 0) {
      close(fd);
      fd = -1;
      *error = IP_NO_RESOURCES;
    }
  }
  if (fd < 0) {
    hops_.erase(ttl);
    return nullptr;
  }
  hop.fd = fd;
  return &hop;
}

int UdpProtocol::OpenHopSocket(uint8_t ttl, uint16_t* source_port, uint32_t* error) {
  const int fd = socket(traits_->domain, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  const int on = 1;
  const int hops = ttl;
  SocketAddress local;
  WildcardSocketAddress(family_, 0, &local);
  socklen_t local_size = sizeof local.storage;
  IpAddress bound;
  // The TTL is set once: every probe on this socket is of this hop.
  if (fd < 0 || setsockopt(fd, traits_->level, traits_->receive_errors, &on, sizeof on) != 0 ||
      setsockopt(fd, traits_->level, traits_->hop_limit_option, &hops, sizeof hops) != 0 ||
      bind(fd, local.get(), local.size) != 0 || getsockname(fd, local.get(), &local_size) != 0 ||
      !FromSocketAddress(&local.storage, local_size, &bound, source_port)) {
    const int failure = errno;
    if (fd >= 0) close(fd);
    *error = failure == EACCES || failure == EPERM ? ERROR_ACCESS_DENIED : IP_NO_RESOURCES;
    return -1;
  }
  RequestReceiveTimestamps(fd);
  return fd;
}

uint16_t UdpProtocol::SourcePort(uint8_t ttl) const {
  auto found = hops_.find(ttl);
  return found == hops_.end() ? 0 : found->second.source_port;
}

bool UdpProtocol::Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence,
                       int64_t* sent_us, uint32_t* error) {
  if (!IsOpen() || destination.family != family_ || ttl == 0) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  HopSocket* hop = SocketFor(ttl, error);
  if (hop == nullptr) return false;
  const uint16_t port =
      flow_ == FlowMode::kVary ? static_cast<uint16_t>(port_ + hop->next_vary++ % kVaryPorts)
                               : port_;
  SocketAddress to;
  ToSocketAddress(destination, port, &to);
  data_[0] = static_cast<uint8_t>(sequence >> 8);
  if (data_.size() > 1) data_[1] = static_cast<uint8_t>(sequence);
  destination_ = destination;
  const int failure =
      SendRetryingPendingErrors(hop->fd, data_.data(), data_.size(), to, 4, sent_us);
  if (failure != 0) {
    *error = SendErrorStatus(failure);
    return false;
  }
  while (!hop->open.empty() && (hop->open.size() >= kMaxOpenProbes ||
                                *sent_us - hop->open.front().sent_us > kMaxOpenProbeMs * 1000)) {
    hop->open.pop_front();
  }
  hop->open.push_back({sequence, port, *sent_us});
  return true;
}

void UdpProtocol::AddWaits(std::vector<pollfd>* waits) const {
  if (epoll_fd_ >= 0) waits->push_back({epoll_fd_, POLLIN, 0});
}

bool UdpProtocol::TakeProbe(HopSocket* hop, uint16_t port, const uint8_t* quoted,
                            size_t quoted_size, uint16_t* sequence) {
  const size_t compared = std::min(quoted_size, data_.size());
  // A quote of some of the data must hold the whole secret (or all the data when it is
  // shorter): the sequence alone is a guess away.
  if (compared > 0 && compared < std::min(data_.size(), 2 + sizeof secret_)) return false;
  for (auto it = hop->open.begin(); it != hop->open.end(); ++it) {
    if (it->port != port) continue;
    // The quote names its probe: its sequence and our secret, as far as it goes.
    const uint8_t sequence_bytes[2] = {static_cast<uint8_t>(it->sequence >> 8),
                                       static_cast<uint8_t>(it->sequence)};
    if (compared > 0 && quoted[0] != sequence_bytes[0]) continue;
    if (compared > 1 && quoted[1] != sequence_bytes[1]) continue;
    if (compared > 2 && std::memcmp(quoted + 2, data_.data() + 2, compared - 2) != 0) continue;
    *sequence = it->sequence;
    hop->open.erase(it);
    return true;
  }
  return false;
}

void UdpProtocol::TakeError(HopSocket* hop, size_t index, std::vector<ProbeAnswer>* answers) {
  const msghdr& message = batch_.message(index);
  ErrorQueueRecord record;
  IpAddress quoted_destination;
  uint16_t quoted_port = 0;
  uint16_t sequence = 0;
  // The message's address is the probe's destination and port; its data what was quoted of
  // the probe's data.
  if (!ReadErrorQueueRecord(batch_.control(index), message.msg_controllen, family_, &record) ||
      !FromSocketAddress(&batch_.name(index), batch_.name_size(index), &quoted_destination,
                         &quoted_port) ||
      !quoted_destination.SameHost(destination_) ||
      !TakeProbe(hop, quoted_port, batch_.data(index), batch_.size(index), &sequence)) {
    return;
  }
  ProbeAnswer answer;
  answer.from = record.offender;
  answer.status = record.status;
  answer.sequence = sequence;
  answer.quoted_destination = quoted_destination;
  answer.reached = record.offender.SameHost(destination_);
  // The destination's port unreachable is the usual way of reaching it, not a failure.
  if (!answer.reached || record.unreachable.kind != UnreachableKind::kPort) {
    answer.unreachable = record.unreachable;
  }
  answer.received_us = ArrivalMicros(message);
  answers->push_back(answer);
}

void UdpProtocol::TakeDatagram(HopSocket* hop, size_t index, std::vector<ProbeAnswer>* answers) {
  // A datagram back from the destination's port: the service answered. It names no probe:
  // the oldest open one of that port is taken.
  IpAddress source;
  uint16_t source_port = 0;
  uint16_t sequence = 0;
  if (!FromSocketAddress(&batch_.name(index), batch_.name_size(index), &source, &source_port) ||
      !source.SameHost(destination_) || !TakeProbe(hop, source_port, nullptr, 0, &sequence)) {
    return;
  }
  ProbeAnswer answer;
  answer.from = source;
  answer.status = IP_SUCCESS;
  answer.sequence = sequence;
  answer.reached = true;
  answer.received_us = ArrivalMicros(batch_.message(index));
  answers->push_back(answer);
}

void UdpProtocol::DrainQueue(HopSocket* hop, bool errors, std::vector<ProbeAnswer>* answers) {
  for (int batch = 0; batch < kMaxBatchesPerQueue; ++batch) {
    const size_t read = batch_.Read(hop->fd, errors ? MSG_ERRQUEUE : 0);
    if (read == 0 && batch == 0 && errors) {
      // Ready for an error with none queued (the kernel had no room to queue it): reading the
      // pending error clears it, or the socket would stay ready for ever.
      SocketOption(hop->fd, SOL_SOCKET, SO_ERROR);
    }
    for (size_t i = 0; i < read; ++i) {
      if (errors) {
        TakeError(hop, i, answers);
      } else {
        TakeDatagram(hop, i, answers);
      }
    }
    if (read < ReceiveBatch::kCapacity) return;
  }
}

void UdpProtocol::Drain(std::vector<ProbeAnswer>* answers) {
  if (epoll_fd_ < 0) return;
  constexpr int kReadyMax = 64;
  epoll_event ready[kReadyMax];
  // A full answer may leave sockets out: asked again, as often as there can be hop sockets.
  for (int pass = 0; pass < 256 / kReadyMax; ++pass) {
    const int count = epoll_wait(epoll_fd_, ready, kReadyMax, 0);
    for (int i = 0; i < count; ++i) {
      auto found = hops_.find(static_cast<uint8_t>(ready[i].data.u32));
      if (found == hops_.end() || found->second.fd < 0) continue;
      if ((ready[i].events & EPOLLERR) != 0) DrainQueue(&found->second, true, answers);
      if ((ready[i].events & EPOLLIN) != 0) DrainQueue(&found->second, false, answers);
    }
    if (count < kReadyMax) return;
  }
}

}  // namespace korvelin
