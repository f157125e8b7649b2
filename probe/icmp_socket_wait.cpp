#include "probe/icmp_socket_wait.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include "platform/cancel.h"

namespace korvelin {
namespace icmp_socket {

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

uint16_t SequenceCounter::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  const pid_t self = getpid();
  if (owner_ != self) {
    owner_ = self;
    next_ = RandomU16();
  }
  return next_++;
}

int SocketOption(int fd, int level, int name) {
  int value = 0;
  socklen_t size = sizeof value;
  if (getsockopt(fd, level, name, &value, &size) != 0) return -1;
  return value;
}

int OpenPingOrRawSocket(IcmpSocketKinds kinds, int (*open_ping)(), int (*open_raw)(), bool* raw) {
  *raw = false;
  int fd = -1;
  int error = 0;
  if (kinds != IcmpSocketKinds::kRawOnly) {
    fd = open_ping();
    if (fd < 0) error = errno;
  }
  if (fd < 0 && kinds != IcmpSocketKinds::kPingOnly) {
    fd = open_raw();
    if (fd < 0) error = errno;
    *raw = fd >= 0;
  }
  if (fd < 0) {
    SetLastError(error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : IP_NO_RESOURCES);
  }
  return fd;
}

uint32_t ElapsedMs(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return static_cast<uint32_t>(std::max<int64_t>(0, ms.count()));
}

ssize_t ReceiveWithoutWaiting(int fd, int flags, uint8_t* buffer, size_t buffer_size, void* name,
                              socklen_t name_size, void* control, size_t control_size,
                              msghdr* message) {
  std::memset(message, 0, sizeof *message);
  std::memset(name, 0, name_size);
  iovec io{buffer, buffer_size};
  message->msg_name = name;
  message->msg_namelen = name_size;
  message->msg_iov = &io;
  message->msg_iovlen = 1;
  message->msg_control = control;
  message->msg_controllen = control_size;
  const ssize_t size = recvmsg(fd, message, flags | MSG_DONTWAIT);
  // `io` ends here; the caller reads only lengths, flags and control data.
  message->msg_iov = nullptr;
  message->msg_iovlen = 0;
  return size;
}

void ReadPingSocketIdentifier(int fd, uint16_t* identifier) {
  sockaddr_storage local;
  socklen_t local_size = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) return;
  if (local.ss_family == AF_INET) {
    *identifier = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  } else if (local.ss_family == AF_INET6) {
    *identifier = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  }
}

bool WaitForSocket(int fd, Clock::time_point deadline, CancelToken* token) {
  const Clock::time_point now = Clock::now();
  if (now >= deadline) {
    SetLastError(IP_REQ_TIMED_OUT);
    return false;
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
    return false;
  }
  if (token != nullptr && token->IsCancelled()) {
    SetLastError(ERROR_CANCELLED);
    return false;
  }
  return true;
}

}  // namespace icmp_socket
}  // namespace korvelin
