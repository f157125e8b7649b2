#include "platform/icmp_probe_socket.h"

#include <errno.h>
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
#include "platform/icmp_status.h"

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

bool LinuxIcmpProbeSocket::Open(uint32_t* error) {
  if (fd_ >= 0) return true;
  int failure = 0;
  if (kinds_ != IcmpSocketKinds::kRawOnly) {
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
  if (fd_ < 0 && kinds_ != IcmpSocketKinds::kPingOnly) {
    fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd_ < 0) failure = errno;
    ping_socket_ = false;
  }
  if (fd_ < 0) {
    *error = failure == EACCES || failure == EPERM ? ERROR_ACCESS_DENIED : IP_NO_RESOURCES;
    return false;
  }
  // Receive time stamps from the kernel (ArrivalMicros); without them the read time counts.
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  if (ping_socket_) {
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

bool LinuxIcmpProbeSocket::Send(uint32_t destination, uint8_t ttl, uint16_t sequence,
                                int64_t* sent_us, uint32_t* error) {
  if (fd_ < 0) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  const int value = ttl;
  if (setsockopt(fd_, SOL_IP, IP_TTL, &value, sizeof value) != 0) {
    *error = IP_GENERAL_FAILURE;
    return false;
  }
  const std::vector<uint8_t> request = BuildEchoRequest(identifier_, sequence, data_, sizeof data_);
  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;
  destination_ = destination;
  // A router's answer to an earlier probe leaves its error pending on a ping socket, and the next
  // send reports that error instead of sending (and clears it); such a send is tried again.
  const int attempts = ping_socket_ ? 4 : 1;
  for (int attempt = 1;; ++attempt) {
    *sent_us = MonotonicMicros();
    if (sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) >= 0) {
      break;
    }
    const int failure = errno;
    const bool pending_answer = failure == EHOSTUNREACH || failure == ENETUNREACH ||
                                failure == ECONNREFUSED || failure == EPROTO || failure == EMSGSIZE;
    if (attempt >= attempts || !pending_answer) {
      *error = SendErrorStatus(failure);
      return false;
    }
  }
  if (ping_socket_ && identifier_ == 0) {
    sockaddr_in local;
    socklen_t size = sizeof local;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
      identifier_ = ntohs(local.sin_port);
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
  request.destination = destination_;
  request.data = data_;
  request.data_size = sizeof data_;
  return AnswerMatchesRequest(answer, request);
}

void LinuxIcmpProbeSocket::Drain(std::vector<ProbeAnswer>* answers) {
  // Room for an IP header with an ICMP error and its quoted request, or an echo reply; a longer
  // datagram is cut, which fails the exact data check.
  std::array<uint8_t, 4096> buffer;
  alignas(cmsghdr) uint8_t control[512];
  iovec io{};
  auto add = [&](const IcmpAnswer& answer, const msghdr& message) {
    if (!Matches(answer)) return;
    ProbeAnswer probe;
    probe.sequence = answer.sequence;
    probe.from = answer.from;
    probe.status = answer.status;
    probe.received_us = ArrivalMicros(message);
    answers->push_back(probe);
  };
  // One message: the error queue's (ping sockets only) or an ordinary one; false when none waits.
  auto read = [&](int flags, sockaddr_in* address, msghdr* message, ssize_t* size) {
    std::memset(message, 0, sizeof *message);
    std::memset(address, 0, sizeof *address);
    io = {buffer.data(), buffer.size()};
    message->msg_iov = &io;
    message->msg_iovlen = 1;
    message->msg_control = control;
    message->msg_controllen = sizeof control;
    message->msg_name = address;
    message->msg_namelen = sizeof *address;
    *size = recvmsg(fd_, message, flags | MSG_DONTWAIT);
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
