// Many echo requests in flight on one socket: send each with its own TTL and sequence number
// without waiting, then collect whatever answers arrive until a deadline. The monitor keeps a
// whole path in flight this way from one thread.
//
// The Linux socket opens a ping socket (SOCK_DGRAM/IPPROTO_ICMP) first and a raw socket
// (CAP_NET_RAW) as fallback, like the echo provider. Answers are matched to this socket's
// requests: echo replies by identifier, sequence and exact echoed data, router errors (time
// exceeded, unreachable, ...) by the quoted identifier and sequence and, on raw sockets, the
// quoted destination. Anything else is dropped.
//
// Threading: one socket is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/icmp_echo.h"
#include "platform/icmp_packet.h"

namespace korvelin {

// Microseconds of the monotonic clock (CLOCK_MONOTONIC); the time base of sends and answers.
int64_t MonotonicMicros();

// One matched answer.
struct ProbeAnswer {
  uint16_t sequence = 0;
  uint32_t from = 0;    // answering IPv4 address, network byte order
  uint32_t status = 0;  // IP_SUCCESS for an echo reply, else the IP_* status of the error
  // When the answer arrived, on the MonotonicMicros() clock: from the kernel's receive time stamp
  // where it gives one, else when it was read.
  int64_t received_us = 0;
};

class IcmpProbeSocket {
 public:
  virtual ~IcmpProbeSocket() = default;

  // Opens the socket. False with `error` set (ERROR_ACCESS_DENIED when neither kind may be
  // opened, IP_NO_RESOURCES otherwise); a failed Open leaves the socket closed.
  virtual bool Open(uint32_t* error) = 0;

  // Sends one echo request to `destination` (network byte order) with time-to-live `ttl` and
  // `sequence`, without waiting. `sent_us` gets the send time. False with `error` set to an IP_*
  // status when the send failed locally (IP_DEST_NET_UNREACHABLE for no route).
  virtual bool Send(uint32_t destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
                    uint32_t* error) = 0;

  // Waits until at least one answer was matched or `deadline_us` (MonotonicMicros) has passed or
  // the calling thread's cancellation token fired, and appends the matched answers that are
  // waiting to `answers`. False only when the socket is not open or the wait failed.
  virtual bool Receive(int64_t deadline_us, std::vector<ProbeAnswer>* answers) = 0;
};

// The Linux socket described above.
class LinuxIcmpProbeSocket : public IcmpProbeSocket {
 public:
  explicit LinuxIcmpProbeSocket(IcmpSocketKinds kinds = IcmpSocketKinds::kPingThenRaw);
  ~LinuxIcmpProbeSocket() override;
  LinuxIcmpProbeSocket(const LinuxIcmpProbeSocket&) = delete;
  LinuxIcmpProbeSocket& operator=(const LinuxIcmpProbeSocket&) = delete;

  bool Open(uint32_t* error) override;
  bool Send(uint32_t destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
            uint32_t* error) override;
  bool Receive(int64_t deadline_us, std::vector<ProbeAnswer>* answers) override;

  // True once opened on a ping socket.
  bool IsPingSocket() const { return ping_socket_; }

 private:
  void Drain(std::vector<ProbeAnswer>* answers);
  bool Matches(const IcmpAnswer& answer) const;

  IcmpSocketKinds kinds_;
  int fd_ = -1;
  bool ping_socket_ = false;
  uint16_t identifier_ = 0;   // raw: chosen at random; ping: the kernel's, known after a send
  uint32_t destination_ = 0;  // of the latest send, for the raw socket's quoted check
  uint8_t data_[32] = {};     // the echo data of every request of this socket
};

}  // namespace korvelin
