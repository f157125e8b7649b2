#include "platform/icmp_echo.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/cancel.h"
#include "platform/icmp_packet.h"
#include "platform/icmp_status.h"
#include "platform/last_error.h"

namespace korvelin {
namespace {

using Clock = std::chrono::steady_clock;

// Requests of this process are told apart by their sequence number; raw sockets also carry the
// process's identifier (a ping socket's identifier is chosen by the kernel).
std::atomic<uint16_t> g_next_sequence{1};

uint16_t RawIdentifier() { return static_cast<uint16_t>(getpid()); }

int SocketOption(int fd, int level, int name) {
  int value = 0;
  socklen_t size = sizeof value;
  if (getsockopt(fd, level, name, &value, &size) != 0) return -1;
  return value;
}

bool IsIcmpSocket(int fd) {
  return fd >= 0 && SocketOption(fd, SOL_SOCKET, SO_PROTOCOL) == IPPROTO_ICMP;
}

int OpenPingSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return -1;
  const int on = 1;
  if (setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenRawSocket() { return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }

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

// Writes the answer record and the payload that fits into the caller's buffer.
void StoreAnswer(const IcmpAnswer& answer, uint32_t rtt_ms, const IpOptionInformation* options,
                 void* reply_buffer, uint32_t reply_size) {
  auto* bytes = static_cast<uint8_t*>(reply_buffer);
  IcmpEchoReply reply;
  reply.Address = answer.from;
  reply.Status = answer.status;
  reply.RoundTripTime = rtt_ms;
  const size_t room = reply_size - sizeof(IcmpEchoReply);
  const size_t copied =
      answer.status == IP_SUCCESS ? std::min({answer.data_size, room, size_t{0xFFFF}}) : 0;
  reply.DataSize = static_cast<uint16_t>(copied);
  reply.Data = bytes + sizeof(IcmpEchoReply);
  if (options != nullptr) reply.Options.Ttl = options->Ttl;
  if (copied > 0) std::memcpy(bytes + sizeof(IcmpEchoReply), answer.data, copied);
  std::memcpy(bytes, &reply, sizeof reply);
}

enum class ReadOutcome { kNothing, kAnswer };

// Drains what is waiting on a ping socket (error queue first) and looks for the answer to
// `identifier`/`sequence` among it.
ReadOutcome ReadPingSocket(int fd, uint16_t identifier, uint16_t sequence, uint8_t* buffer,
                           size_t buffer_size, IcmpAnswer* answer) {
  alignas(cmsghdr) uint8_t control[512];
  for (;;) {
    msghdr message;
    std::memset(&message, 0, sizeof message);
    iovec io{buffer, buffer_size};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (size < 0) break;
    if (ParseErrorQueueMessage(control, message.msg_controllen, buffer, static_cast<size_t>(size),
                               answer) &&
        answer->identifier == identifier && answer->sequence == sequence) {
      return ReadOutcome::kAnswer;
    }
  }
  for (;;) {
    sockaddr_in from;
    socklen_t from_size = sizeof from;
    const ssize_t size = recvfrom(fd, buffer, buffer_size, MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&from), &from_size);
    if (size < 0) break;
    if (from_size < sizeof from) continue;
    if (ParsePingSocketReply(buffer, static_cast<size_t>(size), from.sin_addr.s_addr, answer) &&
        answer->identifier == identifier && answer->sequence == sequence) {
      return ReadOutcome::kAnswer;
    }
  }
  return ReadOutcome::kNothing;
}

ReadOutcome ReadRawSocket(int fd, uint16_t identifier, uint16_t sequence, uint32_t destination,
                          uint8_t* buffer, size_t buffer_size, IcmpAnswer* answer) {
  for (;;) {
    const ssize_t size = recv(fd, buffer, buffer_size, MSG_DONTWAIT);
    if (size < 0) break;
    if (!ParseRawIcmpPacket(buffer, static_cast<size_t>(size), answer)) continue;
    if (answer->identifier != identifier || answer->sequence != sequence) continue;
    if (answer->status == IP_SUCCESS) {
      // A reply comes from the destination (or, for a broadcast, from any host).
      return ReadOutcome::kAnswer;
    }
    if (answer->quoted_destination == destination) return ReadOutcome::kAnswer;
  }
  return ReadOutcome::kNothing;
}

}  // namespace

LinuxIcmpEchoProvider::LinuxIcmpEchoProvider(IcmpSocketKinds kinds) : kinds_(kinds) {}

IcmpHandle LinuxIcmpEchoProvider::IcmpCreateFile() {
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

bool LinuxIcmpEchoProvider::IsPingSocket(IcmpHandle handle) {
  const int fd = static_cast<int>(handle);
  return IsIcmpSocket(fd) && SocketOption(fd, SOL_SOCKET, SO_TYPE) == SOCK_DGRAM;
}

uint32_t LinuxIcmpEchoProvider::IcmpSendEcho(IcmpHandle handle, uint32_t destination,
                                             const void* request_data, uint16_t request_size,
                                             const IpOptionInformation* options, void* reply_buffer,
                                             uint32_t reply_size, uint32_t timeout_ms) {
  const int fd = static_cast<int>(handle);
  if (handle < 0 || handle > INT32_MAX || !IsIcmpSocket(fd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (reply_buffer == nullptr || reply_size < sizeof(IcmpEchoReply)) {
    SetLastError(IP_BUF_TOO_SMALL);
    return 0;
  }
  if (request_size > 0 && request_data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool ping_socket = SocketOption(fd, SOL_SOCKET, SO_TYPE) == SOCK_DGRAM;

  const int ttl = options != nullptr && options->Ttl != 0 ? options->Ttl : -1;
  if (setsockopt(fd, SOL_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
    SetLastError(IP_GENERAL_FAILURE);
    return 0;
  }

  const uint16_t sequence = g_next_sequence.fetch_add(1, std::memory_order_relaxed);
  uint16_t identifier = RawIdentifier();
  const std::vector<uint8_t> request = BuildEchoRequest(
      identifier, sequence, static_cast<const uint8_t*>(request_data), request_size);

  sockaddr_in to;
  std::memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;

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
    sockaddr_in local;
    socklen_t local_size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0) {
      identifier = ntohs(local.sin_port);
    }
  }

  const Clock::time_point deadline = start + std::chrono::milliseconds(timeout_ms);
  // Room for an IP header with an ICMP error and its quoted request, or a reply to any request
  // this system sends (its data sizes are 8-bit); a longer datagram is cut, which still leaves it
  // too long for the caller's reply buffer.
  std::array<uint8_t, 4096> buffer;
  for (;;) {
    IcmpAnswer answer;
    const ReadOutcome outcome = ping_socket ? ReadPingSocket(fd, identifier, sequence,
                                                             buffer.data(), buffer.size(), &answer)
                                            : ReadRawSocket(fd, identifier, sequence, destination,
                                                            buffer.data(), buffer.size(), &answer);
    if (outcome == ReadOutcome::kAnswer) {
      // An echo reply whose data does not fit is refused rather than cut: a cut copy would hide
      // that the peer echoed more than was sent.
      if (answer.status == IP_SUCCESS && answer.data_size > reply_size - sizeof(IcmpEchoReply)) {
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

bool LinuxIcmpEchoProvider::IcmpCloseHandle(IcmpHandle handle) {
  if (handle < 0 || handle > INT32_MAX || !IsIcmpSocket(static_cast<int>(handle))) return false;
  return close(static_cast<int>(handle)) == 0;
}

IcmpEchoProvider& DefaultIcmpEchoProvider() {
  static LinuxIcmpEchoProvider* provider = new LinuxIcmpEchoProvider();
  return *provider;
}

bool ProviderIcmpLibrary::StartUp() {
  ++start_up_calls;
  return !fail_start_up;
}

void ProviderIcmpLibrary::CleanUp() { ++clean_up_calls; }

bool ProviderIcmpLibrary::Load() {
  ++load_calls;
  return !fail_load;
}

void ProviderIcmpLibrary::Unload() { ++unload_calls; }

IcmpCreateFileProc ProviderIcmpLibrary::FindIcmpCreateFile() {
  ++lookups;
  if (lacks_create_file) return {};
  IcmpEchoProvider* provider = provider_;
  return [provider]() { return provider->IcmpCreateFile(); };
}

IcmpSendEchoProc ProviderIcmpLibrary::FindIcmpSendEcho() {
  ++lookups;
  if (lacks_send_echo) return {};
  IcmpEchoProvider* provider = provider_;
  return [provider](IcmpHandle handle, uint32_t destination, const void* data, uint16_t size,
                    const IpOptionInformation* options, void* reply, uint32_t reply_size,
                    uint32_t timeout) {
    return provider->IcmpSendEcho(handle, destination, data, size, options, reply, reply_size,
                                  timeout);
  };
}

IcmpCloseHandleProc ProviderIcmpLibrary::FindIcmpCloseHandle() {
  ++lookups;
  if (lacks_close_handle) return {};
  IcmpEchoProvider* provider = provider_;
  return [provider](IcmpHandle handle) { return provider->IcmpCloseHandle(handle); };
}

namespace {
std::atomic<IcmpLibrary*> g_library_override{nullptr};
}  // namespace

IcmpLibrary& CurrentIcmpLibrary() {
  static ProviderIcmpLibrary* linux_library = new ProviderIcmpLibrary(&DefaultIcmpEchoProvider());
  IcmpLibrary* override_library = g_library_override.load();
  return override_library != nullptr ? *override_library : *linux_library;
}

IcmpLibrary* SetIcmpLibraryForTest(IcmpLibrary* library) {
  return g_library_override.exchange(library);
}

}  // namespace korvelin
