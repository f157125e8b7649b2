#include "probe/icmp_probe_socket.h"

#include <errno.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/cancel.h"
#include "probe/icmp_socket_wait.h"
#include "probe/icmp_status.h"

namespace korvelin {
namespace {

uint32_t SendErrorStatus(int error) {
  switch (error) {
    case ENETUNREACH:
      return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
      return IP_DEST_HOST_UNREACHABLE;
    case EMSGSIZE:
      return IP_PACKET_TOO_BIG;
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
      return IP_NO_RESOURCES;
    case EACCES:
    case EINVAL:
    case EADDRNOTAVAIL:
      return IP_BAD_DESTINATION;
    default:
      return IP_GENERAL_FAILURE;
  }
}

// The send errors of the IPv6 socket, as the ICMPv6 echo gives them.
uint32_t SendErrorStatusV6(int error) {
  switch (error) {
    case ENETUNREACH:
      return IP_DEST_NO_ROUTE;
    case EHOSTUNREACH:
      return IP_DEST_ADDR_UNREACHABLE;
    default:
      return SendErrorStatus(error);
  }
}

IpAddress FromSockaddr(const sockaddr_in6& sin6) {
  uint8_t bytes[16];
  std::memcpy(bytes, &sin6.sin6_addr, sizeof bytes);
  return IpAddress::V6(bytes, sin6.sin6_scope_id);
}

// An ICMPv6 ping socket with its error queue on, or -1 with errno set.
int OpenPingSocketV6() {
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMPV6);
  if (fd < 0) return -1;
  const int on = 1;
  if (setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on) != 0) {
    const int failure = errno;
    close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

// A raw ICMPv6 socket that passes only echo replies and the errors that can answer an echo, with
// the local address of each datagram (for its checksum check), or -1 with errno set.
int OpenRawSocketV6() {
  const int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMPV6);
  if (fd < 0) return -1;
  icmp6_filter filter;
  ICMP6_FILTER_SETBLOCKALL(&filter);
  for (uint8_t type : {kIcmpv6EchoReply, kIcmpv6DestUnreachable, kIcmpv6PacketTooBig,
                       kIcmpv6TimeExceeded, kIcmpv6ParameterProblem}) {
    ICMP6_FILTER_SETPASS(type, &filter);
  }
  const int on = 1;
  if (setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0 ||
      setsockopt(fd, SOL_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0) {
    const int failure = errno;
    close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

uint16_t RandomIdentifier() {
  uint16_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
    value = static_cast<uint16_t>(getpid() ^ (MonotonicMicros() & 0xFFFF));
  }
  return value;
}

// When a message arrived, on the monotonic clock: the kernel's receive time stamp
// (SCM_TIMESTAMPNS, on the real-time clock) moved back from now by its age, so that the time spent
// sending the rest of a round, or waiting to be read, does not count. Now when it has no stamp.
int64_t ArrivalMicros(const msghdr& message) {
  for (const cmsghdr* record = CMSG_FIRSTHDR(&message); record != nullptr;
       record = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(record))) {
    if (record->cmsg_level != SOL_SOCKET || record->cmsg_type != SCM_TIMESTAMPNS ||
        record->cmsg_len < CMSG_LEN(sizeof(timespec))) {
      continue;
    }
    timespec stamp;
    std::memcpy(&stamp, CMSG_DATA(record), sizeof stamp);
    // The real-time clock first: the monotonic reading after it makes the age err on the late
    // side, never before the send. Nanoseconds until the end, so that rounding cannot move an
    // answer before its request.
    timespec real_now, mono_now;
    clock_gettime(CLOCK_REALTIME, &real_now);
    clock_gettime(CLOCK_MONOTONIC, &mono_now);
    const int64_t age_ns = (static_cast<int64_t>(real_now.tv_sec) - stamp.tv_sec) * 1000000000 +
                           (real_now.tv_nsec - stamp.tv_nsec);
    // A clock step between the stamp and now: the stamp cannot be trusted.
    if (age_ns < 0 || age_ns > 10000000000LL) break;
    const int64_t mono_ns =
        static_cast<int64_t>(mono_now.tv_sec) * 1000000000 + mono_now.tv_nsec - age_ns;
    return mono_ns / 1000;
  }
  return MonotonicMicros();
}

}  // namespace

int64_t MonotonicMicros() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

LinuxIcmpProbeSocket::LinuxIcmpProbeSocket(IcmpSocketKinds kinds) : kinds_(kinds) {
  for (size_t i = 0; i < sizeof data_; ++i) data_[i] = static_cast<uint8_t>('a' + i % 23);
}

LinuxIcmpProbeSocket::~LinuxIcmpProbeSocket() {
  if (fd_ >= 0) close(fd_);
}

bool LinuxIcmpProbeSocket::Open(IpFamily family, uint32_t* error) {
  if (fd_ >= 0) return true;
  if (family != IpFamily::kV4 && family != IpFamily::kV6) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  int failure = 0;
  if (family == IpFamily::kV6) {
    if (kinds_ != IcmpSocketKinds::kRawOnly) {
      fd_ = OpenPingSocketV6();
      if (fd_ < 0) failure = errno;
      ping_socket_ = fd_ >= 0;
    }
    if (fd_ < 0 && kinds_ != IcmpSocketKinds::kPingOnly) {
      fd_ = OpenRawSocketV6();
      if (fd_ < 0) failure = errno;
    }
  } else if (kinds_ != IcmpSocketKinds::kRawOnly) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd_ < 0) {
      failure = errno;
    } else {
      const int on = 1;
      if (setsockopt(fd_, SOL_IP, IP_RECVERR, &on, sizeof on) != 0) {
        failure = errno;
        close(fd_);
        fd_ = -1;
      } else {
        ping_socket_ = true;
      }
    }
  }
  if (fd_ < 0 && family == IpFamily::kV4 && kinds_ != IcmpSocketKinds::kPingOnly) {
    fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd_ < 0) failure = errno;
    ping_socket_ = false;
  }
  if (fd_ < 0) {
    *error = failure == EACCES || failure == EPERM ? ERROR_ACCESS_DENIED : IP_NO_RESOURCES;
    return false;
  }
  // Receive time stamps from the kernel (ArrivalMicros); without them the read time counts.
  family_ = family;
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  if (ping_socket_ && family == IpFamily::kV6) {
    sockaddr_in6 local;
    std::memset(&local, 0, sizeof local);
    local.sin6_family = AF_INET6;
    socklen_t size = sizeof local;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
      identifier_ = ntohs(local.sin6_port);
    }
  } else if (ping_socket_) {
    // Bind now so the kernel's identifier (the socket's port) is known before the first answer.
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    socklen_t size = sizeof local;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
      identifier_ = ntohs(local.sin_port);
    }
  } else {
    identifier_ = RandomIdentifier();
  }
  return true;
}

bool LinuxIcmpProbeSocket::Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence,
                                int64_t* sent_us, uint32_t* error) {
  if (fd_ < 0 || destination.family != family_) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  const bool v6 = family_ == IpFamily::kV6;
  const int value = ttl;
  if (setsockopt(fd_, v6 ? SOL_IPV6 : SOL_IP, v6 ? IPV6_UNICAST_HOPS : IP_TTL, &value,
                 sizeof value) != 0) {
    *error = IP_GENERAL_FAILURE;
    return false;
  }
  const std::vector<uint8_t> request =
      v6 ? BuildEchoV6Request(identifier_, sequence, data_, sizeof data_)
         : BuildEchoRequest(identifier_, sequence, data_, sizeof data_);
  sockaddr_storage to;
  socklen_t to_size = 0;
  std::memset(&to, 0, sizeof to);
  if (v6) {
    auto* to6 = reinterpret_cast<sockaddr_in6*>(&to);
    to6->sin6_family = AF_INET6;
    std::memcpy(&to6->sin6_addr, destination.bytes.data(), 16);
    to6->sin6_scope_id = destination.scope_id;
    to_size = sizeof *to6;
  } else {
    auto* to4 = reinterpret_cast<sockaddr_in*>(&to);
    to4->sin_family = AF_INET;
    to4->sin_addr.s_addr = destination.V4NetworkOrder();
    to_size = sizeof *to4;
  }
  destination_ = destination;
  // A router's answer to an earlier probe leaves its error pending on a ping socket, and the next
  // send reports that error instead of sending (and clears it); such a send is tried again.
  const int attempts = ping_socket_ ? 4 : 1;
  for (int attempt = 1;; ++attempt) {
    *sent_us = MonotonicMicros();
    if (sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               to_size) >= 0) {
      break;
    }
    const int failure = errno;
    const bool pending_answer = failure == EHOSTUNREACH || failure == ENETUNREACH ||
                                failure == ECONNREFUSED || failure == EPROTO || failure == EMSGSIZE;
    if (attempt >= attempts || !pending_answer) {
      *error = v6 ? SendErrorStatusV6(failure) : SendErrorStatus(failure);
      return false;
    }
  }
  if (ping_socket_ && identifier_ == 0) {
    sockaddr_storage local;
    socklen_t size = sizeof local;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
      identifier_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                       : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    }
  }
  return true;
}

bool LinuxIcmpProbeSocket::Matches(const IcmpAnswer& answer) const {
  // Every request of this socket has the same identifier, data and destination; the sequence
  // is the monitor's to match. A stray or forged answer (other data, another destination quoted)
  // is dropped.
  EchoRequestKey request;
  request.identifier = identifier_;
  request.sequence = answer.sequence;
  request.destination = destination_.V4NetworkOrder();
  request.data = data_;
  request.data_size = sizeof data_;
  return AnswerMatchesRequest(answer, request);
}

bool LinuxIcmpProbeSocket::MatchesV6(const Icmpv6Answer& answer) const {
  // As for IPv4; a reply must also come from the destination, an error must quote it.
  if (answer.identifier != identifier_) return false;
  if (answer.status == IP_SUCCESS) {
    return answer.from.SameHost(destination_) && answer.data_size == sizeof data_ &&
           std::memcmp(answer.data, data_, sizeof data_) == 0;
  }
  return answer.has_quoted_destination &&
         std::memcmp(answer.quoted_destination, destination_.bytes.data(), 16) == 0;
}

void LinuxIcmpProbeSocket::DrainV6(std::vector<ProbeAnswer>* answers) {
  std::array<uint8_t, 4096> buffer;
  alignas(cmsghdr) uint8_t control[512];
  auto add = [&](const Icmpv6Answer& answer, const msghdr& message) {
    if (!MatchesV6(answer)) return;
    ProbeAnswer probe;
    probe.sequence = answer.sequence;
    probe.from = answer.from;
    probe.status = answer.status;
    probe.received_us = ArrivalMicros(message);
    answers->push_back(probe);
  };
  auto read = [&](int flags, sockaddr_in6* address, msghdr* message, ssize_t* size) {
    *size = icmp_socket::ReceiveWithoutWaiting(fd_, flags, buffer.data(), buffer.size(), address,
                                               sizeof *address, control, sizeof control, message);
    return *size >= 0;
  };
  msghdr message;
  sockaddr_in6 address;
  ssize_t size = 0;
  if (ping_socket_) {
    while (read(MSG_ERRQUEUE, &address, &message, &size)) {
      Icmpv6Answer answer;
      if (!ParseErrorQueueMessageV6(control, message.msg_controllen, buffer.data(),
                                    static_cast<size_t>(size), &answer)) {
        continue;
      }
      // The request's destination comes as the message's address.
      if (message.msg_namelen >= sizeof address && address.sin6_family == AF_INET6) {
        answer.has_quoted_destination = true;
        std::memcpy(answer.quoted_destination, &address.sin6_addr, 16);
      }
      add(answer, message);
    }
    while (read(0, &address, &message, &size)) {
      if (message.msg_namelen < sizeof address || address.sin6_family != AF_INET6) continue;
      Icmpv6Answer answer;
      if (ParsePingSocketV6Reply(buffer.data(), static_cast<size_t>(size), FromSockaddr(address),
                                 &answer)) {
        add(answer, message);
      }
    }
    return;
  }
  while (read(0, &address, &message, &size)) {
    if (message.msg_namelen < sizeof address || address.sin6_family != AF_INET6) continue;
    if ((message.msg_flags & MSG_TRUNC) != 0) continue;
    // The local address the datagram came to, for its checksum check.
    in6_pktinfo info;
    const uint8_t* local = nullptr;
    for (cmsghdr* record = CMSG_FIRSTHDR(&message); record != nullptr;
         record = CMSG_NXTHDR(&message, record)) {
      if (record->cmsg_level == SOL_IPV6 && record->cmsg_type == IPV6_PKTINFO &&
          record->cmsg_len >= CMSG_LEN(sizeof info)) {
        std::memcpy(&info, CMSG_DATA(record), sizeof info);
        local = reinterpret_cast<const uint8_t*>(&info.ipi6_addr);
      }
    }
    if (local == nullptr) continue;
    Icmpv6Answer answer;
    if (ParseRawIcmpv6Message(buffer.data(), static_cast<size_t>(size), FromSockaddr(address),
                              local, &answer)) {
      add(answer, message);
    }
  }
}

void LinuxIcmpProbeSocket::Drain(std::vector<ProbeAnswer>* answers) {
  if (family_ == IpFamily::kV6) {
    DrainV6(answers);
    return;
  }
  // Room for an IP header with an ICMP error and its quoted request, or an echo reply; a longer
  // datagram is cut, which fails the exact data check.
  std::array<uint8_t, 4096> buffer;
  alignas(cmsghdr) uint8_t control[512];
  auto add = [&](const IcmpAnswer& answer, const msghdr& message) {
    if (!Matches(answer)) return;
    ProbeAnswer probe;
    probe.sequence = answer.sequence;
    probe.from = IpAddress::V4(answer.from);
    probe.status = answer.status;
    probe.received_us = ArrivalMicros(message);
    answers->push_back(probe);
  };
  // One message: the error queue's (ping sockets only) or an ordinary one; false when none waits.
  auto read = [&](int flags, sockaddr_in* address, msghdr* message, ssize_t* size) {
    *size = icmp_socket::ReceiveWithoutWaiting(fd_, flags, buffer.data(), buffer.size(), address,
                                               sizeof *address, control, sizeof control, message);
    return *size >= 0;
  };
  msghdr message;
  sockaddr_in address;
  ssize_t size = 0;
  if (ping_socket_) {
    while (read(MSG_ERRQUEUE, &address, &message, &size)) {
      IcmpAnswer answer;
      if (!ParseErrorQueueMessage(control, message.msg_controllen, buffer.data(),
                                  static_cast<size_t>(size), &answer)) {
        continue;
      }
      // The request's destination comes as the message's address.
      if (message.msg_namelen >= sizeof address && address.sin_family == AF_INET) {
        answer.quoted_destination = address.sin_addr.s_addr;
      }
      add(answer, message);
    }
    while (read(0, &address, &message, &size)) {
      if (message.msg_namelen < sizeof address) continue;
      IcmpAnswer answer;
      if (ParsePingSocketReply(buffer.data(), static_cast<size_t>(size), address.sin_addr.s_addr,
                               &answer)) {
        add(answer, message);
      }
    }
    return;
  }
  while (read(0, &address, &message, &size)) {
    IcmpAnswer answer;
    if (ParseRawIcmpPacket(buffer.data(), static_cast<size_t>(size), &answer)) {
      add(answer, message);
    }
  }
}

bool LinuxIcmpProbeSocket::Receive(int64_t deadline_us, std::vector<ProbeAnswer>* answers) {
  if (fd_ < 0) return false;
  CancelToken* token = CurrentCancelToken();
  const size_t before = answers->size();
  for (;;) {
    Drain(answers);
    if (answers->size() > before) return true;
    if (token != nullptr && token->IsCancelled()) return true;
    const int64_t left_us = deadline_us - MonotonicMicros();
    if (left_us <= 0) return true;
    pollfd waits[2];
    waits[0] = {fd_, POLLIN | POLLERR, 0};
    nfds_t count = 1;
    if (token != nullptr && token->fd() >= 0) {
      waits[1] = {token->fd(), POLLIN, 0};
      count = 2;
    }
    // ppoll for sub-millisecond deadlines: rounds of 100 ms leave no room for a late wake-up.
    timespec wait{static_cast<time_t>(left_us / 1000000),
                  static_cast<long>((left_us % 1000000) * 1000)};
    if (ppoll(waits, count, &wait, nullptr) < 0 && errno != EINTR) return false;
  }
}

}  // namespace korvelin
