// Many probes in flight on one socket: send each with its own TTL and sequence number without
// waiting, then collect whatever answers arrive until a deadline. The monitor keeps a whole path
// in flight this way from one thread; the echo provider (probe/icmp_echo.h) sends one probe and
// waits for its answer.
//
// The Linux socket is one transport for every probe protocol and both families: the protocol
// (probe/probe_protocol.h) says what a probe is and which answers are its own, the transport
// waits on its descriptors with a deadline and the calling thread's cancellation.
//
// Threading: one socket is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ip_address.h"
#include "probe/icmp_protocol.h"
#include "probe/probe_answer.h"
#include "probe/probe_options.h"
#include "probe/probe_protocol.h"

namespace korvelin {

// Microseconds of the monotonic clock (CLOCK_MONOTONIC); the time base of sends and answers.
int64_t MonotonicMicros();

class ProbeSocket {
 public:
  virtual ~ProbeSocket() = default;

  // Opens the socket for `family` (kV4 or kV6). False with `error` set (ERROR_ACCESS_DENIED
  // when neither kind may be opened, IP_NO_RESOURCES otherwise, ERROR_INVALID_PARAMETER for
  // kNone); a failed Open leaves the socket closed. Once open, further calls change nothing.
  virtual bool Open(IpFamily family, uint32_t* error) = 0;
  // Opens it for IPv4.
  bool Open(uint32_t* error) { return Open(IpFamily::kV4, error); }

  // Sends one probe to `destination` (of the family opened) with time-to-live (hop limit) `ttl`
  // and `sequence`, without waiting. `sent_us` gets the send time. False with `error` set to an
  // IP_* status when the send failed locally (a no-route status for no route,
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

  // As ProbeProtocol's (probe/probe_protocol.h): whether a hop's probes keep one flow only when
  // sent one after another, and giving up a probe counted as lost.
  virtual bool OneOpenProbePerFlow() const { return false; }
  virtual void Forget(uint16_t /*sequence*/) {}
};

// Appends the matched answers already waiting in `socket`, without waiting: rounds of
// Receive(0) until one brings nothing, at most `max_rounds`. For the caller about to give up a
// probe: a busy machine may hold its thread past a probe's wait while the answer, received in
// time, is still to be read. False when a read fails.
bool ReceiveWaiting(ProbeSocket* socket, std::vector<ProbeAnswer>* answers, int max_rounds = 8);

// The Linux transport over one protocol.
class LinuxProbeSocket : public ProbeSocket {
 public:
  // ICMP echo with the socket kinds `kinds` allows.
  explicit LinuxProbeSocket(IcmpSocketKinds kinds = IcmpSocketKinds::kPingThenRaw);
  // Over `protocol` (not null).
  explicit LinuxProbeSocket(std::unique_ptr<ProbeProtocol> protocol);
  LinuxProbeSocket(const LinuxProbeSocket&) = delete;
  LinuxProbeSocket& operator=(const LinuxProbeSocket&) = delete;

  using ProbeSocket::Open;
  using ProbeSocket::Send;
  bool Open(IpFamily family, uint32_t* error) override;
  bool Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
            uint32_t* error) override;
  bool Receive(int64_t deadline_us, std::vector<ProbeAnswer>* answers) override;
  bool OneOpenProbePerFlow() const override { return protocol_->OneOpenProbePerFlow(); }
  void Forget(uint16_t sequence) override { protocol_->Forget(sequence); }

  // True once opened on a ping socket.
  bool IsPingSocket() const { return protocol_->IsPingSocket(); }

  ProbeProtocol& protocol() { return *protocol_; }

 private:
  std::unique_ptr<ProbeProtocol> protocol_;
  std::vector<pollfd> waits_;  // reused between waits
};

// The protocol `options` ask for; ICMP with `kinds`; TCP on a raw socket (RawTcpProtocol) when
// this process may open one, else without privileges (TcpProtocol). Null with `error`
// ERROR_NOT_SUPPORTED for a kind this build cannot probe with.
std::unique_ptr<ProbeProtocol> MakeProbeProtocol(const ProbeOptions& options, IcmpSocketKinds kinds,
                                                 uint32_t* error);

// The Linux socket for `options`, ICMP with a ping socket first; a kind MakeProbeProtocol cannot
// make gives an ICMP socket.
std::unique_ptr<LinuxProbeSocket> MakeProbeSocket(const ProbeOptions& options);

}  // namespace korvelin
