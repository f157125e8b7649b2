#include "probe/icmp_echo.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/cancel.h"
#include "probe/icmp_packet.h"
#include "probe/icmp_socket_wait.h"
#include "probe/icmp_status.h"
#include "platform/last_error.h"

namespace korvelin {
namespace {

using icmp_socket::Clock;
using icmp_socket::RandomU16;
using icmp_socket::SocketOption;

// Requests of this process are told apart by their sequence number.
icmp_socket::SequenceCounter& Sequences() {
  static icmp_socket::SequenceCounter* sequences = new icmp_socket::SequenceCounter();
  return *sequences;
}

// The identifier of each open raw socket, drawn at random when the handle is made (a ping
// socket's identifier is chosen by the kernel). Process-wide, as descriptors are.
class RawIdentifiers {
 public:
  void Assign(int fd) {
    const uint16_t identifier = RandomU16();
    std::lock_guard<std::mutex> lock(mutex_);
    identifiers_[fd] = identifier;
  }
  // The handle's identifier; one is drawn for a raw socket this provider did not open.
  uint16_t Get(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = identifiers_.find(fd);
    if (found == identifiers_.end()) found = identifiers_.emplace(fd, RandomU16()).first;
    return found->second;
  }
  // Called before the descriptor is closed, so its number cannot meanwhile be reused.
  void Forget(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    identifiers_.erase(fd);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<int, uint16_t> identifiers_;
};

RawIdentifiers& RawIdentifierTable() {
  static RawIdentifiers* table = new RawIdentifiers();
  return *table;
}

bool IsIcmpSocket(int fd) {
  return fd >= 0 && SocketOption(fd, SOL_SOCKET, SO_PROTOCOL) == IPPROTO_ICMP;
}

bool IsIcmpOrIcmpv6Socket(int fd) {
  if (fd < 0) return false;
  const int protocol = SocketOption(fd, SOL_SOCKET, SO_PROTOCOL);
  return protocol == IPPROTO_ICMP || protocol == IPPROTO_ICMPV6;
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

enum class ReadOutcome { kNothing, kAnswer };

// Drains what is waiting on a ping socket (error queue first) and looks for the answer to
// `request` among it.
ReadOutcome ReadPingSocket(int fd, const EchoRequestKey& request, uint8_t* buffer,
                           size_t buffer_size, IcmpAnswer* answer) {
  alignas(cmsghdr) uint8_t control[512];
  for (;;) {
    msghdr message;
    // For an ICMP error the message's address is the destination of the quoted request.
    sockaddr_in quoted;
    const ssize_t size =
        icmp_socket::ReceiveWithoutWaiting(fd, MSG_ERRQUEUE, buffer, buffer_size, &quoted,
                                           sizeof quoted, control, sizeof control, &message);
    if (size < 0) break;
    if (!ParseErrorQueueMessage(control, message.msg_controllen, buffer, static_cast<size_t>(size),
                                answer)) {
      continue;
    }
    if (message.msg_namelen >= sizeof quoted && quoted.sin_family == AF_INET) {
      answer->quoted_destination = quoted.sin_addr.s_addr;
    }
    if (AnswerMatchesRequest(*answer, request)) return ReadOutcome::kAnswer;
  }
  for (;;) {
    sockaddr_in from;
    socklen_t from_size = sizeof from;
    const ssize_t size = recvfrom(fd, buffer, buffer_size, MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&from), &from_size);
    if (size < 0) break;
    if (from_size < sizeof from) continue;
    if (ParsePingSocketReply(buffer, static_cast<size_t>(size), from.sin_addr.s_addr, answer) &&
        AnswerMatchesRequest(*answer, request)) {
      return ReadOutcome::kAnswer;
    }
  }
  return ReadOutcome::kNothing;
}

// Drains what is waiting on a raw socket and looks for the answer to `request` among it; damaged
// packets are dropped by the parser.
ReadOutcome ReadRawSocket(int fd, const EchoRequestKey& request, uint8_t* buffer,
                          size_t buffer_size, IcmpAnswer* answer) {
  for (;;) {
    const ssize_t size = recv(fd, buffer, buffer_size, MSG_DONTWAIT);
    if (size < 0) break;
    if (ParseRawIcmpPacket(buffer, static_cast<size_t>(size), answer) &&
        AnswerMatchesRequest(*answer, request)) {
      return ReadOutcome::kAnswer;
    }
  }
  return ReadOutcome::kNothing;
}

}  // namespace

LinuxIcmpEchoProvider::LinuxIcmpEchoProvider(IcmpSocketKinds kinds) : kinds_(kinds) {}

IcmpHandle LinuxIcmpEchoProvider::IcmpCreateFile() {
  bool raw = false;
  const int fd = icmp_socket::OpenPingOrRawSocket(kinds_, OpenPingSocket, OpenRawSocket, &raw);
  if (fd < 0) return kInvalidIcmpHandle;
  if (raw) RawIdentifierTable().Assign(fd);
  return fd;
}

bool LinuxIcmpEchoProvider::IsPingSocket(IcmpHandle handle) {
  const int fd = static_cast<int>(handle);
  return IsIcmpOrIcmpv6Socket(fd) && SocketOption(fd, SOL_SOCKET, SO_TYPE) == SOCK_DGRAM;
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

  EchoRequestKey key;
  key.sequence = Sequences().Take();
  key.identifier = ping_socket ? 0 : RawIdentifierTable().Get(fd);
  key.destination = destination;
  key.data = static_cast<const uint8_t*>(request_data);
  key.data_size = request_size;
  const std::vector<uint8_t> request =
      BuildEchoRequest(key.identifier, key.sequence, key.data, key.data_size);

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
  // The kernel puts the socket's port into the identifier.
  if (ping_socket) icmp_socket::ReadPingSocketIdentifier(fd, &key.identifier);

  const Clock::time_point deadline = start + std::chrono::milliseconds(timeout_ms);
  // Room for an IP header with an ICMP error and its quoted request, or a reply to any request
  // this system sends (its data sizes are 8-bit); a longer datagram is cut, which still leaves it
  // too long for the caller's reply buffer.
  std::array<uint8_t, 4096> buffer;
  IcmpAnswer answer;
  const bool found = icmp_socket::WaitForAnswer(fd, deadline, token, [&] {
    answer = IcmpAnswer();
    const ReadOutcome outcome = ping_socket
                                    ? ReadPingSocket(fd, key, buffer.data(), buffer.size(), &answer)
                                    : ReadRawSocket(fd, key, buffer.data(), buffer.size(), &answer);
    return outcome == ReadOutcome::kAnswer;
  });
  if (!found) return 0;
  return icmp_socket::FillReplyBuffer<IcmpEchoReply>(answer, start, options, reply_buffer,
                                                     reply_size)
             ? 1
             : 0;
}

bool LinuxIcmpEchoProvider::IcmpCloseHandle(IcmpHandle handle) {
  if (handle < 0 || handle > INT32_MAX || !IsIcmpOrIcmpv6Socket(static_cast<int>(handle))) {
    return false;
  }
  RawIdentifierTable().Forget(static_cast<int>(handle));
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
