// What a caller chooses about its probes (the console options, the window's settings, the
// monitor): the protocol, the destination port, the packet size and the flow. Plain values;
// MakeProbeSocket (probe/probe_socket.h) builds the socket for them (MakeProbeProtocol the
// protocol alone, for a chosen ICMP socket kind); Open, Send and Receive then work as for ICMP.
//
// Every kind works for both families without privileges (ICMP on a ping socket where the system
// allows them); the answers say whether they are the destination's own (ProbeAnswer::reached).
// The sequence numbers are the caller's, one per probe in flight, as for ICMP. Ranges (port
// 1-65535, sizes) are the caller's to check before; the protocols clamp what they are given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvelin {

enum class ProbeKind : uint8_t {
  kIcmp,  // ICMP echo (the default)
  kUdp,   // a datagram to `port`
  kTcp,   // a connection attempt (SYN) to `port`
};

enum class FlowMode : uint8_t {
  kFixed,  // every probe of one run keeps one flow (addresses, protocol, ports): one real path
  kVary,   // the flow changes from probe to probe, to see every branch of a balanced path
};

inline constexpr uint16_t kDefaultUdpPort = 33434;
inline constexpr uint16_t kDefaultTcpPort = 80;
// Whole IP packets, as the classic tracers count them: an IP header, the probe's header and data.
inline constexpr int kMaxProbePacketSize = 65000;

struct ProbeOptions {
  ProbeKind kind = ProbeKind::kIcmp;
  // Destination port of UDP and TCP probes; 0 gives the kind's default. Unused for ICMP.
  uint16_t port = 0;
  // The whole IP packet in bytes; 0 gives today's echo (32 data bytes after the headers). ICMP
  // and UDP only: a TCP probe is a bare SYN.
  int packet_size = 0;
  FlowMode flow = FlowMode::kFixed;
};

// The port `options` probe: its own, or the kind's default.
inline uint16_t ProbePort(const ProbeOptions& options) {
  if (options.port != 0) return options.port;
  return options.kind == ProbeKind::kTcp ? kDefaultTcpPort : kDefaultUdpPort;
}

// What names the probes of `options` after a trace's "Tracing to" line and a ping's result line:
// "(UDP 33434)", "(TCP 443)"; empty for ICMP.
inline std::string ProbeText(const ProbeOptions& options) {
  if (options.kind == ProbeKind::kIcmp) return {};
  return std::string(options.kind == ProbeKind::kUdp ? "(UDP " : "(TCP ") +
         std::to_string(ProbePort(options)) + ")";
}

// "icmp", "udp", "tcp".
inline std::string_view ProbeKindName(ProbeKind kind) {
  switch (kind) {
    case ProbeKind::kUdp:
      return "udp";
    case ProbeKind::kTcp:
      return "tcp";
    default:
      return "icmp";
  }
}

// The kind named `name` (as ProbeKindName gives it, in any letter case); false for others.
bool ProbeKindFromName(std::string_view name, ProbeKind* kind);

}  // namespace korvelin
