// Reading one message from a probe socket without waiting, and when it arrived. Shared by every
// probe protocol; no state of its own.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace korvelin {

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
