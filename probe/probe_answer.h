// The one answer type of every probe socket and parser, for both families.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/ip_address.h"
#include "probe/unreachable.h"

namespace korvelin {

// One answer to a probe: the destination's own answer (an echo reply), or an error from a router
// or the destination (time exceeded, unreachable, ...) quoting the probe.
//
// The parsers fill what the packet says; a probe socket hands out only answers matched to one of
// its probes, with `data` cleared (it pointed into the socket's buffer) and `received_us` set.
struct ProbeAnswer {
  IpAddress from;           // the answering address (the router for an error)
  uint32_t status = 0;      // IP_SUCCESS for the destination's answer, else the IP_* error status
  uint16_t identifier = 0;  // of the probe answered
  uint16_t sequence = 0;    // of the probe answered
  // The destination's own answer, as the protocol counts it (ICMP: the echo reply; UDP: any
  // answer from the destination, port unreachable included; TCP: its SYN-ACK or RST).
  bool reached = false;
  // Errors: the destination of the quoted probe; kNone when the message does not say.
  IpAddress quoted_destination;
  // An echo reply: its payload. An error: the quoted probe's data after its ICMP header, as far
  // as the error quotes it (often nothing). Points into the parsed buffer.
  const uint8_t* data = nullptr;
  size_t data_size = 0;
  // When the answer arrived, on the MonotonicMicros() clock (probe/probe_socket.h): from the
  // kernel's receive time stamp where it gives one, else when it was read. 0 from the parsers.
  int64_t received_us = 0;
  // A probe the protocol sent again (raw TCP, probe/raw_tcp_protocol.h): how long after the
  // probe's first send the one answered left; 0 when the answer is to the first.
  int64_t resent_after_us = 0;
  // Errors: what an unreachable answer said (kind, code, next-hop MTU); kind kNone otherwise.
  UnreachableAnswer unreachable;
};

// The round trip of the send `answer` answers, for a probe first sent at `sent_us`; never below 0.
inline int64_t RoundTripMicros(const ProbeAnswer& answer, int64_t sent_us) {
  return std::max<int64_t>(0, answer.received_us - sent_us - answer.resent_after_us);
}

}  // namespace korvelin
