#include "probe/udp_protocol.h"

#include <errno.h>
#include <netinet/in.h>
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

}  // namespace

UdpProtocol::UdpProtocol(uint16_t port, int packet_size, FlowMode flow)
    : port_(port != 0 ? port : kDefaultUdpPort), packet_size_(packet_size), flow_(flow) {}

UdpProtocol::~UdpProtocol() {
  for (auto& [ttl, hop] : hops_) {
    if (hop.fd >= 0) close(hop.fd);
  }
}

bool UdpProtocol::Open(IpFamily family, uint32_t* error) {
  if (IsOpen()) return true;
  const SocketFamily* traits = FamilyTraits(family);
  if (traits == nullptr) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  family_ = family;
  traits_ = traits;
  // The socket of TTL 1 now, so that a user who may not open one learns it before the run.
  if (SocketFor(1, error) < 0) {
    family_ = IpFamily::kNone;
    traits_ = nullptr;
    return false;
  }
  RandomBytes(secret_, sizeof secret_);
  const size_t headers = (family == IpFamily::kV6 ? 40 : 20) + kUdpHeaderSize;
  data_size_ =
      packet_size_ <= 0
          ? 32
          : static_cast<size_t>(std::max<int>(
                2, std::min(packet_size_, kMaxProbePacketSize) - static_cast<int>(headers)));
  buffer_.resize(std::max<size_t>(4096, data_size_ + 1024));
  return true;
}

bool UdpProtocol::IsProbedPort(uint16_t port) const {
  return static_cast<uint16_t>(port - port_) < (flow_ == FlowMode::kVary ? kVaryPorts : 1);
}

int UdpProtocol::SocketFor(uint8_t ttl, uint32_t* error) {
  HopSocket& hop = hops_[ttl];
  if (hop.fd >= 0) return hop.fd;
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
  if (fd < 0) {
    hops_.erase(ttl);
    return -1;
  }
  hop.fd = fd;
  return fd;
}

int UdpProtocol::OpenHopSocket(uint8_t ttl, uint16_t* source_port, uint32_t* error) {
  const int fd = socket(traits_->domain, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  const int on = 1;
  const int hops = ttl;
  SocketAddress local;
  WildcardSocketAddress(family_, 0, &local);
  socklen_t local_size = sizeof local.storage;
  IpAddress bound;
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

std::vector<uint8_t> UdpProtocol::DataOf(uint16_t sequence) const {
  std::vector<uint8_t> data(data_size_);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('a' + i % 23);
  data[0] = static_cast<uint8_t>(sequence >> 8);
  if (data.size() > 1) data[1] = static_cast<uint8_t>(sequence);
  if (data.size() > 2) {
    std::memcpy(data.data() + 2, secret_, std::min(sizeof secret_, data.size() - 2));
  }
  return data;
}

bool UdpProtocol::Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence,
                       int64_t* sent_us, uint32_t* error) {
  if (!IsOpen() || destination.family != family_ || ttl == 0) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  const int fd = SocketFor(ttl, error);
  if (fd < 0) return false;
  const uint16_t port =
      flow_ == FlowMode::kVary ? static_cast<uint16_t>(port_ + sequence % kVaryPorts) : port_;
  SocketAddress to;
  ToSocketAddress(destination, port, &to);
  const std::vector<uint8_t> data = DataOf(sequence);
  destination_ = destination;
  HopSocket& hop = hops_[ttl];
  const int failure = SendRetryingPendingErrors(fd, data.data(), data.size(), to, 4, sent_us);
  if (failure != 0) {
    *error = SendErrorStatus(failure);
    return false;
  }
  while (!hop.open.empty() && (hop.open.size() >= kMaxOpenProbes ||
                               *sent_us - hop.open.front().sent_us > kMaxOpenProbeMs * 1000)) {
    hop.open.pop_front();
  }
  hop.open.push_back({sequence, port, *sent_us});
  return true;
}

void UdpProtocol::AddWaits(std::vector<pollfd>* waits) const {
  for (const auto& [ttl, hop] : hops_) {
    if (hop.fd >= 0) waits->push_back({hop.fd, POLLIN | POLLERR, 0});
  }
}

bool UdpProtocol::TakeProbe(HopSocket* hop, uint16_t port, const uint8_t* quoted,
                            size_t quoted_size, uint16_t* sequence) {
  for (auto it = hop->open.begin(); it != hop->open.end(); ++it) {
    if (it->port != port) continue;
    if (quoted_size > 0) {
      // The quote names its probe: its sequence and our secret, as far as it goes. A quote of
      // some of the data must hold the whole secret (or all the data when it is shorter): the
      // sequence alone is a guess away.
      const std::vector<uint8_t> data = DataOf(it->sequence);
      const size_t compared = std::min(quoted_size, data.size());
      if (compared < std::min(data.size(), 2 + sizeof secret_)) continue;
      if (std::memcmp(quoted, data.data(), compared) != 0) continue;
    }
    *sequence = it->sequence;
    hop->open.erase(it);
    return true;
  }
  return false;
}

void UdpProtocol::DrainSocket(HopSocket* hop, std::vector<ProbeAnswer>* answers) {
  alignas(cmsghdr) uint8_t control[512];
  msghdr message;
  sockaddr_storage name;
  for (;;) {
    const ssize_t size =
        ReceiveWithoutWaiting(hop->fd, MSG_ERRQUEUE, buffer_.data(), buffer_.size(), &name,
                              sizeof name, control, sizeof control, &message);
    if (size < 0) break;
    ErrorQueueRecord record;
    IpAddress quoted_destination;
    uint16_t quoted_port = 0;
    uint16_t sequence = 0;
    // The message's address is the probe's destination and port; its data what was quoted of
    // the probe's data.
    if (!ReadErrorQueueRecord(control, message.msg_controllen, family_, &record) ||
        !FromSocketAddress(&name, message.msg_namelen, &quoted_destination, &quoted_port) ||
        !quoted_destination.SameHost(destination_) ||
        !TakeProbe(hop, quoted_port, buffer_.data(), static_cast<size_t>(size), &sequence)) {
      continue;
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
  for (;;) {
    const ssize_t size = ReceiveWithoutWaiting(hop->fd, 0, buffer_.data(), buffer_.size(), &name,
                                               sizeof name, control, sizeof control, &message);
    if (size < 0) break;
    // A datagram back from the destination's port: the service answered. It names no probe:
    // the oldest open one of that port is taken.
    IpAddress source;
    uint16_t source_port = 0;
    uint16_t sequence = 0;
    if (!FromSocketAddress(&name, message.msg_namelen, &source, &source_port) ||
        !source.SameHost(destination_) || !TakeProbe(hop, source_port, nullptr, 0, &sequence)) {
      continue;
    }
    ProbeAnswer answer;
    answer.from = source;
    answer.status = IP_SUCCESS;
    answer.sequence = sequence;
    answer.reached = true;
    answer.received_us = ArrivalMicros(message);
    answers->push_back(answer);
  }
}

void UdpProtocol::Drain(std::vector<ProbeAnswer>* answers) {
  for (auto& [ttl, hop] : hops_) {
    if (hop.fd >= 0) DrainSocket(&hop, answers);
  }
}

}  // namespace korvelin
