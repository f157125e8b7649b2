#include "probe/tcp_protocol.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "probe/error_queue.h"
#include "probe/icmp_status.h"
#include "probe/probe_random.h"
#include "probe/probe_socket.h"
#include "probe/send_status.h"
#include "probe/socket_receive.h"

namespace korvelin {
namespace {

// Ends an attempt: a zero linger makes close send a reset instead of a goodbye, so no session
// is left behind on either side.
void Abort(int fd) {
  const linger now{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(fd);
}

}  // namespace

TcpProtocol::TcpProtocol(uint16_t port, FlowMode flow)
    : port_(port != 0 ? port : kDefaultTcpPort), flow_(flow) {}

TcpProtocol::~TcpProtocol() {
  for (const Probe& probe : probes_) Abort(probe.fd);
}

bool TcpProtocol::Open(IpFamily family, uint32_t* error) {
  if (IsOpen()) return true;
  const SocketFamily* traits = FamilyTraits(family);
  if (traits == nullptr) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  // A first socket tells whether this user may open them at all.
  const int fd = socket(traits->domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    *error = errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : IP_NO_RESOURCES;
    return false;
  }
  close(fd);
  family_ = family;
  traits_ = traits;
  // Source ports from 33000 to 60999, clear of the usual ephemeral range's start.
  base_port_ = static_cast<uint16_t>(33000 + RandomU16() % 27700);
  return true;
}

int TcpProtocol::OpenProbeSocket(uint8_t ttl, int slot, uint32_t* error) {
  const int fd = socket(traits_->domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    *error = IP_NO_RESOURCES;
    return -1;
  }
  const int on = 1;
  const int hops = ttl;
  if (setsockopt(fd, traits_->level, traits_->receive_errors, &on, sizeof on) != 0 ||
      setsockopt(fd, traits_->level, traits_->hop_limit_option, &hops, sizeof hops) != 0) {
    close(fd);
    *error = IP_GENERAL_FAILURE;
    return -1;
  }
  RequestReceiveTimestamps(fd);
  if (flow_ == FlowMode::kFixed) {
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    SocketAddress local;
    const uint16_t port =
        static_cast<uint16_t>(1024 + (base_port_ - 1024 + ttl + 256 * slot) % (65536 - 1024));
    WildcardSocketAddress(family_, port, &local);
    // Taken by someone else: this probe takes the kernel's next free port instead.
    bind(fd, local.get(), local.size);
  }
  return fd;
}

void TcpProtocol::GiveUp(size_t index) {
  Abort(probes_[index].fd);
  probes_.erase(probes_.begin() + static_cast<std::ptrdiff_t>(index));
}

int TcpProtocol::FreeSlot(uint8_t ttl) {
  bool taken[kTcpFlowSlots] = {};
  size_t oldest = probes_.size();
  for (size_t i = 0; i < probes_.size(); ++i) {
    if (probes_[i].ttl != ttl) continue;
    taken[probes_[i].slot] = true;
    if (oldest == probes_.size()) oldest = i;
  }
  for (int slot = 0; slot < kTcpFlowSlots; ++slot) {
    if (!taken[slot]) return slot;
  }
  const int slot = probes_[oldest].slot;
  GiveUp(oldest);
  return slot;
}

bool TcpProtocol::Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence,
                       int64_t* sent_us, uint32_t* error) {
  if (!IsOpen() || destination.family != family_ || ttl == 0) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  GiveUpStaleProbes(probes_, MonotonicMicros(), [this] { GiveUp(0); });
  const int slot = flow_ == FlowMode::kFixed ? FreeSlot(ttl) : 0;
  const int fd = OpenProbeSocket(ttl, slot, error);
  if (fd < 0) return false;
  SocketAddress to;
  ToSocketAddress(destination, port_, &to);
  SetLastSendErrno(0);
  *sent_us = MonotonicMicros();
  if (connect(fd, to.get(), to.size) == 0 || errno == ECONNREFUSED) {
    // Answered at once (a destination on this host).
    Abort(fd);
    ProbeAnswer answer;
    answer.from = destination;
    answer.status = IP_SUCCESS;
    answer.sequence = sequence;
    answer.reached = true;
    answer.received_us = MonotonicMicros();
    ready_.push_back(answer);
    return true;
  }
  if (errno != EINPROGRESS) {
    const int failure = errno;
    Abort(fd);
    SetLastSendErrno(failure);
    *error = SendErrorStatus(failure);
    return false;
  }
  probes_.push_back({fd, sequence, ttl, slot, *sent_us, destination});
  return true;
}

void TcpProtocol::Forget(uint16_t sequence) {
  for (size_t i = 0; i < probes_.size(); ++i) {
    if (probes_[i].sequence == sequence) {
      GiveUp(i);
      return;
    }
  }
}

void TcpProtocol::AddWaits(std::vector<pollfd>* waits) const {
  for (const Probe& probe : probes_) waits->push_back({probe.fd, POLLOUT | POLLERR, 0});
}

bool TcpProtocol::Check(const Probe& probe, short events, ProbeAnswer* answer) {
  alignas(cmsghdr) uint8_t control[512];
  uint8_t data[512];
  msghdr message;
  sockaddr_storage name;
  // A router's (or the destination's) ICMP error first.
  while (ReceiveWithoutWaiting(probe.fd, MSG_ERRQUEUE, data, sizeof data, &name, sizeof name,
                               control, sizeof control, &message) >= 0) {
    ErrorQueueRecord record;
    if (!ReadErrorQueueRecord(control, message.msg_controllen, family_, &record)) continue;
    *answer = ProbeAnswer();
    answer->from = record.offender;
    answer->status = record.status;
    answer->sequence = probe.sequence;
    answer->quoted_destination = probe.destination;
    answer->reached = record.offender.SameHost(probe.destination);
    answer->unreachable = record.unreachable;
    answer->received_us = ArrivalMicros(message);
    return true;
  }
  if ((events & (POLLOUT | POLLERR | POLLHUP)) == 0) return false;
  const int result = SocketOption(probe.fd, SOL_SOCKET, SO_ERROR);
  // Connected (SYN-ACK) or refused (RST): the destination answered.
  if (result == 0 || result == ECONNREFUSED) {
    *answer = ProbeAnswer();
    answer->from = probe.destination;
    answer->status = IP_SUCCESS;
    answer->sequence = probe.sequence;
    answer->reached = true;
    answer->received_us = MonotonicMicros();
    return true;
  }
  return false;
}

void TcpProtocol::Drain(std::vector<ProbeAnswer>* answers) {
  answers->insert(answers->end(), ready_.begin(), ready_.end());
  ready_.clear();
  if (probes_.empty()) return;
  polls_.clear();
  for (const Probe& probe : probes_) polls_.push_back({probe.fd, POLLOUT | POLLERR, 0});
  if (poll(polls_.data(), polls_.size(), 0) < 0) return;
  size_t kept = 0;
  for (size_t i = 0; i < probes_.size(); ++i) {
    ProbeAnswer answer;
    if (Check(probes_[i], polls_[i].revents, &answer)) {
      Abort(probes_[i].fd);
      answers->push_back(answer);
      continue;
    }
    probes_[kept++] = probes_[i];
  }
  probes_.resize(kept);
}

}  // namespace korvelin
