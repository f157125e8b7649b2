// Many echo requests in flight on one socket: send each with its own TTL and sequence number
// without waiting, then collect whatever answers arrive until a deadline. The monitor keeps a
// whole path in flight this way from one thread.
//
// The Linux socket opens a ping socket (SOCK_DGRAM/IPPROTO_ICMP, or IPPROTO_ICMPV6 for IPv6)
// first and a raw socket (CAP_NET_RAW) as fallback, like the echo provider. Answers are matched to
// this socket's requests: echo replies by identifier, sequence and exact echoed data, router
// errors (time exceeded, unreachable, ...) by the quoted identifier and sequence and the quoted
// destination (IPv4: on raw sockets). Anything else is dropped.
//
// Threading: one socket is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "probe/icmp_echo.h"
#include "probe/icmp_packet.h"
#include "probe/icmpv6_packet.h"
#include "platform/ip_address.h"

namespace korvelin {

// Microseconds of the monotonic clock (CLOCK_MONOTONIC); the time base of sends and answers.
int64_t MonotonicMicros();

// One matched answer.
struct ProbeAnswer {
  uint16_t sequence = 0;
  IpAddress from;       // the answering address, of the socket's family
  uint32_t status = 0;  // IP_SUCCESS for an echo reply, else the IP_* status of the error
  // When the answer arrived, on the MonotonicMicros() clock: from the kernel's receive time stamp
  // where it gives one, else when it was read.
  int64_t received_us = 0;
};

class IcmpProbeSocket {
 public:
  virtual ~IcmpProbeSocket() = default;

  // Opens the socket for `family` (kV4 or kV6). False with `error` set (ERROR_ACCESS_DENIED
  // when neither kind may be opened, IP_NO_RESOURCES otherwise, ERROR_INVALID_PARAMETER for
  // kNone); a failed Open leaves the socket closed. Once open, further calls change nothing.
  virtual bool Open(IpFamily family, uint32_t* error) = 0;
  // Opens it for IPv4.
  bool Open(uint32_t* error) { return Open(IpFamily::kV4, error); }

  // Sends one echo request to `destination` (of the family opened) with time-to-live (hop limit)
  // `ttl` and `sequence`, without waiting. `sent_us` gets the send time. False with `error` set
  // to an IP_* status when the send failed locally (a no-route status for no route,
  // ERROR_INVALID_PARAMETER for an address of the other family).
  virtual bool Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
                    uint32_t* error) = 0;
  // Sends to an IPv4 `destination` (network byte order).
  bool Send(uint32_t destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
            uint32_t* error) {
    return Send(IpAddress::V4(destination), ttl, sequence, sent_us, error);
  }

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

  using IcmpProbeSocket::Open;
  using IcmpProbeSocket::Send;
  bool Open(IpFamily family, uint32_t* error) override;
  bool Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
            uint32_t* error) override;
  bool Receive(int64_t deadline_us, std::vector<ProbeAnswer>* answers) override;

  // True once opened on a ping socket.
  bool IsPingSocket() const { return ping_socket_; }

 private:
  void Drain(std::vector<ProbeAnswer>* answers);
  void DrainV6(std::vector<ProbeAnswer>* answers);
  bool Matches(const IcmpAnswer& answer) const;
  bool MatchesV6(const Icmpv6Answer& answer) const;

  IcmpSocketKinds kinds_;
  int fd_ = -1;
  IpFamily family_ = IpFamily::kNone;  // of the open socket
  bool ping_socket_ = false;
  uint16_t identifier_ = 0;  // raw: chosen at random; ping: the kernel's, known after a send
  IpAddress destination_;    // of the latest send, for the checks of the answers' sources
  uint8_t data_[32] = {};    // the echo data of every request of this socket
};

}  // namespace korvelin
