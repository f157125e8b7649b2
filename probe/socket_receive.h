// Sending a probe, reading one message (or a batch of them) from a probe socket without waiting,
// and when it arrived. Shared by every probe protocol; the functions keep no state, a batch only
// its buffers.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "probe/socket_family.h"

namespace korvelin {

// Sends `size` bytes at `data` to `to` on `fd`. On a socket with its error queue on, an error
// answering an earlier probe is left pending, and the next send reports it instead of sending (and
// clears it); such a send is tried again, `attempts` times in all. `sent_us` gets the
// MonotonicMicros() time of the last try. Returns 0 when the datagram went out, else the errno,
// which is also left as the thread's last send errno (GetLastSendErrno, platform/last_error.h).
int SendRetryingPendingErrors(int fd, const uint8_t* data, size_t size, const SocketAddress& to,
                              int attempts, int64_t* sent_us);

// The integer socket option `level`/`name` of `fd`, or -1 when it cannot be read.
int SocketOption(int fd, int level, int name);

// One recvmsg with `flags` | MSG_DONTWAIT into `buffer`, with the address (for an error-queue
// message: the destination of the quoted probe) in `name` and ancillary data in `control`,
// both zeroed first. Returns what recvmsg returns; *message then describes the message (lengths,
// flags, control data; its iovec is no longer set).
ssize_t ReceiveWithoutWaiting(int fd, int flags, uint8_t* buffer, size_t buffer_size, void* name,
                              socklen_t name_size, void* control, size_t control_size,
                              msghdr* message);

// Up to kCapacity messages read from one socket by one recvmmsg, each with buffers of its own
// for its data, address and ancillary data: one system call for a queue of answers, and one
// that comes back short tells that the queue is empty without another read. Reused from read
// to read; the messages of a read are valid until the next. One thread at a time.
class ReceiveBatch {
 public:
  static constexpr size_t kCapacity = 8;
  static constexpr size_t kControlSize = 512;

  // Room for `data_size` bytes of each message's data; a longer message is cut (MSG_TRUNC in its
  // flags).
  explicit ReceiveBatch(size_t data_size = 0) { SetDataSize(data_size); }
  void SetDataSize(size_t data_size);

  // One recvmmsg of up to kCapacity messages with `flags` | MSG_DONTWAIT from `fd`. Returns the
  // number read: 0 when none was waiting or the read failed, below kCapacity when the queue is
  // empty now.
  size_t Read(int fd, int flags);

  // Message `i` of the latest Read: its data (as far as it fits), address (for an error-queue
  // message: the destination of the quoted probe) and the message itself (lengths, flags,
  // control data; its iovec is not to be read).
  const uint8_t* data(size_t i) const { return data_.data() + i * data_size_; }
  size_t size(size_t i) const { return messages_[i].msg_len; }
  const sockaddr_storage& name(size_t i) const { return names_[i]; }
  socklen_t name_size(size_t i) const { return messages_[i].msg_hdr.msg_namelen; }
  const msghdr& message(size_t i) const { return messages_[i].msg_hdr; }
  const uint8_t* control(size_t i) const { return control_[i]; }

 private:
  size_t data_size_ = 0;
  std::vector<uint8_t> data_;
  mmsghdr messages_[kCapacity] = {};
  iovec io_[kCapacity] = {};
  sockaddr_storage names_[kCapacity] = {};
  alignas(cmsghdr) uint8_t control_[kCapacity][kControlSize] = {};
};

// Asks the kernel for receive time stamps on `fd` (ArrivalMicros reads them); without them the
// read time counts.
void RequestReceiveTimestamps(int fd);

// When `message` arrived, on the MonotonicMicros() clock: the kernel's receive time stamp
// (SCM_TIMESTAMPNS, on the real-time clock) moved back from now by its age, so that the time spent
// sending the rest of a round, or waiting to be read, does not count. Now when it has no stamp.
int64_t ArrivalMicros(const msghdr& message);

}  // namespace korvelin
