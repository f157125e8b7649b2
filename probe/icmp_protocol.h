// The ICMP echo protocol for IPv4 and IPv6: a probe is an echo request; the destination's own
// answer is its echo reply; a router's answer is an ICMP error quoting the request.
//
// Sockets: an unprivileged ping socket (SOCK_DGRAM/IPPROTO_ICMP or IPPROTO_ICMPV6, allowed by
// net.ipv4.ping_group_range) first, a raw socket (CAP_NET_RAW) as fallback. Router answers come
// from the error queue (IP_RECVERR/IPV6_RECVERR) on a ping socket and from the quoted header on a
// raw socket, whose packets are checked as the kernel checks them for a ping socket (lengths,
// checksums).
//
// What makes an answer ours, so that nobody off the path can forge one blind: every socket has a
// random identifier (a ping socket is bound to it as its port, drawn again on a clash, instead of
// the kernel's next free one that any local user can predict) and a random 16-byte secret that
// takes the place of the first data bytes on the wire (as many as the data has). An echo reply
// must come from the address the request went to and carry exactly the data sent; an error must
// quote the identifier, the sequence, the destination and, as far as it quotes the data, the data
// sent (probe/echo_match.h).
//
// Threading: one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ip_address.h"
#include "probe/probe_protocol.h"
#include "probe/socket_family.h"

namespace korvelin {

// Which socket kinds the ICMP protocol may open, in its order of trying.
enum class IcmpSocketKinds {
  kPingThenRaw,  // the default
  kPingOnly,
  kRawOnly,
};

// The data of an echo request when nobody asks for other data: as many as the echo service sends.
inline constexpr size_t kDefaultEchoDataSize = 32;
// Bytes of the socket's secret at the start of the echo data (fewer when the data is shorter).
inline constexpr size_t kEchoSecretSize = 16;

class IcmpProtocol : public ProbeProtocol {
 public:
  // `packet_size`: the whole IP packet of each request; 0 for kDefaultEchoDataSize data bytes.
  explicit IcmpProtocol(IcmpSocketKinds kinds = IcmpSocketKinds::kPingThenRaw, int packet_size = 0);
  ~IcmpProtocol() override;
  IcmpProtocol(const IcmpProtocol&) = delete;
  IcmpProtocol& operator=(const IcmpProtocol&) = delete;

  bool Open(IpFamily family, uint32_t* error) override;
  bool IsOpen() const override { return fd_ >= 0; }
  bool Send(const IpAddress& destination, uint8_t ttl, uint16_t sequence, int64_t* sent_us,
            uint32_t* error) override;
  void AddWaits(std::vector<pollfd>* waits) const override;
  void Drain(std::vector<ProbeAnswer>* answers) override;
  bool IsPingSocket() const override { return ping_socket_; }

  // The data of the following requests, before the secret takes the place of its start (the
  // echo provider sends the caller's data). Copied.
  void SetData(const uint8_t* data, size_t size);
  // TTL (hop limit) of the following requests; -1 for the system default.
  bool SetHopLimit(int ttl);

  int fd() const { return fd_; }
  IpFamily family() const { return family_; }
  uint16_t identifier() const { return identifier_; }

 private:
  bool Matches(const ProbeAnswer& answer) const;
  void Accept(ProbeAnswer answer, const msghdr& message, std::vector<ProbeAnswer>* answers) const;
  void DrainErrorQueue(std::vector<ProbeAnswer>* answers);
  void DrainReplies(std::vector<ProbeAnswer>* answers);

  IcmpSocketKinds kinds_;
  int packet_size_;
  int fd_ = -1;
  IpFamily family_ = IpFamily::kNone;
  const SocketFamily* traits_ = nullptr;
  bool ping_socket_ = false;
  int hop_limit_ = -2;  // as last set on the socket; -2 before the first
  uint16_t identifier_ = 0;
  uint8_t secret_[kEchoSecretSize] = {};
  std::vector<uint8_t> wire_data_;  // the data of every request, secret in place
  bool data_set_ = false;
  IpAddress destination_;  // of the latest send, for the checks of the answers' sources
  std::vector<uint8_t> buffer_;
};

}  // namespace korvelin
