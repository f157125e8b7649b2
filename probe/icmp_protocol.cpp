#include "probe/icmp_protocol.h"

#include <errno.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"
#include "probe/echo_match.h"
#include "probe/icmp_packet.h"
#include "probe/icmp_status.h"
#include "probe/icmpv6_packet.h"
#include "probe/probe_random.h"
#include "probe/probe_socket.h"
#include "probe/send_status.h"
#include "probe/socket_receive.h"

namespace korvelin {
namespace {

constexpr int kSocketFlags = SOCK_CLOEXEC | SOCK_NONBLOCK;

// Closes `fd` keeping errno, and gives -1.
int CloseKeepingErrno(int fd) {
  const int failure = errno;
  close(fd);
  errno = failure;
  return -1;
}

// A ping socket of `traits` with its error queue on, or -1 with errno set.
int OpenPingSocket(const SocketFamily& traits) {
  const int fd = socket(traits.domain, SOCK_DGRAM | kSocketFlags, traits.icmp_protocol);
  if (fd < 0) return -1;
  const int on = 1;
  if (setsockopt(fd, traits.level, traits.receive_errors, &on, sizeof on) != 0) {
    return CloseKeepingErrno(fd);
  }
  return fd;
}

// A raw socket of `traits`, or -1 with errno set. The ICMPv6 one passes only echo replies and the
// errors that can answer an echo, with the local address of each datagram for its checksum check
// (the kernel checks ICMPv6 checksums on raw sockets; checking again keeps a corrupted answer out
// even where it would not).
int OpenRawSocket(const SocketFamily& traits) {
  const int fd = socket(traits.domain, SOCK_RAW | kSocketFlags, traits.icmp_protocol);
  if (fd < 0 || traits.domain != AF_INET6) return fd;
  icmp6_filter filter;
  ICMP6_FILTER_SETBLOCKALL(&filter);
  for (uint8_t type : {kIcmpv6EchoReply, kIcmpv6DestUnreachable, kIcmpv6PacketTooBig,
                       kIcmpv6TimeExceeded, kIcmpv6ParameterProblem}) {
    ICMP6_FILTER_SETPASS(type, &filter);
  }
  const int on = 1;
  if (setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0 ||
      setsockopt(fd, SOL_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0) {
    return CloseKeepingErrno(fd);
  }
  return fd;
}

// Binds ping socket `fd` to a random identifier (its port), `first` (random) and then others
// drawn on a clash; after repeated clashes, or when the kernel refuses a chosen port, it takes the
// kernel's next free one. Returns the identifier the socket has, 0 when even that could not be
// read.
uint16_t BindRandomIdentifier(int fd, IpFamily family, uint16_t first) {
  SocketAddress local;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const uint16_t identifier = attempt == 0 ? first : RandomU16();
    if (identifier == 0) continue;
    WildcardSocketAddress(family, identifier, &local);
    if (bind(fd, local.get(), local.size) == 0) return identifier;
    if (errno != EADDRINUSE) break;
  }
  WildcardSocketAddress(family, 0, &local);
  if (bind(fd, local.get(), local.size) != 0) return 0;
  socklen_t size = sizeof local.storage;
  IpAddress address;
  uint16_t port = 0;
  if (getsockname(fd, local.get(), &size) != 0 ||
      !FromSocketAddress(&local.storage, size, &address, &port)) {
    return 0;
  }
  return port;
}

// The data size for a whole IP packet of `packet_size` bytes (0: the default) of `family`.
size_t DataSizeFor(int packet_size, IpFamily family) {
  if (packet_size <= 0) return kDefaultEchoDataSize;
  const int headers = (family == IpFamily::kV6 ? 40 : 20) + 8;
  return static_cast<size_t>(std::clamp(packet_size, headers, kMaxProbePacketSize) - headers);
}

}  // namespace

IcmpProtocol::IcmpProtocol(IcmpSocketKinds kinds, int packet_size)
    : kinds_(kinds), packet_size_(packet_size) {}

IcmpProtocol::~IcmpProtocol() {
  if (fd_ >= 0) close(fd_);
}

bool IcmpProtocol::Open(IpFamily family, uint32_t* error) {
  if (fd_ >= 0) return true;
  const SocketFamily* traits = FamilyTraits(family);
  if (traits == nullptr) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  int failure = 0;
  if (kinds_ != IcmpSocketKinds::kRawOnly) {
    fd_ = OpenPingSocket(*traits);
    if (fd_ < 0) failure = errno;
    ping_socket_ = fd_ >= 0;
  }
  if (fd_ < 0 && kinds_ != IcmpSocketKinds::kPingOnly) {
    fd_ = OpenRawSocket(*traits);
    if (fd_ < 0) failure = errno;
  }
  if (fd_ < 0) {
    *error = failure == EACCES || failure == EPERM ? ERROR_ACCESS_DENIED : IP_NO_RESOURCES;
    return false;
  }
  family_ = family;
  traits_ = traits;
  hop_limit_ = -2;
  RequestReceiveTimestamps(fd_);
  if (!ping_socket_) {
    // A raw socket gets every ICMP message of the host: room for a burst of others' (or forged)
    // messages besides the answers of a whole round. The kernel caps it at its maximum.
    const int room = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  // The secret and the identifier from one draw.
  uint8_t random[kEchoSecretSize + 2];
  RandomBytes(random, sizeof random);
  std::memcpy(secret_, random, sizeof secret_);
  const uint16_t identifier =
      static_cast<uint16_t>(random[kEchoSecretSize] << 8 | random[kEchoSecretSize + 1]);
  identifier_ = ping_socket_ ? BindRandomIdentifier(fd_, family, identifier) : identifier;
  if (!data_set_) {
    std::vector<uint8_t> pattern(DataSizeFor(packet_size_, family));
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>('a' + i % 23);
    SetData(pattern.data(), pattern.size());
  } else {
    SetData(wire_data_.data(), wire_data_.size());  // puts the new secret in
  }
  return true;
}

void IcmpProtocol::SetData(const uint8_t* data, size_t size) {
  if (data != wire_data_.data()) wire_data_.assign(data, data + size);
  std::memcpy(wire_data_.data(), secret_, std::min(size, sizeof secret_));
  data_set_ = true;
  // Room for an IP header with an ICMP error and its quoted request, or the reply.
  buffer_.resize(std::max<size_t>(4096, size + 1024));
}

bool IcmpProtocol::Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence,
                        int64_t* sent_us, uint32_t* error) {
  SocketAddress to;
  if (fd_ < 0 || destination.family != family_ || !ToSocketAddress(destination, 0, &to)) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  const int hop_limit = ttl != 0 ? ttl : -1;
  if (hop_limit != hop_limit_) {
    if (setsockopt(fd_, traits_->level, traits_->hop_limit_option, &hop_limit, sizeof hop_limit) !=
        0) {
      *error = IP_GENERAL_FAILURE;
      return false;
    }
    hop_limit_ = hop_limit;
  }
  const std::vector<uint8_t> request =
      family_ == IpFamily::kV6
          ? BuildEchoV6Request(identifier_, sequence, wire_data_.data(), wire_data_.size())
          : BuildEchoRequest(identifier_, sequence, wire_data_.data(), wire_data_.size());
  destination_ = destination;
  // A raw socket has no pending errors to clear.
  const int failure = SendRetryingPendingErrors(fd_, request.data(), request.size(), to,
                                                ping_socket_ ? 4 : 1, sent_us);
  if (failure != 0) {
    *error = SendErrorStatus(failure);
    return false;
  }
  return true;
}

void IcmpProtocol::AddWaits(std::vector<pollfd>* waits) const {
  if (fd_ >= 0) waits->push_back({fd_, POLLIN | POLLERR, 0});
}

bool IcmpProtocol::Matches(const ProbeAnswer& answer) const {
  // Every request of this socket has the same identifier, data and destination; the sequence is
  // the caller's to match.
  EchoRequestKey request;
  request.identifier = identifier_;
  request.sequence = answer.sequence;
  request.destination = destination_;
  request.data = wire_data_.data();
  request.data_size = wire_data_.size();
  return AnswerMatchesRequest(answer, request);
}

void IcmpProtocol::Accept(ProbeAnswer answer, const msghdr& message,
                          std::vector<ProbeAnswer>* answers) const {
  if (!Matches(answer)) return;
  answer.data = nullptr;
  answer.data_size = 0;
  answer.reached = answer.status == IP_SUCCESS;
  answer.received_us = ArrivalMicros(message);
  answers->push_back(answer);
}

void IcmpProtocol::DrainErrorQueue(std::vector<ProbeAnswer>* answers) {
  alignas(cmsghdr) uint8_t control[512];
  for (;;) {
    msghdr message;
    sockaddr_storage name;
    const ssize_t size =
        ReceiveWithoutWaiting(fd_, MSG_ERRQUEUE, buffer_.data(), buffer_.size(), &name, sizeof name,
                              control, sizeof control, &message);
    if (size < 0) return;
    ProbeAnswer answer;
    const bool parsed =
        family_ == IpFamily::kV6
            ? ParseErrorQueueMessageV6(control, message.msg_controllen, buffer_.data(),
                                       static_cast<size_t>(size), &answer)
            : ParseErrorQueueMessage(control, message.msg_controllen, buffer_.data(),
                                     static_cast<size_t>(size), &answer);
    if (!parsed) continue;
    // The request's destination comes as the message's address.
    FromSocketAddress(&name, message.msg_namelen, &answer.quoted_destination, nullptr);
    Accept(answer, message, answers);
  }
}

void IcmpProtocol::DrainReplies(std::vector<ProbeAnswer>* answers) {
  alignas(cmsghdr) uint8_t control[512];
  for (;;) {
    msghdr message;
    sockaddr_storage name;
    const ssize_t got = ReceiveWithoutWaiting(fd_, 0, buffer_.data(), buffer_.size(), &name,
                                              sizeof name, control, sizeof control, &message);
    if (got < 0) return;
    const size_t size = static_cast<size_t>(got);
    IpAddress source;
    ProbeAnswer answer;
    if (family_ == IpFamily::kV4 && !ping_socket_) {
      // The IP header comes along and names the source.
      if (ParseRawIcmpPacket(buffer_.data(), size, &answer)) Accept(answer, message, answers);
      continue;
    }
    if (!FromSocketAddress(&name, message.msg_namelen, &source, nullptr) ||
        source.family != family_) {
      continue;
    }
    if (ping_socket_) {
      const bool parsed = family_ == IpFamily::kV6
                              ? ParsePingSocketV6Reply(buffer_.data(), size, source, &answer)
                              : ParsePingSocketReply(buffer_.data(), size, source, &answer);
      if (parsed) Accept(answer, message, answers);
      continue;
    }
    // Raw ICMPv6: checked against the local address the datagram came to.
    if ((message.msg_flags & MSG_TRUNC) != 0) continue;
    const uint8_t* local = nullptr;
    in6_pktinfo info;
    for (cmsghdr* record = CMSG_FIRSTHDR(&message); record != nullptr;
         record = CMSG_NXTHDR(&message, record)) {
      if (record->cmsg_level == SOL_IPV6 && record->cmsg_type == IPV6_PKTINFO &&
          record->cmsg_len >= CMSG_LEN(sizeof info)) {
        std::memcpy(&info, CMSG_DATA(record), sizeof info);
        local = reinterpret_cast<const uint8_t*>(&info.ipi6_addr);
      }
    }
    if (local != nullptr && ParseRawIcmpv6Message(buffer_.data(), size, source, local, &answer)) {
      Accept(answer, message, answers);
    }
  }
}

void IcmpProtocol::Drain(std::vector<ProbeAnswer>* answers) {
  if (fd_ < 0) return;
  if (ping_socket_) DrainErrorQueue(answers);
  DrainReplies(answers);
}

}  // namespace korvelin
