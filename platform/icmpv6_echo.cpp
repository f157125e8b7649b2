// The ICMPv6 half of the Linux echo provider: an ICMPv6 ping socket first, a raw ICMPv6 socket as
// fallback, hop limit in place of TTL, answers matched by identifier and sequence.
#include <errno.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/cancel.h"
#include "platform/icmp_echo.h"
#include "platform/icmp_status.h"
#include "platform/icmpv6_packet.h"
#include "platform/last_error.h"

namespace korvelin {
namespace {

using Clock = std::chrono::steady_clock;

// 16 unpredictable bits, so that nobody can forge answers to our requests blind.
uint16_t RandomU16() {
  uint16_t value = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t got = getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    if (got < 0 && errno != EINTR) break;
  }
  const uint64_t mix = static_cast<uint64_t>(Clock::now().time_since_epoch().count()) ^
                       (static_cast<uint64_t>(getpid()) << 20);
  return static_cast<uint16_t>(mix ^ (mix >> 16) ^ (mix >> 32) ^ (mix >> 48));
}

// Sequence numbers start at a random value in each process (drawn anew in a forked child).
uint16_t TakeSequence() {
  static std::mutex mutex;
  static pid_t owner = 0;
  static uint16_t next = 0;
  std::lock_guard<std::mutex> lock(mutex);
  const pid_t self = getpid();
  if (owner != self) {
    owner = self;
    next = RandomU16();
  }
  return next++;
}

int SocketOption(int fd, int level, int name) {
  int value = 0;
  socklen_t size = sizeof value;
  if (getsockopt(fd, level, name, &value, &size) != 0) return -1;
  return value;
}

bool IsIcmpv6Socket(int fd) {
  return fd >= 0 && SocketOption(fd, SOL_SOCKET, SO_PROTOCOL) == IPPROTO_ICMPV6 &&
         SocketOption(fd, SOL_SOCKET, SO_DOMAIN) == AF_INET6;
}

int OpenPingSocket() {
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  if (fd < 0) return -1;
  const int on = 1;
  if (setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenRawSocket() {
  const int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  if (fd < 0) return -1;
  // Only echo replies and the errors that can answer an echo; the local address of each datagram
  // comes along, so its checksum can be checked here too.
  icmp6_filter filter;
  ICMP6_FILTER_SETBLOCKALL(&filter);
  for (uint8_t type : {kIcmpv6EchoReply, kIcmpv6DestUnreachable, kIcmpv6PacketTooBig,
                       kIcmpv6TimeExceeded, kIcmpv6ParameterProblem}) {
    ICMP6_FILTER_SETPASS(type, &filter);
  }
  const int on = 1;
  if (setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0 ||
      setsockopt(fd, SOL_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint32_t SendErrorStatus(int error) {
  switch (error) {
    case ENETUNREACH:
      return IP_DEST_NO_ROUTE;
    case EHOSTUNREACH:
      return IP_DEST_ADDR_UNREACHABLE;
    case EMSGSIZE:
      return IP_PACKET_TOO_BIG;
    case ENOBUFS:
    case ENOMEM:
      return IP_NO_RESOURCES;
    case EACCES:
    case EINVAL:
    case EADDRNOTAVAIL:
      return IP_BAD_DESTINATION;
    default:
      return IP_GENERAL_FAILURE;
  }
}

uint32_t ElapsedMs(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return static_cast<uint32_t>(std::max<int64_t>(0, ms.count()));
}

IpAddress FromSockaddr(const sockaddr_in6& sin6) {
  uint8_t bytes[16];
  std::memcpy(bytes, &sin6.sin6_addr, sizeof bytes);
  return IpAddress::V6(bytes, sin6.sin6_scope_id);
}

void StoreAnswer(const Icmpv6Answer& answer, uint32_t rtt_ms, const IpOptionInformation* options,
                 void* reply_buffer, uint32_t reply_size) {
  auto* bytes = static_cast<uint8_t*>(reply_buffer);
  Icmpv6EchoReply reply;
  reply.Address = answer.from;
  reply.Status = answer.status;
  reply.RoundTripTime = rtt_ms;
  const size_t room = reply_size - sizeof(Icmpv6EchoReply);
  const size_t copied =
      answer.status == IP_SUCCESS ? std::min({answer.data_size, room, size_t{0xFFFF}}) : 0;
  reply.DataSize = static_cast<uint16_t>(copied);
  reply.Data = bytes + sizeof(Icmpv6EchoReply);
  if (options != nullptr) reply.Options.Ttl = options->Ttl;
  if (copied > 0) std::memcpy(bytes + sizeof(Icmpv6EchoReply), answer.data, copied);
  std::memcpy(bytes, &reply, sizeof reply);
}

// What an answer must match: the request's identifier and sequence; a reply must come from the
// destination and echo exactly the request's data, an error must quote the request's destination.
struct RequestV6 {
  uint16_t identifier = 0;
  uint16_t sequence = 0;
  IpAddress destination;
  const uint8_t* data = nullptr;
  size_t data_size = 0;
};

bool Matches(const Icmpv6Answer& answer, const RequestV6& request) {
  if (answer.identifier != request.identifier || answer.sequence != request.sequence) {
    return false;
  }
  if (answer.status == IP_SUCCESS) {
    return answer.from.SameHost(request.destination) && answer.data_size == request.data_size &&
           (request.data_size == 0 ||
            std::memcmp(answer.data, request.data, request.data_size) == 0);
  }
  return answer.has_quoted_destination &&
         std::memcmp(answer.quoted_destination, request.destination.bytes.data(), 16) == 0;
}

// Drains a ping socket (error queue first) looking for the answer to `identifier`/`sequence`
// of the request to `destination`.
bool ReadPingSocket(int fd, const RequestV6& request, uint8_t* buffer, size_t buffer_size,
                    Icmpv6Answer* answer) {
  alignas(cmsghdr) uint8_t control[512];
  for (;;) {
    msghdr message;
    std::memset(&message, 0, sizeof message);
    sockaddr_in6 original;
    std::memset(&original, 0, sizeof original);
    iovec io{buffer, buffer_size};
    message.msg_name = &original;
    message.msg_namelen = sizeof original;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (size < 0) break;
    if (!ParseErrorQueueMessageV6(control, message.msg_controllen, buffer,
                                  static_cast<size_t>(size), answer)) {
      continue;
    }
    // For an ICMPv6 error the message's address is the destination of the quoted request.
    if (message.msg_namelen >= sizeof original && original.sin6_family == AF_INET6) {
      answer->has_quoted_destination = true;
      std::memcpy(answer->quoted_destination, &original.sin6_addr, 16);
    }
    if (Matches(*answer, request)) return true;
  }
  for (;;) {
    sockaddr_in6 from;
    socklen_t from_size = sizeof from;
    const ssize_t size = recvfrom(fd, buffer, buffer_size, MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&from), &from_size);
    if (size < 0) break;
    if (from_size < sizeof from || from.sin6_family != AF_INET6) continue;
    if (ParsePingSocketV6Reply(buffer, static_cast<size_t>(size), FromSockaddr(from), answer) &&
        Matches(*answer, request)) {
      return true;
    }
  }
  return false;
}

bool ReadRawSocket(int fd, const RequestV6& request, uint8_t* buffer, size_t buffer_size,
                   Icmpv6Answer* answer) {
  alignas(cmsghdr) uint8_t control[256];
  for (;;) {
    msghdr message;
    std::memset(&message, 0, sizeof message);
    sockaddr_in6 from;
    std::memset(&from, 0, sizeof from);
    iovec io{buffer, buffer_size};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = recvmsg(fd, &message, MSG_DONTWAIT);
    if (size < 0) break;
    if (message.msg_namelen < sizeof from || from.sin6_family != AF_INET6) continue;
    if ((message.msg_flags & MSG_TRUNC) != 0) continue;
    const uint8_t* local = nullptr;
    in6_pktinfo info;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
          c->cmsg_len >= CMSG_LEN(sizeof info)) {
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        local = reinterpret_cast<const uint8_t*>(&info.ipi6_addr);
      }
    }
    // The kernel checks ICMPv6 checksums on raw sockets; checking again costs little and keeps
    // a corrupted answer out even where it would not.
    if (local == nullptr) continue;
    if (!ParseRawIcmpv6Message(buffer, static_cast<size_t>(size), FromSockaddr(from), local,
                               answer)) {
      continue;
    }
    if (Matches(*answer, request)) return true;
  }
  return false;
}

}  // namespace

IcmpHandle IcmpEchoProvider::Icmp6CreateFile() {
  SetLastError(ERROR_NOT_SUPPORTED);
  return kInvalidIcmpHandle;
}

uint32_t IcmpEchoProvider::Icmp6SendEcho2(IcmpHandle, const IpAddress&, const void*, uint16_t,
                                          const IpOptionInformation*, void*, uint32_t, uint32_t) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

IcmpHandle LinuxIcmpEchoProvider::Icmp6CreateFile() {
  int fd = -1;
  int error = 0;
  if (kinds_ != IcmpSocketKinds::kRawOnly) {
    fd = OpenPingSocket();
    if (fd < 0) error = errno;
  }
  if (fd < 0 && kinds_ != IcmpSocketKinds::kPingOnly) {
    fd = OpenRawSocket();
    if (fd < 0) error = errno;
  }
  if (fd < 0) {
    SetLastError(error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : IP_NO_RESOURCES);
    return kInvalidIcmpHandle;
  }
  return fd;
}

uint32_t LinuxIcmpEchoProvider::Icmp6SendEcho2(IcmpHandle handle, const IpAddress& destination,
                                               const void* request_data, uint16_t request_size,
                                               const IpOptionInformation* options,
                                               void* reply_buffer, uint32_t reply_size,
                                               uint32_t timeout_ms) {
  const int fd = static_cast<int>(handle);
  if (handle < 0 || handle > INT32_MAX || !IsIcmpv6Socket(fd) || !destination.IsV6()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (reply_buffer == nullptr || reply_size < sizeof(Icmpv6EchoReply)) {
    SetLastError(IP_BUF_TOO_SMALL);
    return 0;
  }
  if (request_size > 0 && request_data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool ping_socket = SocketOption(fd, SOL_SOCKET, SO_TYPE) == SOCK_DGRAM;

  const int hops = options != nullptr && options->Ttl != 0 ? options->Ttl : -1;
  if (setsockopt(fd, SOL_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops) != 0) {
    SetLastError(IP_GENERAL_FAILURE);
    return 0;
  }

  RequestV6 key;
  key.sequence = TakeSequence();
  // On a raw socket every request draws its own identifier; on a ping socket the kernel puts the
  // socket's port there.
  key.identifier = ping_socket ? 0 : RandomU16();
  key.destination = destination;
  key.data = static_cast<const uint8_t*>(request_data);
  key.data_size = request_size;
  const std::vector<uint8_t> request =
      BuildEchoV6Request(key.identifier, key.sequence, key.data, key.data_size);

  sockaddr_in6 to;
  std::memset(&to, 0, sizeof to);
  to.sin6_family = AF_INET6;
  std::memcpy(&to.sin6_addr, destination.bytes.data(), 16);
  to.sin6_scope_id = destination.scope_id;

  CancelToken* token = CurrentCancelToken();
  if (token != nullptr && token->IsCancelled()) {
    SetLastError(ERROR_CANCELLED);
    return 0;
  }

  const Clock::time_point start = Clock::now();
  if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to) < 0) {
    SetLastError(SendErrorStatus(errno));
    return 0;
  }
  if (ping_socket) {
    // The kernel puts the socket's port into the identifier.
    sockaddr_in6 local;
    socklen_t local_size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0) {
      key.identifier = ntohs(local.sin6_port);
    }
  }

  const Clock::time_point deadline = start + std::chrono::milliseconds(timeout_ms);
  std::array<uint8_t, 4096> buffer;
  for (;;) {
    Icmpv6Answer answer;
    const bool found = ping_socket ? ReadPingSocket(fd, key, buffer.data(), buffer.size(), &answer)
                                   : ReadRawSocket(fd, key, buffer.data(), buffer.size(), &answer);
    if (found) {
      if (answer.status == IP_SUCCESS && answer.data_size > reply_size - sizeof(Icmpv6EchoReply)) {
        SetLastError(IP_BUF_TOO_SMALL);
        return 0;
      }
      StoreAnswer(answer, ElapsedMs(start), options, reply_buffer, reply_size);
      return 1;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      SetLastError(IP_REQ_TIMED_OUT);
      return 0;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd waits[2];
    waits[0] = {fd, POLLIN | POLLERR, 0};
    nfds_t count = 1;
    if (token != nullptr && token->fd() >= 0) {
      waits[1] = {token->fd(), POLLIN, 0};
      count = 2;
    }
    const int ready =
        poll(waits, count, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (ready < 0 && errno != EINTR) {
      SetLastError(IP_GENERAL_FAILURE);
      return 0;
    }
    if (token != nullptr && token->IsCancelled()) {
      SetLastError(ERROR_CANCELLED);
      return 0;
    }
  }
}

Icmp6CreateFileProc ProviderIcmpLibrary::FindIcmp6CreateFile() {
  ++ipv6_lookups;
  if (lacks_icmp6) return {};
  IcmpEchoProvider* provider = provider_;
  return [provider]() { return provider->Icmp6CreateFile(); };
}

Icmp6SendEcho2Proc ProviderIcmpLibrary::FindIcmp6SendEcho2() {
  ++ipv6_lookups;
  if (lacks_icmp6) return {};
  IcmpEchoProvider* provider = provider_;
  return [provider](IcmpHandle handle, const IpAddress& destination, const void* data,
                    uint16_t size, const IpOptionInformation* options, void* reply,
                    uint32_t reply_size, uint32_t timeout) {
    return provider->Icmp6SendEcho2(handle, destination, data, size, options, reply, reply_size,
                                    timeout);
  };
}

}  // namespace korvelin
