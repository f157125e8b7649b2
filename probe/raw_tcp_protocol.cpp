#include "probe/raw_tcp_protocol.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "probe/error_queue.h"
#include "probe/icmp_status.h"
#include "probe/probe_random.h"
#include "probe/probe_socket.h"
#include "probe/send_status.h"
#include "probe/tcp_protocol.h"
#include "probe/tcp_segment.h"

namespace korvelin {
namespace {

constexpr int kSocketFlags = SOCK_CLOEXEC | SOCK_NONBLOCK;
// Reads of one Drain at most, so that a flood of others' packets cannot hold the caller.
constexpr int kMaxReadsPerDrain = 64;

// An ordinary TCP socket bound to a free port of the kernel's choice, which it holds until it is
// closed; -1 when none could be had. `port` gets the port.
int ReservePort(const SocketFamily& traits, IpFamily family, uint16_t* port) {
  const int fd = socket(traits.domain, SOCK_STREAM | kSocketFlags, IPPROTO_TCP);
  if (fd < 0) return -1;
  SocketAddress local;
  WildcardSocketAddress(family, 0, &local);
  socklen_t size = sizeof local.storage;
  IpAddress address;
  if (bind(fd, local.get(), local.size) != 0 || getsockname(fd, local.get(), &size) != 0 ||
      !FromSocketAddress(&local.storage, size, &address, port) || *port == 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RawTcpProtocol::RawTcpProtocol(uint16_t port, FlowMode flow)
    : port_(port != 0 ? port : kDefaultTcpPort), flow_(flow), batch_(2048) {}

RawTcpProtocol::~RawTcpProtocol() {
  for (const Probe& probe : probes_) {
    if (probe.port_fd >= 0) close(probe.port_fd);
  }
  if (fixed_port_fd_ >= 0) close(fixed_port_fd_);
  if (fd_ >= 0) close(fd_);
}

bool RawTcpProtocol::MayOpenRawSockets() {
  const int fd = socket(AF_INET, SOCK_RAW | kSocketFlags, IPPROTO_TCP);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool RawTcpProtocol::Open(IpFamily family, uint32_t* error) {
  if (IsOpen()) return true;
  const SocketFamily* traits = FamilyTraits(family);
  if (traits == nullptr) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  const int fd = socket(traits->domain, SOCK_RAW | kSocketFlags, IPPROTO_TCP);
  if (fd < 0) {
    *error = errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : IP_NO_RESOURCES;
    return false;
  }
  const int on = 1;
  // IPv6: the kernel fills in the checksum of what is sent and drops what comes with a wrong one.
  const int checksum_offset = 16;
  if (setsockopt(fd, traits->level, traits->receive_errors, &on, sizeof on) != 0 ||
      (family == IpFamily::kV6 && setsockopt(fd, IPPROTO_IPV6, IPV6_CHECKSUM, &checksum_offset,
                                             sizeof checksum_offset) != 0)) {
    close(fd);
    *error = IP_NO_RESOURCES;
    return false;
  }
  if (flow_ == FlowMode::kFixed) {
    fixed_port_fd_ = ReservePort(*traits, family, &fixed_port_);
    if (fixed_port_fd_ < 0) {
      close(fd);
      *error = IP_NO_RESOURCES;
      return false;
    }
  }
  RequestReceiveTimestamps(fd);
  // Room for a burst of the destination's other segments besides the answers of a whole round.
  const int room = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  uint8_t secret[4];
  RandomBytes(secret, sizeof secret);
  std::memcpy(&first_initial_sequence_, secret, sizeof secret);
  next_initial_sequence_ = first_initial_sequence_;
  fd_ = fd;
  family_ = family;
  traits_ = traits;
  hop_limit_ = -1;
  destination_ = IpAddress();
  return true;
}

bool RawTcpProtocol::Connect(const IpAddress& destination, uint32_t* error) {
  while (!probes_.empty()) GiveUp(probes_.size() - 1);
  destination_ = IpAddress();
  SocketAddress to;
  ToSocketAddress(destination, 0, &to);
  SocketAddress local;
  socklen_t size = sizeof local.storage;
  IpAddress source;
  // No route shows here, as a failed send.
  if (connect(fd_, to.get(), to.size) != 0) {
    const int failure = errno;
    SetLastSendErrno(failure);
    *error = SendErrorStatus(failure);
    return false;
  }
  if (getsockname(fd_, local.get(), &size) != 0 ||
      !FromSocketAddress(&local.storage, size, &source, nullptr) || source.family != family_) {
    *error = IP_GENERAL_FAILURE;
    return false;
  }
  destination_ = destination;
  source_ = source;
  first_syn_count_ = 0;
  reach_ttl_ = 0;
  reach_rtt_us_ = 0;
  return true;
}

void RawTcpProtocol::GiveUp(size_t index) {
  if (probes_[index].port_fd >= 0) close(probes_[index].port_fd);
  probes_.erase(probes_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool RawTcpProtocol::Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence,
                          int64_t* sent_us, uint32_t* error) {
  if (!IsOpen() || destination.family != family_ || ttl == 0) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  GiveUpStaleProbes(probes_, MonotonicMicros(), [this] { GiveUp(0); });
  if (!destination_.SameHost(destination) || destination_.scope_id != destination.scope_id) {
    if (!Connect(destination, error)) return false;
  }
  Probe probe;
  probe.sequence = sequence;
  probe.ttl = ttl;
  probe.source_port = fixed_port_;
  if (flow_ == FlowMode::kVary) {
    probe.port_fd = ReservePort(*traits_, family_, &probe.source_port);
    if (probe.port_fd < 0) {
      *error = IP_NO_RESOURCES;
      return false;
    }
  }
  const int failure = SendSyn(&probe, sent_us);
  if (failure != 0) {
    if (probe.port_fd >= 0) close(probe.port_fd);
    *error = failure < 0 ? IP_GENERAL_FAILURE : SendErrorStatus(failure);
    return false;
  }
  probe.sent_us = *sent_us;
  probe.last_try_us = *sent_us;
  probes_.push_back(probe);
  first_syns_[first_syn_count_++ % kFirstSynsKept] = {sequence, ttl, *sent_us};
  return true;
}

int RawTcpProtocol::SendSyn(Probe* probe, int64_t* sent_us) {
  if (probe->ttl != hop_limit_) {
    const int hops = probe->ttl;
    if (setsockopt(fd_, traits_->level, traits_->hop_limit_option, &hops, sizeof hops) != 0) {
      return -1;
    }
    hop_limit_ = probe->ttl;
  }
  const uint32_t initial_sequence = next_initial_sequence_;
  // IPv6: the kernel computes the checksum.
  const std::vector<uint8_t> syn = BuildTcpSyn(
      probe->source_port, port_, initial_sequence, family_ == IpFamily::kV6 ? 1440 : 1460,
      family_ == IpFamily::kV4 ? source_ : IpAddress(), destination_);
  SocketAddress to;
  ToSocketAddress(destination_, 0, &to);
  // An error answering an earlier probe may be pending on the socket and fail the first try.
  const int failure = SendRetryingPendingErrors(fd_, syn.data(), syn.size(), to, 4, sent_us);
  if (failure == 0) {
    ++next_initial_sequence_;
    probe->syns[probe->syn_count++] = {initial_sequence, *sent_us};
  }
  return failure;
}

void RawTcpProtocol::ResendOvertaken(uint32_t initial_sequence) {
  // Send order is the order of the sequence numbers counted from the run's first.
  const uint32_t acknowledged = initial_sequence - first_initial_sequence_;
  if (acknowledged >= next_initial_sequence_ - first_initial_sequence_) return;
  const int64_t now_us = MonotonicMicros();
  for (Probe& probe : probes_) {
    if (probe.resends >= kMaxSynResends ||
        probe.last_syn().initial_sequence - first_initial_sequence_ >= acknowledged) {
      continue;
    }
    Resend(&probe, now_us);
  }
}

void RawTcpProtocol::Resend(Probe* probe, int64_t now_us) {
  ++probe->resends;
  probe->last_try_us = now_us;
  int64_t sent_us = 0;
  if (SendSyn(probe, &sent_us) == 0) probe->last_try_us = sent_us;
}

int64_t RawTcpProtocol::ResendWaitUs() const {
  return std::max(kSynResendFloorUs, reach_rtt_us_ + reach_rtt_us_ / 2);
}

int64_t RawTcpProtocol::ResendDueUs(const Probe& probe) const {
  if (flow_ != FlowMode::kFixed || reach_ttl_ == 0 || probe.ttl < reach_ttl_ ||
      probe.resends >= kMaxSynResends) {
    return 0;
  }
  const int64_t wait_us = ResendWaitUs();
  const size_t kept = std::min(first_syn_count_, kFirstSynsKept);
  for (size_t i = 0; i < kept; ++i) {
    const FirstSyn& other = first_syns_[i];
    if (other.ttl < reach_ttl_ ||
        (other.sequence == probe.sequence && other.sent_us == probe.sent_us)) {
      continue;
    }
    // Within about the time the destination holds a SYN's attempt: until the reset of its
    // SYN-ACK arrives, one round trip after the SYN.
    if (std::abs(other.sent_us - probe.sent_us) <= wait_us) {
      return probe.last_try_us + wait_us;
    }
  }
  return 0;
}

int64_t RawTcpProtocol::WakeUpUs() const {
  int64_t first_us = 0;
  for (const Probe& probe : probes_) {
    const int64_t due_us = ResendDueUs(probe);
    if (due_us != 0 && (first_us == 0 || due_us < first_us)) first_us = due_us;
  }
  return first_us;
}

void RawTcpProtocol::ResendUnanswered(int64_t now_us) {
  for (Probe& probe : probes_) {
    const int64_t due_us = ResendDueUs(probe);
    if (due_us == 0 || due_us > now_us) continue;
    Resend(&probe, now_us);
  }
}

void RawTcpProtocol::NoteReached(uint8_t ttl, int64_t round_trip_us) {
  if (reach_ttl_ == 0 || ttl < reach_ttl_) reach_ttl_ = ttl;
  reach_rtt_us_ = std::max(reach_rtt_us_, round_trip_us);
}

void RawTcpProtocol::Forget(uint16_t sequence) {
  for (size_t i = 0; i < probes_.size(); ++i) {
    if (probes_[i].sequence == sequence) {
      GiveUp(i);
      return;
    }
  }
}

void RawTcpProtocol::AddWaits(std::vector<pollfd>* waits) const {
  if (fd_ >= 0) waits->push_back({fd_, POLLIN | POLLERR, 0});
}

bool RawTcpProtocol::Take(uint16_t source_port, uint32_t initial_sequence, ProbeAnswer* answer,
                          uint8_t* ttl, int64_t* syn_sent_us) {
  for (size_t i = 0; i < probes_.size(); ++i) {
    const Probe& probe = probes_[i];
    if (probe.source_port != source_port) continue;
    for (int k = 0; k < probe.syn_count; ++k) {
      if (probe.syns[k].initial_sequence != initial_sequence) continue;
      answer->sequence = probe.sequence;
      answer->resent_after_us = probe.syns[k].sent_us - probe.sent_us;
      *ttl = probe.ttl;
      *syn_sent_us = probe.syns[k].sent_us;
      GiveUp(i);
      return true;
    }
  }
  return false;
}

bool RawTcpProtocol::DrainErrorQueue(std::vector<ProbeAnswer>* answers) {
  alignas(cmsghdr) uint8_t control[512];
  uint8_t quoted[512];
  bool read = false;
  for (int reads = 0; reads < kMaxReadsPerDrain; ++reads) {
    msghdr message;
    sockaddr_storage name;
    const ssize_t size = ReceiveWithoutWaiting(fd_, MSG_ERRQUEUE, quoted, sizeof quoted, &name,
                                               sizeof name, control, sizeof control, &message);
    if (size < 0) break;
    read = true;
    // The quoted packet from its TCP header on, its destination as the message's address.
    ErrorQueueRecord record;
    TcpSegmentHeader header;
    IpAddress quoted_destination;
    if (!ReadErrorQueueRecord(control, message.msg_controllen, family_, &record) ||
        !ReadQuotedTcpHeader(quoted, static_cast<size_t>(size), &header) ||
        !FromSocketAddress(&name, message.msg_namelen, &quoted_destination, nullptr) ||
        !quoted_destination.SameHost(destination_) || header.destination_port != port_) {
      continue;
    }
    ProbeAnswer answer;
    uint8_t ttl = 0;
    int64_t syn_sent_us = 0;
    if (!Take(header.source_port, header.sequence, &answer, &ttl, &syn_sent_us)) continue;
    answer.from = record.offender;
    answer.status = record.status;
    answer.quoted_destination = destination_;
    answer.reached = record.offender.SameHost(destination_);
    answer.unreachable = record.unreachable;
    answer.received_us = ArrivalMicros(message);
    if (answer.reached) NoteReached(ttl, answer.received_us - syn_sent_us);
    answers->push_back(answer);
  }
  return read;
}

bool RawTcpProtocol::DrainSegments(std::vector<ProbeAnswer>* answers) {
  bool read = false;
  for (int reads = 0; reads < kMaxReadsPerDrain; ++reads) {
    const size_t count = batch_.Read(fd_, 0);
    for (size_t i = 0; i < count; ++i) {
      read = true;
      const uint8_t* data = batch_.data(i);
      const size_t size = batch_.size(i);
      if ((batch_.message(i).msg_flags & MSG_TRUNC) != 0) continue;
      IpAddress source;
      IpAddress local;
      TcpSegmentHeader header;
      if (family_ == IpFamily::kV4) {
        if (!ParseRawTcpPacketV4(data, size, &source, &local, &header) ||
            !local.SameHost(source_)) {
          continue;
        }
      } else if (!FromSocketAddress(&batch_.name(i), batch_.name_size(i), &source, nullptr) ||
                 !ReadTcpHeader(data, size, &header)) {
        continue;
      }
      if (!source.SameHost(destination_) || header.source_port != port_) continue;
      // A SYN-ACK, or a reset that acknowledges the SYN (as one refusing it does).
      const uint8_t kind = header.flags & (kTcpSyn | kTcpAck | kTcpRst | kTcpFin);
      if (kind == kTcpAck && flow_ == FlowMode::kFixed && header.destination_port == fixed_port_) {
        ResendOvertaken(header.acknowledgement - 1);
        continue;
      }
      if (kind != (kTcpSyn | kTcpAck) && kind != (kTcpRst | kTcpAck)) continue;
      ProbeAnswer answer;
      uint8_t ttl = 0;
      int64_t syn_sent_us = 0;
      if (!Take(header.destination_port, header.acknowledgement - 1, &answer, &ttl, &syn_sent_us)) {
        continue;
      }
      answer.from = destination_;
      answer.status = IP_SUCCESS;
      answer.reached = true;
      answer.received_us = ArrivalMicros(batch_.message(i));
      NoteReached(ttl, answer.received_us - syn_sent_us);
      answers->push_back(answer);
    }
    if (count < ReceiveBatch::kCapacity) break;
  }
  return read;
}

void RawTcpProtocol::Drain(std::vector<ProbeAnswer>* answers) {
  if (fd_ < 0) return;
  // Reading the error queue clears the socket's pending error, which would otherwise fail the
  // read of the segments once; a few rounds take what arrives in between.
  for (int round = 0; round < 4; ++round) {
    const bool errors = DrainErrorQueue(answers);
    const bool segments = DrainSegments(answers);
    if (!errors && !segments) break;
  }
  ResendUnanswered(MonotonicMicros());
}

}  // namespace korvelin
