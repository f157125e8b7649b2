// The ICMPv6 half of the Linux echo provider: an ICMPv6 ping socket first, a raw ICMPv6 socket as
// fallback, hop limit in place of TTL, answers matched by identifier and sequence.
#include <errno.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/cancel.h"
#include "probe/icmp_echo.h"
#include "probe/icmp_socket_wait.h"
#include "probe/icmp_status.h"
#include "probe/icmpv6_packet.h"
#include "platform/last_error.h"

namespace korvelin {
namespace {

using icmp_socket::Clock;
using icmp_socket::RandomU16;
using icmp_socket::SocketOption;

// Sequence numbers of ICMPv6 requests, counted apart from the IPv4 ones.
icmp_socket::SequenceCounter& Sequences() {
  static icmp_socket::SequenceCounter* sequences = new icmp_socket::SequenceCounter();
  return *sequences;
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

IpAddress FromSockaddr(const sockaddr_in6& sin6) {
  uint8_t bytes[16];
  std::memcpy(bytes, &sin6.sin6_addr, sizeof bytes);
  return IpAddress::V6(bytes, sin6.sin6_scope_id);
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
    sockaddr_in6 original;
    const ssize_t size =
        icmp_socket::ReceiveWithoutWaiting(fd, MSG_ERRQUEUE, buffer, buffer_size, &original,
                                           sizeof original, control, sizeof control, &message);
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
    sockaddr_in6 from;
    const ssize_t size = icmp_socket::ReceiveWithoutWaiting(
        fd, 0, buffer, buffer_size, &from, sizeof from, control, sizeof control, &message);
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
  bool raw = false;
  const int fd = icmp_socket::OpenPingOrRawSocket(kinds_, OpenPingSocket, OpenRawSocket, &raw);
  return fd < 0 ? kInvalidIcmpHandle : fd;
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
  key.sequence = Sequences().Take();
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
  // The kernel puts the socket's port into the identifier.
  if (ping_socket) icmp_socket::ReadPingSocketIdentifier(fd, &key.identifier);

  const Clock::time_point deadline = start + std::chrono::milliseconds(timeout_ms);
  std::array<uint8_t, 4096> buffer;
  Icmpv6Answer answer;
  const bool found = icmp_socket::WaitForAnswer(fd, deadline, token, [&] {
    answer = Icmpv6Answer();
    return ping_socket ? ReadPingSocket(fd, key, buffer.data(), buffer.size(), &answer)
                       : ReadRawSocket(fd, key, buffer.data(), buffer.size(), &answer);
  });
  if (!found) return 0;
  return icmp_socket::FillReplyBuffer<Icmpv6EchoReply>(answer, start, options, reply_buffer,
                                                       reply_size)
             ? 1
             : 0;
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
