#include "probe/socket_receive.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/last_error.h"
#include "probe/probe_socket.h"

namespace korvelin {

int SendRetryingPendingErrors(int fd, const uint8_t* data, size_t size, const SocketAddress& to,
                              int attempts, int64_t* sent_us) {
  SetLastSendErrno(0);
  for (int attempt = 1;; ++attempt) {
    *sent_us = MonotonicMicros();
    if (sendto(fd, data, size, 0, to.get(), to.size) >= 0) return 0;
    const int failure = errno;
    const bool pending_answer = failure == EHOSTUNREACH || failure == ENETUNREACH ||
                                failure == ECONNREFUSED || failure == EPROTO || failure == EMSGSIZE;
    if (attempt >= attempts || !pending_answer) {
      SetLastSendErrno(failure);
      return failure;
    }
  }
}

int SocketOption(int fd, int level, int name) {
  int value = 0;
  socklen_t size = sizeof value;
  if (getsockopt(fd, level, name, &value, &size) != 0) return -1;
  return value;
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

void ReceiveBatch::SetDataSize(size_t data_size) {
  data_size_ = std::max<size_t>(data_size, 1);
  data_.assign(kCapacity * data_size_, 0);
}

size_t ReceiveBatch::Read(int fd, int flags) {
  // The lengths are in and out: set again for every read.
  for (size_t i = 0; i < kCapacity; ++i) {
    io_[i] = {data_.data() + i * data_size_, data_size_};
    msghdr& header = messages_[i].msg_hdr;
    header = msghdr();
    header.msg_name = &names_[i];
    header.msg_namelen = sizeof names_[i];
    header.msg_iov = &io_[i];
    header.msg_iovlen = 1;
    header.msg_control = control_[i];
    header.msg_controllen = kControlSize;
    messages_[i].msg_len = 0;
  }
  const int read = recvmmsg(fd, messages_, kCapacity, flags | MSG_DONTWAIT, nullptr);
  return read > 0 ? static_cast<size_t>(read) : 0;
}

void RequestReceiveTimestamps(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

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

}  // namespace korvelin
