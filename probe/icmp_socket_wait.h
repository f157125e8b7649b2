// The parts of the Linux echo provider that are the same for ICMP and ICMPv6 sockets: random
// identifiers and sequences, opening a ping socket with a raw one as fallback, receiving without
// waiting, the wait for an answer (deadline and cancellation) and filling the reply buffer.
// Building and parsing packets, socket options and ancillary data stay with each family.
//
// Internal to platform/; the functions keep no state of their own beyond what they say.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "probe/icmp_echo.h"
#include "probe/icmp_status.h"
#include "platform/last_error.h"

namespace korvelin {

class CancelToken;

namespace icmp_socket {

using Clock = std::chrono::steady_clock;

// 16 unpredictable bits, so that nobody can forge answers to our requests blind. Should the
// kernel's generator fail, the clock and the process id still make the value hard to guess.
uint16_t RandomU16();

// Sequence numbers of one kind of request: they start at a random value in each process (drawn
// anew in a forked child, which would otherwise go on from its parent's value). Thread-safe.
class SequenceCounter {
 public:
  uint16_t Take();

 private:
  std::mutex mutex_;
  pid_t owner_ = 0;
  uint16_t next_ = 0;
};

// The integer socket option `level`/`name` of `fd`, or -1 when it cannot be read.
int SocketOption(int fd, int level, int name);

// Opens a socket with `open_ping` unless `kinds` is kRawOnly, and, where that was not tried or
// failed, with `open_raw` unless `kinds` is kPingOnly. Both return a descriptor or -1 with errno
// set. Returns the descriptor and sets *raw when it came from `open_raw`; on failure returns -1
// with last error ERROR_ACCESS_DENIED (no right to either) or IP_NO_RESOURCES.
int OpenPingOrRawSocket(IcmpSocketKinds kinds, int (*open_ping)(), int (*open_raw)(), bool* raw);

// Whole milliseconds since `start`, never negative.
uint32_t ElapsedMs(Clock::time_point start);

// One recvmsg with `flags` | MSG_DONTWAIT into `buffer`, with the address (for an error-queue
// message: the destination of the quoted request) in `name` and ancillary data in `control`,
// both zeroed first. Returns what recvmsg returns; *message then describes the message (lengths,
// flags, control data; its iovec is no longer set).
ssize_t ReceiveWithoutWaiting(int fd, int flags, uint8_t* buffer, size_t buffer_size, void* name,
                              socklen_t name_size, void* control, size_t control_size,
                              msghdr* message);

// The identifier the kernel put into requests sent on ping socket `fd` (its local port). Leaves
// *identifier as it was when the socket's address cannot be read.
void ReadPingSocketIdentifier(int fd, uint16_t* identifier);

// Waits until `fd` is readable or has an error, `deadline` passes or `token` (may be null) is
// cancelled. Returns true when reading may go on; otherwise false with last error
// IP_REQ_TIMED_OUT, ERROR_CANCELLED or IP_GENERAL_FAILURE.
bool WaitForSocket(int fd, Clock::time_point deadline, CancelToken* token);

// Calls `read_answer` (drains `fd` without waiting, true when the answer was among it) until it
// finds the answer, waiting between calls as WaitForSocket does. Returns false with its last
// error when the wait ends without an answer.
template <typename ReadAnswer>
bool WaitForAnswer(int fd, Clock::time_point deadline, CancelToken* token,
                   ReadAnswer&& read_answer) {
  for (;;) {
    if (read_answer()) return true;
    if (!WaitForSocket(fd, deadline, token)) return false;
  }
}

// Writes the answer record (`Reply`: IcmpEchoReply or Icmpv6EchoReply) and the echoed payload
// into the caller's buffer, of at least sizeof(Reply) bytes. An echo reply (it carries exactly the
// request's data) that does not fit is refused rather than cut: false with last error
// IP_BUF_TOO_SMALL and the buffer untouched.
template <typename Reply, typename Answer>
bool FillReplyBuffer(const Answer& answer, Clock::time_point start,
                     const IpOptionInformation* options, void* reply_buffer, uint32_t reply_size) {
  const size_t room = reply_size - sizeof(Reply);
  if (answer.status == IP_SUCCESS && answer.data_size > room) {
    SetLastError(IP_BUF_TOO_SMALL);
    return false;
  }
  auto* bytes = static_cast<uint8_t*>(reply_buffer);
  Reply reply;
  reply.Address = answer.from;
  reply.Status = answer.status;
  reply.RoundTripTime = ElapsedMs(start);
  const size_t copied =
      answer.status == IP_SUCCESS ? std::min({answer.data_size, room, size_t{0xFFFF}}) : 0;
  reply.DataSize = static_cast<uint16_t>(copied);
  reply.Data = bytes + sizeof(Reply);
  if (options != nullptr) reply.Options.Ttl = options->Ttl;
  if (copied > 0) std::memcpy(bytes + sizeof(Reply), answer.data, copied);
  std::memcpy(bytes, &reply, sizeof reply);
  return true;
}

}  // namespace icmp_socket
}  // namespace korvelin
