// Sending a probe, reading one message from a probe socket without waiting, and when it arrived.
// Shared by every probe protocol; no state of its own.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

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

// Asks the kernel for receive time stamps on `fd` (ArrivalMicros reads them); without them the
// read time counts.
void RequestReceiveTimestamps(int fd);

// When `message` arrived, on the MonotonicMicros() clock: the kernel's receive time stamp
// (SCM_TIMESTAMPNS, on the real-time clock) moved back from now by its age, so that the time spent
// sending the rest of a round, or waiting to be read, does not count. Now when it has no stamp.
int64_t ArrivalMicros(const msghdr& message);

}  // namespace korvelin
